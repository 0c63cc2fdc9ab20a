// SSE2 radix-8 passes shared by all four vector variants: a radix-2 step on
// the pairs (q, q+4), then radix-4 butterflies for the even and for the odd
// outputs, with the "SSE2 (1)" product. The odd outputs' extra eighth turns
// ride on the table entries e1 = T[t + n/8] and e3 = T[3t + 3n/8], so no
// constant besides the sign masks is needed.
#include "kernels/kernels.h"
#include "kernels/simd/vec.h"

namespace {

using namespace simd;

// What a member fixes at entry: its direction and the masks it keeps in
// registers for the whole pass.
struct r8_pass {
    bool forward;
    __m128d neg_re = neg_re_mask();
    __m128d neg_im = neg_im_mask();  // only the forward members read it

    [[gnu::always_inline]] twiddle_forms prepare(const double *table, std::ptrdiff_t t) const {
        return prepare_split_data(load_entry(table, t), forward, neg_re, neg_im);
    }
};

// The seven prepared twiddles of the block with t = l·i.
struct r8_twiddles {
    twiddle_forms w1, w2, w3, w4, w6, e1, e3;
};

[[gnu::always_inline]] inline r8_twiddles prepare_block(const r8_pass &pass, const double *table,
                                                         std::ptrdiff_t t,
                                                         std::ptrdiff_t eighth) {
    return {pass.prepare(table, t),          pass.prepare(table, 2 * t),
            pass.prepare(table, 3 * t),      pass.prepare(table, 4 * t),
            pass.prepare(table, 6 * t),      pass.prepare(table, t + eighth),
            pass.prepare(table, 3 * t + 3 * eighth)};
}

// Block i's legs: source base src + 8·l·i with legs q·l apart, destination
// base dst + l·i with legs l·m apart.
struct r8_legs {
    kavix_complex *s;
    kavix_complex *d;
    std::ptrdiff_t l, lm;
};

// The radix-4 butterflies of the even (x0, z4, z2, z6) and the odd (p1, p3,
// q1, q3) halves, grouped exactly as the scalar pass.
[[gnu::always_inline]] inline void store_outputs(const r8_pass &pass, const r8_legs &g, int k,
                                                 __m128d x0, __m128d z4, __m128d z2,
                                                 __m128d z6, __m128d p1, __m128d p3,
                                                 __m128d q1, __m128d q3) {
    __m128d a = _mm_add_pd(x0, z4), b = _mm_sub_pd(x0, z4);
    __m128d c = _mm_add_pd(z2, z6), r0 = minus_i(_mm_sub_pd(z2, z6), pass.neg_re);
    __m128d P = _mm_add_pd(p1, p3), R1 = minus_i(_mm_sub_pd(p1, p3), pass.neg_re);
    __m128d Q = _mm_add_pd(q1, q3), R2 = minus_i(_mm_sub_pd(q1, q3), pass.neg_re);
    __m128d e = _mm_add_pd(a, c), f = _mm_sub_pd(a, c);
    // Forward turns the odd half by -i where backward turns it by +i.
    __m128d g1 = pass.forward ? _mm_add_pd(b, r0) : _mm_sub_pd(b, r0);
    __m128d g3 = pass.forward ? _mm_sub_pd(b, r0) : _mm_add_pd(b, r0);
    kavix_complex *d = g.d + k;
    std::ptrdiff_t lm = g.lm;
    store(d[0], _mm_add_pd(e, P));
    store(d[4 * lm], _mm_sub_pd(e, P));
    store(d[2 * lm], pass.forward ? _mm_add_pd(f, R1) : _mm_sub_pd(f, R1));
    store(d[6 * lm], pass.forward ? _mm_sub_pd(f, R1) : _mm_add_pd(f, R1));
    store(d[1 * lm], _mm_add_pd(g1, Q));
    store(d[5 * lm], _mm_sub_pd(g1, Q));
    store(d[3 * lm], pass.forward ? _mm_add_pd(g3, R2) : _mm_sub_pd(g3, R2));
    store(d[7 * lm], pass.forward ? _mm_sub_pd(g3, R2) : _mm_add_pd(g3, R2));
}

// One column of a multiplied block. x5 and x7 are turned by w4 only; their
// own twiddles are applied to the sums and differences with x1 and x3.
[[gnu::always_inline]] inline void twiddled_column(const r8_pass &pass, const r8_legs &g, int k,
                                                   const r8_twiddles &w) {
    const kavix_complex *s = g.s + k;
    std::ptrdiff_t l = g.l;
    __m128d x0 = load(s[0]), x1 = load(s[l]), x2 = load(s[2 * l]), x3 = load(s[3 * l]);
    __m128d x4 = load(s[4 * l]), x5 = load(s[5 * l]), x6 = load(s[6 * l]), x7 = load(s[7 * l]);
    __m128d z4 = times_split_data(x4, w.w4), z5 = times_split_data(x5, w.w4);
    __m128d z7 = times_split_data(x7, w.w4), z2 = times_split_data(x2, w.w2);
    __m128d z6 = times_split_data(x6, w.w6);
    __m128d s1 = _mm_add_pd(x1, z5), d1 = _mm_sub_pd(x1, z5);
    __m128d s3 = _mm_add_pd(x3, z7), d3 = _mm_sub_pd(x3, z7);
    __m128d p1 = times_split_data(s1, w.w1), q1 = times_split_data(d1, w.e1);
    __m128d p3 = times_split_data(s3, w.w3), q3 = times_split_data(d3, w.e3);
    store_outputs(pass, g, k, x0, z4, z2, z6, p1, p3, q1, q3);
}

// One column of block 0 in a long pass: every w is T[0] = 1, so only the
// differences are turned, by T[n/8] and T[3n/8].
[[gnu::always_inline]] inline void plain_column(const r8_pass &pass, const r8_legs &g, int k,
                                                const twiddle_forms &e1,
                                                const twiddle_forms &e3) {
    const kavix_complex *s = g.s + k;
    std::ptrdiff_t l = g.l;
    __m128d x0 = load(s[0]), x1 = load(s[l]), x2 = load(s[2 * l]), x3 = load(s[3 * l]);
    __m128d x4 = load(s[4 * l]), x5 = load(s[5 * l]), x6 = load(s[6 * l]), x7 = load(s[7 * l]);
    __m128d s1 = _mm_add_pd(x1, x5), d1 = _mm_sub_pd(x1, x5);
    __m128d s3 = _mm_add_pd(x3, x7), d3 = _mm_sub_pd(x3, x7);
    __m128d q1 = times_split_data(d1, e1), q3 = times_split_data(d3, e3);
    store_outputs(pass, g, k, x0, x4, x2, x6, s1, s3, q1, q3);
}

// Blocks first..m-1, one column per inner iteration, the seven twiddles
// loaded and prepared once per block.
[[gnu::always_inline]] inline void twiddled_blocks(const r8_pass &pass, kavix_complex *src,
                                                   kavix_complex *dst, const double *table,
                                                   int l, int m, int first) {
    std::ptrdiff_t lm = std::ptrdiff_t{l} * m;
    for (int i = first; i < m; ++i) {
        std::ptrdiff_t t = std::ptrdiff_t{l} * i;
        r8_legs g{src + 8 * t, dst + t, l, lm};
        r8_twiddles w = prepare_block(pass, table, t, lm);
        for (int k = 0; k < l; ++k) twiddled_column(pass, g, k, w);
    }
}

// l = 2, 4, 8, 16: every block multiplied, block 0 by T[0], T[n/8], T[3n/8].
[[gnu::always_inline]] inline void general_pass(bool forward, kavix_complex *src,
                                                kavix_complex *dst, const double *table,
                                                int l, int m) {
    twiddled_blocks(r8_pass{forward}, src, dst, table, l, m, 0);
}

// l >= 17: T[n/8] and T[3n/8] prepared once at entry for the peeled block 0,
// which costs two products per column; a first pass reads no other entry.
[[gnu::always_inline]] inline void long_pass(bool forward, kavix_complex *src,
                                             kavix_complex *dst, const double *table, int l,
                                             int m) {
    r8_pass pass{forward};
    std::ptrdiff_t lm = std::ptrdiff_t{l} * m;
    twiddle_forms e1 = pass.prepare(table, lm), e3 = pass.prepare(table, 3 * lm);
    r8_legs g{src, dst, l, lm};
    for (int k = 0; k < l; ++k) plain_column(pass, g, k, e1, e3);
    twiddled_blocks(pass, src, dst, table, l, m, 1);
}

// l = 1: the general nest with l fixed at 1, so each block is one butterfly
// on src[8i..8i+7] whose seven twiddles are read inside the block loop.
[[gnu::always_inline]] inline void last_pass(bool forward, kavix_complex *src,
                                             kavix_complex *dst, const double *table, int m) {
    general_pass(forward, src, dst, table, 1, m);
}

void sse2_r8_general_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                         int m) {
    general_pass(true, src, dst, table, l, m);
}
void sse2_r8_general_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                         int m) {
    general_pass(false, src, dst, table, l, m);
}
void sse2_r8_long_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                      int m) {
    long_pass(true, src, dst, table, l, m);
}
void sse2_r8_long_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                      int m) {
    long_pass(false, src, dst, table, l, m);
}
void sse2_r8_last_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    last_pass(true, src, dst, table, m);
}
void sse2_r8_last_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    last_pass(false, src, dst, table, m);
}

}  // namespace

// Slots: general, long, last, len4, len8.
constinit const slot_table sse2_r8_fwd_slots = {{sse2_r8_general_fwd, sse2_r8_long_fwd,
                                                 sse2_r8_last_fwd, sse2_r8_general_fwd,
                                                 sse2_r8_general_fwd}};
constinit const slot_table sse2_r8_bwd_slots = {{sse2_r8_general_bwd, sse2_r8_long_bwd,
                                                 sse2_r8_last_bwd, sse2_r8_general_bwd,
                                                 sse2_r8_general_bwd}};
