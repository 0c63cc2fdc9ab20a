// The pair pass of the real transforms, two pairs per 256-bit register, and
// whole short lines (n = 32 .. 256) with the half-length transform and the
// pair pass in registers. The pass alone uses separate multiplies and adds
// (no fused forms): the same bits as the scalar member.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_real.cpp must be compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "kernels/avx2/avx2_pass.h"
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

// Pairs k in [first, end) (k < h - k), four a round, then two, then one,
// every load of a round before its stores: a pair takes the same operations
// whichever round serves it, so pieces on several threads give the bits of
// the whole pass.
template <bool scaled>
void pair_range(int first, int end, const kavix_complex *src, kavix_complex *dst,
                const double *w, int h, double scale) {
    const __m256d conj_mask = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d sc = _mm256_set1_pd(scale);
    if (2 * end > h) end = (h + 1) / 2;
    int k = first;
    for (; k + 4 <= end && 2 * k + 6 < h; k += 4) {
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
    for (; k + 2 <= end && 2 * k + 2 < h; k += 2) {
        const pair_results r = pair_step<scaled>(load2(src + k), load2(src + h - k - 1),
                                                 _mm256_loadu_pd(w + 2 * k), sc, conj_mask);
        store2(dst + k, r.low);
        store2(dst + h - k - 1, r.high);
    }
    for (; k < end; ++k) odd_pair(src, dst, w, h, scale, k);
}

}  // namespace

void real_pair_pass_avx2_range(int first, int end, const kavix_complex *src, kavix_complex *dst,
                               const double *w, int h, double scale) {
    if (scale == 1.0)
        pair_range<false>(first, end, src, dst, w, h, scale);
    else
        pair_range<true>(first, end, src, dst, w, h, scale);
}

void real_pair_pass_avx2(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                         double scale) {
    real_pair_pass_avx2_range(1, h, src, dst, w, h, scale);
}

namespace {

// cos(2*pi*t/128), t = 0 .. 32, rounded from long double.
constexpr double cos128_quarter[33] = {
    1.0,
    0.998795456205172392701,
    0.995184726672196886231,
    0.989176509964780973456,
    0.980785280403230449119,
    0.970031253194543992616,
    0.956940335732208864931,
    0.941544065183020778391,
    0.923879532511286756101,
    0.903989293123443331582,
    0.881921264348355029715,
    0.857728610000272069893,
    0.831469612302545237081,
    0.803207531480644909799,
    0.773010453362736960797,
    0.740951125354959091139,
    0.707106781186547524382,
    0.671558954847018400619,
    0.634393284163645498203,
    0.595699304492433343462,
    0.555570233019602224757,
    0.514102744193221726553,
    0.471396736825997648572,
    0.427555093430282094315,
    0.382683432365089771696,
    0.336889853392220050703,
    0.290284677254462367618,
    0.242980179903263889904,
    0.195090322016128267870,
    0.146730474455361751632,
    0.098017140329560601935,
    0.049067674327418014270,
    0.0};
// cos and sin of 2*pi*t/128 for t = 0 .. 128.
constexpr double cos128(int t) {
    return t <= 32 ? cos128_quarter[t] : t <= 96 ? -cos128_quarter[t <= 64 ? 64 - t : t - 64]
                                                 : cos128_quarter[128 - t];
}
constexpr double sin128(int t) { return cos128(t <= 32 ? 32 - t : 160 - t); }

// e^(2*pi*i*q*j/h) for the low value and e^(2*pi*i*q*(j+1)/h) for the high
// one (h = 16 .. 128), as parts in all lanes of each value.
template <int h>
inline avx2::twiddle split_twiddle(int j, int q = 1) {
    constexpr int step = 128 / h;
    const int t0 = step * q * j, t1 = step * q * (j + 1);
    return {_mm256_set_pd(cos128(t1), cos128(t1), cos128(t0), cos128(t0)),
            _mm256_set_pd(sin128(t1), sin128(t1), sin128(t0), sin128(t0))};
}

template <int count, bool forward>
inline void dft_lanes(avx2::vec x[count]) {
    avx2::dft<count, forward>(x);
}

// The h-point transform of z for h = 16*radix (radix 4 or 8): a radix step
// gives c_q,j = W^(q*j) sum_p z_(j+16p) e^(-2*pi*i*p*q/radix) (W = e^(-2*pi*i/h)),
// held as (c_2g,j, c_2g+1,j) in group g's register j; the 16-point
// transforms across each group leave (Z_(radix*k+2g), Z_(radix*k+2g+1)) in
// its register k, so that r[m] = (Z_2m, Z_2m+1) as for the shorter lengths.
template <int radix>
inline void forward_radix_transform(const kavix_complex *z, avx2::vec r[8 * radix]) {
    constexpr int h = 16 * radix, groups = radix / 2;
    avx2::vec g[groups][16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; j += 2) {
        avx2::vec c[radix];
#pragma GCC unroll 16
        for (int p = 0; p < radix; ++p) c[p] = avx2::load(z + j + 16 * p);
        avx2::dft<radix, true>(c);
#pragma GCC unroll 16
        for (int q = 1; q < radix; ++q) c[q] = avx2::apply<true>(c[q], split_twiddle<h>(j, q));
#pragma GCC unroll 16
        for (int e = 0; e < groups; ++e) {
            g[e][j] = _mm256_permute2f128_pd(c[2 * e], c[2 * e + 1], 0x20);
            g[e][j + 1] = _mm256_permute2f128_pd(c[2 * e], c[2 * e + 1], 0x31);
        }
    }
#pragma GCC unroll 16
    for (int e = 0; e < groups; ++e) {
        avx2::dft16<true>(g[e]);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) r[groups * k + e] = g[e][k];
    }
}

// Its inverse: from r[m] = (Z_2m, Z_2m+1), the 16-point transforms across
// each group, the twiddles W^(-q*j), and radix-point transforms over q give
// z_(j+16p).
template <int radix>
inline void backward_radix_transform(avx2::vec r[8 * radix], kavix_complex *z) {
    constexpr int h = 16 * radix, groups = radix / 2;
    avx2::vec g[groups][16];
#pragma GCC unroll 16
    for (int e = 0; e < groups; ++e) {
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) g[e][k] = r[groups * k + e];
        avx2::dft16<false>(g[e]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < 16; j += 2) {
        avx2::vec c[radix];
#pragma GCC unroll 16
        for (int e = 0; e < groups; ++e) {
            c[2 * e] = _mm256_permute2f128_pd(g[e][j], g[e][j + 1], 0x20);
            c[2 * e + 1] = _mm256_permute2f128_pd(g[e][j], g[e][j + 1], 0x31);
        }
#pragma GCC unroll 16
        for (int q = 1; q < radix; ++q) c[q] = avx2::apply<false>(c[q], split_twiddle<h>(j, q));
        avx2::dft<radix, false>(c);
#pragma GCC unroll 16
        for (int p = 0; p < radix; ++p) avx2::store(z + j + 16 * p, c[p]);
    }
}

// The h-point transform (forward) of z = x as complex pairs, h = 2*half
// (16 or 32 here; the longer ones by forward_radix_transform): the first
// radix-2 step gives a_j = z_j + z_(j+half) and
// b_j = (z_j - z_(j+half)) W^j in the low and high value of register j, so
// that the half-point transforms across the registers leave register k
// holding (Z_2k, Z_2k+1), the outputs in their order.
template <int h>
inline void forward_half_transform(const kavix_complex *z, avx2::vec r[h / 2]) {
    if constexpr (h >= 64) {
        forward_radix_transform<h / 16>(z, r);
        return;
    }
    constexpr int half = h / 2;
#pragma GCC unroll 32
    for (int i = 0; i < half; i += 2) {
        const avx2::vec a = avx2::load(z + i), b = avx2::load(z + i + half);
        const avx2::vec sum = _mm256_add_pd(a, b);
        const avx2::vec diff = avx2::apply<true>(_mm256_sub_pd(a, b), split_twiddle<h>(i));
        r[i] = _mm256_permute2f128_pd(sum, diff, 0x20);
        r[i + 1] = _mm256_permute2f128_pd(sum, diff, 0x31);
    }
    dft_lanes<half, true>(r);
}

// The inverse: register k holds (Z_2k, Z_2k+1); writes the h values
// z_j = sum_k Z_k e^(2*pi*i*j*k/h).
template <int h>
inline void backward_half_transform(avx2::vec r[h / 2], kavix_complex *z) {
    if constexpr (h >= 64) {
        backward_radix_transform<h / 16>(r, z);
        return;
    }
    constexpr int half = h / 2;
    dft_lanes<half, false>(r);  // register j: (A_j, B_j), the even and odd outputs' sums
#pragma GCC unroll 32
    for (int i = 0; i < half; i += 2) {
        const avx2::vec a = _mm256_permute2f128_pd(r[i], r[i + 1], 0x20);
        const avx2::vec b = avx2::apply<false>(_mm256_permute2f128_pd(r[i], r[i + 1], 0x31),
                                               split_twiddle<h>(i));
        avx2::store(z + i, _mm256_add_pd(a, b));
        avx2::store(z + i + half, _mm256_sub_pd(a, b));
    }
}

// (hi of a, lo of b).
inline avx2::vec straddle(avx2::vec a, avx2::vec b) { return _mm256_permute2f128_pd(a, b, 0x21); }

}  // namespace

template <int n>
void real_r2c_line_avx2(const double *x, kavix_complex *X, const double *w) {
    constexpr int h = n / 2, regs = h / 2;
    avx2::vec r[regs];
    forward_half_transform<h>(reinterpret_cast<const kavix_complex *>(x), r);
    const __m256d conj_mask = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    // Pairs k, k+1 with h-k, h-k-1 for odd k: the mirror side is register
    // (h-k-1)/2, the near side straddles two; the last round (k = h/2 - 1)
    // meets Z_(h/2) with itself, whose twiddle w[h/2] gives conj(Z_(h/2)).
    // Every input is in registers by now: the stores may follow each round.
    const double re = _mm256_cvtsd_f64(r[0]);
    const double im = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_castpd256_pd128(r[0]),
                                                    _mm256_castpd256_pd128(r[0])));
#pragma GCC unroll 32
    for (int k = 1; k < h / 2; k += 2) {
        const pair_results out =
            pair_step<true>(straddle(r[k / 2], r[k / 2 + 1]), r[(h - k - 1) / 2],
                            _mm256_loadu_pd(w + 2 * k), half, conj_mask);
        store2(X + k, out.low);
        store2(X + h - k - 1, out.high);
    }
    X[0][0] = re + im;
    X[0][1] = 0.0;
    X[h][0] = re - im;
    X[h][1] = 0.0;
}

template <int n>
void real_c2r_line_avx2(const kavix_complex *X, double *x, const double *w) {
    constexpr int h = n / 2, regs = h / 2;
    const __m256d conj_mask = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d one = _mm256_set1_pd(1.0);
    pair_results out[regs / 2 + 1];
#pragma GCC unroll 32
    for (int k = 1; k < h / 2; k += 2)
        out[k / 2] = pair_step<false>(load2(X + k), load2(X + h - k - 1),
                                      _mm256_loadu_pd(w + 2 * k), one, conj_mask);
    const double first = X[0][0], last = X[h][0];
    // Register j holds (Z_2j, Z_2j+1): from the near sides below h/2, the
    // mirror sides from h/2 on.
    avx2::vec r[regs];
    const __m128d z0 = _mm_set_pd(first - last, first + last);
    r[0] = _mm256_permute2f128_pd(_mm256_castpd128_pd256(z0), out[0].low, 0x20);
#pragma GCC unroll 32
    for (int j = 1; j < regs / 2; ++j) r[j] = straddle(out[j - 1].low, out[j].low);
#pragma GCC unroll 32
    for (int k = 1; k < h / 2; k += 2) r[(h - k - 1) / 2] = out[k / 2].high;
    backward_half_transform<h>(r, reinterpret_cast<kavix_complex *>(x));
}

template void real_r2c_line_avx2<32>(const double *, kavix_complex *, const double *);
template void real_r2c_line_avx2<64>(const double *, kavix_complex *, const double *);
template void real_c2r_line_avx2<32>(const kavix_complex *, double *, const double *);
template void real_c2r_line_avx2<64>(const kavix_complex *, double *, const double *);
template void real_r2c_line_avx2<128>(const double *, kavix_complex *, const double *);
template void real_c2r_line_avx2<128>(const kavix_complex *, double *, const double *);
template void real_r2c_line_avx2<256>(const double *, kavix_complex *, const double *);
template void real_c2r_line_avx2<256>(const kavix_complex *, double *, const double *);
