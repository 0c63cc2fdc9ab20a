// Two- and three-dimensional plans: the run functions, the strided line
// copies and the pieces both planners share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.h"

// dst[k] = src[k*stride] and dst[k*stride] = src[k] for k < count, copying
// raw 64-bit words so that every bit pattern (NaN payloads too) survives.
void gather_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count);
void scatter_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count);

// Rows first, then columns one at a time; `in` is left holding the row
// transforms unless it is `out`.
void execute_dft_2d(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// Columns from `in` into `out`, then the rows of `out`; `in` is only read.
void execute_dft_2d_keep_input(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// The timed two-dimensional candidates in the order of the contest: the
// same rows, then the columns one at a time or in blocks of 8, 16 or 32.
struct contest_candidate {
    const char *label;
    run_nd_fn run;
};
extern const contest_candidate contest_2d[4];
// Widest block a contest candidate moves.
constexpr int widest_contest_block = 32;
// Block of the run functions that no contest times: the keep-input 2D one
// and all four 3D ones.
constexpr int untimed_line_block = 16;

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
// row and scattered into `out`, one column at a time.
void transform_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                       int z);

// Column and depth-line phases in blocks of `width` adjacent lines: the
// gather reads `width` contiguous elements of each row into `width` lines of
// a tile in the first work row, each line is transformed there, and the
// scatter writes them back the same way. A line meets the same sub-plan with
// the same values as when gathered alone, so the results agree bit for bit
// with the one-line-at-a-time phases; only memory moves in another order.
// `width` is rounded down to a power of two within [1, tile_capacity] and
// the lines there are.
void transform_column_blocks(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                             int z, int width);
// Depth lines of `out`, y outer and x inner; with rows packed at ld1 = n0 a
// block may run on into the next row.
void transform_depth_line_blocks(const kavix_plan *plan, kavix_complex *out, int width);
// Widest block the first work row holds, from the lengths and ld1 alone.
int tile_capacity(const kavix_plan *plan);
// Elements of the first work row: the longest axis or the widest tile.
std::int64_t first_work_row_length(const kavix_plan *plan);

// A handle of up to three axes with its work rows; each axis length is
// n[k] for k < dims. Before it allocates or touches anything it returns
// null after one message: the one-dimensional planner's for an unsupported
// length, then one naming a pitch below the least that keeps rows (and
// planes) apart, then, when `planning_runs` (the caller will run transforms
// on the arrays), one naming a null array. Returns null after releasing
// everything when memory runs out.
kavix_plan *kavix_plan_axes(int dims, const int n[3], int ld1, int ld2, kavix_complex *in,
                            kavix_complex *out, int sign, int flags, bool planning_runs);

// Seconds one run of `run` takes on the plan's bound arrays.
double kavix_time_run(kavix_plan *plan, run_nd_fn run);
