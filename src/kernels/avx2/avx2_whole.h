// The twiddled whole transforms of avx2_whole.cpp, for the four-step tails
// (the plain ones are the slot array avx2_whole_fwd/_bwd of kernels.h).
#pragma once

#include "core/records.h"

// Block i of a four-step chain's last stage, n = 1024, 2048 or 4096 points
// in place: point p turned by T[p*i] (conjugated forward) of long_table,
// the table of the whole length, then the n-point transform with `table`,
// an "AVX2 Table" of n points (entries and whole region).
template <bool forward, long n>
void avx2_twiddled_whole(kavix_complex *block, const double *table, const double *long_table,
                         long i);
