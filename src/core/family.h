// What a kernel family can serve beyond its radix-4/8 slot tables: its
// members by stage role, and the limits of those members. Each family owns
// this data; the stage maps and the binding of stages read it and know no
// family by name.
#pragma once

#include <cstddef>

#include "core/records.h"

// A batch of `count` transforms of n = 2^a points: element j of transform b
// is read at in[b*idist + j*istride] and written at out[b*odist + j*ostride]
// (in == out with one layout runs in place; other elements are never
// touched). `table` is the "Normal Table" of n points.
using batched_fn = void (*)(const kavix_complex *in, std::ptrdiff_t istride,
                            std::ptrdiff_t idist, kavix_complex *out, std::ptrdiff_t ostride,
                            std::ptrdiff_t odist, int count, const double *table);
// A whole tiny 2D or 3D array in one call: element (x, y, z) of `in` at
// x + y*ld1 + z*ld2, all read before `out` is written (at the same places).
using small_nd_fn = void (*)(const kavix_complex *in, kavix_complex *out, std::ptrdiff_t ld1,
                             std::ptrdiff_t ld2);
// Entries of a family's small_nd array for one order: index (a*4 + b)*3 + c
// for n0 = 2^a, n1 = 2^b (a, b < 4), n2 = 2^c (c < 3); the rows-first
// entries, then as many columns-first ones.
constexpr int small_nd_entries = 48;
inline int small_nd_index(int a, int b, int c, bool columns_first) {
    return (a * 4 + b) * 3 + c + (columns_first ? small_nd_entries : 0);
}

// Members beyond the radix-4/8 slot tables of one family and direction.
// Each array is indexed by log2 of the stage's radix (up to
// blocked_log2_max); a null array, or a null entry, means the family has no
// such member, and a stage map needing it declines for that family.
struct family_members {
    const slot_table *radix16 = nullptr;  // radix_pass stages of radix 16, by slot
    const kernel_fn *head_group = nullptr;
    const kernel_fn *tail_group = nullptr;
    const kernel_fn *whole = nullptr;
    const kernel_fn *four_step_head = nullptr;
    const kernel_fn *four_step_tail = nullptr;
    const kernel_fn *cached_tail = nullptr;
    // The head and tail members above by pieces (ranged_fn), for threads.
    const ranged_fn *ranged_head_group = nullptr;
    const ranged_fn *ranged_tail_group = nullptr;
    const ranged_fn *ranged_four_step_head = nullptr;
    const ranged_fn *ranged_four_step_tail = nullptr;
    const ranged_fn *ranged_cached_tail = nullptr;
    // Batches of transforms, by log2 n (see batched_fn).
    const batched_fn *batched = nullptr;
    const small_nd_fn *small_nd = nullptr;  // 2 * small_nd_entries, null entries: none
};

// log2 of the radices of a four-step chain's head, middle and tail stage;
// middle 0: no middle stage.
struct four_step_split {
    int head, middle, tail;
};

// The sizes the family's members serve and the splits they run fastest
// with. Zero limits mean "none": the maps that need them decline.
struct family_limits {
    // Cache-blocked groups: largest head and tail, largest tail done as
    // columns of a local buffer, largest head that takes twice the columns,
    // and the length from which the tail takes its largest size.
    int group_head_log2_max = 0;
    int group_tail_log2_max = 0;
    int group_column_tail_log2_max = 0;
    int group_wide_head_log2_max = 0;
    int group_long_tail_from_log2 = 0;
    // Whole transforms of 2^whole_log2_min .. 2^whole_log2_max points.
    int whole_log2_min = 0;
    int whole_log2_max = 0;
    // Chains of radix-16 passes from 2^radix16_chain_log2_min points on.
    int radix16_chain_log2_min = 0;
    // Two-stage four-step chains by log2 n from four_step_log2_min.
    int four_step_log2_min = 0;
    int four_step_log2_max = 0;
    const four_step_split *four_step_splits = nullptr;
    // Three-stage chains from four_step_middle_log2_min to four_step_log2_max.
    int four_step_middle_log2_min = 0;
    const four_step_split *four_step_middle_splits = nullptr;
    // Chains whose tail leaves its result in cache, up to this length.
    int cached_tail_log2_max = 0;
    // Batched members serve 2^1 .. 2^batched_log2_max points.
    int batched_log2_max = 0;
};

struct kernel_family {
    const family_limits *limits;
    const family_members *fwd;
    const family_members *bwd;
};

// Families with nothing beyond their slot tables.
inline constexpr family_limits no_family_limits{};
inline constexpr family_members no_family_members{};
