// Radix-4 passes of the "FMA" variant: every twiddle product is a multiply-add
// chain on the cotangent, scaled by a sine; legs 1 and 3 share the scaling.
#include "kernels/fma/fma_arith.h"
#include "kernels/kernels.h"

namespace {

using namespace fma_arith;

struct r4_factors {
    double c2, s2;         // leg 2: cot 2theta, sin 2theta
    odd_leg_factors odd;   // legs 1 and 3
};

// Factors of twiddle index t: entries t, 2t and triple-region entry t.
r4_factors row_factors(const double *table, const double *triple, int t) {
    return {table[4 * t], table[4 * t + 1],
            {table[2 * t], table[2 * t + 1], triple[2 * t], triple[2 * t + 1]}};
}

// Stores in the order y0, y2, y1, y3; all inputs are read before, so m = 1
// passes may run in place.
void store_quad(kavix_complex *d, int stride, const quad &y) {
    store(d[0], y.y0);
    store(d[2 * stride], y.y2);
    store(d[stride], y.y1);
    store(d[3 * stride], y.y3);
}

template <bool forward>
inline void twiddled_column(const kavix_complex *s, int l, kavix_complex *d, int lm,
                            const r4_factors &f) {
    cplx x0 = load(s[0]), x1 = load(s[l]), x2 = load(s[2 * l]), x3 = load(s[3 * l]);
    cplx z2 = scaled(chain<forward>(x2, f.c2), f.s2);
    store_quad(d, lm, twiddled_quad<forward>(x0, z2, x1, x3, f.odd));
}

// Row 0 without the table: the angle is zero, so the butterfly is plain sums.
template <bool forward>
inline void plain_column(const kavix_complex *s, int l, kavix_complex *d, int lm) {
    cplx x0 = load(s[0]), x1 = load(s[l]), x2 = load(s[2 * l]), x3 = load(s[3 * l]);
    store_quad(d, lm, combine<forward>(x0 + x2, x0 - x2, x1 + x3, x1 - x3));
}

// Rows first_row .. m-1, columns inner, the six factors read once per row.
template <bool forward>
inline void twiddled_rows(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                          int m, int first_row) {
    const int lm = l * m;
    const double *triple = table + 2 * (3 * lm);
    for (int i = first_row; i < m; ++i) {
        const r4_factors f = row_factors(table, triple, i * l);
        const kavix_complex *s = src + 4 * l * i;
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
    for (int k = 0; k < l; ++k) plain_column<forward>(src + k, l, dst + k, l * m);
    twiddled_rows<forward>(src, dst, table, l, m, 1);
}

// The members, by role and direction.
constexpr kernel_fn fma_r4_general_fwd = all_rows<true>;
constexpr kernel_fn fma_r4_general_bwd = all_rows<false>;
constexpr kernel_fn fma_r4_long_fwd = long_rows<true>;
constexpr kernel_fn fma_r4_long_bwd = long_rows<false>;
constexpr kernel_fn fma_r4_last_fwd = all_rows<true, 1>;
constexpr kernel_fn fma_r4_last_bwd = all_rows<false, 1>;
constexpr kernel_fn fma_r4_len4_fwd = all_rows<true, 4>;
constexpr kernel_fn fma_r4_len4_bwd = all_rows<false, 4>;

}  // namespace

// Slots: general, long, last, len4, len8 (l = 8 runs the long member).
constinit const slot_table fma_r4_fwd_slots = {{fma_r4_general_fwd, fma_r4_long_fwd,
                                                fma_r4_last_fwd, fma_r4_len4_fwd,
                                                fma_r4_long_fwd}};
constinit const slot_table fma_r4_bwd_slots = {{fma_r4_general_bwd, fma_r4_long_bwd,
                                                fma_r4_last_bwd, fma_r4_len4_bwd,
                                                fma_r4_long_bwd}};
