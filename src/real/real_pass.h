// The pass that turns the transform of n/2 complex points into the n/2+1
// outputs of a real transform (and its inverse), and its twiddles.
#pragma once

#include "kavix.h"

// Pairs (k, h-k) for 1 <= k < h/2: with a = src[k], b = conj(src[h-k]),
// s = scale*(a + b), d = a - b and t = w[k]*d, writes dst[k] = s + t and
// dst[h-k] = conj(s - t). src and dst may be one array. The r2c step uses
// scale 0.5 and w[k] = -i/2 exp(-2 pi i k/n); the c2r step scale 1 and
// w[k] = i exp(+2 pi i k/n). Both forms group the arithmetic alike, so the
// scalar and the AVX2 member give the same bits.
using real_pair_pass_fn = void (*)(const kavix_complex *src, kavix_complex *dst,
                                   const double *w, int h, double scale);

void real_pair_pass_scalar(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                           double scale);
// The pairs k in [first, end) only (1 <= first, end <= ceil(h/2)): pieces
// over disjoint ranges touch disjoint elements and give the whole pass's bits.
using real_pair_range_fn = void (*)(int first, int end, const kavix_complex *src,
                                    kavix_complex *dst, const double *w, int h, double scale);
void real_pair_pass_scalar_range(int first, int end, const kavix_complex *src,
                                 kavix_complex *dst, const double *w, int h, double scale);
#if defined(KAVIX_HAVE_AVX2_KERNELS)
// src/kernels/avx2/avx2_real.cpp: runs only after the "AVX2" row's
// eligibility test.
void real_pair_pass_avx2(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                         double scale);
void real_pair_pass_avx2_range(int first, int end, const kavix_complex *src, kavix_complex *dst,
                               const double *w, int h, double scale);
// Whole lines of n = 32, 64, 128 or 256 points at unit strides (x and X may share
// memory, as in place), with w the plan's h/2 + 1 twiddles.
template <int n>
void real_r2c_line_avx2(const double *x, kavix_complex *X, const double *w);
template <int n>
void real_c2r_line_avx2(const kavix_complex *X, double *x, const double *w);
#endif

// A whole line of n points at unit strides, or null where none serves n.
using real_r2c_line_fn = void (*)(const double *x, kavix_complex *X, const double *w);
using real_c2r_line_fn = void (*)(const kavix_complex *X, double *x, const double *w);

// The h/2 + 1 twiddles of a real transform of n = 2h points (h >= 2), as
// pairs (re, im) for k = 0 .. h/2; r2c when forward, else c2r.
void build_real_twiddles(double *w, int h, bool forward);
