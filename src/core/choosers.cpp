// Measured and estimated choice of variant row and stage map, and the tick
// timer the measured planner uses.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "core/cpu.h"
#include "core/planner.h"
#include "support/platform.h"

constinit thread_local int kavix_verbose = 0;

namespace {

constinit tick_source_fn tick_source = platform_ticks;
// Each planning thread has its own timer.
constinit thread_local std::int64_t start_ticks = 0;
constinit thread_local std::int64_t best_ticks = -1;
constinit thread_local std::int64_t last_ticks = 0;
// Planners on several threads take turns at their timed intervals, so that
// one's runs do not slow another's timings; the rest of planning overlaps.
constinit std::mutex timing_turn;

// One timed interval of `repeats` runs of the plan; true when it is the
// fastest so far.
bool timed_runs(plan_1d *p, int repeats) {
    std::lock_guard<std::mutex> turn(timing_turn);
    kavix_timer_start();
    for (int r = 0; r < repeats; ++r) p->run(p, p->in, p->out);
    return kavix_timer_stop() != 0;
}

// One timing can be slowed by an interrupt or by another process's memory
// traffic, and one such timing would decide the choice (or drop the best
// candidate). Every candidate is timed twice and keeps its faster timing;
// one whose faster timing comes within a quarter of the best is timed once
// more.
constexpr int timings_per_candidate = 2;
constexpr int timings_per_contender = 3;
bool is_contender(std::int64_t own_best) { return own_best <= best_ticks + best_ticks / 4; }

// Times the plan as it stands; true when one of its timings is the fastest
// so far.
bool time_candidate(plan_1d *p) {
    const int repeats = kavix_measure_repeats(p->n);
    bool fastest = false;
    std::int64_t own_best = -1;
    for (int t = 0; t < timings_per_contender; ++t) {
        if (t >= timings_per_candidate && !is_contender(own_best)) break;
        fastest = timed_runs(p, repeats) || fastest;
        if (own_best < 0 || last_ticks < own_best) own_best = last_ticks;
    }
    return fastest;
}

// First row of `table` named `name` that the plan may run, or -1.
int eligible_row_named(const kernel_variant *table, const char *name, int flags, int caps) {
    for (int i = 0; table[i].name; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return is_eligible(table[i], flags, caps) ? i : -1;
    return -1;
}

}  // namespace

void kavix_set_tick_source_for_test(tick_source_fn source) {
    tick_source = source ? source : platform_ticks;
}

void kavix_timer_reset() { best_ticks = -1; }

void kavix_timer_start() { start_ticks = tick_source(); }

int kavix_timer_stop() {
    std::int64_t elapsed = tick_source() - start_ticks;
    last_ticks = elapsed;
    if (best_ticks >= 0 && elapsed >= best_ticks) return 0;
    best_ticks = elapsed;
    return 1;
}

int kavix_measure_repeats(int n) {
    return n >= measured_points_per_timing ? 1 : measured_points_per_timing / n;
}

candidate kavix_plan_dft_1d_measure(plan_1d *p) {
    kavix_timer_reset();
    candidate best{0, 0};
    for_each_candidate(
        p,
        [](const kernel_variant &row, int index) {
            if (kavix_verbose)
                std::printf("%16s [table=%ld,code=%ld]\t", row.name, long{row.table_kind},
                            long{index});
        },
        [p, &best](candidate c) {
            p->run(p, p->in, p->out);  // untimed: brings arrays, stages and table into cache
            if (time_candidate(p)) best = c;
        },
        [] {
            if (kavix_verbose) std::printf("\n");
        });
    return best;
}

bool kavix_plan_dft_1d_estimate_from(const kernel_variant *table, const plan_1d *p,
                                     candidate &choice) {
    const int caps = plan_capabilities(p->flags);
    const char *target = (kavix_cpu_features() & cpu_vendor_other) ? "FMA" : "SSE3";
    // The named row is taken only when the plan can run it; "FMA" and then
    // "normal" stand in for it on other processors, arrays and flags.
    for (const char *name : {target, "FMA", "normal"}) {
        int row = eligible_row_named(table, name, p->flags, caps);
        if (row < 0) continue;
        choice = {row, 0};
        return true;
    }
    std::printf("Internal Error in kavix_plan_dft_1d_estimate()\n");
    return false;
}

bool kavix_plan_dft_1d_estimate(const plan_1d *p, candidate &choice) {
    return kavix_plan_dft_1d_estimate_from(variant_table, p, choice);
}
