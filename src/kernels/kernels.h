// The slot tables every kernel family exports; the families' members stay
// private to their files.
#pragma once

#include "core/family.h"
#include "core/records.h"

// Scalar "normal" family.
extern const slot_table normal_r4_fwd_slots, normal_r4_bwd_slots;
extern const slot_table normal_r8_fwd_slots, normal_r8_bwd_slots;

// Multiply-add "FMA" family and its table builder.
extern const slot_table fma_r4_fwd_slots, fma_r4_bwd_slots;
extern const slot_table fma_r8_fwd_slots, fma_r8_bwd_slots;
void build_fma_table(plan_1d *p);

// Builder of the "AVX2 Table" and its size in doubles (src/kernels/avx2;
// generic code, like every builder).
void build_avx2_table(plan_1d *p);
long avx2_table_doubles(int n);
// The regions of an "AVX2 Table" of n points from its entries, already in
// place: for tables of a part of a transform, which the four-step stages
// build from the entries of the whole length's table.
void fill_avx2_table_regions(double *table, long n);

#if defined(__x86_64__) || defined(_M_X64)
#define KAVIX_HAVE_X86_KERNELS 1
// Vector families (SSE2 baseline; the SSE3 ones are compiled with -msse3
// and only run after the eligibility test).
extern const slot_table sse2a_r4_fwd_slots, sse2a_r4_bwd_slots;  // "SSE2 (1)"
extern const slot_table sse2b_r4_fwd_slots, sse2b_r4_bwd_slots;  // "SSE2 (2)"
extern const slot_table sse2_r8_fwd_slots, sse2_r8_bwd_slots;    // shared radix-8
extern const slot_table sse3_r4_fwd_slots, sse3_r4_bwd_slots;    // "SSE3"
extern const slot_table sse3h_r4_fwd_slots, sse3h_r4_bwd_slots;  // "SSE3 (H)"
#if defined(KAVIX_HAVE_AVX2_KERNELS)
// "AVX2" family (compiled with -mavx2 -mfma; runs only after the eligibility
// test). Its members beyond the slot tables, below, reach the planner
// through avx2_family (avx2_family.cpp, generic code).
extern const kernel_family avx2_family;
extern const slot_table avx2_r4_fwd_slots, avx2_r4_bwd_slots;
extern const slot_table avx2_r8_fwd_slots, avx2_r8_bwd_slots;
extern const slot_table avx2_r16_fwd_slots, avx2_r16_bwd_slots;  // avx2_r4's radix16
extern const kernel_fn avx2_whole_fwd[blocked_log2_max + 1], avx2_whole_bwd[blocked_log2_max + 1];
extern const kernel_fn avx2_head_fwd[blocked_log2_max + 1], avx2_head_bwd[blocked_log2_max + 1];
extern const kernel_fn avx2_tail_fwd[blocked_log2_max + 1], avx2_tail_bwd[blocked_log2_max + 1];
extern const kernel_fn avx2_four_step_head_fwd[blocked_log2_max + 1],
    avx2_four_step_head_bwd[blocked_log2_max + 1];
extern const kernel_fn avx2_four_step_tail_fwd[blocked_log2_max + 1],
    avx2_four_step_tail_bwd[blocked_log2_max + 1];
extern const kernel_fn avx2_four_step_tail_cached_fwd[blocked_log2_max + 1],
    avx2_four_step_tail_cached_bwd[blocked_log2_max + 1];
// The head and tail members above by pieces (ranged_fn).
extern const ranged_fn avx2_head_part_fwd[blocked_log2_max + 1],
    avx2_head_part_bwd[blocked_log2_max + 1];
extern const ranged_fn avx2_tail_part_fwd[blocked_log2_max + 1],
    avx2_tail_part_bwd[blocked_log2_max + 1];
extern const ranged_fn avx2_four_step_head_part_fwd[blocked_log2_max + 1],
    avx2_four_step_head_part_bwd[blocked_log2_max + 1];
extern const ranged_fn avx2_four_step_tail_part_fwd[blocked_log2_max + 1],
    avx2_four_step_tail_part_bwd[blocked_log2_max + 1];
extern const ranged_fn avx2_four_step_tail_cached_part_fwd[blocked_log2_max + 1],
    avx2_four_step_tail_cached_part_bwd[blocked_log2_max + 1];
#endif
#else
#define KAVIX_HAVE_X86_KERNELS 0
#endif
