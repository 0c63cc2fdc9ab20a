// The constant catalogue that drives planning: variant rows, stage maps and
// twiddle builders.
#pragma once

#include "core/records.h"

// Capability bits a row may require (see cpu.h for where they come from).
constexpr int caps_sse2 = 0x40;
constexpr int caps_sse3 = 0x80;
constexpr int caps_avx2 = 0x100;
constexpr int caps_fma3 = 0x200;
// Rows needing any of these run vector code, which KAVIX_SCALAR_ONLY excludes.
constexpr int caps_vector = caps_sse2 | caps_sse3 | caps_avx2 | caps_fma3;

struct kernel_variant {
    int table_kind;  // 0 "Normal Table", 1 "FMA Table", 2 "AVX2 Table"; -1 in the end row
    const char *name;  // null in the end row
    int required;      // capability bits
    int enabled;
    const slot_table *fwd_r4;
    const slot_table *fwd_r8;
    const slot_table *bwd_r4;
    const slot_table *bwd_r8;
};

// Rows in timing order, closed by an end row whose name is null.
extern const kernel_variant variant_table[];
constexpr int variant_rows = 7;  // rows before the end row

enum table_kind_index { table_normal = 0, table_fma = 1, table_avx2 = 2 };
constexpr int table_kinds = 3;
struct twiddle_builder {
    const char *name;
    void (*build)(plan_1d *p);
    long (*doubles)(int n);  // size of the kind's table for length n
};
extern const twiddle_builder twiddle_builders[table_kinds];

// Bytes of a plan's own table buffer: room for the largest kind, since
// measured planning builds every eligible row's kind into it in turn.
int table_buffer_bytes(int n);

// Stage maps: set radix of every stage and nstages for n = 2^k (k >= 2);
// return 0, or -1 when the map declines (maps 0..3: the split repeats that of
// a lower-numbered map; map 4: n is too small for its cache-sized groups).
// Maps 0..3 use radix-4 and radix-8 stages only; map 4 uses a head and a
// tail stage of radix 2^a (with radix-4/8 stages between them for the largest
// lengths), which only families with head/tail members can run. Map 5 is one
// whole-transform stage for 16..4096 points (slot_table::whole) and radix-16
// stages (slot_table::radix16) above; it declines below 16. Map 6 is a
// four-step chain, a head and a tail stage (slot_table::four_step_head/_tail),
// for 2^19..2^24 points; map 7 the same with one radix-8 stage between them,
// for 2^23 and 2^24 points; map 8 the chains of map 6 with a tail that
// leaves its result in cache (slot_table::four_step_tail_cached), for 2^19
// and 2^20 points. All three decline elsewhere.
using stage_map_fn = int (*)(plan_1d *p, int k);
constexpr int stage_map_count = 9;
extern const stage_map_fn stage_maps[stage_map_count];

// Fills kernel, l and m of the first nstages stages. Returns false when a
// stage needs a member the slot tables lack (a head or tail group); callers
// then treat the map as declined for this row.
bool kavix_build_stages(plan_1d *p, const slot_table *r4, const slot_table *r8);

void build_normal_table(plan_1d *p);

// Slot tables of a row for a direction (sign -1 forward, anything else backward).
inline const slot_table *row_r4(const kernel_variant &row, int sign) {
    return sign == -1 ? row.fwd_r4 : row.bwd_r4;
}
inline const slot_table *row_r8(const kernel_variant &row, int sign) {
    return sign == -1 ? row.fwd_r8 : row.bwd_r8;
}
