// The pair pass of the real transforms, two pairs per 256-bit register.
// Separate multiplies and adds (no fused forms): the same bits as the
// scalar member.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_real.cpp must be compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "real/real_pass.h"

namespace {

inline __m256d load2(const kavix_complex *p) { return _mm256_loadu_pd(&p[0][0]); }
inline void store2(kavix_complex *p, __m256d v) { _mm256_storeu_pd(&p[0][0], v); }
// (x0, x1) -> (x1, x0) for two complex values.
inline __m256d swap_halves(__m256d v) { return _mm256_permute2f128_pd(v, v, 1); }

}  // namespace

namespace {

// Pairs k, k+1 with h-k, h-k-1 from values already loaded: a = src[k..k+1],
// m = src[h-k-1..h-k], u = w[k..k+1]; the results for dst[k..k+1] and
// dst[h-k-1..h-k].
struct pair_results {
    __m256d low, high;
};
// Unscaled (scale 1, the c2r step) skips the multiply: x * 1 is x exactly.
template <bool scaled>
inline pair_results pair_step(__m256d a, __m256d m, __m256d u, __m256d sc, __m256d conj_mask) {
    const __m256d z = _mm256_xor_pd(swap_halves(m), conj_mask);
    const __m256d sum = _mm256_add_pd(a, z);
    const __m256d s = scaled ? _mm256_mul_pd(sc, sum) : sum;
    const __m256d d = _mm256_sub_pd(a, z);
    const __m256d ur = _mm256_movedup_pd(u);
    const __m256d ui = _mm256_permute_pd(u, 0xf);
    const __m256d t =
        _mm256_addsub_pd(_mm256_mul_pd(d, ur), _mm256_mul_pd(_mm256_permute_pd(d, 0x5), ui));
    return {_mm256_add_pd(s, t), swap_halves(_mm256_xor_pd(_mm256_sub_pd(s, t), conj_mask))};
}

// The last pair when their count is odd, one complex value per 128-bit
// register. Intrinsics rather than plain code: compiled with FMA enabled,
// plain code may be turned into multiply-adds, whose bits differ.
inline void odd_pair(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                     double scale, int k) {
    const __m128d conj_mask = _mm_set_pd(-0.0, 0.0);
    const __m128d a = _mm_loadu_pd(src[k]);
    const __m128d z = _mm_xor_pd(_mm_loadu_pd(src[h - k]), conj_mask);
    const __m128d s = _mm_mul_pd(_mm_set1_pd(scale), _mm_add_pd(a, z));
    const __m128d d = _mm_sub_pd(a, z);
    const __m128d ur = _mm_set1_pd(w[2 * k]), ui = _mm_set1_pd(w[2 * k + 1]);
    const __m128d t = _mm_addsub_pd(_mm_mul_pd(d, ur), _mm_mul_pd(_mm_shuffle_pd(d, d, 1), ui));
    _mm_storeu_pd(dst[k], _mm_add_pd(s, t));
    _mm_storeu_pd(dst[h - k], _mm_xor_pd(_mm_sub_pd(s, t), conj_mask));
}

// The vector rounds; returns the first pair left for the scalar code.
template <bool scaled>
int pair_rounds(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                double scale) {
    const __m256d conj_mask = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d sc = _mm256_set1_pd(scale);
    int k = 1;
    // Four pairs a round, every load before any store: elements k .. k+3
    // and h-k-3 .. h-k are disjoint while k + 3 < h - k - 3.
    for (; 2 * k + 6 < h; k += 4) {
        const __m256d a0 = load2(src + k), a1 = load2(src + k + 2);
        const __m256d m0 = load2(src + h - k - 1), m1 = load2(src + h - k - 3);
        const __m256d u0 = _mm256_loadu_pd(w + 2 * k), u1 = _mm256_loadu_pd(w + 2 * k + 4);
        const pair_results r0 = pair_step<scaled>(a0, m0, u0, sc, conj_mask);
        const pair_results r1 = pair_step<scaled>(a1, m1, u1, sc, conj_mask);
        store2(dst + k, r0.low);
        store2(dst + k + 2, r1.low);
        store2(dst + h - k - 1, r0.high);
        store2(dst + h - k - 3, r1.high);
    }
    // Two pairs: elements k, k+1 and h-k-1, h-k, disjoint while k + 1 < h - k - 1.
    for (; 2 * k + 2 < h; k += 2) {
        const pair_results r = pair_step<scaled>(load2(src + k), load2(src + h - k - 1),
                                                 _mm256_loadu_pd(w + 2 * k), sc, conj_mask);
        store2(dst + k, r.low);
        store2(dst + h - k - 1, r.high);
    }
    return k;
}

}  // namespace

void real_pair_pass_avx2(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                         double scale) {
    const int k = scale == 1.0 ? pair_rounds<false>(src, dst, w, h, scale)
                               : pair_rounds<true>(src, dst, w, h, scale);
    if (2 * k < h) odd_pair(src, dst, w, h, scale, k);
}
