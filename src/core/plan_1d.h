// Internal entry points around one-dimensional plan records.
#pragma once

#include "core/catalogue.h"

void kavix_destroy_plan_1d(plan_1d *p);

// Tests and the self-test: plans with a given row and stage map instead of
// choosing (null when the map declines for n, the row cannot run, or the
// length is unsupported). Messages as kavix_plan_dft_1d prints them.
kavix_plan *kavix_plan_dft_1d_with(int n, kavix_complex *in, kavix_complex *out, int sign,
                                   int flags, int variant, int map);

// The planning flow: setup (handle, record, buffers), a chooser's
// candidate, then commit. kavix_plan_dft_1d and the self-test share it.

// A handle with a record of n, arrays, flags and sign, its stage array,
// table buffer and (where needed) work buffer; for n <= 2 a complete plan.
// Null after "n=<n>: not supported." or when the heap fails, with
// everything released. Prints nothing else.
kavix_plan *kavix_setup_plan_1d(int n, kavix_complex *in, kavix_complex *out, int sign,
                                int flags, bool warn_on_misalignment);

// Builds the chosen plan once: binds the candidate's stages and takes its
// table kind from the registry or builds and registers it ("Using shared
// table." when verbose). False when the candidate declines or the heap
// fails; the caller then abandons the plan.
bool kavix_commit_plan(plan_1d *p, candidate c);
// The planner's last step: "<row> (map <m>) is selected" when verbose, then
// kavix_commit_plan on h's record; false after releasing h when that fails.
bool kavix_select_plan(kavix_plan *h, candidate c);

// Runs p once on its own arrays as p->run does (n > 2), stage after stage,
// and stops early, returning false, when go_on(arg) is false after a stage.
bool kavix_run_while(plan_1d *p, bool (*go_on)(void *), void *arg);

// Releases a handle from kavix_setup_plan_1d that was not committed.
void kavix_abandon_plan_1d(kavix_plan *h);

// A record with n, arrays, flags (plus KAVIX_UNALIGNED for misaligned
// arrays, with the 8-byte warning when asked), sign and run function, and no
// buffers; null when the heap fails.
plan_1d *kavix_new_plan_record(int n, kavix_complex *in, kavix_complex *out, int sign,
                               int flags, bool warn_on_misalignment);

// The stage array (room for log2n stages), the own table buffer and, when
// the flags hold KAVIX_KEEP_INPUT or in == out, the work buffer; false when
// an allocation failed (what was allocated stays in the record).
bool kavix_allocate_plan_buffers(plan_1d *p);

// Frees a record and its buffers, its table included (for records whose
// table was never registered).
void kavix_discard_plan_record(plan_1d *p);

// Largest supported length: 16*n bytes must fit kavix_malloc's int.
constexpr int kavix_max_length = 1 << 26;

// log2 of n when n is a supported length, else -1.
int supported_log2(int n);
