// Plan records, the stage record and the kernel call signature shared by
// the planner, the run functions and every kernel family.
#pragma once

#include <cstdint>

#include "kavix.h"

// One pass of a chain: kernel(src, dst, table, l, m) with n = radix * l * m.
// src and dst are distinct except when m = 1, where they may be one array
// (every kernel reads all inputs of a butterfly before writing its outputs).
using kernel_fn = void (*)(kavix_complex *src, kavix_complex *dst, const double *table,
                           int l, int m);

// The same pass on part of the array: columns [first, end) of a head stage
// (m = 1), blocks [first, end) of a tail stage (l = 1), first and end
// multiples of the role's step below or the stage's end. kernel(...) is
// ranged(..., 0, l or m).
using ranged_fn = void (*)(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                           int m, long first, long end);
// Every ranged member serves pieces of multiples of this many columns (heads) or blocks (tails).
constexpr long ranged_head_step = 64;
constexpr long ranged_tail_step = 16;

// Kernels of one family, radix and direction, indexed by slot.
enum slot_index { slot_general = 0, slot_long = 1, slot_last = 2, slot_len4 = 3, slot_len8 = 4 };
// The slot a radix-4/8 stage takes for its remaining length l (generic
// code in stage_maps.cpp; kernels that chain stages of their own call it too).
int slot_for_remaining_length(int l);

// Largest a of the radix-2^a stages a family may serve in one member (a
// group of passes, a whole transform, a four-step stage).
constexpr int blocked_log2_max = 13;

struct slot_table {
    kernel_fn slot[5];
};

// What a stage does, which decides where its member comes from: a
// radix-4/8/16 pass picks from the slot tables by remaining length; the
// other roles take the family's member for their radix 2^a (family.h).
enum class stage_role : unsigned char {
    radix_pass,
    head_group,      // first stage (m = 1): a cache-sized group of passes on columns
    tail_group,      // last stage (l = 1): the same on contiguous blocks
    whole,           // the only stage: the whole transform in one member
    four_step_head,  // first stage of a four-step chain (streams the array once)
    four_step_tail,  // last stage of a four-step chain
    cached_tail,     // a four-step tail whose result stays in the caches
};

struct stage {
    kernel_fn kernel;
    int l;      // remaining length after this pass
    int m;      // product of the radices of the earlier passes
    int radix;  // 4, 8 or 16 for a radix pass; 2^a for the other roles
    stage_role role;
    ranged_fn ranged = nullptr;  // the member by pieces, where the family has one
};

using run_1d_fn = void (*)(kavix_plan_1d *p, kavix_complex *in, kavix_complex *out);

struct kavix_plan_1d {
    run_1d_fn run;
    kavix_complex *in;
    kavix_complex *out;
    double *table;        // table of kind table_kind (twiddle_builder::doubles); null when n <= 2
    kavix_complex *work;  // n elements, or null
    int n;
    int log2n;
    int nstages;
    int flags;  // caller's flags, plus KAVIX_UNALIGNED when an array was misaligned
    int sign;
    int map;
    int table_kind;
    int variant;
    stage *stages;     // room for log2n stages; null when n <= 2
    int threads;       // kavix_thread_setting() when planned
};
using plan_1d = kavix_plan_1d;

using run_nd_fn = void (*)(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// What a multi-dimensional plan owns beyond its work pair (src/multidim).
struct multidim_state;
// Frees it with everything it holds; null does nothing.
void kavix_release_multidim_state(multidim_state *md);
struct real_plan;  // src/real/real_plan.h

struct kavix_plan {
    run_nd_fn run;  // null for a one-dimensional plan
    kavix_complex *in;
    kavix_complex *out;
    int n0;
    int n1;  // 0 for one-dimensional plans
    int n2;  // 0 for one- and two-dimensional plans
    int ld1;
    int ld2;
    kavix_complex **work;  // pair of work rows of a multi-dimensional plan
    plan_1d *axis0;
    plan_1d *axis1;
    plan_1d *axis2;
    struct advanced_plan *advanced;  // plans of the advanced interface only (src/advanced)
    // Set by plans whose record is not the library's own: releases them.
    void (*destroy)(kavix_plan *plan);
    // Plans of kavix_plan_with_methods: run and released by another library.
    const kavix_plan_methods *methods;
    void *state;
    multidim_state *md;  // null for a one-dimensional plan
    real_plan *real;  // null except for real-data plans
};

// Flag bits used inside the library only.
constexpr int kavix_caps_aligned = 0x100000;  // capability bit: both arrays 16-byte aligned

inline bool is_aligned16(const void *p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}
