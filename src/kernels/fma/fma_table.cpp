// Builder of the "FMA Table": cotangent and sine per angle, and for the
// triple region the cotangent of 3 theta with the ratio sin 3theta / sin theta.
#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/kernels.h"

namespace {

// Stand-ins where the sine vanishes: their product is exactly +-1, so the
// multiply-add chain still multiplies by +-1 within rounding.
constexpr double two_pow_256 = std::bit_cast<double>(std::uint64_t{0x4FF0000000000000});
constexpr double minus_two_pow_256 = std::bit_cast<double>(std::uint64_t{0xCFF0000000000000});
constexpr double two_pow_minus_256 = std::bit_cast<double>(std::uint64_t{0x2FF0000000000000});

void set_entry(double *table, int j, double c, double s) {
    table[2 * j] = c;
    table[2 * j + 1] = s;
}

// Entries 1 .. 3n/4 - 1: cos/sin and sin of the library's values.
void fill_direct_region(double *table, int n) {
    const double two_pi = 6.283185307179586;
    const double dn = static_cast<double>(n);
    const int end = 3 * n / 4;
    for (int j = 1; j < end; ++j) {
        // The product first, then the quotient: this grouping fixes the last bits.
        double theta = (static_cast<double>(j) * two_pi) / dn;
        double s = std::sin(theta), c = std::cos(theta);
        set_entry(table, j, c / s, s);
    }
}

// Entries 3n/4 + j, 1 <= j < n/4: taken from stored values only, so that a
// pass multiplying s_j by the ratio recovers the stored sine of 3 theta.
void fill_triple_region(double *table, int n) {
    const int base = 3 * n / 4;
    const int quarter = n / 4;
    for (int j = 1; j < quarter; ++j)
        set_entry(table, base + j, table[2 * (3 * j)], table[2 * (3 * j) + 1] / table[2 * j + 1]);
}

}  // namespace

void build_fma_table(plan_1d *p) {
    const int n = p->n;
    double *table = p->table;
    fill_direct_region(table, n);
    fill_triple_region(table, n);
    set_entry(table, 0, two_pow_256, two_pow_minus_256);
    set_entry(table, n / 2, minus_two_pow_256, two_pow_minus_256);
    // Angle zero of the triple region: the ratio 1.0, not the limit 3, since
    // the row-0 sine 2^-256 already carries the sentinel scale.
    set_entry(table, 3 * n / 4, two_pow_256, 1.0);
}
