// The advanced interface: transforms of rank 1..3 in row-major order and
// batches of them, as passes of one-dimensional lines.
#pragma once

#include <cstddef>

#include "core/catalogue.h"
#include "core/family.h"
#include "core/records.h"

// A loop over lines: `count` of them, the next one `istep` elements further
// in the source and `ostep` in the destination.
struct line_loop {
    int count;
    std::ptrdiff_t istep, ostep;
};

// One axis of every transform of the batch: lines of n points at element
// steps istride / ostride, under up to three loops (the batch and the other
// axes), the last one innermost; fewer loops are padded with count 1.
struct line_pass {
    int n;
    std::ptrdiff_t istride, ostride;
    line_loop loops[3];
    plan_1d *line;       // the fastest one-dimensional plan of n points
    batched_fn batched;  // lanes across the innermost loop; null: line by line
    double *table;       // the batched member's table ("Normal Table" of n)
    int threads;         // kavix_thread_setting() when planned
};

struct advanced_plan {
    int npasses;
    bool inplace;           // planned with in == out
    bool needs_alignment;   // a chosen kernel needs 16-byte aligned arrays
    bool keep_input;        // KAVIX_KEEP_INPUT: the first pass only reads `in`
    line_pass passes[3];    // the first reads `in`; the others run in place on `out`
};

// Runs a pass line by line or batched; `src` may equal `dst`. Safe to run
// concurrently: scratch lives on the stack, or for lines longer than
// stack_line_points that need a copy, in a block allocated for the call.
// A pass of several threads splits its lines over the pool, each piece with
// scratch of its own.
void run_line_pass(const line_pass &pass, const kavix_complex *src, kavix_complex *dst,
                   bool keep_input);
constexpr int stack_line_points = 2048;

// Whether the kernels of a line plan need 16-byte aligned arrays.
inline bool line_needs_alignment(const plan_1d *p) {
    return p->log2n >= 2 && (variant_table[p->variant].required & kavix_caps_aligned);
}

// The run function of every advanced handle (plan->run).
void execute_advanced(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// kavix_set and kavix_destroy_plan on an advanced handle.
void kavix_set_advanced(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
void kavix_destroy_advanced(kavix_plan *plan);

// The first batched member of n points among the rows a plan with `flags`
// may run, or null (advanced and real-data plans share it).
batched_fn kavix_batched_member(int n, int sign, int flags);
// A "Normal Table" of n points from kavix_malloc (the batched members'
// twiddles), or null when memory runs out.
double *kavix_new_normal_table(int n);
