// The constant catalogue that drives planning: variant rows, stage maps and
// twiddle builders.
#pragma once

#include "core/records.h"

// Capability bits a row may require (see cpu.h for where they come from).
constexpr int caps_sse2 = 0x40;
constexpr int caps_sse3 = 0x80;

struct kernel_variant {
    int table_kind;  // 0 "Normal Table", 1 "FMA Table"; -1 in the end row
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
constexpr int variant_rows = 6;  // rows before the end row

enum table_kind_index { table_normal = 0, table_fma = 1 };
struct twiddle_builder {
    const char *name;
    void (*build)(plan_1d *p);
};
extern const twiddle_builder twiddle_builders[2];

// Stage maps 0..3: set radix of every stage and nstages for n = 2^k (k >= 2);
// return 0, or -1 when the split repeats that of a lower-numbered map.
using stage_map_fn = int (*)(plan_1d *p, int k);
extern const stage_map_fn stage_maps[4];
constexpr int stage_map_count = 4;

// Fills kernel, l and m of the first nstages stages.
void kavix_build_stages(plan_1d *p, const slot_table *r4, const slot_table *r8);

void build_normal_table(plan_1d *p);

// Slot tables of a row for a direction (sign -1 forward, anything else backward).
inline const slot_table *row_r4(const kernel_variant &row, int sign) {
    return sign == -1 ? row.fwd_r4 : row.bwd_r4;
}
inline const slot_table *row_r8(const kernel_variant &row, int sign) {
    return sign == -1 ? row.fwd_r8 : row.bwd_r8;
}
