// Batches of short transforms with the vector lanes across transforms: each
// 256-bit register holds element j of two transforms, so no butterfly ever
// shuffles within a register. Radix-4 passes (and one radix-2 pass for odd
// log2 n) in the self-sorting order: the first pass reads the caller's input
// at its stride and distance, the last one writes the caller's output, and
// the passes between run on two stack buffers.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "src/kernels/avx2 must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_batched.h"

#include <immintrin.h>

#include <cstddef>

namespace {

using vec = __m256d;  // (re, im) of transform b, then (re, im) of transform b + 1
using std::ptrdiff_t;

// Two transforms whose elements j lie side by side (distance 1).
struct adjacent_lanes {
    kavix_complex *p;
    ptrdiff_t stride;
    vec load(long j) const { return _mm256_loadu_pd(&p[j * stride][0]); }
    void store(long j, vec v) const { _mm256_storeu_pd(&p[j * stride][0], v); }
};

// Two transforms at any distance.
struct paired_lanes {
    kavix_complex *p0, *p1;
    ptrdiff_t stride;
    vec load(long j) const {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&p0[j * stride][0])),
                                    _mm_loadu_pd(&p1[j * stride][0]), 1);
    }
    void store(long j, vec v) const {
        _mm_storeu_pd(&p0[j * stride][0], _mm256_castpd256_pd128(v));
        _mm_storeu_pd(&p1[j * stride][0], _mm256_extractf128_pd(v, 1));
    }
};

// The last transform of an odd batch: both lanes hold it, only one is stored.
struct single_lane {
    kavix_complex *p;
    ptrdiff_t stride;
    vec load(long j) const {
        const __m128d x = _mm_loadu_pd(&p[j * stride][0]);
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(x), x, 1);
    }
    void store(long j, vec v) const { _mm_storeu_pd(&p[j * stride][0], _mm256_castpd256_pd128(v)); }
};

// A stack buffer of lane pairs between passes.
struct buffer_lanes {
    vec *b;
    vec load(long j) const { return b[j]; }
    void store(long j, vec v) const { b[j] = v; }
};

inline vec swap_parts(vec v) { return _mm256_permute_pd(v, 0x5); }

// -i*v forward, +i*v backward.
template <bool forward>
inline vec turn(vec v) {
    const vec sign = forward ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)
                             : _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    return _mm256_xor_pd(swap_parts(v), sign);
}

// v times table entry t (backward) or its conjugate (forward).
template <bool forward>
inline vec twiddled(vec v, const double *table, long t) {
    const vec wr = _mm256_broadcast_sd(table + 2 * t);
    const vec wi = _mm256_broadcast_sd(table + 2 * t + 1);
    const vec cross = _mm256_mul_pd(swap_parts(v), wi);
    return forward ? _mm256_fmsubadd_pd(v, wr, cross) : _mm256_fmaddsub_pd(v, wr, cross);
}

// One radix-4 pass over sub-transforms of `len` points, `s` of them
// interleaved (len * s = n): x -> y.
template <bool forward, long n, long len, class Src, class Dst>
inline void radix4_pass(const Src x, const Dst y, const double *table) {
    constexpr long s = n / len, m = len / 4;
    for (long p = 0; p < m; ++p) {
        for (long q = 0; q < s; ++q) {
            const vec a = x.load(q + s * p), b = x.load(q + s * (p + m));
            const vec c = x.load(q + s * (p + 2 * m)), d = x.load(q + s * (p + 3 * m));
            const vec apc = _mm256_add_pd(a, c), amc = _mm256_sub_pd(a, c);
            const vec bpd = _mm256_add_pd(b, d), jbmd = turn<forward>(_mm256_sub_pd(b, d));
            const vec y0 = _mm256_add_pd(apc, bpd), y2 = _mm256_sub_pd(apc, bpd);
            const vec y1 = _mm256_add_pd(amc, jbmd), y3 = _mm256_sub_pd(amc, jbmd);
            y.store(q + s * 4 * p, y0);
            if (p == 0) {
                y.store(q + s * 1, y1);
                y.store(q + s * 2, y2);
                y.store(q + s * 3, y3);
            } else {
                y.store(q + s * (4 * p + 1), twiddled<forward>(y1, table, p * s));
                y.store(q + s * (4 * p + 2), twiddled<forward>(y2, table, 2 * p * s));
                y.store(q + s * (4 * p + 3), twiddled<forward>(y3, table, 3 * p * s));
            }
        }
    }
}

// The radix-2 pass that ends a chain of odd log2 n (len = 2: no twiddles).
template <long n, class Src, class Dst>
inline void last_radix2_pass(const Src x, const Dst y) {
    constexpr long s = n / 2;
    for (long q = 0; q < s; ++q) {
        const vec a = x.load(q), b = x.load(q + s);
        y.store(q, _mm256_add_pd(a, b));
        y.store(q + s, _mm256_sub_pd(a, b));
    }
}

// The passes from sub-transforms of `len` points on; b0 receives the next
// pass's output, b1 is the other buffer.
template <bool forward, long n, long len, class Src, class Dst>
inline void passes_from(const Src x, const Dst y, vec *b0, vec *b1, const double *table) {
    if constexpr (len == 2) {
        last_radix2_pass<n>(x, y);
    } else if constexpr (len == 4) {
        radix4_pass<forward, n, 4>(x, y, table);
    } else {
        const buffer_lanes next{b0};
        radix4_pass<forward, n, len>(x, next, table);
        passes_from<forward, n, len / 4>(next, y, b1, b0, table);
    }
}

// Pairs of transforms from b = 0 on, lanes of the kinds In and Out; returns
// the first transform left (the last one of an odd batch).
template <bool forward, int log2n, class In, class Out>
int run_pairs(kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
              ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    constexpr long n = 1L << log2n;
    constexpr long buffer = log2n > 2 ? n : 1;
    alignas(32) vec b0[buffer], b1[buffer];
    int b = 0;
    for (; b + 1 < count; b += 2, in += 2 * idist, out += 2 * odist) {
        In x;
        Out y;
        if constexpr (sizeof(In) == sizeof(adjacent_lanes)) x = {in, istride};
        else x = {in, in + idist, istride};
        if constexpr (sizeof(Out) == sizeof(adjacent_lanes)) y = {out, ostride};
        else y = {out, out + odist, ostride};
        passes_from<forward, n, n>(x, y, b0, b1, table);
    }
    if (b < count)
        passes_from<forward, n, n>(single_lane{in, istride}, single_lane{out, ostride}, b0, b1,
                                   table);
    return count;
}

template <bool forward, int log2n>
void batched(const kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
             ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    auto *src = const_cast<kavix_complex *>(in);
    if (idist == 1 && odist == 1)
        run_pairs<forward, log2n, adjacent_lanes, adjacent_lanes>(src, istride, idist, out,
                                                                  ostride, odist, count, table);
    else if (idist == 1)
        run_pairs<forward, log2n, adjacent_lanes, paired_lanes>(src, istride, idist, out, ostride,
                                                                odist, count, table);
    else if (odist == 1)
        run_pairs<forward, log2n, paired_lanes, adjacent_lanes>(src, istride, idist, out, ostride,
                                                                odist, count, table);
    else
        run_pairs<forward, log2n, paired_lanes, paired_lanes>(src, istride, idist, out, ostride,
                                                              odist, count, table);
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
