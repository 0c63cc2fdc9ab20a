// Register vocabulary of the vector kernels: one complex value per 128-bit
// register, real part in the low lane, never parts of two values in one
// register. Negation is always a sign-bit XOR with one of the two masks.
#pragma once

#include <emmintrin.h>

#include <cstddef>

#include "kavix.h"

// This header is compiled into files built for different instruction sets.
// Everything in it has internal linkage and is always inlined, so each file
// gets its own copy compiled with its own flags, and no out-of-line copy
// exists that the linker could hand to a file built for a smaller set.
#define KAVIX_VEC_INLINE [[gnu::always_inline]] static inline

namespace simd {

// Sign masks are materialised inside each kernel from their bit patterns:
// no vector object with an initialiser exists at namespace scope.
constexpr long long sign_bit = static_cast<long long>(0x8000000000000000ull);

// (-0.0, +0.0): XOR flips the sign of the real part.
KAVIX_VEC_INLINE __m128d neg_re_mask() { return _mm_castsi128_pd(_mm_set_epi64x(0, sign_bit)); }
// (+0.0, -0.0): XOR flips the sign of the imaginary part.
KAVIX_VEC_INLINE __m128d neg_im_mask() { return _mm_castsi128_pd(_mm_set_epi64x(sign_bit, 0)); }

// Aligned accesses only: the eligibility test guarantees 16-byte alignment.
KAVIX_VEC_INLINE __m128d load(const kavix_complex &x) { return _mm_load_pd(x); }
KAVIX_VEC_INLINE void store(kavix_complex &x, __m128d v) { _mm_store_pd(x, v); }
KAVIX_VEC_INLINE __m128d load_entry(const double *table, std::ptrdiff_t t) {
    return _mm_load_pd(table + 2 * t);
}

KAVIX_VEC_INLINE __m128d flip(__m128d v, __m128d mask) { return _mm_xor_pd(v, mask); }
// (v.im, v.re)
KAVIX_VEC_INLINE __m128d swap(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
// (v.re, v.re)
KAVIX_VEC_INLINE __m128d dup_re(__m128d v) { return _mm_unpacklo_pd(v, v); }
// (v.im, v.im)
KAVIX_VEC_INLINE __m128d dup_im(__m128d v) { return _mm_unpackhi_pd(v, v); }
// (v.re, -v.im)
KAVIX_VEC_INLINE __m128d conj(__m128d v, __m128d neg_im) { return flip(v, neg_im); }
// -i·v = (v.im, -v.re): one XOR and one shuffle, no multiplication.
KAVIX_VEC_INLINE __m128d minus_i(__m128d v, __m128d neg_re) { return swap(flip(v, neg_re)); }

// A twiddle w prepared once per block in the two forms a product consumes.
struct twiddle_forms {
    __m128d a, b;
};

// Twiddle forms for the product by duplicated data halves: forward
// (conj(w), swap(w)), backward (w, swap(w) with its real lane negated).
KAVIX_VEC_INLINE twiddle_forms prepare_split_data(__m128d w, bool forward, __m128d neg_re,
                                                  __m128d neg_im) {
    if (forward) return {conj(w, neg_im), swap(w)};
    return {w, flip(swap(w), neg_re)};
}

// dup_re(x)·a + dup_im(x)·b: x·conj(w) forward, x·w backward, each lane a sum
// of two rounded products exactly as the scalar passes group it.
KAVIX_VEC_INLINE __m128d times_split_data(__m128d x, twiddle_forms w) {
    return _mm_add_pd(_mm_mul_pd(dup_re(x), w.a), _mm_mul_pd(dup_im(x), w.b));
}

// The radix-4 butterfly on twiddled inputs y0..y3, in the grouping of the
// scalar pass (a, b, c, d, then ±i·d by exchanging lanes), so each lane
// rounds as the scalar code does. Callers load every input before calling,
// which keeps a pass with src == dst correct.
KAVIX_VEC_INLINE void store_butterfly4(kavix_complex &out0, kavix_complex &out1,
                                       kavix_complex &out2, kavix_complex &out3, __m128d y0,
                                       __m128d y1, __m128d y2, __m128d y3, __m128d neg_re,
                                       bool forward) {
    __m128d a = _mm_add_pd(y0, y2), b = _mm_sub_pd(y0, y2);
    __m128d c = _mm_add_pd(y1, y3), d = _mm_sub_pd(y1, y3);
    __m128d t = minus_i(d, neg_re);
    store(out0, _mm_add_pd(a, c));
    store(out2, _mm_sub_pd(a, c));
    store(out1, forward ? _mm_add_pd(b, t) : _mm_sub_pd(b, t));
    store(out3, forward ? _mm_sub_pd(b, t) : _mm_add_pd(b, t));
}

}  // namespace simd
