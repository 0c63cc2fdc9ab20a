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

void real_pair_pass_avx2(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                         double scale) {
    const __m256d conj_mask = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d sc = _mm256_set1_pd(scale);
    int k = 1;
    // Elements k, k+1 and h-k-1, h-k: disjoint while k + 1 < h - k - 1.
    for (; 2 * k + 2 < h; k += 2) {
        const __m256d a = load2(src + k);
        const __m256d z = _mm256_xor_pd(swap_halves(load2(src + h - k - 1)), conj_mask);
        const __m256d s = _mm256_mul_pd(sc, _mm256_add_pd(a, z));
        const __m256d d = _mm256_sub_pd(a, z);
        const __m256d u = _mm256_loadu_pd(w + 2 * k);
        const __m256d ur = _mm256_movedup_pd(u);
        const __m256d ui = _mm256_permute_pd(u, 0xf);
        const __m256d t = _mm256_addsub_pd(_mm256_mul_pd(d, ur),
                                           _mm256_mul_pd(_mm256_permute_pd(d, 0x5), ui));
        store2(dst + k, _mm256_add_pd(s, t));
        store2(dst + h - k - 1, swap_halves(_mm256_xor_pd(_mm256_sub_pd(s, t), conj_mask)));
    }
    // The remaining pair in generic code: compiled here, the compiler would
    // fuse its products into multiply-adds and change its bits.
    real_pair_pass_scalar_from(k, src, dst, w, h, scale);
}
