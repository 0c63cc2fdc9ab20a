// Whole transforms of 128 .. 2048 points for plans of a single stage
// (m = l = 1), every pass of the chain in one member.
//
// The passes before the last hold their data "split": each run of four
// complex values as a vector of their real parts followed by a vector of
// their imaginary parts. A quarter turn is then a swap of the two vectors
// and a sign, a twiddle product four multiply-adds on four values, and a
// butterfly needs no exchange of parts: such a pass issues about a third
// fewer operations than one on interleaved values, and no shuffles. The
// first pass splits as it loads (two unpacks per four values), the last
// split pass interleaves as it stores, and the last pass (l = 1, whose legs
// would need a different twiddle in every lane) runs on interleaved values
// as the stage members do.
//
// Within each vector of four the values lie in the order 0, 2, 1, 3 (what
// the unpacks give); every split pass keeps that order, since its twiddles
// are the same for the four columns of a vector, and interleaving undoes it.
//
// The passes alternate between dst and a buffer of the member's own so that
// the last one writes dst. The first pass (m = 1) reads all inputs of a
// butterfly before writing its outputs, at the same places, so src may be
// dst; the chain is the same either way, so in place gives the same bits.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_whole.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_whole.h"

#include "kernels/avx2/avx2_pass.h"
#include "kernels/avx2/avx2_table.h"

namespace {

using avx2::vec;

// Four complex values, split.
struct quad {
    vec re, im;
};

// Four values at p (a multiple of 4) of an array in either layout.
template <bool interleaved>
inline quad load_quad(const kavix_complex *base, long p) {
    const double *d = &base[p][0];
    if constexpr (interleaved) {
        const vec a = _mm256_loadu_pd(d), b = _mm256_loadu_pd(d + 4);
        return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
    } else {
        return {_mm256_loadu_pd(d), _mm256_loadu_pd(d + 4)};
    }
}
template <bool interleaved>
inline void store_quad(kavix_complex *base, long p, quad x) {
    double *d = &base[p][0];
    if constexpr (interleaved) {
        _mm256_storeu_pd(d, _mm256_unpacklo_pd(x.re, x.im));
        _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(x.re, x.im));
    } else {
        _mm256_storeu_pd(d, x.re);
        _mm256_storeu_pd(d + 4, x.im);
    }
}

inline quad add(quad a, quad b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
inline quad sub(quad a, quad b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }

// x*conj(w) forward, x*w backward, w = (c, s) in all lanes.
template <bool forward>
inline quad twist(quad x, vec c, vec s) {
    if constexpr (forward)
        return {_mm256_fmadd_pd(x.re, c, _mm256_mul_pd(x.im, s)),
                _mm256_fmsub_pd(x.im, c, _mm256_mul_pd(x.re, s))};
    else
        return {_mm256_fmsub_pd(x.re, c, _mm256_mul_pd(x.im, s)),
                _mm256_fmadd_pd(x.im, c, _mm256_mul_pd(x.re, s))};
}

// Four-point transform of split values: b -/+ i*d (forward/backward) is
// (b.re +/- d.im, b.im -/+ d.re), no exchange of parts.
template <bool forward>
inline void dft4(quad x[4]) {
    const quad a = add(x[0], x[2]), b = sub(x[0], x[2]);
    const quad c = add(x[1], x[3]), d = sub(x[1], x[3]);
    x[0] = add(a, c);
    x[2] = sub(a, c);
    const quad minus_i{_mm256_add_pd(b.re, d.im), _mm256_sub_pd(b.im, d.re)};  // b - i*d
    const quad plus_i{_mm256_sub_pd(b.re, d.im), _mm256_add_pd(b.im, d.re)};   // b + i*d
    x[1] = forward ? minus_i : plus_i;
    x[3] = forward ? plus_i : minus_i;
}

// A radix-4 stage of the call contract with remaining length l >= 4 and m
// blocks on split data (l, m fixed at compile time): block i, columns k to
// k + 3 in one vector, legs q at i*4*l + q*l + k times T[q*l*i]. `in_il`
// and `out_il`: the source or the destination is interleaved instead.
template <bool forward, long l, long m, bool in_il, bool out_il>
inline void split_pass4(const kavix_complex *src, kavix_complex *dst, const double *table) {
    static_assert(l % 4 == 0);
    for (long i = 0; i < m; ++i) {
        const kavix_complex *s = src + i * 4 * l;
        kavix_complex *d = dst + i * l;
        if (i == 0) {
            for (long k = 0; k < l; k += 4) {
                quad x[4];
                for (int q = 0; q < 4; ++q) x[q] = load_quad<in_il>(s, q * l + k);
                dft4<forward>(x);
                for (int j = 0; j < 4; ++j) store_quad<out_il>(d, j * l * m + k, x[j]);
            }
            continue;
        }
        vec c[4], sn[4];
        for (int q = 1; q < 4; ++q) {
            c[q] = _mm256_broadcast_sd(table + 2 * q * l * i);
            sn[q] = _mm256_broadcast_sd(table + 2 * q * l * i + 1);
        }
        for (long k = 0; k < l; k += 4) {
            quad x[4];
            x[0] = load_quad<in_il>(s, k);
            for (int q = 1; q < 4; ++q) x[q] = twist<forward>(load_quad<in_il>(s, q * l + k), c[q], sn[q]);
            dft4<forward>(x);
            for (int j = 0; j < 4; ++j) store_quad<out_il>(d, j * l * m + k, x[j]);
        }
    }
}

// The last stage (l = 1, m = n/radix blocks) on interleaved values, as the
// stage members run it: with the twiddles from the table's region where
// the table has one.
template <int radix, bool forward, long n>
inline void last_stage(const kavix_complex *src, kavix_complex *dst, const double *table) {
    constexpr long m = n / radix;
    if constexpr (radix == 4 && avx2_table::has_regions(n))
        avx2::last_pass_from_region<4, forward>(src, dst, table + avx2_table::r4_region(n), m);
    else if constexpr (radix == 8 && avx2_table::has_regions(n))
        avx2::last_pass_from_region<8, forward>(src, dst, table + avx2_table::r8_region(n), m);
    else if constexpr (radix == 4)
        avx2::last_pass4<forward>(src, dst, table, m);
    else
        avx2::last_pass<radix, forward>(src, dst, 1, table, 1, 0, m);
}

// Radix-4 split stages from m = `m` on (p of them left), then the last
// stage of radix n/(4^p m)... written as: `splits` radix-4 stages, then the
// last stage of radix `last`. Stage s writes dst when the number of stages
// after it is even, else the buffer.
template <bool forward, long n, long m, int splits, int last>
inline void chain_from(const kavix_complex *src, kavix_complex *dst, kavix_complex *buf,
                       const double *table) {
    if constexpr (splits == 0) {
        last_stage<last, forward, n>(src, dst, table);
    } else {
        constexpr long l = n / (4 * m);
        kavix_complex *out = splits % 2 == 0 ? dst : buf;
        split_pass4<forward, l, m, m == 1, splits == 1>(src, out, table);
        chain_from<forward, n, 4 * m, splits - 1, last>(out, dst, buf, table);
    }
}

template <bool forward, int log2n, int last>
void whole(kavix_complex *src, kavix_complex *dst, const double *table, int, int) {
    constexpr long n = 1L << log2n;
    constexpr int splits = (log2n - (last == 4 ? 2 : 3)) / 2;
    static_assert(n == (1L << (2 * splits)) * last);
    alignas(64) kavix_complex buf[n];
    chain_from<forward, n, 1, splits, last>(src, dst, buf, table);
}

}  // namespace

#define KAVIX_WHOLE(n, log2n, last)                                                        \
    void avx2_whole##n##_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, \
                             int m) {                                                        \
        whole<true, log2n, last>(src, dst, t, l, m);                                         \
    }                                                                                        \
    void avx2_whole##n##_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, \
                             int m) {                                                        \
        whole<false, log2n, last>(src, dst, t, l, m);                                        \
    }
// The last stage's radix: 4 or 8, whichever leaves an even number of bits
// for the radix-4 split stages.
KAVIX_WHOLE(128, 7, 8)
KAVIX_WHOLE(256, 8, 4)
KAVIX_WHOLE(512, 9, 8)
KAVIX_WHOLE(1024, 10, 4)
KAVIX_WHOLE(2048, 11, 8)
#undef KAVIX_WHOLE
