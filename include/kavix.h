/* kavix: fast Fourier transforms of double-precision complex data whose
 * lengths are powers of two, in one, two and three dimensions.
 *
 * Contract, in short:
 *   - Transforms are unnormalised: forward uses exp(-2*pi*i*j*t/n), backward
 *     exp(+2*pi*i*j*t/n); forward then backward gives n times the input.
 *   - Every length is a power of two from 1 to 2^26. Other lengths give a
 *     null plan and the line "n=<n>: not supported." on standard output.
 *   - Arrays are arrays of kavix_complex (real part first). An array of
 *     std::complex<double> or C99 double _Complex can be passed by a cast.
 *     Arrays should be 16-byte aligned (kavix_malloc gives such arrays);
 *     others work, but only with the scalar kernels.
 *   - Planning without KAVIX_ESTIMATE times candidate kernels on the arrays
 *     it is given, so their contents do not survive planning (except the
 *     input of an out-of-place plan made with KAVIX_KEEP_INPUT). Plan first,
 *     then fill the input. KAVIX_ESTIMATE touches neither array of a
 *     one-dimensional plan; the two- and three-dimensional planners time
 *     their orders of work on the arrays whatever the flags (see there).
 *   - Out-of-place execution without KAVIX_KEEP_INPUT uses the input array
 *     as scratch: it holds intermediate data afterwards.
 *   - Threads: planning, destroying, kavix_malloc and kavix_free must run on
 *     one thread at a time. Distinct plans may be executed concurrently; one
 *     two- or three-dimensional plan must not be executed on two threads at
 *     once (its executions share its work rows).
 *   - Stack: executing a plan may use up to about 430 KiB of the calling
 *     thread's stack (the cache-blocked passes of large transforms keep
 *     their working set there, so execution never allocates). Threads that
 *     execute plans need at least 1 MiB of stack.
 *   - Nothing is ever thrown; failures are a null plan, -1 from the
 *     self-test, or a message on standard output.
 */
#ifndef KAVIX_H
#define KAVIX_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(KAVIX_BUILDING_LIBRARY)
#    define KAVIX_API __declspec(dllexport)
#  elif defined(KAVIX_STATIC)
#    define KAVIX_API
#  else
#    define KAVIX_API __declspec(dllimport)
#  endif
#else
#  if defined(KAVIX_BUILDING_LIBRARY)
#    define KAVIX_API __attribute__((visibility("default")))
#  else
#    define KAVIX_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One complex element: real part, then imaginary part (16 bytes). */
typedef double kavix_complex[2];

/* Opaque plan handle, returned by the planners and released by
 * kavix_destroy_plan. */
typedef struct kavix_plan kavix_plan;

/* One-dimensional plan record behind every axis of a handle; only the run
 * functions below take it. */
typedef struct kavix_plan_1d kavix_plan_1d;

/* Directions. Any value other than KAVIX_FORWARD selects the backward
 * transform. */
#define KAVIX_FORWARD (-1)
#define KAVIX_BACKWARD (+1)

/* Flags (bit set). */
#define KAVIX_MEASURE 0            /* choose kernels by timing (default)   */
#define KAVIX_UNALIGNED 0x2        /* arrays not 16-byte aligned: scalar
                                      kernels only (set automatically when
                                      an array is misaligned)              */
#define KAVIX_KEEP_INPUT 0x10      /* out-of-place runs leave `in` intact   */
#define KAVIX_ESTIMATE 0x40        /* choose by a fixed rule, time nothing  */
#define KAVIX_SCALAR_ONLY 0x20000  /* no vector (SSE2, SSE3, AVX2) kernels  */
#define KAVIX_VERBOSE 0x100000     /* print planning progress on stdout     */
#define KAVIX_INPLACE 0x200000     /* result lands in `in`; `out` is scratch */

/* Plans a transform of length n (a power of two, 1 <= n <= 2^26) from `in`
 * to `out`; sign is KAVIX_FORWARD or KAVIX_BACKWARD. When in == out, or
 * with KAVIX_INPLACE, the result lands in `in` (with KAVIX_INPLACE and
 * distinct arrays `out` is overwritten as scratch). Returns null for an
 * unsupported length or when memory runs out. */
KAVIX_API kavix_plan *kavix_plan_dft_1d(int n, kavix_complex *in, kavix_complex *out,
                                        int sign, int flags);

/* Plans the two-dimensional transform of n1 rows of n0 elements: element
 * (x, y) lies at in[x + y*ld1] (and out[x + y*ld1]), with ld1 >= n0; both
 * lengths are powers of two from 1 to 2^26. The result lands in `out`;
 * elements between the end of a row and the start of the next are never
 * written. Without KAVIX_KEEP_INPUT planning runs the transform four times
 * on the arrays, and every execution leaves the row transforms in `in`
 * (unless in == out; KAVIX_INPLACE makes `out` the same array as `in`).
 * With KAVIX_KEEP_INPUT (and distinct arrays) planning touches neither
 * array and execution only reads `in`. KAVIX_VERBOSE also prints the time
 * of each of the four timed candidates. Returns null for an unsupported
 * length (with the message of kavix_plan_dft_1d, arrays untouched) or when
 * memory runs out. */
KAVIX_API kavix_plan *kavix_plan_dft_2d(int n0, int n1, int ld1, kavix_complex *in,
                                        kavix_complex *out, int sign, int flags);

/* Plans the three-dimensional transform of n2 planes of n1 rows of n0
 * elements: element (x, y, z) lies at in[x + y*ld1 + z*ld2], with ld1 >= n0
 * and ld2 >= n1*ld1; lengths as for kavix_plan_dft_2d. The result lands in
 * `out`; elements outside the n0 x n1 x n2 points are never written.
 * Planning always runs the transform twice on the arrays (it times two
 * orders of work); with KAVIX_KEEP_INPUT (and distinct arrays) it and
 * every execution only read `in`, otherwise `in` is overwritten as for
 * kavix_plan_dft_2d. Returns null as kavix_plan_dft_2d does. */
KAVIX_API kavix_plan *kavix_plan_dft_3d(int n0, int n1, int n2, int ld1, int ld2,
                                        kavix_complex *in, kavix_complex *out, int sign,
                                        int flags);

/* Runs the plan on the arrays it is bound to. A null plan does nothing. */
KAVIX_API void kavix_execute(kavix_plan *plan);

/* Binds the plan to other arrays for its next executions. A one-dimensional
 * plan accepts them only when they fit what planning decided: the same
 * in-place layout (in == out only for a plan made with in == out; distinct
 * arrays only for a plan that has scratch for them) and 16-byte alignment
 * when the chosen kernels need it. A two- or three-dimensional plan takes
 * any pair of arrays of its layout (equal or distinct) as long as they are
 * 16-byte aligned where its row kernels need it (a plan made on misaligned
 * arrays never needs it). Otherwise it prints one line saying why and keeps
 * its old arrays. A null plan does nothing. */
KAVIX_API void kavix_set(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

/* Releases the plan and everything it owns. A null plan does nothing. */
KAVIX_API void kavix_destroy_plan(kavix_plan *plan);

/* Run functions of a one-dimensional plan record: out-of-place (result in
 * `out`, requires in != out) and in-place (result in `in`, `out` is scratch
 * unless it equals `in`). */
KAVIX_API void kavix_execute_dft_1d(kavix_plan_1d *p, kavix_complex *in, kavix_complex *out);
KAVIX_API void kavix_execute_inplace_dft_1d(kavix_plan_1d *p, kavix_complex *in,
                                            kavix_complex *out);

/* Memory aligned to 64 bytes (a cache line; 16 is what the kernels need);
 * blocks of 4 KiB or more start alternately on a 4 KiB boundary and 2 KiB
 * past one, so that arrays allocated one after the other do not slow the
 * passes between them. On Linux, blocks of 2 MiB or more lie within huge
 * pages (2 MiB) where the system grants them (transparent huge pages in
 * "madvise" or "always" mode): large transforms then run 5-10% faster.
 * kavix_malloc returns NULL for a negative size or when the heap is
 * exhausted; kavix_free(NULL) does nothing. */
KAVIX_API void *kavix_malloc(int bytes);
KAVIX_API void kavix_free(void *p);

/* Seconds since an arbitrary fixed origin, from a monotonic counter. */
KAVIX_API double kavix_get_wtime(void);

/* Returns the version number; copies the release label and its terminator
 * into `buffer` (at least 7 bytes) when it is not null. */
KAVIX_API int kavix_version(char *buffer);

/* Times dependent arithmetic as separate multiply-and-add steps and as
 * multiply-add pairs, prints both times and returns 1 when the multiply-add
 * form is more than 1.5 times as fast. */
KAVIX_API int kavix_test_fma(void);

/* Self-test: runs every kernel variant the planner could choose for these
 * arguments with every stage map against the scalar reference, printing one
 * line each. Returns the number of failures, 0 for n = 1 or 2, and -1 when
 * n is not a supported length. Overwrites both arrays. */
KAVIX_API int kavix_test_dft_1d(int n, kavix_complex *in, kavix_complex *out, int sign,
                                int flags);

/* Real-data transforms. r2c takes real input and gives the n/2+1
 * non-redundant outputs along the last dimension; c2r takes them and gives
 * the unnormalised inverse (r2c then c2r gives n0*n1*... times the input).
 * Shapes are row-major: the LAST length is the contiguous dimension, so
 * the 2D r2c of n0 x n1 reads in[j1 + j0*n1] and writes out[k1 + j0*(n1/2+1)].
 * Every length is a power of two from 1 to 2^26 ("n=<n>: not supported."
 * otherwise). in == out (cast) runs in place on the padded layout: lines of
 * 2*(n/2+1) doubles along the last dimension (KAVIX_INPLACE plays no part). r2c out of place never writes
 * its input; c2r overwrites its input unless KAVIX_KEEP_INPUT is given (in
 * place it always does). Measured planning times the complex sub-plans on
 * buffers of the plan's own: neither array is touched while planning.
 * Misaligned arrays run the scalar kernels. Bad requests give a null plan
 * and one line on standard output. Plans run with kavix_execute and are
 * released with kavix_destroy_plan; kavix_set refuses them. One real-data
 * plan must not run on two threads at once (its executions share its line
 * buffers). */
KAVIX_API kavix_plan *kavix_plan_dft_r2c_1d(int n, double *in, kavix_complex *out, int flags);
KAVIX_API kavix_plan *kavix_plan_dft_r2c_2d(int n0, int n1, double *in, kavix_complex *out,
                                            int flags);
KAVIX_API kavix_plan *kavix_plan_dft_r2c_3d(int n0, int n1, int n2, double *in,
                                            kavix_complex *out, int flags);
KAVIX_API kavix_plan *kavix_plan_dft_r2c(int rank, const int *n, double *in, kavix_complex *out,
                                         int flags);
KAVIX_API kavix_plan *kavix_plan_dft_c2r_1d(int n, kavix_complex *in, double *out, int flags);
KAVIX_API kavix_plan *kavix_plan_dft_c2r_2d(int n0, int n1, kavix_complex *in, double *out,
                                            int flags);
KAVIX_API kavix_plan *kavix_plan_dft_c2r_3d(int n0, int n1, int n2, kavix_complex *in,
                                            double *out, int flags);
KAVIX_API kavix_plan *kavix_plan_dft_c2r(int rank, const int *n, kavix_complex *in, double *out,
                                         int flags);

/* howmany transforms of rank 1 to 3: element (j0, .., jr) of transform b
 * lies at b*dist + stride*(jr + embed[r]*(j(r-1) + embed[r-1]*(...))),
 * strides and distances in doubles on the real side and in kavix_complex on
 * the complex side. A null embed stands for n, with the last length n/2+1
 * on the complex side and 2*(n/2+1) on the real side in place. howmany,
 * strides and distances must be positive; in place needs unit last strides
 * and real pitches twice the complex ones. */
KAVIX_API kavix_plan *kavix_plan_many_dft_r2c(int rank, const int *n, int howmany, double *in,
                                              const int *inembed, int istride, int idist,
                                              kavix_complex *out, const int *onembed,
                                              int ostride, int odist, int flags);
KAVIX_API kavix_plan *kavix_plan_many_dft_c2r(int rank, const int *n, int howmany,
                                              kavix_complex *in, const int *inembed,
                                              int istride, int idist, double *out,
                                              const int *onembed, int ostride, int odist,
                                              int flags);

/* Runs a real-data plan once on other arrays of its layout, without binding
 * them. Refuses (one line, nothing done) a plan of the other direction, null
 * arrays, in != out for an in-place plan or in == out for an out-of-place
 * one, and misaligned arrays when the plan's kernels need 16 bytes. */
KAVIX_API void kavix_execute_dft_r2c(kavix_plan *plan, double *in, kavix_complex *out);
KAVIX_API void kavix_execute_dft_c2r(kavix_plan *plan, kavix_complex *in, double *out);

#ifdef __cplusplus
}
#endif

#endif /* KAVIX_H */
