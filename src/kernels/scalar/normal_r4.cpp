// Scalar radix-4 passes of the "normal" variant: the reference arithmetic
// every other radix-4 family reproduces.
#include "kernels/kernels.h"
#include "kernels/scalar/scalar_complex.h"

namespace {

using namespace scalar;

// The eight legs of a pass: source legs src + q*l, destination legs dst + j*l*m.
struct legs4 {
    kavix_complex *d[4];
    const kavix_complex *s[4];
};

legs4 make_legs(kavix_complex *src, kavix_complex *dst, int l, int m) {
    legs4 g;
    for (int q = 0; q < 4; ++q) {
        g.s[q] = src + static_cast<long>(q) * l;
        g.d[q] = dst + static_cast<long>(q) * l * m;
    }
    return g;
}

// Butterfly on twiddled inputs y0..y3; writes out_0..out_3 at offset o of the
// destination legs. Inputs are values, so an in-place first pass is safe.
template <bool forward>
inline void butterfly(const legs4 &g, long o, cplx y0, cplx y1, cplx y2, cplx y3) {
    cplx a = y0 + y2, b = y0 - y2, c = y1 + y3, d = y1 - y3;
    store(g.d[0][o], a + c);
    store(g.d[2][o], a - c);
    store(g.d[1][o], rotate_sub<forward>(b, d));
    store(g.d[3][o], rotate_add<forward>(b, d));
}

// One column of block i with the block's twiddles w1..w3.
template <bool forward>
inline void twiddled_column(const legs4 &g, long si, long di, cplx w1, cplx w2, cplx w3) {
    cplx x0 = load(g.s[0][si]), x1 = load(g.s[1][si]), x2 = load(g.s[2][si]),
         x3 = load(g.s[3][si]);
    butterfly<forward>(g, di, x0, twiddle<forward>(x1, w1), twiddle<forward>(x2, w2),
                       twiddle<forward>(x3, w3));
}

// Blocks first..m-1, each with its three twiddles read once and held for its l columns.
template <bool forward>
void twiddled_blocks(const legs4 &g, const double *table, int l, int m, int first) {
    for (int i = first; i < m; ++i) {
        const long t = static_cast<long>(l) * i;
        cplx w1 = table_entry(table, t), w2 = table_entry(table, 2 * t),
             w3 = table_entry(table, 3 * t);
        for (int k = 0; k < l; ++k) twiddled_column<forward>(g, 4 * t + k, t + k, w1, w2, w3);
    }
}

template <bool forward>
void general_body(const legs4 &g, const double *table, int l, int m) {
    twiddled_blocks<forward>(g, table, l, m, 0);
}

// Block 0 needs no twiddle: it is peeled off and multiplies nothing.
template <bool forward>
void long_body(const legs4 &g, const double *table, int l, int m) {
    for (int k = 0; k < l; ++k)
        butterfly<forward>(g, k, load(g.s[0][k]), load(g.s[1][k]), load(g.s[2][k]),
                           load(g.s[3][k]));
    twiddled_blocks<forward>(g, table, l, m, 1);
}

// l = 1: one table read per block; the second and third twiddles are derived
// from it (so only the first quarter of the table is read).
template <bool forward>
void last_body(const legs4 &g, const double *table, int m) {
    for (int i = 0; i < m; ++i) {
        cplx w = table_entry(table, i);
        cplx w2 = {w.re * w.re - w.im * w.im, (w.im * w.re) * 2.0};
        cplx w3 = {w2.re * w.re - w2.im * w.im, w2.re * w.im + w2.im * w.re};
        twiddled_column<forward>(g, 4L * i, i, w, w2, w3);
    }
}

// l = 4: the four columns of a block as one straight run.
template <bool forward>
void len4_body(const legs4 &g, const double *table, int m) {
    for (int i = 0; i < m; ++i) {
        cplx w1 = table_entry(table, 4L * i), w2 = table_entry(table, 8L * i),
             w3 = table_entry(table, 12L * i);
        const long si = 16L * i, di = 4L * i;
        twiddled_column<forward>(g, si + 0, di + 0, w1, w2, w3);
        twiddled_column<forward>(g, si + 1, di + 1, w1, w2, w3);
        twiddled_column<forward>(g, si + 2, di + 2, w1, w2, w3);
        twiddled_column<forward>(g, si + 3, di + 3, w1, w2, w3);
    }
}

void normal_r4_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    general_body<true>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r4_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    general_body<false>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r4_long_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    long_body<true>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r4_long_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    long_body<false>(make_legs(src, dst, l, m), t, l, m);
}
void normal_r4_last_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    last_body<true>(make_legs(src, dst, l, m), t, m);
}
void normal_r4_last_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    last_body<false>(make_legs(src, dst, l, m), t, m);
}
void normal_r4_len4_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    len4_body<true>(make_legs(src, dst, l, m), t, m);
}
void normal_r4_len4_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    len4_body<false>(make_legs(src, dst, l, m), t, m);
}

}  // namespace

// Slots: general, long, last, len4, len8.
constinit const slot_table normal_r4_fwd_slots = {{normal_r4_general_fwd, normal_r4_long_fwd,
                                                   normal_r4_last_fwd, normal_r4_len4_fwd,
                                                   normal_r4_long_fwd}};
constinit const slot_table normal_r4_bwd_slots = {{normal_r4_general_bwd, normal_r4_long_bwd,
                                                   normal_r4_last_bwd, normal_r4_len4_bwd,
                                                   normal_r4_long_bwd}};
