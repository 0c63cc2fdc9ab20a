// Builder of the "AVX2 Table" (kind 2, layout in avx2_table.h). Generic code:
// planning and the self-test run it before any eligibility test.
#include "kernels/avx2/avx2_table.h"

#include <cmath>

#include "kernels/kernels.h"

namespace {

// T[t] for t < n, from the angle of t within its quarter turn (exact in
// extended precision, where the sine and cosine are rounded once more to
// double), then turned by the whole quarters: the axes come out exactly.
void entry(long t, long n, double &c, double &s) {
    const long quarter = n / 4, q = t / quarter, r = t % quarter;
    const long double a = 6.283185307179586476925286766559L * r / n;
    const double cr = static_cast<double>(std::cos(a)), sr = static_cast<double>(std::sin(a));
    switch (q) {
        case 0: c = cr, s = sr; break;
        case 1: c = -sr, s = cr; break;
        case 2: c = -cr, s = -sr; break;
        default: c = sr, s = -cr; break;
    }
}

// The region of the radix-`radix` last pass, from the entries already built.
void fill_region(double *region, const double *table, long n, int radix) {
    const long m = n / radix;
    for (long p = 0; p < avx2_table::pairs(n, radix); ++p) {
        double *pair = region + p * avx2_table::pair_doubles(radix);
        for (int q = 1; q < radix; ++q) {
            const long t0 = q * 2 * p % n, t1 = q * (2 * p + 1 < m ? 2 * p + 1 : 2 * p) % n;
            double *v = pair + 8 * (q - 1);
            v[0] = v[1] = table[2 * t0];
            v[2] = v[3] = table[2 * t1];
            v[4] = v[5] = table[2 * t0 + 1];
            v[6] = v[7] = table[2 * t1 + 1];
        }
    }
}

// The groups of a radix-4 pass of m blocks of part h of `parts` (the
// transform's blocks 4*(parts*g + h) + 0, 2, 1, 3).
void fill_whole_pass(double *pass, const double *table, long n, long parts, long h, long m) {
    static const int lane_block[4] = {0, 2, 1, 3};
    const long l = n / (4 * m * parts);
    for (long g = 0; g < m / 4; ++g)
        for (int q = 1; q < 4; ++q) {
            double *v = pass + 24 * g + 8 * (q - 1);
            for (int c = 0; c < 4; ++c) {
                const long t = q * l * (4 * (parts * g + h) + lane_block[c]);
                v[c] = table[2 * t];
                v[4 + c] = table[2 * t + 1];
            }
        }
}

// The region of the whole transform's passes over four blocks a vector.
void fill_whole_region(double *table, long n) {
    long parts = avx2_table::whole_parts(n);
    for (; n / parts > 256; parts *= 4)
        for (long h = 0; h < parts; ++h)
            fill_whole_pass(table + avx2_table::whole_mid(n, parts, h), table, n, parts, h, 4);
    for (long h = 0; h < parts; ++h)
        for (long m = 4; m <= 64; m *= 4)
            fill_whole_pass(table + avx2_table::whole_sub(n, h, m), table, n, parts, h, m);
}

}  // namespace

long avx2_table_doubles(int n) { return avx2_table::doubles(n); }

void fill_avx2_table_regions(double *t, long n) {
    if (avx2_table::has_regions(n)) {
        fill_region(t + avx2_table::r4_region(n), t, n, 4);
        fill_region(t + avx2_table::r8_region(n), t, n, 8);
    }
    if (avx2_table::has_whole_region(n)) fill_whole_region(t, n);
}

void build_avx2_table(plan_1d *p) {
    const long n = p->n;
    double *t = p->table;
    // Each angle within the quarter turn is evaluated once (the extended
    // sine and cosine dominate planning time) and turned into all four quarters.
    const long quarter = n / 4;
    for (long r = 0; r < quarter; ++r) {
        double c, s;
        entry(r, n, c, s);
        for (long q = 0; q < 4; ++q) {
            const long j = q * quarter + r;
            double *e = t + 2 * j;
            switch (q) {
                case 0: e[0] = c, e[1] = s; break;
                case 1: e[0] = -s, e[1] = c; break;
                case 2: e[0] = -c, e[1] = -s; break;
                default: e[0] = s, e[1] = -c; break;
            }
        }
    }
    fill_avx2_table_regions(t, n);
}
