// "SSE3" and "SSE3 (H)" radix-4 passes: the SSE2 loop nests and butterfly
// with products built from the instructions SSE3 added. This file is built
// with SSE3 enabled; only the planner's eligibility test lets it run.
#if !defined(__SSE3__)
#error "sse3_r4.cpp needs SSE3 code generation (-msse3)"
#endif

#include <pmmintrin.h>

#include "kernels/kernels.h"
#include "kernels/simd/r4_loops.h"

namespace {

using namespace simd;

// (p, p) straight from memory (MOVDDUP): a duplicated half of an element
// without loading the element first.
[[gnu::always_inline]] inline __m128d ddup(const double &p) { return _mm_loaddup_pd(&p); }

// "SSE3": a twiddled data value is never loaded whole; its halves arrive
// duplicated. Forward the twiddle is prepared as for "SSE2 (1)", (conj(w),
// swap(w)), and the products are added; backward it is (w, swap(w)) and
// ADDSUBPD subtracts in the real lane and adds in the imaginary one.
template <bool Forward>
struct dup_load_mul {
    static constexpr bool forward = Forward;
    using prepared = twiddle_forms;
    __m128d neg_re = neg_re_mask();
    __m128d neg_im = neg_im_mask();  // only the forward members read it

    [[gnu::always_inline]] prepared prepare(__m128d w) const {
        if (forward) return prepare_split_data(w, true, neg_re, neg_im);
        return {w, swap(w)};
    }
    [[gnu::always_inline]] __m128d times(const kavix_complex &x, const prepared &w) const {
        __m128d re = _mm_mul_pd(ddup(x[0]), w.a), im = _mm_mul_pd(ddup(x[1]), w.b);
        return forward ? _mm_add_pd(re, im) : _mm_addsub_pd(re, im);
    }
};

// "SSE3 (H)": the data value is loaded whole and never shuffled. It is
// multiplied by w and by W, and one HADDPD (forward) or HSUBPD (backward)
// combines the lanes of each product: forward W = (-w.im, w.re), backward
// W = -i·w = (w.im, -w.re).
template <bool Forward>
struct horizontal_mul {
    static constexpr bool forward = Forward;
    using prepared = twiddle_forms;
    // The value of neg_re_mask, formed as a scalar -0.0 with zero above it.
    __m128d neg_re = _mm_set_sd(-0.0);

    [[gnu::always_inline]] prepared prepare(__m128d w) const {
        return {w, forward ? flip(swap(w), neg_re) : minus_i(w, neg_re)};
    }
    [[gnu::always_inline]] __m128d times(const kavix_complex &x, const prepared &w) const {
        __m128d v = load(x);
        __m128d p = _mm_mul_pd(v, w.a), q = _mm_mul_pd(v, w.b);
        return forward ? _mm_hadd_pd(p, q) : _mm_hsub_pd(p, q);
    }
};

using dup_load_fwd = dup_load_mul<true>;
using dup_load_bwd = dup_load_mul<false>;
using horizontal_fwd = horizontal_mul<true>;
using horizontal_bwd = horizontal_mul<false>;

// swap(x·conj(w)) = (x.im·w.re - x.re·w.im, x.im·w.im + x.re·w.re) in one
// ADDSUBPD.
[[gnu::always_inline]] inline __m128d exchanged_conj_product(const kavix_complex &x, __m128d w) {
    return _mm_addsub_pd(_mm_mul_pd(ddup(x[1]), w), _mm_mul_pd(swap(w), ddup(x[0])));
}

// x·conj(w) with the sign flip on the product x.re·w.im instead of the twiddle.
[[gnu::always_inline]] inline __m128d conj_product(const kavix_complex &x, __m128d w,
                                                   __m128d neg_im) {
    return _mm_add_pd(flip(_mm_mul_pd(ddup(x[0]), w), neg_im), _mm_mul_pd(swap(w), ddup(x[1])));
}

// Forward last pass of "SSE3", arranged to need only neg_im_mask. Legs 1 and
// 3 are multiplied with their lanes exchanged: their sum then needs one swap
// back, and their difference (d.im, d.re) needs only an XOR to become
// -i·d = (d.im, -d.re). Lane exchanges and sign flips are exact and a - b is
// a + (-b), so every output equals the plain arrangement's bit for bit.
void sse3_r4_last_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    const __m128d neg_im = neg_im_mask();
    kavix_complex *d0 = dst, *d1 = dst + m, *d2 = dst + 2 * m, *d3 = dst + 3 * m;
    for (int i = 0; i < m; ++i) {
        const kavix_complex *x = src + 4 * i;
        __m128d w1 = load_entry(table, i), w2 = load_entry(table, 2 * i);
        __m128d w3 = load_entry(table, 3 * i);
        __m128d x0 = load(x[0]);
        __m128d s1 = exchanged_conj_product(x[1], w1);
        __m128d y2 = conj_product(x[2], w2, neg_im);
        __m128d s3 = exchanged_conj_product(x[3], w3);
        __m128d a = _mm_add_pd(x0, y2), b = _mm_sub_pd(x0, y2);
        __m128d c = swap(_mm_add_pd(s1, s3));
        __m128d t = flip(_mm_sub_pd(s1, s3), neg_im);
        store(d0[i], _mm_add_pd(a, c));
        store(d2[i], _mm_sub_pd(a, c));
        store(d1[i], _mm_add_pd(b, t));
        store(d3[i], _mm_sub_pd(b, t));
    }
}

void sse3_r4_general_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                         int m) {
    r4_general_pass(dup_load_fwd{}, src, dst, table, l, m);
}
void sse3_r4_general_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                         int m) {
    r4_general_pass(dup_load_bwd{}, src, dst, table, l, m);
}
void sse3_r4_long_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                      int m) {
    r4_long_pass(dup_load_fwd{}, src, dst, table, l, m);
}
void sse3_r4_long_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                      int m) {
    r4_long_pass(dup_load_bwd{}, src, dst, table, l, m);
}
void sse3_r4_last_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    r4_last_pass(dup_load_bwd{}, src, dst, table, m);
}
void sse3_r4_len4_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    r4_len4_pass(dup_load_fwd{}, src, dst, table, m);
}
void sse3_r4_len4_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    r4_len4_pass(dup_load_bwd{}, src, dst, table, m);
}

// "SSE3 (H)" has no len4 member: its general member also serves l = 4 and 8.
void sse3h_r4_general_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                          int m) {
    r4_general_pass(horizontal_fwd{}, src, dst, table, l, m);
}
void sse3h_r4_general_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                          int m) {
    r4_general_pass(horizontal_bwd{}, src, dst, table, l, m);
}
void sse3h_r4_long_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                       int m) {
    r4_long_pass(horizontal_fwd{}, src, dst, table, l, m);
}
void sse3h_r4_long_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                       int m) {
    r4_long_pass(horizontal_bwd{}, src, dst, table, l, m);
}
void sse3h_r4_last_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int,
                       int m) {
    r4_last_pass(horizontal_fwd{}, src, dst, table, m);
}
void sse3h_r4_last_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int,
                       int m) {
    r4_last_pass(horizontal_bwd{}, src, dst, table, m);
}

}  // namespace

// Slots: general, long, last, len4, len8.
constinit const slot_table sse3_r4_fwd_slots = {{sse3_r4_general_fwd, sse3_r4_long_fwd,
                                                 sse3_r4_last_fwd, sse3_r4_len4_fwd,
                                                 sse3_r4_long_fwd}};
constinit const slot_table sse3_r4_bwd_slots = {{sse3_r4_general_bwd, sse3_r4_long_bwd,
                                                 sse3_r4_last_bwd, sse3_r4_len4_bwd,
                                                 sse3_r4_long_bwd}};
constinit const slot_table sse3h_r4_fwd_slots = {{sse3h_r4_general_fwd, sse3h_r4_long_fwd,
                                                  sse3h_r4_last_fwd, sse3h_r4_general_fwd,
                                                  sse3h_r4_general_fwd}};
constinit const slot_table sse3h_r4_bwd_slots = {{sse3h_r4_general_bwd, sse3h_r4_long_bwd,
                                                  sse3h_r4_last_bwd, sse3h_r4_general_bwd,
                                                  sse3h_r4_general_bwd}};
