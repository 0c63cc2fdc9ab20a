// Work pairs of new-array executions: each call of kavix_execute_dft on a
// two- or three-dimensional plan runs on a set of its own, so that one plan
// may run on several threads at once. Sets are kept in a few lock-free
// slots of the plan between calls, so that repeated calls do not allocate.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/alloc_internal.h"
#include "multidim/multidim.h"

struct work_set {
    int workers = 0;
    kavix_complex **rows = nullptr;  // the layout of multidim_state::rows
};

// Up to this many sets wait for the next call; more concurrent calls free
// theirs when they end.
constexpr int spare_slots = 4;

struct work_spares {
    std::atomic<work_set *> slot[spare_slots];
};

namespace {

void release_set(work_set *set) {
    if (!set) return;
    for (int k = 0; k < 2 * set->workers; ++k) kavix_free(set->rows[k]);
    std::free(set->rows);
    std::free(set);
}

// A zeroed row of `elements` points, as the plan's own (at most 2^26 + 4).
kavix_complex *new_row(std::int64_t elements) {
    const auto bytes = static_cast<int>(elements * std::int64_t{sizeof(kavix_complex)});
    auto *row = static_cast<kavix_complex *>(kavix_malloc(bytes));
    if (row) std::memset(row, 0, static_cast<std::size_t>(bytes));
    return row;
}

// A set with the lengths of the plan's own work pairs, or null.
work_set *new_set(const kavix_plan *plan) {
    const int workers = plan->md->workers;
    auto *set = static_cast<work_set *>(kavix_heap_alloc(sizeof(work_set)));
    if (!set) return nullptr;
    *set = work_set{};
    set->rows = static_cast<kavix_complex **>(
        kavix_heap_alloc(2 * static_cast<std::size_t>(workers) * sizeof(kavix_complex *)));
    if (!set->rows) {
        release_set(set);
        return nullptr;
    }
    const std::int64_t tile = first_work_row_length(plan);
    const int longest = std::max({plan->n0, plan->n1, plan->n2});
    for (int w = 0; w < workers; ++w) {
        kavix_complex *t = new_row(tile);
        kavix_complex *s = t ? new_row(longest) : nullptr;
        if (!s) {
            kavix_free(t);
            release_set(set);
            return nullptr;
        }
        set->rows[2 * w] = t;
        set->rows[2 * w + 1] = s;
        set->workers = w + 1;
    }
    return set;
}

work_set *take_set(const kavix_plan *plan) {
    for (std::atomic<work_set *> &s : plan->md->spares->slot)
        if (work_set *set = s.exchange(nullptr, std::memory_order_acquire)) return set;
    return new_set(plan);
}

void give_back(const kavix_plan *plan, work_set *set) {
    for (std::atomic<work_set *> &s : plan->md->spares->slot) {
        work_set *empty = nullptr;
        if (s.compare_exchange_strong(empty, set, std::memory_order_release,
                                      std::memory_order_relaxed))
            return;
    }
    release_set(set);
}

// The straight-line transforms of tiny shapes take no work rows (nor does
// any candidate that runs them in place of tiles).
bool runs_without_work_rows(const kavix_plan *plan) {
    if (!plan->md->small_rows_first) return false;
    const run_nd_fn run = plan->run;
    return run == execute_small || run == execute_small_columns_first ||
           run == execute_dft_2d_keep_input || run == contest_2d[0].run ||
           run == contest_2d[2].run;
}

}  // namespace

work_spares *kavix_new_work_spares() {
    auto *spares = static_cast<work_spares *>(kavix_heap_alloc(sizeof(work_spares)));
    if (spares)
        for (std::atomic<work_set *> &s : spares->slot) new (&s) std::atomic<work_set *>(nullptr);
    return spares;
}

void kavix_release_work_spares(work_spares *spares) {
    if (!spares) return;
    for (std::atomic<work_set *> &s : spares->slot) release_set(s.load());
    std::free(spares);
}

bool kavix_run_on_own_work_rows(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (runs_without_work_rows(plan)) {
        plan->run(plan, in, out);
        return true;
    }
    work_set *set = take_set(plan);
    if (!set) return false;
    // The same plan but for the work pairs: the run functions read no other
    // field that a call changes, so the arithmetic is that of kavix_execute.
    multidim_state md = *plan->md;
    md.rows = set->rows;
    kavix_complex *pair[2] = {set->rows[0], set->rows[1]};
    kavix_plan call = *plan;
    call.md = &md;
    call.work = pair;
    plan->run(&call, in, out);
    give_back(plan, set);
    return true;
}
