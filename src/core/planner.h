// The two choosers of a one-dimensional plan and the planner's tick timer.
#pragma once

#include <cstdint>

#include "core/catalogue.h"

// Fills map, table_kind and variant by timing every eligible row with every
// map on the plan's own arrays.
void kavix_plan_dft_1d_measure(plan_1d *p);
void kavix_measure_variant(plan_1d *p, const slot_table *r4, const slot_table *r8, int kind,
                           int code, const char *name);

// Fills map, table_kind and variant by the fixed rule; returns false (after
// its message) when no row can be named.
bool kavix_plan_dft_1d_estimate(plan_1d *p);
// The same rule over another table (tests).
bool kavix_plan_dft_1d_estimate_from(const kernel_variant *table, plan_1d *p);

// A timed run of a short transform lasts a few tens of nanoseconds, no more
// than the jitter of reading the clock, so short transforms are timed over
// several runs: together they cover at least this many points.
constexpr int measured_points_per_timing = 8192;
int kavix_measure_repeats(int n);  // runs per timing for length n

void kavix_timer_reset();
void kavix_timer_start();
int kavix_timer_stop();  // 1 when this run is the fastest so far

// Tests only: replaces the tick source (null restores the platform counter).
using tick_source_fn = std::int64_t (*)();
void kavix_set_tick_source_for_test(tick_source_fn source);

// Set by every one-dimensional planning to its KAVIX_VERBOSE bit.
extern int kavix_verbose;
