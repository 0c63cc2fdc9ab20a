// Distributed plans: the record behind a kavix_plan handle made by
// kavix_mpi_plan_dft_2d / _3d, and the steps its execution chains.
//
// Layouts of one rank's data (n2 = 1 for a 2D transform):
//   rows (R):       [i in my block of n0][j < n1][k < n2]      the user's layout
//   middle (M):     [i < n0][j in my block of n1][k < n2]      after an exchange
//   transposed (T): [j in my block of n1][i < n0][k < n2]      TRANSPOSED_IN / _OUT
// An exchange moves R to M or back; the lines along i are transformed from
// M or T into M or T through a tile of adjacent lines.
#pragma once

#include <mpi.h>

#include <cstddef>

#include "core/records.h"

// Block of `n` that rank `rank` of `size` holds: ceil(n/size) per rank,
// fewer or none at the end.
struct slab_block {
    std::ptrdiff_t count;
    std::ptrdiff_t start;
};
slab_block block_of(std::ptrdiff_t n, int size, int rank);

// Element (i, q) of a set of lines along i lies at
// (q / group) * group_stride + q % group + i * pitch.
struct line_layout {
    std::ptrdiff_t pitch;
    std::ptrdiff_t group;
    std::ptrdiff_t group_stride;
};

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

struct mpi_plan {
    kavix_plan handle;  // first: the handle is the record's address
    MPI_Comm comm;
    MPI_Datatype element;   // one complex value
    MPI_Datatype *r_block;  // per peer: its columns of my rows (R side)
    MPI_Request *requests;  // two per peer
    int rank;
    int size;
    int dims;
    int sign;
    int flags;
    std::ptrdiff_t n0, n1, n2;
    slab_block mine0, mine1;  // my blocks of n0 and n1
    slab_block *blocks0;      // every rank's block of n0
    slab_block *blocks1;      // every rank's block of n1
    plan_1d *axis_i;          // lines along i (length n0)
    plan_1d *axis_j;          // length n1
    plan_1d *axis_k;          // length n2 (3D only)
    kavix_complex *tile;      // tile_width lines of the longest axis, padded
    kavix_complex *scratch;   // one line of the longest axis
    int tile_width;
    kavix_complex *work;      // local-size scratch, or null
    std::ptrdiff_t local_elements;
    step_kind kinds[max_steps];
    int nsteps;
    int roles[max_steps + 1];  // buffer role of each step's input, then of its output
    bool inplace;              // planned for in == out
    double step_seconds[max_steps];  // accumulated per step, for the benchmark
};

// Elements between the tile's lines: lines a power of two apart would meet
// in the same cache sets.
constexpr std::ptrdiff_t tile_padding = 8;

inline mpi_plan *mpi_record(kavix_plan *h) { return reinterpret_cast<mpi_plan *>(h); }

// Transforms (or only moves, when p is null) `count` lines of length `len`
// from src (layout ls) to dst (layout ld) through the plan's tile; src and
// dst may be one array with one layout.
void transform_lines(const mpi_plan *mp, const plan_1d *p, std::ptrdiff_t len,
                     std::ptrdiff_t count, const kavix_complex *src, line_layout ls,
                     kavix_complex *dst, line_layout ld);

// Transforms every plane of my rows from src into dst (may be src).
void transform_planes(const mpi_plan *mp, kavix_complex *src, kavix_complex *dst);

// The exchanges between the row and the middle layouts; src != dst.
void exchange_to_middle(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst);
void exchange_to_rows(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst);

// Per-peer datatypes; false when MPI refuses one.
bool make_exchange_types(mpi_plan *mp);
void free_exchange_types(mpi_plan *mp);

// Runs one step of the chain from src to dst.
void run_step(mpi_plan *mp, step_kind kind, kavix_complex *src, kavix_complex *dst);
