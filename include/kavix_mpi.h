/* kavix_mpi: two- and three-dimensional transforms of arrays distributed
 * over the ranks of an MPI communicator (libkavix_mpi, beside libkavix).
 *
 * Contract, in short:
 *   - Arrays are row-major: element (i, j) of an n0 x n1 array lies at
 *     [i*n1 + j], element (i, j, k) of n0 x n1 x n2 at [(i*n1 + j)*n2 + k];
 *     the last length is the fastest. (kavix_plan_dft_2d and _3d take the
 *     fastest length first; here it comes last.)
 *   - Slabs: each rank holds a block of consecutive i, ceil(n0/P) of them
 *     (the last ranks may hold fewer, or none). kavix_mpi_local_size_2d and
 *     _3d give a rank its block and the number of elements its arrays need.
 *   - KAVIX_MPI_TRANSPOSED_OUT leaves the result with the first two axes
 *     exchanged, distributed along n1 in blocks of ceil(n1/P): element
 *     (i, j[, k]) lies at [(j - local_1_start)*n0 + i] in 2D and at
 *     [((j - local_1_start)*n0 + i)*n2 + k] in 3D. KAVIX_MPI_TRANSPOSED_IN
 *     takes the input in that layout. A forward transform with the first
 *     and a backward one with the second skip both final exchanges of a
 *     convolution.
 *   - Planning and execution are collective: every rank of the
 *     communicator calls them with the same lengths, sign and flags.
 *   - The local transforms are ordinary kavix plans of the caller's
 *     libkavix: its thread setting (kavix_plan_with_nthreads) applies to
 *     each rank, its message handler gets the lines, its wisdom is used and
 *     grows. The steps are kavix_plan_many_dft passes along the axes (in
 *     3D the planes of a slab through one kavix_plan_dft_2d, plane by
 *     plane); rank 0 measures their kernels (unless KAVIX_ESTIMATE), sends
 *     its wisdom to every rank, and every rank plans its steps from it with
 *     KAVIX_ESTIMATE, so all run rank 0's kernels and the fixed rule's
 *     batched-or-line choice (which the wisdom does not hold). Gathered,
 *     the result equals bit for bit the same steps run by one process over
 *     the whole array with the same wisdom, whatever the number of ranks
 *     (a line's arithmetic does not depend on where its batch is cut).
 *     Lines of 128 points and more along the first axis are transformed
 *     line by line.
 *   - Planning never touches the arrays: rank 0 times its candidates on
 *     lines and planes of its own.
 *   - Plans are kavix_plan handles: kavix_execute runs one on the arrays
 *     it was made with, kavix_execute_dft on others of the local size, and
 *     kavix_destroy_plan releases it, all collectively (destroying frees
 *     the plan's communicator); kavix_mpi_execute, kavix_mpi_execute_dft
 *     and kavix_mpi_destroy_plan are the same calls. kavix_set does not
 *     take them (it prints one line).
 *   - Out-of-place execution uses the input as scratch (unless
 *     KAVIX_KEEP_INPUT); in-place plans (in == out) and KAVIX_KEEP_INPUT
 *     plans may own a scratch array of the local size.
 *   - Lengths are powers of two from 1 to 2^26, at most 2^30 elements in
 *     a plane of n1 x n2. Other lengths give a null plan on every rank and
 *     one line on rank 0.
 */
#ifndef KAVIX_MPI_H
#define KAVIX_MPI_H

#include <stddef.h>

#include <mpi.h>

#include "kavix.h"

#if defined(KAVIX_MPI_BUILDING_LIBRARY)
#  define KAVIX_MPI_API __attribute__((visibility("default")))
#else
#  define KAVIX_MPI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flags added to those of kavix.h. */
#define KAVIX_MPI_TRANSPOSED_IN 0x10000000  /* input distributed along n1  */
#define KAVIX_MPI_TRANSPOSED_OUT 0x20000000 /* output distributed along n1 */

/* Call after MPI_Init and before planning; kavix_mpi_cleanup after the last
 * plan is destroyed and before MPI_Finalize. Both are local and cheap. */
KAVIX_MPI_API void kavix_mpi_init(void);
KAVIX_MPI_API void kavix_mpi_cleanup(void);

/* This rank's block of the first length (local_n0 elements from
 * local_0_start) and the number of complex elements each of its arrays must
 * hold, at least 1. */
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_2d(ptrdiff_t n0, ptrdiff_t n1, MPI_Comm comm,
                                                ptrdiff_t *local_n0, ptrdiff_t *local_0_start);
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_3d(ptrdiff_t n0, ptrdiff_t n1, ptrdiff_t n2,
                                                MPI_Comm comm, ptrdiff_t *local_n0,
                                                ptrdiff_t *local_0_start);
/* The same, with this rank's block of n1 in the transposed layout. */
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_2d_transposed(ptrdiff_t n0, ptrdiff_t n1,
                                                           MPI_Comm comm, ptrdiff_t *local_n0,
                                                           ptrdiff_t *local_0_start,
                                                           ptrdiff_t *local_n1,
                                                           ptrdiff_t *local_1_start);
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_3d_transposed(ptrdiff_t n0, ptrdiff_t n1,
                                                           ptrdiff_t n2, MPI_Comm comm,
                                                           ptrdiff_t *local_n0,
                                                           ptrdiff_t *local_0_start,
                                                           ptrdiff_t *local_n1,
                                                           ptrdiff_t *local_1_start);

/* Plans the distributed transform of this rank's slab `in` into `out`
 * (each of the local size; in == out for in place). sign as in kavix.h;
 * flags: KAVIX_MEASURE or KAVIX_ESTIMATE, KAVIX_KEEP_INPUT,
 * KAVIX_SCALAR_ONLY, KAVIX_VERBOSE (rank 0 prints), KAVIX_MPI_TRANSPOSED_IN
 * / _OUT. Null on every rank for an unsupported length or when memory runs
 * out on any rank. */
KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_2d(ptrdiff_t n0, ptrdiff_t n1, kavix_complex *in,
                                                kavix_complex *out, MPI_Comm comm, int sign,
                                                int flags);
KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_3d(ptrdiff_t n0, ptrdiff_t n1, ptrdiff_t n2,
                                                kavix_complex *in, kavix_complex *out,
                                                MPI_Comm comm, int sign, int flags);

/* kavix_execute: runs the plan on the arrays it was made with. A null plan
 * does nothing. */
KAVIX_MPI_API void kavix_mpi_execute(kavix_plan *plan);

/* kavix_execute_dft: runs the plan on other arrays of the local size: in == out exactly when
 * the plan was made in place, and 16-byte aligned on every rank when the
 * plan was. Otherwise rank 0 prints one line and no rank writes anything. */
KAVIX_MPI_API void kavix_mpi_execute_dft(kavix_plan *plan, kavix_complex *in,
                                         kavix_complex *out);

/* kavix_destroy_plan: releases the plan on every rank. A null plan does
 * nothing. */
KAVIX_MPI_API void kavix_mpi_destroy_plan(kavix_plan *plan);

#ifdef __cplusplus
}
#endif

#endif /* KAVIX_MPI_H */
