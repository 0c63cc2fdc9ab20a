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

int slot_for_remaining_length(int l) {
    if (l > 16) return slot_long;
    if (l == 1) return slot_last;
    if (l == 4) return slot_len4;
    if (l == 8) return slot_len8;
    return slot_general;
}

}  // namespace

constinit const stage_map_fn stage_maps[4] = {
    map_fours_then_eight,
    map_eight_then_fours,
    map_fours_then_eights,
    map_eights_then_fours,
};

void kavix_build_stages(plan_1d *p, const slot_table *r4, const slot_table *r8) {
    int m = 1, l = p->n;
    for (int s = 0; s < p->nstages; ++s) {
        stage &st = p->stages[s];
        const slot_table *slots = st.radix == 4 ? r4 : r8;
        st.m = m;
        l /= st.radix;
        st.l = l;
        st.kernel = slots->slot[slot_for_remaining_length(l)];
        m *= st.radix;
    }
}
