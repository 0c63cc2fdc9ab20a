// Radix-4, 8 and 16 passes on 256-bit registers, each holding two complex
// values (real parts in the even lanes), with fused multiply-adds for the
// twiddle products. Included only by the files of src/kernels/avx2, which
// are compiled with -mavx2 -mfma; everything here has internal linkage, so
// no copy of it can be shared with code that runs before the eligibility
// test.
#pragma once

#if !defined(__AVX2__) || !defined(__FMA__)
#error "src/kernels/avx2 must be compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "core/records.h"

namespace {
namespace avx2 {

using vec = __m256d;  // two complex values: (re0, im0, re1, im1)

inline vec load(const kavix_complex *p) { return _mm256_loadu_pd(&(*p)[0]); }
inline void store(kavix_complex *p, vec v) { _mm256_storeu_pd(&(*p)[0], v); }

// (p[0], q[0]): two complex values from unrelated places.
inline vec load_pair(const kavix_complex *p, const kavix_complex *q) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&(*p)[0])),
                                _mm_loadu_pd(&(*q)[0]), 1);
}
inline void store_pair(kavix_complex *p, kavix_complex *q, vec v) {
    _mm_storeu_pd(&(*p)[0], _mm256_castpd256_pd128(v));
    _mm_storeu_pd(&(*q)[0], _mm256_extractf128_pd(v, 1));
}

inline vec swap_parts(vec v) { return _mm256_permute_pd(v, 0x5); }

// -i*v forward, +i*v backward: exchange the parts and flip one sign. The
// sign pattern is a constant built inside the function, never a global.
template <bool forward>
inline vec turn(vec v) {
    const vec sign = forward ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)
                             : _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    return _mm256_xor_pd(swap_parts(v), sign);
}

// A twiddle factor held as its real and imaginary parts, each in all the
// lanes of its complex value.
struct twiddle {
    vec re, im;
};

// One table entry for both complex values of a register.
inline twiddle broadcast_twiddle(const double *table, long t) {
    return {_mm256_broadcast_sd(table + 2 * t), _mm256_broadcast_sd(table + 2 * t + 1)};
}
// Entries t0 and t1 for the low and the high complex value.
inline twiddle paired_twiddle(const double *table, long t0, long t1) {
    vec w = load_pair(reinterpret_cast<const kavix_complex *>(table + 2 * t0),
                      reinterpret_cast<const kavix_complex *>(table + 2 * t1));
    return {_mm256_movedup_pd(w), _mm256_permute_pd(w, 0xf)};
}

// The product of two twiddles held as parts (a*b, neither conjugated).
inline twiddle product(twiddle a, twiddle b) {
    return {_mm256_fmsub_pd(a.re, b.re, _mm256_mul_pd(a.im, b.im)),
            _mm256_fmadd_pd(a.re, b.im, _mm256_mul_pd(a.im, b.re))};
}

// x*conj(w) forward, x*w backward; the product with the real part is fused
// into the final addition.
template <bool forward>
inline vec apply(vec x, twiddle w) {
    vec cross = _mm256_mul_pd(swap_parts(x), w.im);
    return forward ? _mm256_fmsubadd_pd(x, w.re, cross) : _mm256_fmaddsub_pd(x, w.re, cross);
}

// a + J*b and a - J*b (J = -i forward, +i backward) from t = swap_parts(b):
// J*b is t with one lane's sign flipped, so each sum adds in one lane and
// subtracts in the other. One of the two is a multiply-add by 1.0, which
// rounds like the addition it stands for and runs on the multiply units,
// off the busier adders; neither needs the sign constant of turn().
template <bool forward>
inline void plus_minus_turned(vec a, vec t, vec &plus, vec &minus) {
    const vec one = _mm256_set1_pd(1.0);
    const vec add_sub = _mm256_fmsubadd_pd(a, one, t), sub_add = _mm256_addsub_pd(a, t);
    plus = forward ? add_sub : sub_add;
    minus = forward ? sub_add : add_sub;
}

// Four-point transform of x[0..3] in place.
template <bool forward>
inline void dft4(vec x[4]) {
    vec a = _mm256_add_pd(x[0], x[2]), b = _mm256_sub_pd(x[0], x[2]);
    vec c = _mm256_add_pd(x[1], x[3]), t = swap_parts(_mm256_sub_pd(x[1], x[3]));
    x[0] = _mm256_add_pd(a, c);
    x[2] = _mm256_sub_pd(a, c);
    plus_minus_turned<forward>(b, t, x[1], x[3]);
}

// Eight-point transform of x[0..7] in place: two four-point transforms of the
// even and odd legs, the odd ones turned by the eighth roots before the
// final sums (e^(-i*pi/4) o = h*(o + J o), e^(-3i*pi/4) o = h*(J o - o) with
// J = -i forward, and the conjugates backward). Every sum with a quarter
// turn is one add-subtract of swapped parts (plus_minus_turned); h*(J o - o)
// is formed as h times its negative, o - J o, subtracted where it would be
// added: the same magnitudes, so the same rounding.
template <bool forward>
inline void dft8(vec x[8]) {
    const vec h = _mm256_set1_pd(0.70710678118654752440);
    const vec one = _mm256_set1_pd(1.0);
    vec a0 = _mm256_add_pd(x[0], x[4]), a1 = _mm256_sub_pd(x[0], x[4]);
    vec a2 = _mm256_add_pd(x[2], x[6]), t2 = swap_parts(_mm256_sub_pd(x[2], x[6]));
    vec b0 = _mm256_add_pd(x[1], x[5]), b1 = _mm256_sub_pd(x[1], x[5]);
    vec b2 = _mm256_add_pd(x[3], x[7]), t3 = swap_parts(_mm256_sub_pd(x[3], x[7]));
    vec e0 = _mm256_add_pd(a0, a2), e2 = _mm256_sub_pd(a0, a2), e1, e3;
    plus_minus_turned<forward>(a1, t2, e1, e3);
    vec o0 = _mm256_add_pd(b0, b2), to2 = swap_parts(_mm256_sub_pd(b0, b2)), o1, o3;
    plus_minus_turned<forward>(b1, t3, o1, o3);
    // s1 = o1 + J o1, n3 = o3 - J o3.
    const vec to1 = swap_parts(o1), to3 = swap_parts(o3);
    vec s1 = forward ? _mm256_fmsubadd_pd(o1, one, to1) : _mm256_addsub_pd(o1, to1);
    vec n3 = forward ? _mm256_addsub_pd(o3, to3) : _mm256_fmsubadd_pd(o3, one, to3);
    x[0] = _mm256_add_pd(e0, o0);
    x[4] = _mm256_sub_pd(e0, o0);
    plus_minus_turned<forward>(e2, to2, x[2], x[6]);
    x[1] = _mm256_fmadd_pd(s1, h, e1);
    x[5] = _mm256_fnmadd_pd(s1, h, e1);
    x[3] = _mm256_fnmadd_pd(n3, h, e3);
    x[7] = _mm256_fmadd_pd(n3, h, e3);
}

// Sixteen-point transform of x[0..15] in place, as two layers of four-point
// transforms held in registers: with q = 4a + b and j = c + 4d, the
// transforms over a of x_(4a+b) give Y[b][c], which are turned by W^(b*c)
// (W = e^(-2*pi*i/16) forward, its conjugate backward); the transforms over
// b of the turned Y[b][c] give X[c + 4d]. W^4 is a quarter turn, W^2 and W^6
// are eighth turns as in dft8, the others full products with constants.
template <bool forward>
inline void dft16(vec x[16]) {
    const vec h = _mm256_set1_pd(0.70710678118654752440);
    const twiddle w1{_mm256_set1_pd(0.92387953251128675613), _mm256_set1_pd(0.38268343236508977173)};
    const twiddle w3{_mm256_set1_pd(0.38268343236508977173), _mm256_set1_pd(0.92387953251128675613)};
    const twiddle w9{_mm256_set1_pd(-0.92387953251128675613), _mm256_set1_pd(-0.38268343236508977173)};
    vec y[4][4];  // y[b][c]
    for (int b = 0; b < 4; ++b) {
        vec leg[4] = {x[b], x[4 + b], x[8 + b], x[12 + b]};
        dft4<forward>(leg);
        for (int c = 0; c < 4; ++c) y[b][c] = leg[c];
    }
    // h*(v + J v), and h*(J v - v) as -h times v - J v, each sum one
    // add-subtract of swapped parts (see dft8).
    const vec one = _mm256_set1_pd(1.0), minus_h = _mm256_set1_pd(-0.70710678118654752440);
    auto eighth = [&](vec v) {
        const vec t = swap_parts(v);
        return _mm256_mul_pd(forward ? _mm256_fmsubadd_pd(v, one, t) : _mm256_addsub_pd(v, t), h);
    };
    auto three_eighths = [&](vec v) {
        const vec t = swap_parts(v);
        return _mm256_mul_pd(forward ? _mm256_addsub_pd(v, t) : _mm256_fmsubadd_pd(v, one, t),
                             minus_h);
    };
    y[1][1] = apply<forward>(y[1][1], w1);
    y[1][2] = eighth(y[1][2]);
    y[1][3] = apply<forward>(y[1][3], w3);
    y[2][1] = eighth(y[2][1]);
    y[2][2] = turn<forward>(y[2][2]);
    y[2][3] = three_eighths(y[2][3]);
    y[3][1] = apply<forward>(y[3][1], w3);
    y[3][2] = three_eighths(y[3][2]);
    y[3][3] = apply<forward>(y[3][3], w9);
    for (int c = 0; c < 4; ++c) {
        vec leg[4] = {y[0][c], y[1][c], y[2][c], y[3][c]};
        dft4<forward>(leg);
        for (int d = 0; d < 4; ++d) x[c + 4 * d] = leg[d];
    }
}

template <int radix, bool forward>
inline void dft(vec x[radix]) {
    if constexpr (radix == 4)
        dft4<forward>(x);
    else if constexpr (radix == 8)
        dft8<forward>(x);
    else
        dft16<forward>(x);
}

// One pass of the call contract over rows of `width` registers (2*width
// complex values): for block i < m, row k < l and leg q < radix, x_q = src
// row (i*radix*l + q*l + k) times the twiddle T[q*(ta*i + tb)] (conjugated
// forward); the transform of the x_q goes to dst rows (j*l*m + i*l + k).
// Row r of src starts at src + r*ss, of dst at dst + r*ds (complex units). A
// kernel stage of remaining length l is l/2 rows of stride 2 with ta = l and
// tb = 0; the groups of passes in cache use other strides and widths. Each
// row's inputs are all read before its outputs are written, so m = 1 may run
// in place.
// With `ahead` > 0 each row's source and destination lines `ahead` rows on
// are prefetched: for rows far apart in memory, which no hardware
// prefetcher follows.
struct pass_geometry {
    const kavix_complex *src;
    long ss;
    kavix_complex *dst;
    long ds;
    const double *table;
    long ta, tb;
    long l, m;
    long ahead = 0;
};

inline void prefetch(const kavix_complex *p) {
    _mm_prefetch(reinterpret_cast<const char *>(p), _MM_HINT_T1);  // to L2: in L1 these rows share one set
}

// The lines of every leg `ahead` rows after the row at s (source) and d
// (destination).
template <int radix>
inline void prefetch_legs(const pass_geometry &g, const kavix_complex *s, const kavix_complex *d,
                          long leg_in, long leg_out) {
    for (int q = 0; q < radix; ++q) prefetch(s + q * leg_in + g.ahead * g.ss);
    for (int j = 0; j < radix; ++j) prefetch(d + j * leg_out + g.ahead * g.ds);
}

template <int radix, bool forward, int width = 1>
inline void pass(const pass_geometry &g) {
    const long l = g.l, m = g.m, leg_in = l * g.ss, leg_out = l * m * g.ds;
    for (long i = 0; i < m; ++i) {
        const long base = g.ta * i + g.tb;
        const kavix_complex *s = g.src + i * radix * leg_in;
        kavix_complex *d = g.dst + i * l * g.ds;
        if (base == 0) {  // every twiddle is T[0] = 1
            for (long k = 0; k < l; ++k, s += g.ss, d += g.ds) {
                if (g.ahead && k + g.ahead < l) prefetch_legs<radix>(g, s, d, leg_in, leg_out);
                for (int c = 0; c < 2 * width; c += 2) {
                    vec x[radix];
                    for (int q = 0; q < radix; ++q) x[q] = load(s + q * leg_in + c);
                    dft<radix, forward>(x);
                    for (int j = 0; j < radix; ++j) store(d + j * leg_out + c, x[j]);
                }
            }
            continue;
        }
        twiddle w[radix];
        for (int q = 1; q < radix; ++q) w[q] = broadcast_twiddle(g.table, q * base);
        for (long k = 0; k < l; ++k, s += g.ss, d += g.ds) {
            if (g.ahead && k + g.ahead < l) prefetch_legs<radix>(g, s, d, leg_in, leg_out);
            for (int c = 0; c < 2 * width; c += 2) {
                vec x[radix];
                x[0] = load(s + c);
                for (int q = 1; q < radix; ++q)
                    x[q] = apply<forward>(load(s + q * leg_in + c), w[q]);
                dft<radix, forward>(x);
                for (int j = 0; j < radix; ++j) store(d + j * leg_out + c, x[j]);
            }
        }
    }
}

// The legs (x_iq, x_jq) of two neighbouring blocks i and j = i + 1 of
// `radix` contiguous elements each (s points to block i): whole 256-bit
// loads of each block, then exchanges of their 128-bit halves, which cost
// less than loading every leg as two halves.
template <int radix>
inline void contiguous_legs(const kavix_complex *s, vec x[radix]) {
    for (int q = 0; q < radix; q += 2) {
        vec a = load(s + q), b = load(s + radix + q);
        x[q] = _mm256_permute2f128_pd(a, b, 0x20);
        x[q + 1] = _mm256_permute2f128_pd(a, b, 0x31);
    }
}

// The legs of blocks i (at s0) and i + step (at s1) of a last pass, and the
// outputs of both to dst[j*m + i] (step 0: an odd last block, whose high
// half is not stored).
template <int radix>
inline void load_blocks(const kavix_complex *s0, const kavix_complex *s1, long step,
                        vec x[radix]) {
    if (step)
        contiguous_legs<radix>(s0, x);
    else
        for (int q = 0; q < radix; ++q) x[q] = load_pair(s0 + q, s1 + q);
}
template <int radix>
inline void store_blocks(kavix_complex *dst, long m, long i, long step, const vec x[radix]) {
    for (int j = 0; j < radix; ++j) {
        if (step)
            store(dst + j * m + i, x[j]);
        else
            _mm_storeu_pd(&dst[j * m + i][0], _mm256_castpd256_pd128(x[j]));
    }
}

// The pass with one complex value per leg (l = 1): block i reads its legs
// from src[i*radix + q] with twiddles T[q*(ta*i + tb)] and writes
// dst[(j*m + i)*dstride]. Two blocks share a register, so each needs its
// own twiddles; an odd last block runs in both halves and stores one.
template <int radix, bool forward>
inline void last_pass(const kavix_complex *src, kavix_complex *dst, long dstride,
                      const double *table, long ta, long tb, long m) {
    const long leg_out = m * dstride;
    // Blocks i and i + step share a register (step 0: the odd last block).
    auto blocks = [&](long i, long step) {
        const kavix_complex *s0 = src + i * radix, *s1 = s0 + radix * step;
        const long t0 = ta * i + tb, t1 = t0 + ta * step;
        vec x[radix];
        load_blocks<radix>(s0, s1, step, x);
        for (int q = 1; q < radix; ++q)
            x[q] = apply<forward>(x[q], paired_twiddle(table, q * t0, q * t1));
        dft<radix, forward>(x);
        kavix_complex *d = dst + i * dstride;
        for (int j = 0; j < radix; ++j) {
            if (!step)
                _mm_storeu_pd(&d[j * leg_out][0], _mm256_castpd256_pd128(x[j]));
            else if (dstride == 1)
                store(d + j * leg_out, x[j]);
            else
                store_pair(d + j * leg_out, d + j * leg_out + dstride, x[j]);
        }
    };
    long i = 0;
    for (; i + 1 < m; i += 2) blocks(i, 1);
    if (i < m) blocks(i, 0);
}

// The blocks i and i + 1 of a last pass into x (legs times their twiddles
// T[q*i] and T[q*(i+1)], gathered from the table, then the transform).
template <int radix, bool forward>
inline void gathered_pair(const kavix_complex *src, const double *table, long i, vec x[radix]) {
    contiguous_legs<radix>(src + i * radix, x);
    for (int q = 1; q < radix; ++q)
        x[q] = apply<forward>(x[q], paired_twiddle(table, q * i, q * (i + 1)));
    dft<radix, forward>(x);
}

// Stores the outputs of blocks i .. i+3 (two pairs, x and y) to dst[j*m + i]:
// each output leg gets a whole 64-byte line at once. One pair at a time,
// each line is written in two halves a pair apart, and the `radix` lines of
// a pair, all in one L1 set (they are 16*m bytes apart), are written again
// after the other pair's loads and stores, often no longer in the cache.
template <int radix>
inline void store_quad(kavix_complex *dst, long m, long i, const vec x[radix],
                       const vec y[radix]) {
    for (int j = 0; j < radix; ++j) {
        store(dst + j * m + i, x[j]);
        store(dst + j * m + i + 2, y[j]);
    }
}

// The last stage of stage_last (twiddles T[q*i]) four blocks at a time, for
// m a multiple of 4; the same arithmetic per block.
template <int radix, bool forward>
inline void last_pass_quads(const kavix_complex *src, kavix_complex *dst, const double *table,
                            long m) {
    for (long i = 0; i < m; i += 4) {
        vec x[radix], y[radix];
        gathered_pair<radix, forward>(src, table, i, x);
        gathered_pair<radix, forward>(src, table, i + 2, y);
        store_quad<radix>(dst, m, i, x, y);
    }
}

// The radix-4 last stage (l = 1, m blocks): as last_pass, but like the
// scalar last member it reads only w = T[i] per block and derives w^2 and
// w^3 from it, so that the twiddles of two neighbouring blocks are one
// contiguous load and the powers need no shuffles.
template <bool forward>
inline void last_pass4(const kavix_complex *src, kavix_complex *dst, const double *table,
                       long m) {
    const vec two = _mm256_set1_pd(2.0);
    // Blocks i and i + step share a register (step 0: an odd last block
    // runs in both halves and stores one).
    auto blocks = [&](long i, long step) {
        const kavix_complex *s0 = src + i * 4, *s1 = s0 + 4 * step;
        const auto *t = reinterpret_cast<const kavix_complex *>(table + 2 * i);
        const vec w = step ? load(t) : load_pair(t, t);
        twiddle w1{_mm256_movedup_pd(w), _mm256_permute_pd(w, 0xf)};
        twiddle w2{_mm256_fmsub_pd(w1.re, w1.re, _mm256_mul_pd(w1.im, w1.im)),
                   _mm256_mul_pd(_mm256_mul_pd(w1.im, w1.re), two)};
        twiddle w3 = product(w2, w1);
        vec x[4];
        load_blocks<4>(s0, s1, step, x);
        x[1] = apply<forward>(x[1], w1);
        x[2] = apply<forward>(x[2], w2);
        x[3] = apply<forward>(x[3], w3);
        dft4<forward>(x);
        store_blocks<4>(dst, m, i, step, x);
    };
    long i = 0;
    for (; i + 1 < m; i += 2) blocks(i, 1);
    if (i < m) blocks(i, 0);
}

// The last stage (l = 1, m blocks) with its twiddles from a region of the
// "AVX2 Table" (avx2_table.h): per pair of blocks, each leg's factors are
// two plain loads, already in the form apply() takes.
template <int radix, bool forward>
inline void last_pass_from_region(const kavix_complex *src, kavix_complex *dst,
                                  const double *region, long m) {
    auto blocks = [&](long i, long step) {
        const kavix_complex *s0 = src + i * radix, *s1 = s0 + radix * step;
        const double *w = region + (i / 2) * 8 * (radix - 1);
        vec x[radix];
        load_blocks<radix>(s0, s1, step, x);
        for (int q = 1; q < radix; ++q)
            x[q] = apply<forward>(x[q], {_mm256_loadu_pd(w + 8 * (q - 1)),
                                         _mm256_loadu_pd(w + 8 * (q - 1) + 4)});
        dft<radix, forward>(x);
        store_blocks<radix>(dst, m, i, step, x);
    };
    long i = 0;
    for (; i + 1 < m; i += 2) blocks(i, 1);
    if (i < m) blocks(i, 0);
}

// A kernel stage of remaining length l >= 4 (the general, long, len4 and
// len8 slots) and of remaining length 1 (the last slot).
template <int radix, bool forward>
void stage_pass(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    pass<radix, forward>({src, 2, dst, 2, table, l, 0, l / 2, m});
}
// A kernel stage of a remaining length fixed at compile time (the len4 and
// len8 slots): the column loop unrolls into straight code per block, the
// arithmetic is that of stage_pass.
template <int radix, bool forward, int l>
void stage_pass_fixed(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    pass<radix, forward>({src, 2, dst, 2, table, l, 0, l / 2, m});
}
template <int radix, bool forward>
void stage_last(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    last_pass<radix, forward>(src, dst, 1, table, 1, 0, m);
}

}  // namespace avx2
}  // namespace
