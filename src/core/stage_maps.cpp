// The four stage maps that split n = 2^k into radix-4 and radix-8 passes,
// and the filling of a plan's stage array from two slot tables.
#include "core/catalogue.h"

namespace {

// Writes `first_count` stages of radix `first`, then `second_count` of `second`.
void lay_out(plan_1d *p, int first, int first_count, int second, int second_count) {
    int s = 0;
    for (int i = 0; i < first_count; ++i) p->stages[s++].radix = first;
    for (int i = 0; i < second_count; ++i) p->stages[s++].radix = second;
    p->nstages = s;
}

// Map 0: radix-4 stages, then one radix-8 stage when k is odd.
int map_fours_then_eight(plan_1d *p, int k) {
    int t = k % 2, q = (k - 3 * t) / 2;
    lay_out(p, 4, q, 8, t);
    return 0;
}

// Map 1: the counts of map 0 with the radix-8 stage first.
int map_eight_then_fours(plan_1d *p, int k) {
    int t = k % 2, q = (k - 3 * t) / 2;
    lay_out(p, 8, t, 4, q);
    return (t == 0 || q == 0) ? -1 : 0;
}

// Map 2: at most two radix-4 stages, then radix-8 stages.
int map_fours_then_eights(plan_1d *p, int k) {
    int a = (3 - k % 3) % 3, b = (k - 2 * a) / 3;
    lay_out(p, 4, a, 8, b);
    return 0;
}

// Map 3: the counts of map 2 with the radix-8 stages first.
int map_eights_then_fours(plan_1d *p, int k) {
    int a = (3 - k % 3) % 3, b = (k - 2 * a) / 3;
    lay_out(p, 8, b, 4, a);
    return (a == 0 || b == 0) ? -1 : 0;
}

// Map 4: a head stage and a tail stage, each a group of passes done on
// pieces that fit in cache (l = n / 2^head columns of 2^head rows, then
// m = n / 2^tail blocks of 2^tail contiguous elements), so that the data
// streams through memory twice instead of once per radix-4/8 pass. Lengths
// whose groups would outgrow the members' stack buffers, or their fastest
// tails, get radix-4/8 stages between head and tail. Declines below 2^blocked_min_log2, where every pass
// already runs in cache.
constexpr int blocked_min_log2 = 10;
constexpr int blocked_head_log2_max = 9;   // head buffers: 2 x 2^a rows of 20 elements
constexpr int blocked_tail_log2_max = 10;  // tail buffers: 17 x 2^a elements

// From 2^19 on the tail takes the full 2^10 points: the head's 2^9-row
// buffers cost more than the tail's contiguous blocks. Below, the tail
// takes at most the 2^8 points the members do as columns of a local buffer
// (their fastest tails): at 2^17 and 2^18 a radix-4/8 stage between head and
// tail costs less than a contiguous 2^10-point tail. There the head takes
// at most the 2^7 points of the members' widest heads (32 columns at a
// time): at 2^18 a 2^7-point head and a radix-8 middle stage cost less than
// a 2^8-point head and a radix-4 one.
constexpr int blocked_long_tail_from = 19;
constexpr int blocked_column_tail_log2_max = 8;
constexpr int blocked_wide_head_log2_max = 7;

int map_blocked(plan_1d *p, int k) {
    if (k < blocked_min_log2) return -1;
    int head = k / 2, tail = k - head;
    if (k >= blocked_long_tail_from) {
        tail = blocked_tail_log2_max;
        head = k - tail;
    } else if (tail > blocked_column_tail_log2_max) {
        tail = blocked_column_tail_log2_max;
        head = blocked_wide_head_log2_max;
    }
    if (head > blocked_head_log2_max) head = blocked_head_log2_max;
    if (tail > blocked_tail_log2_max) tail = blocked_tail_log2_max;
    int middle = k - head - tail;
    if (middle == 1) {  // no radix-2 stage: give the head's last bit to the middle
        --head;
        ++middle;
    }
    int s = 0;
    p->stages[s++].radix = 1 << head;
    // The middle bits as radix-8 stages, with one or two radix-4 stages
    // where three does not divide them.
    int fours = (3 - middle % 3) % 3, eights = (middle - 2 * fours) / 3;
    for (int i = 0; i < fours; ++i) p->stages[s++].radix = 4;
    for (int i = 0; i < eights; ++i) p->stages[s++].radix = 8;
    p->stages[s++].radix = 1 << tail;
    p->nstages = s;
    return 0;
}

// Map 5: for n = 16 .. 4096 one stage, the whole transform (all its passes
// in one member, in cache); above, radix-16 stages (two radix-4 passes
// each) first, then one radix-4 or radix-8 stage for the remaining two or
// three bits, where k = 4j + 1 takes a radix-4 and a radix-8 stage in place
// of one radix-16 stage. Declines below 16.
constexpr int whole_log2_max = 12;

int map_sixteens(plan_1d *p, int k) {
    if (k < 4) return -1;
    if (k <= whole_log2_max) {
        p->stages[0].radix = 1 << k;
        p->nstages = 1;
        return 0;
    }
    int sixteens = k / 4, rest = k % 4;
    if (rest == 1) --sixteens;
    int s = 0;
    for (int i = 0; i < sixteens; ++i) p->stages[s++].radix = 16;
    if (rest == 1) p->stages[s++].radix = 4;
    if (rest == 1 || rest == 3) p->stages[s++].radix = 8;
    if (rest == 2) p->stages[s++].radix = 4;
    p->nstages = s;
    return 0;
}

// Map 6: a four-step chain, a head stage of 2^a-point column transforms and
// a tail stage of 2^b-point contiguous transforms, each one pass over memory
// with its work in cache. Declines outside 2^19..2^24: below, map 4 already
// runs with two groups.
constexpr int four_step_min_log2 = 19;
constexpr int four_step_max_log2 = 24;
struct four_step_split {
    int head, middle, tail;  // log2 of the radices; middle 0: no middle stage
};
// By k, as measured (arrays on huge pages): tails of 4096 points, whose
// whole transform costs a third less per point than 8192-point blocks;
// heads up to 2^11 (transposed blocks of 8 columns), and at 2^24 a tail of
// 8192 points.
constexpr four_step_split four_step_splits[] = {
    {7, 0, 12}, {8, 0, 12}, {9, 0, 12}, {10, 0, 12}, {11, 0, 12}, {11, 0, 13}};

// Map 7: the same with one radix-8 stage between head and tail, at 2^23 and
// 2^24 only. A third pass over memory, but with the head of a short chain:
// in place, where a chain of three stages runs its head in place and one
// of two streams it to the work array, it took 2.5% (2^23) and 7% (2^24)
// less time than map 6; out of place 6% more at 2^24.
constexpr int four_step_middle_min_log2 = 23;
constexpr four_step_split four_step_middle_splits[] = {{8, 3, 12}, {9, 3, 12}};

int build_four_step(plan_1d *p, const four_step_split &sp, bool cached_tail = false) {
    int s = 0;
    p->stages[s].four_step = true;
    p->stages[s++].radix = 1 << sp.head;
    if (sp.middle) p->stages[s++].radix = 1 << sp.middle;
    p->stages[s].four_step = true;
    p->stages[s].cached_tail = cached_tail;
    p->stages[s++].radix = 1 << sp.tail;
    p->nstages = s;
    return 0;
}

int map_four_step(plan_1d *p, int k) {
    if (k < four_step_min_log2 || k > four_step_max_log2) return -1;
    return build_four_step(p, four_step_splits[k - four_step_min_log2]);
}

int map_four_step_middle(plan_1d *p, int k) {
    if (k < four_step_middle_min_log2 || k > four_step_max_log2) return -1;
    return build_four_step(p, four_step_middle_splits[k - four_step_middle_min_log2]);
}

// Map 8: the chains of map 6 with a tail that keeps its result in cache
// (plain stores), for arrays that fit the last-level cache: 2^19 and 2^20
// points (8 and 16 MiB). In place, where the head streams the array to the
// work array and the tail writes it back, a transform run again and again
// then finds its input in cache: at 2^19 10-12% less time than map 6; at
// 2^20 8-10% less while the cache was not shared with busy neighbours and
// 2-4% more while it was. Out of place it measured 0-7% slower, at 2^21 as
// fast as map 6 and at 2^22 up to 10% slower, so it declines from 2^21
// rather than lengthen planning for nothing. Measured planning picks it
// where it pays.
constexpr int cached_tail_max_log2 = 20;

int map_four_step_cached_tail(plan_1d *p, int k) {
    if (k < four_step_min_log2 || k > cached_tail_max_log2) return -1;
    return build_four_step(p, four_step_splits[k - four_step_min_log2], true);
}

int log2_of(int radix) {
    int a = 0;
    while ((1 << a) < radix) ++a;
    return a;
}

// The head or tail member for a stage of radix 2^a, or null.
kernel_fn group_member(const kernel_fn *head, const kernel_fn *tail, const stage &st) {
    int a = log2_of(st.radix);
    if (a > blocked_log2_max) return nullptr;
    if (st.m == 1 && head) return head[a];
    if (st.l == 1 && tail) return tail[a];
    return nullptr;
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

bool kavix_build_stages(plan_1d *p, const slot_table *r4, const slot_table *r8) {
    int m = 1, l = p->n;
    for (int s = 0; s < p->nstages; ++s) {
        stage &st = p->stages[s];
        const slot_table *slots = st.radix == 4 ? r4 : r8;
        st.m = m;
        l /= st.radix;
        st.l = l;
        const bool four_step = st.four_step, cached_tail = st.cached_tail;
        st.four_step = st.cached_tail = false;
        if (four_step)
            st.kernel = group_member(slots->four_step_head,
                                     cached_tail ? slots->four_step_tail_cached
                                                 : slots->four_step_tail,
                                     st);
        else if (st.radix > 8 && st.m == 1 && st.l == 1 && r4->whole)
            st.kernel = log2_of(st.radix) <= blocked_log2_max ? r4->whole[log2_of(st.radix)]
                                                              : nullptr;
        else if (st.radix == 16 && r4->radix16)
            st.kernel = r4->radix16->slot[slot_for_remaining_length(l)];
        else
            st.kernel = st.radix > 8 ? group_member(slots->head, slots->tail, st)
                                     : slots->slot[slot_for_remaining_length(l)];
        if (!st.kernel) {
            for (int r = s + 1; r < p->nstages; ++r)
                p->stages[r].four_step = p->stages[r].cached_tail = false;
            return false;
        }
        m *= st.radix;
    }
    return true;
}
