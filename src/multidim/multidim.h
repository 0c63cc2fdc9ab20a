// Two- and three-dimensional plans: the run functions, the strided line
// copies and the pieces both planners share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/family.h"
#include "core/records.h"
#include "threads/pool.h"

// dst[k] = src[k*stride] and dst[k*stride] = src[k] for k < count, copying
// raw 64-bit words so that every bit pattern (NaN payloads too) survives.
void gather_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count);
void scatter_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count);

// One member call over every line of a packed array: the first stage
// (m = 1) of a chain of n = radix * l points transforms the l interleaved
// lines of `radix` points, src[q*l + k] to dst[j*l + k], which are exactly
// the columns (l = n0) or the depth lines (l = n0*n1) of the layout.
struct line_stage {
    kernel_fn kernel = nullptr;  // null: no such stage for this plan
    int l = 0;
    double *table = nullptr;     // the stage's own sparse table (line_stages.cpp)
    std::size_t table_bytes = 0;
    int table_kind = -1;         // the builder of its entries
};

// A batched member over lines of n points (batched_fn), with its "Normal
// Table" (the plan's own, shared by axes of one length); fn null: none.
struct batched_lines {
    batched_fn fn = nullptr;
    int n = 0;
    double *table = nullptr;
};

// Straight-line transform of a whole tiny array, read from `in` (at the
// plan's pitches) before anything is written to `out`.
using small_fn = void (*)(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out);

// Work pairs kept for new-array executions (call_scratch.cpp).
struct work_spares;

struct multidim_state {
    int threads = 1;  // the count the plan was made with
    int workers = 1;  // work pairs: worker w's tile rows[2w], scratch rows[2w+1]
    kavix_complex **rows = nullptr;  // rows[0], rows[1] are plan->work[0], plan->work[1]
    line_stage columns;  // 2D and 3D with ld1 = n0: the columns of a plane
    line_stage depth;    // 3D with ld1 = n0 and ld2 = n0*n1
    small_fn small_rows_first = nullptr;  // tiny shapes only
    small_fn small_columns_first = nullptr;
    small_nd_fn small_member[2] = {};  // a family's, rows first and columns first, if any
    batched_lines batched_rows, batched_columns, batched_depth;  // by axis
    work_spares *spares = nullptr;     // never the rows above
};

// New-array executions: plan->run on a set of work pairs of the call's own
// (one kept from an earlier call, or allocated), so that calls on several
// threads share nothing mutable. False when memory runs out (nothing ran).
bool kavix_run_on_own_work_rows(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
work_spares *kavix_new_work_spares();
void kavix_release_work_spares(work_spares *spares);

// Work pair of a worker.
inline kavix_complex *worker_tile(const kavix_plan *plan, int worker) {
    return plan->md->rows[2 * worker];
}
inline kavix_complex *worker_scratch(const kavix_plan *plan, int worker) {
    return plan->md->rows[2 * worker + 1];
}

// Calls body(worker, index) for index < count, spread over the plan's threads.
template <typename F>
void for_each_index(const kavix_plan *plan, long count, F &&body) {
    if (plan->md->threads <= 1 || count <= 1) {
        for (long i = 0; i < count; ++i) body(0, i);
        return;
    }
    parallel_for(plan->md->threads, count, body);
}

// Rows first, then columns one at a time; `in` is left holding the row
// transforms unless it is `out`.
void execute_dft_2d(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// Columns from `in` into `out`, then the rows of `out`; `in` is only read.
void execute_dft_2d_keep_input(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// How a contest candidate moves the columns.
enum class column_method : unsigned char {
    tiles16,        // blocks of 16 adjacent columns through a work tile
    stage_or_tiles32,  // the whole-array column stage where the plan has one, else blocks of 32
    stage_or_tiles8,   // the same, else blocks of 8
};

// The timed two-dimensional candidates in the order of the contest: rows
// first or columns first, each with two ways of moving the columns; tiny
// shapes run their straight-line transform in place of the tiled ones.
struct contest_candidate {
    const char *label;
    run_nd_fn run;
    bool columns_first;
    column_method columns;
};
extern const contest_candidate contest_2d[4];
// Candidates with batched line phases (batched_lines.cpp), timed after the
// four above where they apply and the whole array is timed at once; none
// is an estimated choice.
struct batched_candidate {
    const char *label;
    run_nd_fn run;
    bool (*applies)(const kavix_plan *plan);
};
constexpr int batched_2d_count = 5;
extern const batched_candidate batched_2d[batched_2d_count];
// Whether the candidate's arithmetic is that of one line at a time through
// the sub-plans (tiles), as opposed to a column stage or a tiny transform.
bool candidate_runs_sub_plans(const kavix_plan *plan, const contest_candidate &c);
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
// Packed 3D: each plane as rows then the plane's column stage, then the
// depth stage (where the plan has them; tiles where not).
void execute_dft_3d_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// The same reading the columns from `in` first.
void execute_dft_3d_keep_input_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// Batched members on every axis: each plane's rows from `in` into `out`
// and its columns there, then the depth lines; `in` is only read.
void execute_dft_3d_batched(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// The same with the column and depth stages where the plan has them.
void execute_dft_3d_batched_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
// Tiny shapes: the straight-line transform.
void execute_small(kavix_plan *plan, kavix_complex *in, kavix_complex *out);
void execute_small_columns_first(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

// Line phases over plane z (z = 0 for a two-dimensional plan). Offsets are
// formed in pointer-sized arithmetic so that large arrays do not overflow.
inline std::ptrdiff_t row_offset(const kavix_plan *plan, int y) {
    return static_cast<std::ptrdiff_t>(y) * plan->ld1;
}
inline std::ptrdiff_t plane_offset(const kavix_plan *plan, int z) {
    return static_cast<std::ptrdiff_t>(z) * plan->ld2;
}
// Every row of plane z of `a`, in place (worker 0's scratch).
void transform_rows(const kavix_plan *plan, kavix_complex *a, int z);
// Rows of every plane, spread over the plan's threads.
void transform_all_rows(const kavix_plan *plan, kavix_complex *a);
// Every column of plane z, gathered from `in`, transformed in the first work
// row and scattered into `out`, one column at a time.
void transform_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                       int z);

// Column and depth-line phases in blocks of `width` adjacent lines: the
// gather reads `width` contiguous elements of each row into `width` lines of
// a tile in a work row, each line is transformed there, and the scatter
// writes them back the same way. A line meets the same sub-plan with the
// same values as when gathered alone, so the results agree bit for bit with
// the one-line-at-a-time phases, whichever worker runs it; only memory moves
// in another order. `width` is rounded down to a power of two within [1,
// tile_capacity] and the lines there are. Blocks are spread over the plan's
// threads.
void transform_column_blocks(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                             int z, int width);
// The column blocks of plane z on one worker.
void transform_column_blocks_on(const kavix_plan *plan, const kavix_complex *in,
                                kavix_complex *out, int z, int width, int worker);
// Columns of every plane, blocks spread over the plan's threads.
void transform_all_column_blocks(const kavix_plan *plan, const kavix_complex *in,
                                 kavix_complex *out, int width);
// Depth lines of `out`, y outer and x inner; with rows packed at ld1 = n0 a
// block may run on into the next row.
void transform_depth_line_blocks(const kavix_plan *plan, kavix_complex *out, int width);
// The rows of plane z of `a` in place on one worker.
void transform_rows_on(const kavix_plan *plan, kavix_complex *a, int z, int worker);
// Widest block a work tile holds, from the lengths, ld1 and the thread count.
int tile_capacity(const kavix_plan *plan);
// Elements of a tile work row: the longest axis or the widest tile.
std::int64_t first_work_row_length(const kavix_plan *plan);

// The stage of `lines` lines of `radix` points (one call), or the tiles.
void run_line_stage(const line_stage &s, const kavix_complex *in, kavix_complex *out);
// Finds the plan's column and depth stages (fields of plan->md) and takes
// their tables; false only when memory runs out.
bool kavix_find_line_stages(kavix_plan *plan);
// Finds the batched members of the plan's axes (fields of plan->md) and
// builds their tables; false only when memory runs out.
bool kavix_find_batched_lines(kavix_plan *plan);
// Frees their tables.
void kavix_release_batched_lines(multidim_state *md);
// Whether a batched column call keeps a group's rows in L1: the n1 rows ld1
// apart of adjacent columns fold onto few cache sets when ld1 is a multiple
// of a large power of two (packed 64x64 and up measured slower than the
// column stage and tiles, docs/performance.md).
bool batched_columns_stay_in_l1(const kavix_plan *plan);
// Batched phases (batched_lines.cpp). Each member call takes a block of
// lines with the vector lanes across them; a line's bits do not depend on
// the block it falls in, so threaded plans split blocks over workers.
// Rows of plane z from `in` to `out` (in == out: in place).
void batched_rows_on(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out, int z);
// Rows of every plane, blocks spread over the plan's threads.
void batched_all_rows(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out);
// Columns of plane z (stride ld1, the lines one element apart).
void batched_columns_on(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                        int z);
// Columns of every plane, blocks spread over the plan's threads.
void batched_all_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out);
// Depth lines of `out` in place (stride ld2), blocks spread over the threads.
void batched_depth_lines(const kavix_plan *plan, kavix_complex *out);

// The straight-line transforms for tiny shapes (fields of plan->md), if any.
void kavix_find_small_transform(kavix_plan *plan);

// Whether a sub-plan of n points with these flags is measured on a batch of
// lines (short axes, measured planning) rather than by the 1D planner.
bool kavix_times_sub_plan_on_batch(int n, int sub_flags);
// That sub-plan on plan's work rows, with the 1D planner's messages, its
// choice taken from and given to the wisdom; null when memory runs out.
plan_1d *kavix_plan_sub_axis_on_batch(const kavix_plan *plan, int n, int sign, int sub_flags);

// A handle of up to three axes with its work rows; each axis length is
// n[k] for k < dims. Before it allocates or touches anything it returns
// null after one message: the one-dimensional planner's for an unsupported
// length, then one naming a pitch below the least that keeps rows (and
// planes) apart, then, when `planning_runs` (the caller will run transforms
// on the arrays), one naming a null array. Returns null after releasing
// everything when memory runs out.
kavix_plan *kavix_plan_axes(int dims, const int n[3], int ld1, int ld2, kavix_complex *in,
                            kavix_complex *out, int sign, int flags, bool planning_runs);

// t[i]: seconds of one run of runs[i] on the plan's bound arrays (1e30
// where runs[i] is null), the fastest of rounds that time every candidate
// in turn over enough runs to outlast the clock's jitter.
void kavix_time_contest(kavix_plan *plan, const run_nd_fn *runs, int count, double *t);
