// Batches of short transforms with the vector lanes across transforms: each
// 256-bit register holds element j of two transforms, so no butterfly ever
// shuffles within a register. Radix-4 passes (and one radix-2 pass for odd
// log2 n) in the self-sorting order: the first pass reads the caller's input
// at its stride and distance, the last one writes the caller's output, and
// the passes between run on two stack buffers. Up to 2^10 points, four
// transforms go through the passes together (two registers per element):
// twice the independent work per step, and with distance 1 the first and
// last passes move whole cache lines, which strided columns need (a power-
// of-two stride folds them onto a few cache sets).
#if !defined(__AVX2__) || !defined(__FMA__)
#error "src/kernels/avx2 must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_batched.h"

#include <immintrin.h>

#include <cstddef>
#include <type_traits>

namespace {

using vec = __m256d;  // (re, im) of transform b, then (re, im) of transform b + 1
using std::ptrdiff_t;

// Element j of 2*w transforms: register r holds transforms 2r and 2r + 1.
template <int w>
struct pack {
    vec v[w];
};

template <int w>
inline pack<w> operator+(pack<w> a, pack<w> b) {
    for (int r = 0; r < w; ++r) a.v[r] = _mm256_add_pd(a.v[r], b.v[r]);
    return a;
}
template <int w>
inline pack<w> operator-(pack<w> a, pack<w> b) {
    for (int r = 0; r < w; ++r) a.v[r] = _mm256_sub_pd(a.v[r], b.v[r]);
    return a;
}

inline vec swap_parts(vec v) { return _mm256_permute_pd(v, 0x5); }

// -i*x forward, +i*x backward.
template <bool forward, int w>
inline pack<w> turn(pack<w> x) {
    const vec sign = forward ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)
                             : _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    for (int r = 0; r < w; ++r) x.v[r] = _mm256_xor_pd(swap_parts(x.v[r]), sign);
    return x;
}

// x times table entry t (backward) or its conjugate (forward).
template <bool forward, int w>
inline pack<w> twiddled(pack<w> x, const double *table, long t) {
    const vec wr = _mm256_broadcast_sd(table + 2 * t);
    const vec wi = _mm256_broadcast_sd(table + 2 * t + 1);
    for (int r = 0; r < w; ++r) {
        const vec cross = _mm256_mul_pd(swap_parts(x.v[r]), wi);
        x.v[r] = forward ? _mm256_fmsubadd_pd(x.v[r], wr, cross)
                         : _mm256_fmaddsub_pd(x.v[r], wr, cross);
    }
    return x;
}

// 2*w transforms whose elements j lie side by side (distance 1).
template <int w>
struct adjacent_lanes {
    kavix_complex *p;
    ptrdiff_t stride;
    pack<w> load(long j) const {
        pack<w> x;
        for (int r = 0; r < w; ++r) x.v[r] = _mm256_loadu_pd(&p[j * stride + 2 * r][0]);
        return x;
    }
    void store(long j, pack<w> x) const {
        for (int r = 0; r < w; ++r) _mm256_storeu_pd(&p[j * stride + 2 * r][0], x.v[r]);
    }
};

// 2*w transforms `dist` apart.
template <int w>
struct paired_lanes {
    kavix_complex *p;
    ptrdiff_t stride, dist;
    pack<w> load(long j) const {
        pack<w> x;
        for (int r = 0; r < w; ++r) {
            const kavix_complex *at = p + j * stride + 2 * r * dist;
            x.v[r] = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&at[0][0])),
                                          _mm_loadu_pd(&at[dist][0]), 1);
        }
        return x;
    }
    void store(long j, pack<w> x) const {
        for (int r = 0; r < w; ++r) {
            kavix_complex *at = p + j * stride + 2 * r * dist;
            _mm_storeu_pd(&at[0][0], _mm256_castpd256_pd128(x.v[r]));
            _mm_storeu_pd(&at[dist][0], _mm256_extractf128_pd(x.v[r], 1));
        }
    }
};

// The last transform of an odd batch: both lanes hold it, only one is stored.
struct single_lane {
    kavix_complex *p;
    ptrdiff_t stride;
    pack<1> load(long j) const {
        const __m128d x = _mm_loadu_pd(&p[j * stride][0]);
        return {_mm256_insertf128_pd(_mm256_castpd128_pd256(x), x, 1)};
    }
    void store(long j, pack<1> x) const {
        _mm_storeu_pd(&p[j * stride][0], _mm256_castpd256_pd128(x.v[0]));
    }
};

// A stack buffer between passes, w registers per element. Register by
// register: copied as aggregates, packs go through 16-byte moves whose
// stores the 32-byte loads after them cannot forward from.
template <int w>
struct buffer_lanes {
    double *b;
    pack<w> load(long j) const {
        pack<w> x;
        for (int r = 0; r < w; ++r) x.v[r] = _mm256_load_pd(b + 4 * (j * w + r));
        return x;
    }
    void store(long j, pack<w> x) const {
        for (int r = 0; r < w; ++r) _mm256_store_pd(b + 4 * (j * w + r), x.v[r]);
    }
};

// The passes are forced inline: called, each would take its lane structs
// through memory, and the loads that read them back stall on the stores.

// One radix-4 pass over sub-transforms of `len` points, `s` of them
// interleaved (len * s = n): x -> y.
template <bool forward, int w, long n, long len, class Src, class Dst>
[[gnu::always_inline]] inline void radix4_pass(const Src x, const Dst y, const double *table) {
    constexpr long s = n / len, m = len / 4;
    for (long p = 0; p < m; ++p) {
        for (long q = 0; q < s; ++q) {
            const pack<w> a = x.load(q + s * p), b = x.load(q + s * (p + m));
            const pack<w> c = x.load(q + s * (p + 2 * m)), d = x.load(q + s * (p + 3 * m));
            const pack<w> apc = a + c, amc = a - c, bpd = b + d;
            const pack<w> jbmd = turn<forward>(b - d);
            y.store(q + s * 4 * p, apc + bpd);
            if (p == 0) {
                y.store(q + s * 1, amc + jbmd);
                y.store(q + s * 2, apc - bpd);
                y.store(q + s * 3, amc - jbmd);
            } else {
                y.store(q + s * (4 * p + 1), twiddled<forward>(amc + jbmd, table, p * s));
                y.store(q + s * (4 * p + 2), twiddled<forward>(apc - bpd, table, 2 * p * s));
                y.store(q + s * (4 * p + 3), twiddled<forward>(amc - jbmd, table, 3 * p * s));
            }
        }
    }
}

// The radix-2 pass that ends a chain of odd log2 n (len = 2: no twiddles).
template <long n, class Src, class Dst>
[[gnu::always_inline]] inline void last_radix2_pass(const Src x, const Dst y) {
    constexpr long s = n / 2;
    for (long q = 0; q < s; ++q) {
        const auto a = x.load(q), b = x.load(q + s);
        y.store(q, a + b);
        y.store(q + s, a - b);
    }
}

// The passes from sub-transforms of `len` points on; b0 receives the next
// pass's output, b1 is the other buffer.
template <bool forward, int w, long n, long len, class Src, class Dst>
[[gnu::always_inline]] inline void passes_from(const Src x, const Dst y, double *b0, double *b1,
                                               const double *table) {
    if constexpr (len == 2) {
        last_radix2_pass<n>(x, y);
    } else if constexpr (len == 4) {
        radix4_pass<forward, w, n, 4>(x, y, table);
    } else {
        const buffer_lanes<w> next{b0};
        radix4_pass<forward, w, n, len>(x, next, table);
        passes_from<forward, w, n, len / 4>(next, y, b1, b0, table);
    }
}

// Four transforms at a time up to this length (two 64 KiB buffers), two beyond.
constexpr int wide_log2_max = 10;

// Transforms from `in` and `out` on, 2*w at a time while 2*w remain; returns
// how many it did.
template <bool forward, int log2n, int w, bool adjacent_in, bool adjacent_out>
int run_packs(kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
              ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    constexpr long n = 1L << log2n;
    constexpr long buffer = log2n > 2 ? 4 * w * n : 1;
    alignas(32) double b0[buffer], b1[buffer];
    int b = 0;
    for (; count - b >= 2 * w; b += 2 * w, in += 2 * w * idist, out += 2 * w * odist) {
        using In = std::conditional_t<adjacent_in, adjacent_lanes<w>, paired_lanes<w>>;
        using Out = std::conditional_t<adjacent_out, adjacent_lanes<w>, paired_lanes<w>>;
        In x;
        Out y;
        if constexpr (adjacent_in) x = {in, istride};
        else x = {in, istride, idist};
        if constexpr (adjacent_out) y = {out, ostride};
        else y = {out, ostride, odist};
        passes_from<forward, w, n, n>(x, y, b0, b1, table);
    }
    return b;
}

template <bool forward, int log2n, bool adjacent_in, bool adjacent_out>
void run_batch(kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
               ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    int done = 0;
    if constexpr (log2n <= wide_log2_max)
        done = run_packs<forward, log2n, 2, adjacent_in, adjacent_out>(in, istride, idist, out,
                                                                       ostride, odist, count, table);
    done += run_packs<forward, log2n, 1, adjacent_in, adjacent_out>(
        in + done * idist, istride, idist, out + done * odist, ostride, odist, count - done, table);
    if (done < count) {
        constexpr long n = 1L << log2n;
        constexpr long buffer = log2n > 2 ? 4 * n : 1;
        alignas(32) double b0[buffer], b1[buffer];
        passes_from<forward, 1, n, n>(single_lane{in + done * idist, istride},
                                      single_lane{out + done * odist, ostride}, b0, b1, table);
    }
}

template <bool forward, int log2n>
void batched(const kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
             ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    auto *src = const_cast<kavix_complex *>(in);
    if (idist == 1 && odist == 1)
        run_batch<forward, log2n, true, true>(src, istride, idist, out, ostride, odist, count, table);
    else if (idist == 1)
        run_batch<forward, log2n, true, false>(src, istride, idist, out, ostride, odist, count, table);
    else if (odist == 1)
        run_batch<forward, log2n, false, true>(src, istride, idist, out, ostride, odist, count, table);
    else
        run_batch<forward, log2n, false, false>(src, istride, idist, out, ostride, odist, count, table);
}

static_assert(avx2_batched_log2_max == 12 && blocked_log2_max == 13);

}  // namespace

constinit const batched_fn avx2_batched_fwd[blocked_log2_max + 1] = {
    nullptr,            batched<true, 1>,   batched<true, 2>,  batched<true, 3>,
    batched<true, 4>,   batched<true, 5>,   batched<true, 6>,  batched<true, 7>,
    batched<true, 8>,   batched<true, 9>,   batched<true, 10>, batched<true, 11>,
    batched<true, 12>,  nullptr};
constinit const batched_fn avx2_batched_bwd[blocked_log2_max + 1] = {
    nullptr,            batched<false, 1>,  batched<false, 2>,  batched<false, 3>,
    batched<false, 4>,  batched<false, 5>,  batched<false, 6>,  batched<false, 7>,
    batched<false, 8>,  batched<false, 9>,  batched<false, 10>, batched<false, 11>,
    batched<false, 12>, nullptr};
