// What the two- and three-dimensional planners share: the handle with its
// work rows and the one-dimensional sub-plans, one per distinct length.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc_internal.h"
#include "core/array_checks.h"
#include "core/plan_1d.h"
#include "core/planner.h"
#include "multidim/multidim.h"
#include "support/platform.h"
#include "support/messages.h"

namespace {

// Caller's bits the sub-plans keep: KAVIX_UNALIGNED, KAVIX_ESTIMATE,
// KAVIX_SCALAR_ONLY, KAVIX_VERBOSE and 0x4, 0x8, 0x20. KAVIX_KEEP_INPUT is
// dropped: the sub-plans only ever run in place.
constexpr int sub_plan_mask = 0x12006e;

// The sub-plans are planned on the aligned work rows but the row plan also
// runs on the caller's arrays, so misaligned arrays must keep the vector
// kernels out of every sub-plan.
int sub_plan_flags(int flags, const kavix_complex *in, const kavix_complex *out) {
    int sub = (flags & sub_plan_mask) | KAVIX_INPLACE;
    if (!is_aligned16(in) || !is_aligned16(out)) sub |= KAVIX_UNALIGNED;
    return sub;
}

// Index of the first unsupported length, or -1.
int first_unsupported(int dims, const int n[3]) {
    for (int k = 0; k < dims; ++k)
        if (supported_log2(n[k]) < 0) return k;
    return -1;
}

// The one-dimensional planner rejects the length with its own messages;
// given no arrays it has none to touch.
void report_unsupported(int n, int sign, int sub_flags) {
    kavix_destroy_plan(kavix_plan_dft_1d(n, nullptr, nullptr, sign, sub_flags));
}

// The public entry the messages name.
const char *planner_name(int dims) {
    return dims == 3 ? "kavix_plan_dft_3d" : "kavix_plan_dft_2d";
}

// Rows must not overlap: ld1 >= n0; nor may planes: ld2 >= (n1-1)*ld1 + n0,
// formed in 64 bits. Checked whether or not there is a second row or plane,
// so that the rule does not depend on the lengths.
bool pitches_fit(int dims, const int n[3], int ld1, int ld2) {
    const char *planner = planner_name(dims);
    if (ld1 < n[0]) {
        kavix_say("%s: ld1=%d must be at least n0=%d.\n", planner, ld1, n[0]);
        return false;
    }
    if (dims < 3) return true;
    const std::int64_t least = std::int64_t{n[1] - 1} * ld1 + n[0];
    if (ld2 < least) {
        kavix_say("%s: ld2=%d must be at least (n1-1)*ld1+n0=%lld.\n", planner, ld2,
                    static_cast<long long>(least));
        return false;
    }
    return true;
}

// The arrays the planner runs transforms on (with KAVIX_INPLACE `out` is
// `in` by now); the 2D planner runs none with KAVIX_KEEP_INPUT.
bool arrays_present(int dims, const kavix_complex *in, const kavix_complex *out) {
    const char *planner = planner_name(dims);
    const char *when = dims == 3 ? "" : " without KAVIX_KEEP_INPUT";
    return kavix_array_present(in, planner, "in", when) &&
           kavix_array_present(out, planner, "out", when);
}

// A zeroed work row of `elements` points (at most 2^26 + 4, a padded tile
// line of 2^26, so the bytes fit an int).
kavix_complex *new_work_row(std::int64_t elements) {
    const auto bytes = static_cast<int>(elements * std::int64_t{sizeof(kavix_complex)});
    auto *row = static_cast<kavix_complex *>(kavix_malloc(bytes));
    if (row) std::memset(row, 0, static_cast<std::size_t>(bytes));
    return row;
}

// Worker 0's pair is plan->work: the first row doubles as the tile of the
// blocked line phases, the second is the sub-plans' scratch. Every further
// worker gets a pair of its own in plan->md->rows.
bool allocate_work_rows(kavix_plan *plan, int length) {
    multidim_state *md = plan->md;
    plan->work = static_cast<kavix_complex **>(kavix_heap_alloc(2 * sizeof(kavix_complex *)));
    md->rows = static_cast<kavix_complex **>(
        kavix_heap_alloc(2 * static_cast<std::size_t>(md->threads) * sizeof(kavix_complex *)));
    if (plan->work) plan->work[0] = plan->work[1] = nullptr;
    if (!plan->work || !md->rows) return false;
    md->workers = 0;
    for (int w = 0; w < md->threads; ++w) {
        kavix_complex *tile = new_work_row(first_work_row_length(plan));
        kavix_complex *scratch = tile ? new_work_row(length) : nullptr;
        if (!scratch) {
            kavix_free(tile);
            return false;
        }
        md->rows[2 * w] = tile;
        md->rows[2 * w + 1] = scratch;
        if (w == 0) {
            plan->work[0] = tile;
            plan->work[1] = scratch;
        }
        md->workers = w + 1;
    }
    return true;
}

// Tiny arrays are done by straight-line transforms, so their sub-plans
// (the fallback candidates') take the fixed rule and planning stays short.
bool is_tiny(int dims, const int n[3]) {
    const int most = dims == 3 ? 4 : 8;
    for (int k = 0; k < dims; ++k)
        if (n[k] > most) return false;
    return true;
}

// A sub-plan on the work rows; its record is kept and its handle freed.
plan_1d *plan_axis(const kavix_plan *plan, int n, int sign, int sub_flags) {
    if (kavix_times_sub_plan_on_batch(n, sub_flags))
        return kavix_plan_sub_axis_on_batch(plan, n, sign, sub_flags);
    kavix_plan *h = kavix_plan_dft_1d(n, plan->work[0], plan->work[1], sign, sub_flags);
    if (!h) return nullptr;
    plan_1d *record = h->axis0;
    std::free(h);
    return record;
}

}  // namespace

kavix_plan *kavix_plan_axes(int dims, const int n[3], int ld1, int ld2, kavix_complex *in,
                            kavix_complex *out, int sign, int flags, bool planning_runs) {
    if (flags & KAVIX_INPLACE) out = in;
    const int sub_flags = sub_plan_flags(flags, in, out);
    if (int bad = first_unsupported(dims, n); bad >= 0) {
        report_unsupported(n[bad], sign, sub_flags);
        return nullptr;
    }
    if (!pitches_fit(dims, n, ld1, ld2)) return nullptr;
    if (planning_runs && !arrays_present(dims, in, out)) return nullptr;

    auto *plan = static_cast<kavix_plan *>(kavix_heap_alloc(sizeof(kavix_plan)));
    if (!plan) return nullptr;
    *plan = kavix_plan{};
    plan->in = in;
    plan->out = out;
    plan->n0 = n[0];
    plan->n1 = n[1];
    plan->n2 = dims == 3 ? n[2] : 0;
    plan->ld1 = ld1;
    plan->ld2 = dims == 3 ? ld2 : 0;
    plan->md = static_cast<multidim_state *>(kavix_heap_alloc(sizeof(multidim_state)));
    if (!plan->md) {
        std::free(plan);
        return nullptr;
    }
    *plan->md = multidim_state{};
    plan->md->threads = std::max(1, kavix_thread_setting());

    // kavix_destroy_plan releases a partly built handle: records not made
    // yet are null, and its length tests match the sharing below.
    plan->md->spares = kavix_new_work_spares();
    if (!plan->md->spares || !allocate_work_rows(plan, *std::max_element(n, n + dims))) {
        kavix_destroy_plan(plan);
        return nullptr;
    }
    plan_1d **axes[3] = {&plan->axis0, &plan->axis1, &plan->axis2};
    const int axis_flags = is_tiny(dims, n) ? sub_flags | KAVIX_ESTIMATE : sub_flags;
    for (int k = 0; k < dims; ++k) {
        const int *same = std::find(n, n + k, n[k]);
        *axes[k] = same != n + k ? *axes[same - n] : plan_axis(plan, n[k], sign, axis_flags);
        if (!*axes[k]) {
            kavix_destroy_plan(plan);
            return nullptr;
        }
    }
    if (!kavix_find_line_stages(plan)) {
        kavix_destroy_plan(plan);
        return nullptr;
    }
    kavix_find_small_transform(plan);
    return plan;
}

void kavix_release_multidim_state(multidim_state *md) {
    if (!md) return;
    for (line_stage *s : {&md->columns, &md->depth})
        platform_release_pages(s->table, s->table_bytes);
    kavix_release_batched_lines(md);
    // Worker 0's pair belongs to plan->work.
    for (int w = 1; w < md->workers; ++w) {
        kavix_free(md->rows[2 * w]);
        kavix_free(md->rows[2 * w + 1]);
    }
    std::free(md->rows);
    kavix_release_work_spares(md->spares);
    std::free(md);
}

namespace {

// Enough runs per timing to cover a quarter of measured_points_per_timing
// points (a few microseconds at the least).
long runs_per_timing(const kavix_plan *plan) {
    const std::int64_t points = std::int64_t{plan->n0} * plan->n1 * std::max(plan->n2, 1);
    return static_cast<long>(std::max<std::int64_t>(1, measured_points_per_timing / 4 / points));
}

// Shortest interval of a contest timing: shorter ones are at the mercy of
// the clock's resolution and of one stray interrupt.
constexpr double contest_interval_seconds = 15e-6;

int first_candidate(const run_nd_fn *runs, int count) {
    int i = 0;
    while (i < count && !runs[i]) ++i;
    return i;
}

double time_once(kavix_plan *plan, run_nd_fn run, long runs) {
    const double t0 = kavix_get_wtime();
    for (long r = 0; r < runs; ++r) run(plan, plan->in, plan->out);
    return (kavix_get_wtime() - t0) / static_cast<double>(runs);
}

}  // namespace

void kavix_time_contest(kavix_plan *plan, const run_nd_fn *runs, int count, double *t) {
    // Rounds of one timing of every candidate in turn (A B C A B C), each
    // keeping its fastest: the candidates of a round share the machine's
    // state, whatever it does to all of them. Below 2^16 points three rounds
    // of intervals of at least contest_interval_seconds, each after an
    // untimed run that brings the candidate's own state into the cache as a
    // caller's repeated runs find it; up to 2^20 points two rounds.
    const std::int64_t points = std::int64_t{plan->n0} * plan->n1 * std::max(plan->n2, 1);
    const bool short_runs = points < (1 << 16);
    const int rounds = short_runs ? 3 : points < (1 << 20) ? 2 : 1;
    long each = runs_per_timing(plan);
    const int first = first_candidate(runs, count);
    for (int i = 0; i < count; ++i) t[i] = 1e30;
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < count; ++i) {
            if (!runs[i]) continue;
            const timing_turn_guard turn;
            if (short_runs) runs[i](plan, plan->in, plan->out);
            const double one = time_once(plan, runs[i], each);
            t[i] = std::min(t[i], one);
            // The first interval sets the length of the others.
            if (short_runs && round == 0 && i == first &&
                one * static_cast<double>(each) < contest_interval_seconds)
                each = static_cast<long>(contest_interval_seconds / one) + 1;
        }
}
