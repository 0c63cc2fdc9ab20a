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

// Kernels of one family, radix and direction, indexed by slot.
enum slot_index { slot_general = 0, slot_long = 1, slot_last = 2, slot_len4 = 3, slot_len8 = 4 };
// The slot a radix-4/8 stage takes for its remaining length l (generic
// code in stage_maps.cpp; kernels that chain stages of their own call it too).
int slot_for_remaining_length(int l);

// Largest a of the radix-2^a stages a family may serve as one cache-sized
// group of passes (see slot_table::head).
constexpr int blocked_log2_max = 13;

struct slot_table {
    kernel_fn slot[5];
    // A radix-8 table may also carry members for stages of radix 2^a
    // (a <= blocked_log2_max) that do the work of a whole group of radix-4/8
    // passes on pieces that fit in cache, under the same call contract:
    // head[a] for a first stage (m = 1), tail[a] for a last stage (l = 1).
    // Null, or a null entry, where the family has no such member; stage maps
    // that need one then decline for that family.
    const kernel_fn *head = nullptr;
    const kernel_fn *tail = nullptr;
    // A radix-4 table may also carry the family's radix-16 members (two
    // radix-4 layers in one pass), picked by slot like the table's own.
    // Null where the family has none; stage maps with radix-16 stages then
    // decline for that family.
    const slot_table *radix16 = nullptr;
    // And whole transforms of 2^a points, whole[a], for a plan of a single
    // stage of that radix (m = l = 1).
    const kernel_fn *whole = nullptr;
    // And the head and tail stages of a four-step chain (each streams the
    // whole array through memory once), indexed like head and tail; used
    // for the stages a map marks stage::four_step.
    const kernel_fn *four_step_head = nullptr;
    const kernel_fn *four_step_tail = nullptr;
    // And tails like four_step_tail that write dst with plain stores, so
    // that the result stays in the caches (for arrays that fit the
    // last-level cache), for the stages a map also marks stage::cached_tail.
    const kernel_fn *four_step_tail_cached = nullptr;
};

struct stage {
    kernel_fn kernel;
    int l;      // remaining length after this pass
    int m;      // product of the radices of the earlier passes
    int radix;  // 4, 8 or 16 (slot_table::radix16); 2^a with a > 3 for a whole
                // transform (slot_table::whole) or a head or tail group (::head)
    // Set by a map for the build that follows (kavix_build_stages), which
    // clears them: the stage takes slot_table::four_step_head/_tail, or
    // with cached_tail four_step_tail_cached.
    bool four_step = false;
    bool cached_tail = false;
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
    double best_time;  // self-test only
    stage *stages;     // room for log2n stages; null when n <= 2
};
using plan_1d = kavix_plan_1d;

using run_nd_fn = void (*)(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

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
};

// Flag bits used inside the library only.
constexpr int kavix_caps_aligned = 0x100000;  // capability bit: both arrays 16-byte aligned

inline bool is_aligned16(const void *p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}
