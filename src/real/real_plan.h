// Real-data plans: r2c and c2r transforms in one to three dimensions, from a
// complex transform of half the last length and a pair pass, then complex
// transforms of the half-spectrum along the other axes.
#pragma once

#include <cstddef>

#include "core/family.h"
#include "core/records.h"
#include "real/real_pass.h"

enum class real_kind : unsigned char { r2c, c2r };

// How the last-axis complex transform runs on a line that needs no gather.
enum class row_mode : unsigned char {
    keep,     // out of place, the input only read (the record's work is the scratch)
    destroy,  // out of place, the input used as scratch
    inplace,  // in place, real_plan::scratch as the scratch
};

// What one worker of an execution uses: the plan's own buffers for worker
// 0, buffers of its own (and a copy of the row record with a work row of its
// own, which the keep-input row runs on) for every other.
struct real_work {
    plan_1d *row;
    kavix_complex *line;     // h + 1 elements
    kavix_complex *scratch;  // max(h, longest outer length) elements
    kavix_complex *tile;     // tile_width lines at tile_pitch
    kavix_complex *spectrum; // the keep-input copy of a whole batch member, or null
};

struct real_plan {
    real_kind kind;
    int rank;
    int n[3];
    std::ptrdiff_t rs[3];  // real array: strides in doubles
    std::ptrdiff_t cs[3];  // complex array: strides in elements
    int howmany;
    std::ptrdiff_t rdist, cdist;
    bool inplace;
    bool keep_input;
    bool direct_rows;    // last-axis lines contiguous: no gather
    bool needs_aligned;  // kernels run on the caller's arrays and need 16 bytes
    row_mode mode;
    int h;              // n[rank-1] / 2
    plan_1d *row;       // h points; null when h < 2
    plan_1d *axes[2];   // lengths n[0 .. rank-2]; axes[1] may be axes[0]
    // Batched members for the column lines of axes[d] (lanes across
    // adjacent columns, read and written where they lie), or null: then the
    // tile. Their "Normal Table"s; column_tables[1] may be column_tables[0].
    batched_fn column_batch[2];
    double *column_tables[2];
    real_pair_range_fn pair_range;  // the pair pass, by ranges of pairs
    real_r2c_line_fn r2c_whole;  // whole direct lines in one member, or null
    real_c2r_line_fn c2r_whole;
    double *twiddles;         // h/2 + 1 pairs; null when h < 2
    kavix_complex *line;      // h + 1 elements: gathered lines
    kavix_complex *scratch;   // scratch of in-place complex runs
    kavix_complex *tile;      // tile_width lines at tile_pitch
    int tile_width;
    std::ptrdiff_t tile_pitch;
    kavix_complex *spectrum;  // multi-dimensional c2r keeping its input: the half-spectrum
    std::ptrdiff_t ss[3];     // its strides (packed)
    double *real_array;       // arrays the plan is bound to
    kavix_complex *complex_array;
    int threads;              // kavix_thread_setting() when planned
    int workers;              // entries of work: threads, or 1
    real_work *work;          // work[0] holds the pointers above; null before planning ends
};

// Runs the plan on (real, cplx): r2c reads real and writes cplx, c2r the
// reverse. The arrays must fit the plan (the entries check that).
void execute_real_plan(real_plan *p, double *real, kavix_complex *cplx);

// The complex transforms along outer axis d of `lines` adjacent lines of X
// (strides s), in place, as the plan runs them (over its threads): for
// timing its choices.
void run_column_lines(const real_plan *p, int d, kavix_complex *X, const std::ptrdiff_t *s,
                      int lines);

// The work sets of workers 1 .. workers-1 (work[0] takes the plan's own
// buffers); false when memory runs out.
bool allocate_real_workers(real_plan *p);

// Releases everything a real plan owns (its handle is freed by the caller).
void destroy_real_plan(real_plan *p);

// Plans of fewer real points than this (all transforms) run on the
// caller's thread whatever the setting; negative restores the default.
// Tests lower it to reach the threaded paths with small arrays.
void kavix_set_real_thread_floor_for_test(double points);
