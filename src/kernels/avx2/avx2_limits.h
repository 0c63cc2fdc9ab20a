// What the "AVX2" members can serve beyond radix-4/8/16 passes: the sizes of
// their groups, whole transforms and four-step stages, and the splits they
// run fastest with. Plain constants (no intrinsics), read by the members
// themselves and by the family record the planner consults, so that no
// number is repeated outside this file. Internal linkage only.
#pragma once

#include "core/family.h"

namespace {
namespace avx2_limits {

using split = four_step_split;

// Cache-blocked groups (a head of 2^a rows, a tail of 2^a contiguous points):
// their buffers live on the stack, which bounds them.
constexpr int group_head_log2_max = 9;
constexpr int group_tail_log2_max = 10;
// Tails up to this size run as columns of a local buffer, the fastest form.
constexpr int group_column_tail_log2_max = 8;
// Heads up to this size take twice the columns a visit.
constexpr int group_wide_head_log2_max = 7;
// From this length on the tail takes its largest size: the head's largest
// buffers then cost more than the tail's contiguous blocks.
constexpr int group_long_tail_from_log2 = 19;

// Whole transforms of 2^whole_log2_min .. 2^whole_log2_max points in one member.
constexpr int whole_log2_min = 4;
constexpr int whole_log2_max = 12;
// Chains of radix-16 passes from this length on (above the whole transforms).
constexpr int radix16_chain_log2_min = 13;

// Four-step heads and tails (each streams the array once).
constexpr int four_step_head_log2_max = 11;
constexpr int four_step_tail_log2_max = 13;
// Two-stage chains by log2 n from four_step_log2_min: tails of 4096 points,
// whose whole transform is the cheapest per point, and heads up to 2^11.
constexpr int four_step_log2_min = 19;
constexpr int four_step_log2_max = 24;
constexpr split four_step_splits[] = {
    {7, 0, 12}, {8, 0, 12}, {9, 0, 12}, {10, 0, 12}, {11, 0, 12}, {11, 0, 13}};
static_assert(sizeof four_step_splits / sizeof four_step_splits[0] ==
              four_step_log2_max - four_step_log2_min + 1);
// Three-stage chains (a radix-8 middle stage) from four_step_middle_log2_min.
constexpr int four_step_middle_log2_min = 23;
constexpr split four_step_middle_splits[] = {{8, 3, 12}, {9, 3, 12}};
static_assert(sizeof four_step_middle_splits / sizeof four_step_middle_splits[0] ==
              four_step_log2_max - four_step_middle_log2_min + 1);
// Tails that leave their result in cache pay only while the array fits the
// last-level cache: chains up to this length.
constexpr int cached_tail_log2_max = 20;

}  // namespace avx2_limits
}  // namespace
