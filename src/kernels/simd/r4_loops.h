// Loop nests of the vector radix-4 passes. The SSE2 and SSE3 families share
// them and differ only in the complex multiplication they plug in.
#pragma once

#include "kernels/simd/vec.h"

namespace simd {

// A multiplication policy `Mul` is built once at the start of a member (it
// holds the masks the member keeps in registers) and provides:
//   static constexpr bool forward;
//   __m128d neg_re;                         the mask for the -i step
//   using prepared = ...;                   a twiddle in the forms times() reads
//   prepared prepare(__m128d w) const;      once per block
//   __m128d times(const kavix_complex &x, const prepared &w) const;
//                                           x·conj(w) forward, x·w backward
// Policies live in the kernel files' anonymous namespaces, so every
// instantiation below stays local to its file and its instruction set.

// Source legs src + q·l and destination legs dst + j·l·m of a pass.
struct r4_legs {
    kavix_complex *s0, *s1, *s2, *s3;
    kavix_complex *d0, *d1, *d2, *d3;
};

KAVIX_VEC_INLINE r4_legs r4_legs_of(kavix_complex *src, kavix_complex *dst, int l, int m) {
    std::ptrdiff_t lm = std::ptrdiff_t{l} * m;
    return {src, src + l, src + 2 * l, src + 3 * l, dst, dst + lm, dst + 2 * lm, dst + 3 * lm};
}

// Source legs move by 4·l per block, destination legs by l.
KAVIX_VEC_INLINE void r4_next_block(r4_legs &g, int l) {
    std::ptrdiff_t step = 4 * std::ptrdiff_t{l};
    g.s0 += step, g.s1 += step, g.s2 += step, g.s3 += step;
    g.d0 += l, g.d1 += l, g.d2 += l, g.d3 += l;
}

template <class Mul>
KAVIX_VEC_INLINE void r4_twiddled_column(const Mul &mul, const r4_legs &g, int k,
                                         const typename Mul::prepared &w1,
                                         const typename Mul::prepared &w2,
                                         const typename Mul::prepared &w3) {
    __m128d y0 = load(g.s0[k]);
    __m128d y1 = mul.times(g.s1[k], w1);
    __m128d y2 = mul.times(g.s2[k], w2);
    __m128d y3 = mul.times(g.s3[k], w3);
    store_butterfly4(g.d0[k], g.d1[k], g.d2[k], g.d3[k], y0, y1, y2, y3, mul.neg_re, Mul::forward);
}

// Block 0 without multiplication or table read: its twiddles are all T[0] = 1.
KAVIX_VEC_INLINE void r4_plain_block(const r4_legs &g, int l, __m128d neg_re, bool forward) {
    for (int k = 0; k < l; ++k) {
        __m128d x0 = load(g.s0[k]), x1 = load(g.s1[k]), x2 = load(g.s2[k]), x3 = load(g.s3[k]);
        store_butterfly4(g.d0[k], g.d1[k], g.d2[k], g.d3[k], x0, x1, x2, x3, neg_re, forward);
    }
}

// Blocks first..m-1, one column per inner iteration; the twiddles T[q·l·i]
// are loaded and prepared once per block.
template <class Mul>
KAVIX_VEC_INLINE void r4_twiddled_blocks(const Mul &mul, r4_legs g, const double *table, int l,
                                         int m, int first) {
    for (int i = 0; i < first; ++i) r4_next_block(g, l);
    for (int i = first; i < m; ++i) {
        std::ptrdiff_t t = std::ptrdiff_t{l} * i;
        typename Mul::prepared w1 = mul.prepare(load_entry(table, t));
        typename Mul::prepared w2 = mul.prepare(load_entry(table, 2 * t));
        typename Mul::prepared w3 = mul.prepare(load_entry(table, 3 * t));
        for (int k = 0; k < l; ++k) r4_twiddled_column(mul, g, k, w1, w2, w3);
        r4_next_block(g, l);
    }
}

// Every block multiplied, block 0 by T[0] like the others.
template <class Mul>
KAVIX_VEC_INLINE void r4_general_pass(const Mul &mul, kavix_complex *src, kavix_complex *dst,
                                      const double *table, int l, int m) {
    r4_twiddled_blocks(mul, r4_legs_of(src, dst, l, m), table, l, m, 0);
}

// Block 0 peeled; in a first pass (m = 1) no table entry is read at all.
template <class Mul>
KAVIX_VEC_INLINE void r4_long_pass(const Mul &mul, kavix_complex *src, kavix_complex *dst,
                                   const double *table, int l, int m) {
    r4_legs g = r4_legs_of(src, dst, l, m);
    r4_plain_block(g, l, mul.neg_re, Mul::forward);
    r4_twiddled_blocks(mul, g, table, l, m, 1);
}

// l = 1: the general nest with l fixed at 1, so the column loop folds away
// and each block is one butterfly on src[4i..4i+3] with T[i], T[2i], T[3i]
// read from the table inside the block loop.
template <class Mul>
KAVIX_VEC_INLINE void r4_last_pass(const Mul &mul, kavix_complex *src, kavix_complex *dst,
                                   const double *table, int m) {
    r4_general_pass(mul, src, dst, table, 1, m);
}

// l = 4: T[4i], T[8i], T[12i] prepared once per block, then the four columns
// written out in order, so a block is one straight run of code.
template <class Mul>
KAVIX_VEC_INLINE void r4_len4_pass(const Mul &mul, kavix_complex *src, kavix_complex *dst,
                                   const double *table, int m) {
    r4_legs g = r4_legs_of(src, dst, 4, m);
    for (int i = 0; i < m; ++i) {
        std::ptrdiff_t t = 4 * std::ptrdiff_t{i};
        typename Mul::prepared w1 = mul.prepare(load_entry(table, t));
        typename Mul::prepared w2 = mul.prepare(load_entry(table, 2 * t));
        typename Mul::prepared w3 = mul.prepare(load_entry(table, 3 * t));
        r4_twiddled_column(mul, g, 0, w1, w2, w3);
        r4_twiddled_column(mul, g, 1, w1, w2, w3);
        r4_twiddled_column(mul, g, 2, w1, w2, w3);
        r4_twiddled_column(mul, g, 3, w1, w2, w3);
        r4_next_block(g, 4);
    }
}

}  // namespace simd
