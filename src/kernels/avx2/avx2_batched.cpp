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

// a + turn(b) and a - turn(b): the swap of b shared, its sign folded into an
// addsub or a fused a*1 -+ b (exact product, one rounding: the bits of the add).
template <bool forward, int w>
[[gnu::always_inline]] inline void plus_minus_turned(pack<w> a, pack<w> b, pack<w> &plus,
                                                     pack<w> &minus) {
    const vec one = _mm256_set1_pd(1.0);
    for (int r = 0; r < w; ++r) {
        const vec bs = swap_parts(b.v[r]);
        const vec even_add = _mm256_fmsubadd_pd(a.v[r], one, bs);  // (ar + bi, ai - br)
        const vec even_sub = _mm256_addsub_pd(a.v[r], bs);         // (ar - bi, ai + br)
        plus.v[r] = forward ? even_add : even_sub;
        minus.v[r] = forward ? even_sub : even_add;
    }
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

// Two transforms `dist` apart whose elements are contiguous (stride 1):
// elements j and j + 1 move together, one 256-bit access per transform and
// a transposition, half the accesses of paired_lanes.
struct contiguous_pair {
    static constexpr bool transposes = true;
    kavix_complex *p;
    ptrdiff_t dist;
    pack<1> load(long j) const {
        return {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&p[j][0])),
                                     _mm_loadu_pd(&p[j + dist][0]), 1)};
    }
    void store(long j, pack<1> x) const {
        _mm_storeu_pd(&p[j][0], _mm256_castpd256_pd128(x.v[0]));
        _mm_storeu_pd(&p[j + dist][0], _mm256_extractf128_pd(x.v[0], 1));
    }
    void load2(long j, pack<1> &lo, pack<1> &hi) const {
        const vec a = _mm256_loadu_pd(&p[j][0]), b = _mm256_loadu_pd(&p[j + dist][0]);
        lo.v[0] = _mm256_permute2f128_pd(a, b, 0x20);
        hi.v[0] = _mm256_permute2f128_pd(a, b, 0x31);
    }
    void store2(long j, pack<1> lo, pack<1> hi) const {
        _mm256_storeu_pd(&p[j][0], _mm256_permute2f128_pd(lo.v[0], hi.v[0], 0x20));
        _mm256_storeu_pd(&p[j + dist][0], _mm256_permute2f128_pd(lo.v[0], hi.v[0], 0x31));
    }
};

template <class Lanes>
concept transposing = Lanes::transposes;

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

// The radix-4 butterfly of legs a, b, c, d, before twiddles.
template <bool forward, int w>
[[gnu::always_inline]] inline void butterfly4(pack<w> a, pack<w> b, pack<w> c, pack<w> d,
                                              pack<w> y[4]) {
    const pack<w> apc = a + c, amc = a - c, bpd = b + d;
    y[0] = apc + bpd;
    plus_minus_turned<forward>(amc, b - d, y[1], y[3]);
    y[2] = apc - bpd;
}

// Legs k = 0..3 of the butterfly at p, q, twiddled and stored.
template <bool forward, int w, long s, class Dst>
[[gnu::always_inline]] inline void store_legs(const Dst y, long p, long q, pack<w> r[4],
                                              const double *table) {
    y.store(q + s * 4 * p, r[0]);
    for (int k = 1; k < 4; ++k)
        y.store(q + s * (4 * p + k), p == 0 ? r[k] : twiddled<forward>(r[k], table, k * p * s));
}

// One radix-4 pass over sub-transforms of `len` points, `s` of them
// interleaved (len * s = n): x -> y. Lanes that transpose take elements in
// twos: in the first pass (s = 1) points p and p + 1 of every leg, in the
// last (m = 1) sub-transforms q and q + 1.
template <bool forward, int w, long n, long len, class Src, class Dst>
[[gnu::always_inline]] inline void radix4_pass(const Src x, const Dst y, const double *table) {
    constexpr long s = n / len, m = len / 4;
    if constexpr (n == 4 && (transposing<Src> || transposing<Dst>)) {
        pack<w> a, b, c, d, r[4];
        if constexpr (transposing<Src>) {
            x.load2(0, a, b);
            x.load2(2, c, d);
        } else {
            a = x.load(0), b = x.load(1), c = x.load(2), d = x.load(3);
        }
        butterfly4<forward>(a, b, c, d, r);
        if constexpr (transposing<Dst>) {
            y.store2(0, r[0], r[1]);
            y.store2(2, r[2], r[3]);
        } else {
            for (int k = 0; k < 4; ++k) y.store(k, r[k]);
        }
    } else if constexpr (transposing<Src> && s == 1) {
        for (long p = 0; p < m; p += 2) {
            pack<w> lo[4], hi[4], r[4];
            for (int k = 0; k < 4; ++k) x.load2(p + k * m, lo[k], hi[k]);
            butterfly4<forward>(lo[0], lo[1], lo[2], lo[3], r);
            store_legs<forward, w, s>(y, p, 0, r, table);
            butterfly4<forward>(hi[0], hi[1], hi[2], hi[3], r);
            store_legs<forward, w, s>(y, p + 1, 0, r, table);
        }
    } else if constexpr (transposing<Dst> && m == 1) {
        for (long q = 0; q < s; q += 2) {
            pack<w> lo[4], hi[4];
            butterfly4<forward>(x.load(q), x.load(q + s), x.load(q + 2 * s), x.load(q + 3 * s), lo);
            butterfly4<forward>(x.load(q + 1), x.load(q + 1 + s), x.load(q + 1 + 2 * s),
                                x.load(q + 1 + 3 * s), hi);
            for (int k = 0; k < 4; ++k) y.store2(q + s * k, lo[k], hi[k]);
        }
    } else {
        for (long p = 0; p < m; ++p)
            for (long q = 0; q < s; ++q) {
                pack<w> r[4];
                butterfly4<forward>(x.load(q + s * p), x.load(q + s * (p + m)),
                                    x.load(q + s * (p + 2 * m)), x.load(q + s * (p + 3 * m)), r);
                store_legs<forward, w, s>(y, p, q, r, table);
            }
    }
}

// The radix-8 butterfly of legs x[0..7], before twiddles: radix-2 steps
// with the eighth roots of unity, then two radix-4 butterflies.
template <bool forward, int w>
[[gnu::always_inline]] inline void butterfly8(const pack<w> x[8], pack<w> y[8]) {
    const vec half_sqrt2 = _mm256_set1_pd(0.70710678118654752440);
    pack<w> a[4], b[4];
    for (int k = 0; k < 4; ++k) {
        a[k] = x[k] + x[k + 4];
        b[k] = x[k] - x[k + 4];
    }
    // b1 * w8, b2 * w8^2, b3 * w8^3, with w8 = (1 -+ i)/sqrt 2.
    pack<w> t, unused;
    plus_minus_turned<forward>(b[1], b[1], t, unused);
    for (int r = 0; r < w; ++r) t.v[r] = _mm256_mul_pd(t.v[r], half_sqrt2);
    b[1] = t;
    b[2] = turn<forward>(b[2]);
    plus_minus_turned<forward>(b[3], b[3], t, unused);
    for (int r = 0; r < w; ++r) t.v[r] = _mm256_mul_pd(t.v[r], half_sqrt2);
    b[3] = turn<forward>(t);
    pack<w> even[4], odd[4];
    butterfly4<forward>(a[0], a[1], a[2], a[3], even);
    butterfly4<forward>(b[0], b[1], b[2], b[3], odd);
    for (int k = 0; k < 4; ++k) {
        y[2 * k] = even[k];
        y[2 * k + 1] = odd[k];
    }
}

template <bool forward, int w, long s, class Dst>
[[gnu::always_inline]] inline void store_legs8(const Dst y, long p, long q, pack<w> r[8],
                                               const double *table) {
    y.store(q + s * 8 * p, r[0]);
    for (int k = 1; k < 8; ++k)
        y.store(q + s * (8 * p + k), p == 0 ? r[k] : twiddled<forward>(r[k], table, k * p * s));
}

// One radix-8 pass, as radix4_pass.
template <bool forward, int w, long n, long len, class Src, class Dst>
[[gnu::always_inline]] inline void radix8_pass(const Src x, const Dst y, const double *table) {
    constexpr long s = n / len, m = len / 8;
    if constexpr (n == 8 && (transposing<Src> || transposing<Dst>)) {
        pack<w> legs[8], r[8];
        for (int k = 0; k < 8; k += 2) {
            if constexpr (transposing<Src>) x.load2(k, legs[k], legs[k + 1]);
            else legs[k] = x.load(k), legs[k + 1] = x.load(k + 1);
        }
        butterfly8<forward>(legs, r);
        for (int k = 0; k < 8; k += 2) {
            if constexpr (transposing<Dst>) {
                y.store2(k, r[k], r[k + 1]);
            } else {
                y.store(k, r[k]);
                y.store(k + 1, r[k + 1]);
            }
        }
    } else if constexpr (transposing<Src> && s == 1) {
        for (long p = 0; p < m; p += 2) {
            pack<w> lo[8], hi[8], r[8];
            for (int k = 0; k < 8; ++k) x.load2(p + k * m, lo[k], hi[k]);
            butterfly8<forward>(lo, r);
            store_legs8<forward, w, s>(y, p, 0, r, table);
            butterfly8<forward>(hi, r);
            store_legs8<forward, w, s>(y, p + 1, 0, r, table);
        }
    } else if constexpr (transposing<Dst> && m == 1) {
        for (long q = 0; q < s; q += 2) {
            pack<w> legs[8], lo[8], hi[8];
            for (int k = 0; k < 8; ++k) legs[k] = x.load(q + s * k);
            butterfly8<forward>(legs, lo);
            for (int k = 0; k < 8; ++k) legs[k] = x.load(q + 1 + s * k);
            butterfly8<forward>(legs, hi);
            for (int k = 0; k < 8; ++k) y.store2(q + s * k, lo[k], hi[k]);
        }
    } else {
        for (long p = 0; p < m; ++p)
            for (long q = 0; q < s; ++q) {
                pack<w> legs[8], r[8];
                for (int k = 0; k < 8; ++k) legs[k] = x.load(q + s * (p + k * m));
                butterfly8<forward>(legs, r);
                store_legs8<forward, w, s>(y, p, q, r, table);
            }
    }
}

// Whether the pass at `len` is radix 8: from 8 points on except at 16 (two
// radix-4 passes), whatever the lanes of a register, so that every transform
// of a batch gets the same arithmetic wherever the batch is cut.
template <int w, long len>
constexpr bool takes_radix8 = len >= 8 && len != 16;

// The radix-2 pass that ends a chain of odd log2 n (len = 2: no twiddles).
template <long n, class Src, class Dst>
[[gnu::always_inline]] inline void last_radix2_pass(const Src x, const Dst y) {
    constexpr long s = n / 2;
    if constexpr (n == 2 && (transposing<Src> || transposing<Dst>)) {
        decltype(x.load(0)) a, b;
        if constexpr (transposing<Src>) x.load2(0, a, b);
        else a = x.load(0), b = x.load(1);
        if constexpr (transposing<Dst>) {
            y.store2(0, a + b, a - b);
        } else {
            y.store(0, a + b);
            y.store(1, a - b);
        }
    } else if constexpr (transposing<Dst>) {
        for (long q = 0; q < s; q += 2) {
            const auto a0 = x.load(q), b0 = x.load(q + s), a1 = x.load(q + 1), b1 = x.load(q + 1 + s);
            y.store2(q, a0 + b0, a1 + b1);
            y.store2(q + s, a0 - b0, a1 - b1);
        }
    } else {
        for (long q = 0; q < s; ++q) {
            const auto a = x.load(q), b = x.load(q + s);
            y.store(q, a + b);
            y.store(q + s, a - b);
        }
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
    } else if constexpr (len == 8 && takes_radix8<w, len>) {
        radix8_pass<forward, w, n, 8>(x, y, table);
    } else if constexpr (takes_radix8<w, len>) {
        const buffer_lanes<w> next{b0};
        radix8_pass<forward, w, n, len>(x, next, table);
        passes_from<forward, w, n, len / 8>(next, y, b1, b0, table);
    } else {
        const buffer_lanes<w> next{b0};
        radix4_pass<forward, w, n, len>(x, next, table);
        passes_from<forward, w, n, len / 4>(next, y, b1, b0, table);
    }
}

// Contiguous transforms move in twos up to this length; beyond, the
// passes between the first and the last dominate.
constexpr int contiguous_log2_max = 10;

// Four transforms at a time up to this length (two 64 KiB buffers), two beyond.
constexpr int wide_log2_max = 10;

// Transforms from `in` and `out` on, 2*w at a time while 2*w remain; returns
// how many it did.
enum class lanes { adjacent, paired, contiguous };

template <int w, lanes kind>
auto make_lanes(kavix_complex *p, ptrdiff_t stride, ptrdiff_t dist) {
    if constexpr (kind == lanes::adjacent) return adjacent_lanes<w>{p, stride};
    else if constexpr (kind == lanes::paired) return paired_lanes<w>{p, stride, dist};
    else return contiguous_pair{p, dist};
}

template <bool forward, int log2n, int w, lanes in_kind, lanes out_kind>
int run_packs(kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
              ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    constexpr long n = 1L << log2n;
    constexpr long buffer = log2n > 2 ? 4 * w * n : 1;
    alignas(32) double b0[buffer], b1[buffer];
    int b = 0;
    for (; count - b >= 2 * w; b += 2 * w, in += 2 * w * idist, out += 2 * w * odist)
        passes_from<forward, w, n, n>(make_lanes<w, in_kind>(in, istride, idist),
                                      make_lanes<w, out_kind>(out, ostride, odist), b0, b1, table);
    return b;
}

template <bool forward, int log2n, lanes in_kind, lanes out_kind>
void run_batch(kavix_complex *in, ptrdiff_t istride, ptrdiff_t idist, kavix_complex *out,
               ptrdiff_t ostride, ptrdiff_t odist, int count, const double *table) {
    int done = 0;
    constexpr bool pairs_only = in_kind == lanes::contiguous || out_kind == lanes::contiguous;
    if constexpr (log2n <= wide_log2_max && !pairs_only)
        done = run_packs<forward, log2n, 2, in_kind, out_kind>(in, istride, idist, out, ostride,
                                                               odist, count, table);
    done += run_packs<forward, log2n, 1, in_kind, out_kind>(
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
    using enum lanes;
    auto *src = const_cast<kavix_complex *>(in);
    if (idist == 1 && odist == 1)
        run_batch<forward, log2n, adjacent, adjacent>(src, istride, idist, out, ostride, odist,
                                                      count, table);
    else if (idist == 1)
        run_batch<forward, log2n, adjacent, paired>(src, istride, idist, out, ostride, odist,
                                                    count, table);
    else if (odist == 1)
        run_batch<forward, log2n, paired, adjacent>(src, istride, idist, out, ostride, odist,
                                                    count, table);
    else if (istride == 1 && ostride == 1 && log2n <= contiguous_log2_max)
        run_batch<forward, log2n, contiguous, contiguous>(src, istride, idist, out, ostride,
                                                          odist, count, table);
    else
        run_batch<forward, log2n, paired, paired>(src, istride, idist, out, ostride, odist, count,
                                                  table);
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
