// Two- and three-dimensional plans: the run functions, the strided line
// copies and the pieces both planners share.
#pragma once

#include <cstddef>

#include "core/records.h"

// dst[k] = src[k*stride] and dst[k*stride] = src[k] for k < count, copying
// raw 64-bit words so that every bit pattern (NaN payloads too) survives.
void gather_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count);
void scatter_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count);

// Rows first, then columns; `in` is left holding the row transforms unless
// it is `out`.
void execute_dft_2d(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// Columns from `in` into `out`, then the rows of `out`; `in` is only read.
void execute_dft_2d_keep_input(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// Rows, columns, depth lines, each over the whole array.
void execute_dft_3d_by_phase(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// Rows and columns plane by plane, then the depth lines.
void execute_dft_3d_by_plane(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// The same two orders with columns read from `in` first; `in` is only read.
void execute_dft_3d_keep_input_by_phase(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
void execute_dft_3d_keep_input_by_plane(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// Line phases over plane z (z = 0 for a two-dimensional plan). Offsets are
// formed in pointer-sized arithmetic so that large arrays do not overflow.
inline std::ptrdiff_t row_offset(const kavix_plan *plan, int y) {
    return static_cast<std::ptrdiff_t>(y) * plan->ld1;
}
inline std::ptrdiff_t plane_offset(const kavix_plan *plan, int z) {
    return static_cast<std::ptrdiff_t>(z) * plan->ld2;
}
// Every row of plane z of `a`, in place (scratch: the first work row).
void transform_rows(const kavix_plan *plan, kavix_complex *a, int z);
// Every column of plane z, gathered from `in`, transformed in the first work
// row and scattered into `out`.
void transform_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                       int z);
// Every depth line of `out`, transformed through the first work row.
void transform_depth_lines(const kavix_plan *plan, kavix_complex *out);

// A handle of up to three axes with its work rows; each axis length is
// n[k] for k < dims. Prints the one-dimensional planner's message and
// returns null when a length is unsupported, touching no array; returns null
// after releasing everything when memory runs out.
kavix_plan *kavix_plan_axes(int dims, const int n[3], int ld1, int ld2, kavix_complex *in,
                            kavix_complex *out, int sign, int flags);

// Seconds one run of `run` takes on the plan's bound arrays.
double kavix_time_run(kavix_plan *plan, run_nd_fn run);
