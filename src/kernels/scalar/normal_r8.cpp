// Scalar radix-8 passes of the "normal" variant. The eighth-turn rotations
// of the odd outputs ride on the table entries T[n/8 + t] and T[3n/8 + 3t]
// instead of a stored constant; only the peeled block 0 multiplies by
// h = cos(pi/4) as the table holds it.
#include "kernels/kernels.h"
#include "kernels/scalar/scalar_complex.h"

namespace {

using namespace scalar;

struct legs8 {
    kavix_complex *d[8];
    const kavix_complex *s[8];
};

legs8 make_legs(kavix_complex *src, kavix_complex *dst, int l, int m) {
    legs8 g;
    for (int q = 0; q < 8; ++q) {
        g.s[q] = src + static_cast<long>(q) * l;
        g.d[q] = dst + static_cast<long>(q) * l * m;
    }
    return g;
}

struct inputs8 {
    cplx x[8];
};

inline inputs8 load_column(const legs8 &g, long si) {
    inputs8 in;
    for (int q = 0; q < 8; ++q) in.x[q] = load(g.s[q][si]);
    return in;
}

// The seven twiddles of a block.
struct block_twiddles {
    cplx w1, w2, w3, w4, w6, e1, e3;
};

inline block_twiddles read_twiddles(const double *table, long t, long eighth) {
    return {table_entry(table, t),          table_entry(table, 2 * t),
            table_entry(table, 3 * t),      table_entry(table, 4 * t),
            table_entry(table, 6 * t),      table_entry(table, eighth + t),
            table_entry(table, 3 * eighth + 3 * t)};
}

// The common tail of every radix-8 butterfly: from x0, y4, y2, y6 and the
// twiddled odd-leg pairs p1, p3, q1, q3 to the eight outputs.
template <bool forward>
inline void combine(const legs8 &g, long o, cplx x0, cplx y4, cplx y2, cplx y6, cplx p1,
                    cplx p3, cplx q1, cplx q3) {
    cplx a = x0 + y4, b = x0 - y4, c = y2 + y6, d = y2 - y6;
    cplx e0 = a + c, e2 = a - c;
    cplx P = p1 + p3, Pd = p1 - p3, Q = q1 + q3, Qd = q1 - q3;
    cplx f1 = rotate_sub<forward>(b, d), f3 = rotate_add<forward>(b, d);
    store(g.d[0][o], e0 + P);
    store(g.d[4][o], e0 - P);
    store(g.d[2][o], rotate_sub<forward>(e2, Pd));
    store(g.d[6][o], rotate_add<forward>(e2, Pd));
    store(g.d[1][o], f1 + Q);
    store(g.d[5][o], f1 - Q);
    store(g.d[3][o], rotate_sub<forward>(f3, Qd));
    store(g.d[7][o], rotate_add<forward>(f3, Qd));
}

template <bool forward>
inline void twiddled_column(const legs8 &g, long si, long di, const block_twiddles &w) {
    inputs8 in = load_column(g, si);
    const cplx *x = in.x;
    cplx y4 = twiddle<forward>(x[4], w.w4), z5 = twiddle<forward>(x[5], w.w4),
         z7 = twiddle<forward>(x[7], w.w4), y2 = twiddle<forward>(x[2], w.w2),
         y6 = twiddle<forward>(x[6], w.w6);
    cplx s1 = x[1] + z5, t1 = x[1] - z5, s3 = x[3] + z7, t3 = x[3] - z7;
    combine<forward>(g, di, x[0], y4, y2, y6, twiddle<forward>(s1, w.w1),
                     twiddle<forward>(s3, w.w3), twiddle<forward>(t1, w.e1),
                     twiddle<forward>(t3, w.e3));
}

template <bool forward>
void twiddled_blocks(const legs8 &g, const double *table, int l, int m, int first) {
    const long eighth = static_cast<long>(l) * m;  // n/8
    for (int i = first; i < m; ++i) {
        const long t = static_cast<long>(l) * i;
        block_twiddles w = read_twiddles(table, t, eighth);
        for (int k = 0; k < l; ++k) twiddled_column<forward>(g, 8 * t + k, t + k, w);
    }
}

template <bool forward>
void general_body(const legs8 &g, const double *table, int l, int m) {
    twiddled_blocks<forward>(g, table, l, m, 0);
}

// Block 0 peeled: the odd legs turn by h on both components, four products
// per column and no other table read.
template <bool forward>
void long_body(const legs8 &g, const double *table, int l, int m) {
    const double h = table[2 * (static_cast<long>(l) * m)];
    for (int k = 0; k < l; ++k) {
        inputs8 in = load_column(g, k);
        const cplx *x = in.x;
        cplx s1 = x[1] + x[5], t1 = x[1] - x[5], s3 = x[3] + x[7], t3 = x[3] - x[7];
        cplx q1, q3;
        if constexpr (forward) {
            q1 = {t1.re * h + t1.im * h, t1.im * h - t1.re * h};
            q3 = {t3.im * h - t3.re * h, -(t3.im * h) - t3.re * h};
        } else {
            q1 = {t1.re * h - t1.im * h, t1.im * h + t1.re * h};
            q3 = {-(t3.re * h) - t3.im * h, t3.re * h - t3.im * h};
        }
        combine<forward>(g, k, x[0], x[4], x[2], x[6], s1, s3, q1, q3);
    }
    twiddled_blocks<forward>(g, table, l, m, 1);
}

// l = 1, forward: the general arithmetic, one butterfly per block.
void last_fwd_body(const legs8 &g, const double *table, int m) {
    for (int i = 0; i < m; ++i)
        twiddled_column<true>(g, 8L * i, i, read_twiddles(table, i, m));
}

void normal_r8_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    general_body<true>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r8_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    general_body<false>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r8_long_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    long_body<true>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r8_long_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    long_body<false>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r8_last_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    last_fwd_body(make_legs(src, dst, l, m), t, m);
}

}  // namespace

// Slots: general, long, last, len4, len8. The backward table has no last
// member: the general one runs with l = 1.
constinit const slot_table normal_r8_fwd_slots = {{normal_r8_general_fwd, normal_r8_long_fwd,
                                                   normal_r8_last_fwd, normal_r8_long_fwd,
                                                   normal_r8_long_fwd}};
constinit const slot_table normal_r8_bwd_slots = {{normal_r8_general_bwd, normal_r8_long_bwd,
                                                   normal_r8_general_bwd, normal_r8_long_bwd,
                                                   normal_r8_long_bwd}};
