// Radix-8 passes of the "FMA" variant: a radix-2 step through the twiddle of
// angle 4 theta, then radix-4 butterflies on the sums (angle theta) and on the
// differences (angle theta + pi/4, read from entry t + n/8, which folds the
// eighth-turn rotations into the table).
#include "kernels/fma/fma_arith.h"
#include "kernels/kernels.h"

namespace {

using namespace fma_arith;

struct r8_factors {
    double c4, s4;     // angle 4 theta, the radix-2 step
    double c2, s2;     // angle 2 theta, legs 2 and 6
    double c6, r2;     // cot 6 theta, sin 6 theta / sin 2 theta
    odd_leg_factors even;  // angle theta, legs 1 and 3 of the sums
    odd_leg_factors odd;   // angle theta + pi/4, legs 1 and 3 of the differences
};

// Factors of twiddle index t, with n/8 = eighth and the triple region at triple.
r8_factors row_factors(const double *table, const double *triple, int t, int eighth) {
    const double *e1 = table + 2 * t, *e2 = table + 4 * t, *e4 = table + 8 * t;
    const double *o1 = table + 2 * (t + eighth);
    const double *t1 = triple + 2 * t, *t2 = triple + 4 * t, *t1o = triple + 2 * (t + eighth);
    return {e4[0], e4[1], e2[0], e2[1], t2[0], t2[1],
            {e1[0], e1[1], t1[0], t1[1]},
            {o1[0], o1[1], t1o[0], t1o[1]}};
}

struct octet {
    cplx x[8];
};

octet load_octet(const kavix_complex *s, int l) {
    octet v;
    for (int q = 0; q < 8; ++q) v.x[q] = load(s[q * l]);
    return v;
}

// Stores in the order y0, y4, y1, y5, y2, y6, y3, y7 from the even half
// (y0, y2, y4, y6) and the odd half (y1, y3, y5, y7); all inputs are read
// before, so m = 1 passes may run in place.
void store_halves(kavix_complex *d, int stride, const quad &even, const quad &odd) {
    store(d[0], even.y0);
    store(d[4 * stride], even.y2);
    store(d[stride], odd.y0);
    store(d[5 * stride], odd.y2);
    store(d[2 * stride], even.y1);
    store(d[6 * stride], even.y3);
    store(d[3 * stride], odd.y1);
    store(d[7 * stride], odd.y3);
}

template <bool forward>
inline void twiddled_column(const kavix_complex *s, int l, kavix_complex *d, int lm,
                            const r8_factors &f) {
    const octet v = load_octet(s, l);
    const cplx *x = v.x;
    // Radix-2 step through angle 4 theta on legs (0,4), (1,5), (3,7).
    cplx p4 = scaled(chain<forward>(x[4], f.c4), f.s4);
    cplx p5 = scaled(chain<forward>(x[5], f.c4), f.s4);
    cplx p7 = scaled(chain<forward>(x[7], f.c4), f.s4);
    cplx a0 = x[0] + p4, b0 = x[0] - p4;
    cplx a1 = x[1] + p5, b1 = x[1] - p5;
    cplx a3 = x[3] + p7, b3 = x[3] - p7;
    // Legs 2 and 6 with their own angles, sharing the scaling by s2.
    cplx g2 = chain<forward>(x[2], f.c2);
    cplx g6 = scaled(chain<forward>(x[6], f.c6), f.r2);
    cplx sum26 = scaled(g2 + g6, f.s2), diff26 = scaled(g2 - g6, f.s2);
    quad even = twiddled_quad<forward>(a0, sum26, a1, a3, f.even);
    quad odd = twiddled_quad<forward>(b0, rotated<forward>(diff26), b1, b3, f.odd);
    store_halves(d, lm, even, odd);
}

// b1 * e^(-+i pi/4) / h and b3 * e^(-+3i pi/4) / h, by sums alone.
template <bool forward>
inline cplx eighth_turn(cplx b) {
    if constexpr (forward)
        return {b.re + b.im, b.im - b.re};
    else
        return {b.re - b.im, b.im + b.re};
}
template <bool forward>
inline cplx three_eighths_turn(cplx b) {
    if constexpr (forward)
        return {b.im - b.re, (-b.im) - b.re};
    else
        return {(-b.re) - b.im, b.re - b.im};
}

// Row 0 without twiddles: only the eighth-turns of the odd half multiply,
// by h = sqrt(1/2) as the table stores it.
template <bool forward>
inline void plain_column(const kavix_complex *s, int l, kavix_complex *d, int lm, double h) {
    const octet v = load_octet(s, l);
    const cplx *x = v.x;
    cplx a0 = x[0] + x[4], a1 = x[1] + x[5], a2 = x[2] + x[6], a3 = x[3] + x[7];
    cplx b0 = x[0] - x[4], b1 = x[1] - x[5], b2 = x[2] - x[6], b3 = x[3] - x[7];
    quad even = combine<forward>(a2 + a0, a0 - a2, a3 + a1, a1 - a3);
    cplx pr = eighth_turn<forward>(b1), qv = three_eighths_turn<forward>(b3);
    cplx rb2 = rotated<forward>(b2);
    quad odd = combine<forward>(b0 + rb2, b0 - rb2, scaled(pr + qv, h), scaled(pr - qv, h));
    store_halves(d, lm, even, odd);
}

// Rows first_row .. m-1, columns inner, the fourteen factors read once per row.
template <bool forward>
inline void twiddled_rows(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                          int m, int first_row) {
    const int lm = l * m;
    const double *triple = table + 2 * (6 * lm);
    for (int i = first_row; i < m; ++i) {
        const r8_factors f = row_factors(table, triple, i * l, lm);
        const kavix_complex *s = src + 8 * l * i;
        kavix_complex *d = dst + l * i;
        for (int k = 0; k < l; ++k) twiddled_column<forward>(s + k, l, d + k, lm, f);
    }
}

// Every row twiddled. With fixed_l nonzero the l argument is not read and the
// strides are constants: the last (l = 1) and, in radix 4, len4 (l = 4) members.
template <bool forward, int fixed_l = 0>
void all_rows(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    twiddled_rows<forward>(src, dst, table, fixed_l ? fixed_l : l, m, 0);
}

// Row 0 without table reads, then rows 1 .. m-1 twiddled (none when m = 1).
template <bool forward>
void long_rows(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    const int lm = l * m;
    const double h = table[2 * lm + 1];  // stored sine of pi/4, entry n/8
    for (int k = 0; k < l; ++k) plain_column<forward>(src + k, l, dst + k, lm, h);
    twiddled_rows<forward>(src, dst, table, l, m, 1);
}

// The members, by role and direction.
constexpr kernel_fn fma_r8_general_fwd = all_rows<true>;
constexpr kernel_fn fma_r8_general_bwd = all_rows<false>;
constexpr kernel_fn fma_r8_long_fwd = long_rows<true>;
constexpr kernel_fn fma_r8_long_bwd = long_rows<false>;
constexpr kernel_fn fma_r8_last_fwd = all_rows<true, 1>;
constexpr kernel_fn fma_r8_last_bwd = all_rows<false, 1>;

}  // namespace

// Slots: general, long, last, len4, len8 (l = 4 and l = 8 run the long member).
constinit const slot_table fma_r8_fwd_slots = {{fma_r8_general_fwd, fma_r8_long_fwd,
                                                fma_r8_last_fwd, fma_r8_long_fwd,
                                                fma_r8_long_fwd}};
constinit const slot_table fma_r8_bwd_slots = {{fma_r8_general_bwd, fma_r8_long_bwd,
                                                fma_r8_last_bwd, fma_r8_long_bwd,
                                                fma_r8_long_bwd}};
