// Distributed plans: the record behind their kavix_plan handles and the
// steps its execution chains. Only the public API of libkavix is used.
//
// Layouts of one rank's data (n2 = 1 for a 2D transform):
//   rows (R):       [i in my block of n0][j < n1][k < n2]      the user's layout
//   middle (M):     [i < n0][j in my block of n1][k < n2]      after an exchange
//   transposed (T): [j in my block of n1][i < n0][k < n2]      TRANSPOSED_IN / _OUT
// An exchange moves R to M or back; the lines along i are transformed from
// M or T into M or T by kavix_plan_many_dft passes.
#pragma once

#include <mpi.h>

#include <cstddef>

#include "kavix_mpi.h"

// Block of `n` that rank `rank` of `size` holds: ceil(n/size) per rank,
// fewer or none at the end.
struct slab_block {
    std::ptrdiff_t count;
    std::ptrdiff_t start;
};
slab_block block_of(std::ptrdiff_t n, int size, int rank);

enum class step_kind : unsigned char {
    planes,       // R: transform every plane [j][k] of my i (rows for 2D)
    to_middle,    // exchange R -> M
    to_rows,      // exchange M -> R
    lines_mm,     // lines along i, M -> M (in place allowed)
    lines_mt,     // M -> T
    lines_tm,     // T -> M
    move_mt,      // M -> T without a transform
};

// Longest chain: both transposed layouts, through the rows and back.
constexpr int max_steps = 6;
// Buffer roles of a chain: the input, the output, the plan's own scratch.
enum buffer_role { role_in = 0, role_out = 1, role_work = 2 };

// Element (i, q) of a set of lines along i lies at
// (q / group) * group_stride + q % group + i * pitch.
struct line_layout {
    std::ptrdiff_t pitch;
    std::ptrdiff_t group;
    std::ptrdiff_t group_stride;
};

// The local plan of one step, run `repeat` times at offsets moving by
// src_step and dst_step elements; null when this rank has nothing to do.
// Tiled steps gather `count` lines along i (layouts src_lines, dst_lines)
// tile by tile, and `plan` (and `tail` for the last, shorter tile)
// transforms a tile's contiguous lines.
struct local_step {
    kavix_plan *plan;
    std::ptrdiff_t repeat;
    std::ptrdiff_t src_step, dst_step;
    kavix_plan *tail;
    bool tiled;
    std::ptrdiff_t count;
    line_layout src_lines, dst_lines;
};

struct distributed_plan {
    MPI_Comm comm;
    MPI_Datatype element;   // one complex value
    // Per peer: its columns of my rows (R side); one row of M; then per
    // peer its part of R, and of M, placed at their offsets.
    MPI_Datatype *r_block;
    int *counts;  // per peer: 1 when its part of R, then of M, is not empty; then zeros
    int rank;
    int size;
    int dims;
    int sign;
    int flags;
    std::ptrdiff_t n0, n1, n2;
    slab_block mine0, mine1;  // my blocks of n0 and n1
    slab_block *blocks0;      // every rank's block of n0
    slab_block *blocks1;      // every rank's block of n1
    local_step local[max_steps];
    kavix_complex *tile_in, *tile_out;  // tile_width lines of n0 (padded), or null
    int tile_width;
    kavix_complex *in, *out;  // the arrays planned with
    kavix_complex *work;      // local-size scratch, or null
    std::ptrdiff_t local_elements;
    step_kind kinds[max_steps];
    int nsteps;
    int roles[max_steps + 1];  // buffer role of each step's input, then of its output
    bool inplace;              // planned for in == out
    bool aligned;              // planned on 16-byte aligned arrays on every rank
    double step_seconds[max_steps];  // accumulated per step, for the benchmark
};
using mpi_plan = distributed_plan;

// The record of a distributed plan's handle, or null for any other plan.
mpi_plan *distributed_plan_of(kavix_plan *plan);

// Plans the local transform of step s between the arrays of its roles;
// false when the heap fails (or the library refuses).
bool plan_local_step(mpi_plan *mp, int s, kavix_complex *src, kavix_complex *dst);
void destroy_local_steps(mpi_plan *mp);
// The 2D plan of one plane [j][k] of a 3D slab.
kavix_plan *plan_plane(const mpi_plan *mp, kavix_complex *src, kavix_complex *dst, int flags);
// Runs the local step s (a transform or a move) from src to dst.
void run_local_step(mpi_plan *mp, int s, kavix_complex *src, kavix_complex *dst);

// The exchanges between the row and the middle layouts; src != dst.
void exchange_to_middle(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst);
void exchange_to_rows(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst);

// Per-peer datatypes; false when MPI refuses one.
bool make_exchange_types(mpi_plan *mp);
void free_exchange_types(mpi_plan *mp);

// Prints one line the way libkavix prints its own: to the calling thread's
// message handler when one is set, else to standard output.
void mpi_say(const char *format, ...) __attribute__((format(printf, 1, 2)));
