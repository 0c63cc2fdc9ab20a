// The two choosers of a one-dimensional plan, the walk over its candidates
// that they and the self-test share, and the planner's tick timer.
#pragma once

#include <cstdint>

#include "core/catalogue.h"
#include "core/cpu.h"

// Calls on_row(row, index) for every row the plan may run, in table order,
// then on_candidate(candidate) for each of the row's maps that does not
// decline, with p's stages bound to that candidate and p's own table
// buffer holding the row's kind, then on_row_end(). Rows are visited in
// table order and maps in number order: that order breaks ties.
template <typename OnRow, typename OnCandidate, typename OnRowEnd>
void for_each_candidate(plan_1d *p, OnRow on_row, OnCandidate on_candidate, OnRowEnd on_row_end) {
    for_each_eligible_row(p, [&](const kernel_variant &row, int index) {
        on_row(row, index);
        for (int map = 0; map < stage_map_count; ++map)
            if (kavix_bind_candidate(p, {index, map})) on_candidate(candidate{index, map});
        on_row_end();
    });
}

// The fastest candidate on the plan's own arrays (verbose: one line per
// eligible row), each run through the handle h (p = h->axis0) by
// kavix_execute, as the caller will run it, on the registered table of its
// kind where one exists. Every candidate gets a screening interval, rows
// from the last to the first; those far slower than the best so far stop
// there (long ones within the interval), the others are timed in two paired
// rounds; up to four of the best are then re-timed interleaved, and the
// fastest in that re-timing wins (median ratio to each round's fastest, or
// the fastest interval over the few rounds of long transforms), an exact tie
// going to the earlier row and map. Leaves p->table holding the choice's
// table kind, named by p->table_kind (-1 when the buffer holds another kind).
candidate kavix_plan_dft_1d_measure(kavix_plan *h);

// The candidate the measured planner is timing (tests script ticks by it).
extern thread_local candidate kavix_candidate_under_timing;

// The candidate of the fixed rule; false (after its message) when no row
// can be named.
bool kavix_plan_dft_1d_estimate(const plan_1d *p, candidate &choice);
// The same rule over another table (tests).
bool kavix_plan_dft_1d_estimate_from(const kernel_variant *table, const plan_1d *p,
                                     candidate &choice);

// A timed run of a short transform lasts a few tens of nanoseconds, no more
// than the jitter of reading the clock, so short transforms are timed over
// several runs: together they cover at least this many points (and, on the
// platform clock, last a minimum duration).
constexpr int measured_points_per_timing = 8192;
int kavix_measure_repeats(int n);  // runs per timing for length n

void kavix_timer_reset();
void kavix_timer_start();
int kavix_timer_stop();  // 1 when this run is the fastest so far

// Held for a timed interval: planners on several threads take turns at
// their timings (one-dimensional candidates, multi-dimensional contests and
// sub-plans alike), so that one's runs do not slow another's.
struct timing_turn_guard {
    timing_turn_guard();
    ~timing_turn_guard();
    timing_turn_guard(const timing_turn_guard &) = delete;
    timing_turn_guard &operator=(const timing_turn_guard &) = delete;
};

// Tests only: replaces the tick source (null restores the platform counter).
using tick_source_fn = std::int64_t (*)();
void kavix_set_tick_source_for_test(tick_source_fn source);

// Set by every one-dimensional planning to its KAVIX_VERBOSE bit (per thread:
// planners may run on several threads at once).
extern thread_local int kavix_verbose;
