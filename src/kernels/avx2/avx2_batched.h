// The "AVX2" batched members (avx2_batched.cpp) and the largest length they
// serve. Plain declarations and constants, no intrinsics: the family record
// (generic code) includes this.
#pragma once

#include "core/family.h"

// Longest batched transform: two lanes of 2^12 points keep two 128 KiB
// buffers on the stack, within what the other members already take.
constexpr int avx2_batched_log2_max = 12;

// Indexed by log2 n; entry 0 is null (one point needs no member).
extern const batched_fn avx2_batched_fwd[blocked_log2_max + 1];
extern const batched_fn avx2_batched_bwd[blocked_log2_max + 1];
