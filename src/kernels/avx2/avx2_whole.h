// Whole transforms of 2^6 .. 2^12 points on split data (avx2_whole.cpp);
// avx2_r16.cpp lists them with the shorter whole transforms.
#pragma once

#include "core/records.h"

void avx2_whole64_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole64_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole128_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole128_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole256_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole256_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole512_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole512_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole1024_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole1024_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole2048_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole2048_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole4096_fwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);
void avx2_whole4096_bwd(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m);

// Block i of a four-step chain's last stage, n = 1024, 2048 or 4096 points
// in place: point p turned by T[p*i] (conjugated forward) of long_table,
// the table of the whole length, then the n-point transform with `table`,
// an "AVX2 Table" of n points (entries and whole region).
template <bool forward, long n>
void avx2_twiddled_whole(kavix_complex *block, const double *table, const double *long_table,
                         long i);
