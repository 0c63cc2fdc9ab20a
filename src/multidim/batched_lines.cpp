// Batched line phases: the rows, columns or depth lines of an array through
// a family's batched member, the vector lanes across lines.
#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "advanced/advanced.h"
#include "core/catalogue.h"
#include "multidim/multidim.h"

namespace {

// Lines a task takes: at least this many points, in whole groups of four
// lines (the widest the members run at once).
constexpr long points_per_task = 4096;
constexpr long lines_per_group = 4;

long lines_per_task(int n, long lines) {
    long per = std::max<long>(lines_per_group, points_per_task / n);
    per = (per + lines_per_group - 1) / lines_per_group * lines_per_group;
    return std::min(per, lines);
}

// The member of n points for the rows the plan may run, with a table of the
// plan's own (shared with an earlier axis of the same length).
bool find_member(const kavix_plan *plan, int n, batched_lines &b,
                 std::initializer_list<const batched_lines *> earlier) {
    b = batched_lines{};
    const plan_1d *rows = plan->axis0;
    const batched_fn fn = kavix_batched_member(n, rows->sign, rows->flags);
    if (!fn) return true;
    for (const batched_lines *e : earlier)
        if (e->fn && e->n == n) b.table = e->table;
    if (!b.table) b.table = kavix_new_normal_table(n);
    if (!b.table) return false;
    b.fn = fn;
    b.n = n;
    return true;
}

// `count` lines of b.n points, element j of line k at k*dist + j*stride,
// from `in` to `out`, in tasks over the plan's threads.
void run_lines(const kavix_plan *plan, const batched_lines &b, const kavix_complex *in,
               kavix_complex *out, std::ptrdiff_t stride, std::ptrdiff_t dist, long count) {
    const long per = lines_per_task(b.n, count);
    const long tasks = (count + per - 1) / per;
    for_each_index(plan, tasks, [&](int, long t) {
        const long first = t * per;
        const int lines = static_cast<int>(std::min(count - first, per));
        const std::ptrdiff_t at = first * dist;
        b.fn(in + at, stride, dist, out + at, stride, dist, lines, b.table);
    });
}

// The same on the calling thread, one member call.
void run_lines_here(const batched_lines &b, const kavix_complex *in, kavix_complex *out,
                    std::ptrdiff_t stride, std::ptrdiff_t dist, long count) {
    b.fn(in, stride, dist, out, stride, dist, static_cast<int>(count), b.table);
}

// The L1 the columns are sized for: 64 sets of 64-byte lines, of whose ways
// a group of columns may fill this many.
constexpr int l1_sets = 64, l1_ways_used = 8, line_bytes = 64;

// Sets a run of lines `pitch` elements apart reaches: 64 / gcd(lines, 64).
int l1_sets_reached(int pitch) {
    const long stride = 16L * pitch;
    if (stride % line_bytes != 0) return l1_sets;
    const long lines = stride / line_bytes;
    int fold = 1;
    while (fold < l1_sets && lines % (2 * fold) == 0) fold *= 2;
    return l1_sets / fold;
}

}  // namespace

bool batched_columns_stay_in_l1(const kavix_plan *plan) {
    return plan->n1 <= l1_sets_reached(plan->ld1) * l1_ways_used;
}

bool kavix_find_batched_lines(kavix_plan *plan) {
    multidim_state *md = plan->md;
    return find_member(plan, plan->n0, md->batched_rows, {}) &&
           find_member(plan, plan->n1, md->batched_columns, {&md->batched_rows}) &&
           (!plan->n2 ||
            find_member(plan, plan->n2, md->batched_depth,
                        {&md->batched_rows, &md->batched_columns}));
}

void kavix_release_batched_lines(multidim_state *md) {
    double *freed[3] = {};
    int count = 0;
    for (batched_lines *b : {&md->batched_rows, &md->batched_columns, &md->batched_depth}) {
        if (b->table && std::find(freed, freed + count, b->table) == freed + count) {
            kavix_free(b->table);
            freed[count++] = b->table;
        }
        *b = batched_lines{};
    }
}

void batched_rows_on(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                     int z) {
    const std::ptrdiff_t at = plane_offset(plan, z);
    run_lines_here(plan->md->batched_rows, in + at, out + at, 1, plan->ld1, plan->n1);
}

void batched_all_rows(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out) {
    const int planes = std::max(plan->n2, 1);
    if (planes == 1 || plan->ld2 == std::ptrdiff_t{plan->n1} * plan->ld1) {
        run_lines(plan, plan->md->batched_rows, in, out, 1, plan->ld1, long{plan->n1} * planes);
        return;
    }
    for_each_index(plan, planes, [&](int, long z) {
        batched_rows_on(plan, in, out, static_cast<int>(z));
    });
}

void batched_columns_on(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                        int z) {
    const std::ptrdiff_t at = plane_offset(plan, z);
    run_lines_here(plan->md->batched_columns, in + at, out + at, plan->ld1, 1, plan->n0);
}

void batched_all_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out) {
    const int planes = std::max(plan->n2, 1);
    if (planes == 1) {
        run_lines(plan, plan->md->batched_columns, in, out, plan->ld1, 1, plan->n0);
        return;
    }
    for_each_index(plan, planes, [&](int, long z) {
        batched_columns_on(plan, in, out, static_cast<int>(z));
    });
}

void batched_depth_lines(const kavix_plan *plan, kavix_complex *out) {
    const batched_lines &b = plan->md->batched_depth;
    if (plan->ld1 == plan->n0) {  // packed rows: a plane's depth lines are adjacent
        run_lines(plan, b, out, out, plan->ld2, 1, long{plan->n0} * plan->n1);
        return;
    }
    for_each_index(plan, plan->n1, [&](int, long y) {
        kavix_complex *row = out + row_offset(plan, static_cast<int>(y));
        run_lines_here(b, row, row, plan->ld2, 1, plan->n0);
    });
}
