// The stage maps, which split n = 2^k into stages, and the binding of a
// layout to a row's members.
#include "core/catalogue.h"

namespace {

// Lays out `first_count` radix passes of `first`, then `second_count` of `second`.
void lay_out(stage_layout &out, int first, int first_count, int second, int second_count) {
    for (int i = 0; i < first_count; ++i) out.add(stage_role::radix_pass, first);
    for (int i = 0; i < second_count; ++i) out.add(stage_role::radix_pass, second);
}

// Map 0: radix-4 stages, then one radix-8 stage when k is odd.
bool map_fours_then_eight(int k, const family_limits &, stage_layout &out) {
    int t = k % 2, q = (k - 3 * t) / 2;
    lay_out(out, 4, q, 8, t);
    return true;
}

// Map 1: the counts of map 0 with the radix-8 stage first.
bool map_eight_then_fours(int k, const family_limits &, stage_layout &out) {
    int t = k % 2, q = (k - 3 * t) / 2;
    lay_out(out, 8, t, 4, q);
    return t != 0 && q != 0;
}

// Map 2: at most two radix-4 stages, then radix-8 stages.
bool map_fours_then_eights(int k, const family_limits &, stage_layout &out) {
    int a = (3 - k % 3) % 3, b = (k - 2 * a) / 3;
    lay_out(out, 4, a, 8, b);
    return true;
}

// Map 3: the counts of map 2 with the radix-8 stages first.
bool map_eights_then_fours(int k, const family_limits &, stage_layout &out) {
    int a = (3 - k % 3) % 3, b = (k - 2 * a) / 3;
    lay_out(out, 8, b, 4, a);
    return a != 0 && b != 0;
}

// Radix-8 stages, with one or two radix-4 stages where three does not divide `bits`.
void lay_out_middle(stage_layout &out, int bits) {
    int fours = (3 - bits % 3) % 3, eights = (bits - 2 * fours) / 3;
    lay_out(out, 4, fours, 8, eights);
}

// Map 4: a head and a tail group, each a group of passes done on pieces
// that fit in cache, so that the data streams through memory twice instead
// of once per pass; lengths beyond the family's largest groups get radix
// passes between them. Declines below 2^blocked_min_log2, where every pass
// already runs in cache, and for families without groups.
constexpr int blocked_min_log2 = 10;

bool map_blocked(int k, const family_limits &lim, stage_layout &out) {
    if (k < blocked_min_log2 || lim.group_head_log2_max == 0) return false;
    int head = k / 2, tail = k - head;
    if (k >= lim.group_long_tail_from_log2) {
        tail = lim.group_tail_log2_max;
        head = k - tail;
    } else if (tail > lim.group_column_tail_log2_max) {
        tail = lim.group_column_tail_log2_max;
        head = lim.group_wide_head_log2_max;
    }
    if (head > lim.group_head_log2_max) head = lim.group_head_log2_max;
    if (tail > lim.group_tail_log2_max) tail = lim.group_tail_log2_max;
    int middle = k - head - tail;
    if (middle == 1) {  // no radix-2 stage: give the head's last bit to the middle
        --head;
        ++middle;
    }
    out.add(stage_role::head_group, 1 << head);
    lay_out_middle(out, middle);
    out.add(stage_role::tail_group, 1 << tail);
    return true;
}

// Map 5: one stage, the whole transform, for the lengths the family's whole
// members cover; from the family's radix-16 length on, radix-16 stages (two
// radix-4 passes each) first, then one radix-4 or radix-8 stage for the
// remaining two or three bits, where k = 4j + 1 takes a radix-4 and a
// radix-8 stage in place of one radix-16 stage. Declines elsewhere.
bool map_sixteens(int k, const family_limits &lim, stage_layout &out) {
    if (lim.whole_log2_max != 0 && k >= lim.whole_log2_min && k <= lim.whole_log2_max) {
        out.add(stage_role::whole, 1 << k);
        return true;
    }
    if (lim.radix16_chain_log2_min == 0 || k < lim.radix16_chain_log2_min) return false;
    int sixteens = k / 4, rest = k % 4;
    if (rest == 1) --sixteens;
    for (int i = 0; i < sixteens; ++i) out.add(stage_role::radix_pass, 16);
    if (rest == 1) out.add(stage_role::radix_pass, 4);
    if (rest == 1 || rest == 3) out.add(stage_role::radix_pass, 8);
    if (rest == 2) out.add(stage_role::radix_pass, 4);
    return true;
}

void lay_out_four_step(stage_layout &out, const four_step_split &sp, stage_role tail_role) {
    out.add(stage_role::four_step_head, 1 << sp.head);
    if (sp.middle) out.add(stage_role::radix_pass, 1 << sp.middle);
    out.add(tail_role, 1 << sp.tail);
}

bool has_four_step(int k, const family_limits &lim) {
    return lim.four_step_splits && k >= lim.four_step_log2_min && k <= lim.four_step_log2_max;
}

// Map 6: a four-step chain, a head stage of 2^a-point column transforms and
// a tail stage of 2^b-point contiguous transforms, each one pass over memory
// with its work in cache, at the lengths and splits the family gives.
bool map_four_step(int k, const family_limits &lim, stage_layout &out) {
    if (!has_four_step(k, lim)) return false;
    lay_out_four_step(out, lim.four_step_splits[k - lim.four_step_log2_min],
                      stage_role::four_step_tail);
    return true;
}

// Map 7: the same with one radix pass between head and tail: a third pass
// over memory, but a shorter head, which an in-place plan runs in place.
bool map_four_step_middle(int k, const family_limits &lim, stage_layout &out) {
    if (!has_four_step(k, lim) || !lim.four_step_middle_splits ||
        k < lim.four_step_middle_log2_min)
        return false;
    lay_out_four_step(out, lim.four_step_middle_splits[k - lim.four_step_middle_log2_min],
                      stage_role::four_step_tail);
    return true;
}

// Map 8: the chains of map 6 with a tail that keeps its result in cache
// (plain stores), for arrays that fit the last-level cache.
bool map_four_step_cached_tail(int k, const family_limits &lim, stage_layout &out) {
    if (!has_four_step(k, lim) || k > lim.cached_tail_log2_max) return false;
    lay_out_four_step(out, lim.four_step_splits[k - lim.four_step_log2_min],
                      stage_role::cached_tail);
    return true;
}

int log2_of(int radix) {
    int a = 0;
    while ((1 << a) < radix) ++a;
    return a;
}

// The member of a family array for radix 2^a, or null.
kernel_fn member_of(const kernel_fn *members, int radix) {
    const int a = log2_of(radix);
    return members && a <= blocked_log2_max ? members[a] : nullptr;
}

// The row's member for a stage of this role and radix with remaining length l, or null.
kernel_fn member_for(const kernel_variant &row, int sign, stage_role role, int radix, int l) {
    const family_members &f = members_of(row, sign);
    switch (role) {
        case stage_role::radix_pass:
            if (radix == 4) return row_r4(row, sign)->slot[slot_for_remaining_length(l)];
            if (radix == 8) return row_r8(row, sign)->slot[slot_for_remaining_length(l)];
            return radix == 16 && f.radix16 ? f.radix16->slot[slot_for_remaining_length(l)]
                                            : nullptr;
        case stage_role::head_group: return member_of(f.head_group, radix);
        case stage_role::tail_group: return member_of(f.tail_group, radix);
        case stage_role::whole: return member_of(f.whole, radix);
        case stage_role::four_step_head: return member_of(f.four_step_head, radix);
        case stage_role::four_step_tail: return member_of(f.four_step_tail, radix);
        case stage_role::cached_tail: return member_of(f.cached_tail, radix);
    }
    return nullptr;
}

// The row's member by pieces for a stage of this role and radix, or null.
ranged_fn ranged_member_for(const kernel_variant &row, int sign, stage_role role, int radix) {
    const family_members &f = members_of(row, sign);
    const ranged_fn *members = nullptr;
    switch (role) {
        case stage_role::head_group: members = f.ranged_head_group; break;
        case stage_role::tail_group: members = f.ranged_tail_group; break;
        case stage_role::four_step_head: members = f.ranged_four_step_head; break;
        case stage_role::four_step_tail: members = f.ranged_four_step_tail; break;
        case stage_role::cached_tail: members = f.ranged_cached_tail; break;
        default: return nullptr;
    }
    const int a = log2_of(radix);
    return members && a <= blocked_log2_max ? members[a] : nullptr;
}

}  // namespace

int slot_for_remaining_length(int l) {
    if (l > 16) return slot_long;
    if (l == 1) return slot_last;
    if (l == 4) return slot_len4;
    if (l == 8) return slot_len8;
    return slot_general;
}

constinit const stage_map_fn stage_maps[stage_map_count] = {
    map_fours_then_eight,
    map_eight_then_fours,
    map_fours_then_eights,
    map_eights_then_fours,
    map_blocked,
    map_sixteens,
    map_four_step,
    map_four_step_middle,
    map_four_step_cached_tail,
};

const family_members &members_of(const kernel_variant &row, int sign) {
    if (!row.family) return no_family_members;
    return *(sign == -1 ? row.family->fwd : row.family->bwd);
}

bool kavix_build_stages(const stage_layout &layout, int n, const kernel_variant &row, int sign,
                        stage *stages) {
    int m = 1, l = n;
    for (int s = 0; s < layout.count; ++s) {
        const stage_layout::entry &e = layout.stages[s];
        l /= e.radix;
        kernel_fn kernel = member_for(row, sign, e.role, e.radix, l);
        if (!kernel) return false;
        stages[s] = stage{kernel, l, m, e.radix, e.role,
                          ranged_member_for(row, sign, e.role, e.radix)};
        m *= e.radix;
    }
    return true;
}

bool kavix_bind_candidate(plan_1d *p, candidate c) {
    const kernel_variant &row = variant_table[c.row];
    stage_layout layout;
    const bool bound = stage_maps[c.map](p->log2n, limits_of(row), layout) &&
                       kavix_build_stages(layout, p->n, row, p->sign, p->stages);
    p->nstages = bound ? layout.count : 0;
    return bound;
}
