// Builder of the "Normal Table": T[t] = cos(2*pi*t/n) + i*sin(2*pi*t/n).
#include <cmath>

#include "core/catalogue.h"

void build_normal_table(plan_1d *p) {
    const double two_pi = 6.283185307179586;
    const double n = static_cast<double>(p->n);
    for (int t = 0; t < p->n; ++t) {
        // The product first, then the quotient: this grouping fixes the last bits.
        double a = (static_cast<double>(t) * two_pi) / n;
        p->table[2 * t] = std::cos(a);
        p->table[2 * t + 1] = std::sin(a);
    }
}
