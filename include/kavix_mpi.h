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
 *     communicator calls them with the same lengths, sign and flags. Rank 0
 *     chooses the kernels (timed on its arrays unless KAVIX_ESTIMATE) and
 *     every rank runs its choice, so results do not depend on the number
 *     of ranks: gathered, they equal bit for bit a single-process transform
 *     with the same kernels.
 *   - Plans are kavix_plan handles: kavix_execute, kavix_set and
 *     kavix_destroy_plan of kavix.h take them (kavix_mpi_execute and
 *     kavix_mpi_destroy_plan are the same calls). Destroying is collective
 *     too (it frees the plan's communicator).
 *   - Out-of-place execution uses the input as scratch (unless
 *     KAVIX_KEEP_INPUT); in-place plans (in == out) and KAVIX_KEEP_INPUT
 *     plans own a scratch array of the local size. Planning never touches
 *     the arrays: rank 0 times its candidates on the plan's own lines.
 *   - Lengths are powers of two from 1 to 2^26, at most 2^31 elements
 *     in all. Other lengths give a null plan on every rank and one line on
 *     rank 0's standard output.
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
 * / _OUT. A plan runs only on arrays of its kind: in == out for a plan made
 * in place, distinct arrays otherwise (kavix_execute prints one line on rank
 * 0 and does nothing). Null on every rank for an unsupported length or when
 * memory runs out on any rank. */
KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_2d(ptrdiff_t n0, ptrdiff_t n1, kavix_complex *in,
                                                kavix_complex *out, MPI_Comm comm, int sign,
                                                int flags);
KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_3d(ptrdiff_t n0, ptrdiff_t n1, ptrdiff_t n2,
                                                kavix_complex *in, kavix_complex *out,
                                                MPI_Comm comm, int sign, int flags);

/* kavix_execute and kavix_destroy_plan under the names of this header. */
KAVIX_MPI_API void kavix_mpi_execute(kavix_plan *plan);
KAVIX_MPI_API void kavix_mpi_destroy_plan(kavix_plan *plan);

#ifdef __cplusplus
}
#endif

#endif /* KAVIX_MPI_H */
