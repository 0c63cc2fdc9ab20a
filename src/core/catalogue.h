// The constant catalogue that drives planning: variant rows, stage maps and
// twiddle builders.
#pragma once

#include "core/family.h"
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
    int required = 0;  // capability bits
    int enabled = 0;
    const slot_table *fwd_r4 = nullptr;
    const slot_table *fwd_r8 = nullptr;
    const slot_table *bwd_r4 = nullptr;
    const slot_table *bwd_r8 = nullptr;
    // Members beyond the slot tables and their limits; null for a family
    // of radix-4/8 passes only.
    const kernel_family *family = nullptr;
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

// Longest chain: 2^26 points in radix-4 passes take 13 stages; one stage a
// bit bounds every layout.
constexpr int max_stages = 26;

// The stages a stage map lays out for one length, before any member is
// chosen: each stage's role and radix.
struct stage_layout {
    struct entry {
        stage_role role;
        int radix;
    };
    int count = 0;
    entry stages[max_stages] = {};
    void add(stage_role role, int radix) { stages[count++] = {role, radix}; }
};

// Stage maps: lay out n = 2^k (k >= 2) for a family with these limits, or
// return false when the map declines: maps 1 and 3 where their split would
// repeat that of a lower-numbered map; the others where the family's
// members do not reach n (see stage_maps.cpp).
using stage_map_fn = bool (*)(int k, const family_limits &limits, stage_layout &layout);
constexpr int stage_map_count = 9;
extern const stage_map_fn stage_maps[stage_map_count];

// The limits and members of a row's family (empty for rows of radix-4/8
// passes only).
inline const family_limits &limits_of(const kernel_variant &row) {
    return row.family ? *row.family->limits : no_family_limits;
}
const family_members &members_of(const kernel_variant &row, int sign);

// Binds a layout of n points to a row's members for a direction: fills
// kernel, l, m, radix and role of the first layout.count entries of
// `stages`. Returns false when the row lacks a member for a stage: the
// candidate declines.
bool kavix_build_stages(const stage_layout &layout, int n, const kernel_variant &row, int sign,
                        stage *stages);

// A choice of the planner: a row of variant_table and a stage map.
struct candidate {
    int row;
    int map;
};

// Lays out the candidate's map for p's length and binds it to the row's
// members in p's direction, so that p's stages run the candidate. Returns
// false when the candidate declines (p then has no stages).
bool kavix_bind_candidate(plan_1d *p, candidate c);

void build_normal_table(plan_1d *p);

// Slot tables of a row for a direction (sign -1 forward, anything else backward).
inline const slot_table *row_r4(const kernel_variant &row, int sign) {
    return sign == -1 ? row.fwd_r4 : row.bwd_r4;
}
inline const slot_table *row_r8(const kernel_variant &row, int sign) {
    return sign == -1 ? row.fwd_r8 : row.bwd_r8;
}
