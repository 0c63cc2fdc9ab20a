// "SSE2 (1)" and "SSE2 (2)" radix-4 passes: the scalar radix-4 stage with one
// complex value per register. The two variants differ in how a product by a
// twiddle is laid out and in which lengths get a member of their own.
#include "kernels/kernels.h"
#include "kernels/simd/r4_loops.h"

namespace {

using namespace simd;

// "SSE2 (1)": the data value is split into duplicated halves (UNPCKLPD and
// UNPCKHPD), the twiddle is prepared once per block in two forms.
template <bool Forward>
struct split_data_mul {
    static constexpr bool forward = Forward;
    using prepared = twiddle_forms;
    __m128d neg_re = neg_re_mask();
    __m128d neg_im = neg_im_mask();  // only the forward members read it

    [[gnu::always_inline]] prepared prepare(__m128d w) const {
        return prepare_split_data(w, forward, neg_re, neg_im);
    }
    [[gnu::always_inline]] __m128d times(const kavix_complex &x, const prepared &w) const {
        return times_split_data(load(x), w);
    }
};

// "SSE2 (2)": the twiddle is split into a = dup_im(w) with one lane negated
// (the high one forward, the low one backward) and b = dup_re(w); the data
// value is only swapped, one SHUFPD per product: swap(x)·a + x·b.
template <bool Forward>
struct split_twiddle_mul {
    static constexpr bool forward = Forward;
    using prepared = twiddle_forms;
    __m128d neg_re = neg_re_mask();
    __m128d neg_im = neg_im_mask();  // only the forward member reads it

    [[gnu::always_inline]] prepared prepare(__m128d w) const {
        return {flip(dup_im(w), forward ? neg_im : neg_re), dup_re(w)};
    }
    [[gnu::always_inline]] __m128d times(const kavix_complex &x, const prepared &w) const {
        __m128d v = load(x);
        return _mm_add_pd(_mm_mul_pd(swap(v), w.a), _mm_mul_pd(v, w.b));
    }
};

using split_data_fwd = split_data_mul<true>;
using split_data_bwd = split_data_mul<false>;
using split_twiddle_fwd = split_twiddle_mul<true>;
using split_twiddle_bwd = split_twiddle_mul<false>;

// "SSE2 (1)": one member for every l but 1 and 4, with block 0 peeled.
void sse2_1_r4_long_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                        int m) {
    r4_long_pass(split_data_fwd{}, src, dst, table, l, m);
}
void sse2_1_r4_long_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                        int m) {
    r4_long_pass(split_data_bwd{}, src, dst, table, l, m);
}

// Unlike the scalar last pass, T[2i] and T[3i] are read, not derived.
void sse2_1_r4_last_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int,
                        int m) {
    r4_last_pass(split_data_fwd{}, src, dst, table, m);
}
void sse2_1_r4_last_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int,
                        int m) {
    r4_last_pass(split_data_bwd{}, src, dst, table, m);
}

void sse2_1_r4_len4_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int,
                        int m) {
    r4_len4_pass(split_data_fwd{}, src, dst, table, m);
}
void sse2_1_r4_len4_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int,
                        int m) {
    r4_len4_pass(split_data_bwd{}, src, dst, table, m);
}

// "SSE2 (2)": one member per direction for every l, block 0 multiplied by T[0].
void sse2_2_r4_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    r4_general_pass(split_twiddle_fwd{}, src, dst, table, l, m);
}
void sse2_2_r4_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    r4_general_pass(split_twiddle_bwd{}, src, dst, table, l, m);
}

}  // namespace

// Slots: general, long, last, len4, len8.
constinit const slot_table sse2a_r4_fwd_slots = {{sse2_1_r4_long_fwd, sse2_1_r4_long_fwd,
                                                  sse2_1_r4_last_fwd, sse2_1_r4_len4_fwd,
                                                  sse2_1_r4_long_fwd}};
constinit const slot_table sse2a_r4_bwd_slots = {{sse2_1_r4_long_bwd, sse2_1_r4_long_bwd,
                                                  sse2_1_r4_last_bwd, sse2_1_r4_len4_bwd,
                                                  sse2_1_r4_long_bwd}};
constinit const slot_table sse2b_r4_fwd_slots = {
    {sse2_2_r4_fwd, sse2_2_r4_fwd, sse2_2_r4_fwd, sse2_2_r4_fwd, sse2_2_r4_fwd}};
constinit const slot_table sse2b_r4_bwd_slots = {
    {sse2_2_r4_bwd, sse2_2_r4_bwd, sse2_2_r4_bwd, sse2_2_r4_bwd, sse2_2_r4_bwd}};
