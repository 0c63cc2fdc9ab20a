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
 *     then fill the input. KAVIX_ESTIMATE touches neither array: the
 *     multi-dimensional planners then take their order of work by a fixed
 *     rule too (they still refuse null arrays as without it, see there).
 *   - Null arrays: a planner refuses a null array it would run transforms
 *     on while planning (null plan, one line naming it). The plans that
 *     touch no array while planning may be made on null arrays and bound to
 *     real ones with kavix_set before they run: one-dimensional plans made
 *     with KAVIX_ESTIMATE or of 1 or 2 points, and two-dimensional plans
 *     made with KAVIX_KEEP_INPUT. Two null pointers are equal, so a
 *     one-dimensional plan made on two of them runs in place (in == out).
 *     With KAVIX_INPLACE the multi-dimensional planners never use `out`,
 *     which may then be null. Executing a plan while a null array is bound
 *     is the caller's error.
 *   - Arguments are checked in this order: lengths, then pitches, then
 *     arrays. Only the first failure prints its line, and a refused plan
 *     leaves the arrays untouched and nothing allocated.
 *   - Reproducibility: on one machine a plan gives the same bits for the
 *     same input on every execution, and so do plans that make the same
 *     choices, such as all KAVIX_ESTIMATE plans of one shape, pitches,
 *     direction, set of flags and thread count on arrays of the same
 *     alignment. The orders of work of a multi-dimensional plan may differ
 *     in the last bits (a whole-array column stage does other arithmetic
 *     than one column at a time); the thread count never changes them. Two
 *     KAVIX_MEASURE plans of the same length and flags can differ in the
 *     last bits: timing may pick another kernel row or stage map. Wisdom
 *     (kavix_export_wisdom_*, kavix_import_wisdom_*) keeps measured choices,
 *     so that later plans of the same key repeat them.
 *   - Out-of-place execution without KAVIX_KEEP_INPUT uses the input array
 *     as scratch: it holds intermediate data afterwards.
 *   - Threads: any number of threads may plan, destroy plans, kavix_malloc
 *     and kavix_free at once (planners take turns only at their timed
 *     intervals). Distinct plans may be executed concurrently; one
 *     plan may run on several threads at once through kavix_execute_dft
 *     (see there), but not through kavix_execute. A multi-dimensional plan
 *     made while kavix_plan_with_nthreads is above 1 spreads its rows,
 *     blocks of columns and planes over that many threads, each with work
 *     rows of its own allocated at planning.
 *   - Stack: executing a plan may use up to about 430 KiB of the calling
 *     thread's stack (the cache-blocked passes of large transforms keep
 *     their working set there, so execution never allocates). Threads that
 *     execute plans need at least 1 MiB of stack.
 *   - Nothing is ever thrown; failures are a null plan, -1 from the
 *     self-test, or a message on standard output (or to the calling
 *     thread's message handler, see kavix_set_message_handler).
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

#include <stdio.h>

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
#define KAVIX_ESTIMATE 0x40        /* choose kernels by a fixed rule; 1D
                                      planning then touches no array, the
                                      2D/3D planners still time orders of
                                      work on theirs (see there)           */
#define KAVIX_SCALAR_ONLY 0x20000  /* no vector (SSE2, SSE3, AVX2) kernels  */
#define KAVIX_VERBOSE 0x100000     /* print planning progress on stdout     */
#define KAVIX_INPLACE 0x200000     /* result lands in `in`; `out` is scratch */

/* Plans a transform of length n (a power of two, 1 <= n <= 2^26) from `in`
 * to `out`; sign is KAVIX_FORWARD or KAVIX_BACKWARD. When in == out, or
 * with KAVIX_INPLACE, the result lands in `in` (with KAVIX_INPLACE and
 * distinct arrays `out` is overwritten as scratch). Returns null for an
 * unsupported length, when memory runs out, or when planning would run
 * transforms on a null array (without KAVIX_ESTIMATE, n >= 4), with the
 * line "kavix_plan_dft_1d: in is null, but planning without KAVIX_ESTIMATE
 * runs transforms on it." (or "out is null"). */
KAVIX_API kavix_plan *kavix_plan_dft_1d(int n, kavix_complex *in, kavix_complex *out,
                                        int sign, int flags);

/* Plans the two-dimensional transform of n1 rows of n0 elements: element
 * (x, y) lies at in[x + y*ld1] (and out[x + y*ld1]), with ld1 >= n0 (even
 * for a single row); both lengths are powers of two from 1 to 2^26. The
 * result lands in `out`; elements between the end of a row and the start of
 * the next are never written. Without KAVIX_KEEP_INPUT and KAVIX_ESTIMATE
 * planning times four orders of work on the arrays (several runs each;
 * KAVIX_ESTIMATE takes one by a fixed rule), and an execution may leave
 * intermediate data in `in` (unless in == out; KAVIX_INPLACE makes `out`
 * the same array as `in`). With KAVIX_KEEP_INPUT
 * planning touches neither array (they may be null, see kavix_set), and
 * with distinct arrays execution only reads `in`. KAVIX_VERBOSE also prints
 * the time of each of the four timed candidates. Returns null, with arrays
 * untouched and nothing left allocated, for an unsupported length (with
 * the message of kavix_plan_dft_1d), for ld1 < n0 (with the line
 * "kavix_plan_dft_2d: ld1=<ld1> must be at least n0=<n0>."), for a null
 * array planning would run on ("kavix_plan_dft_2d: in is null, but planning
 * without KAVIX_KEEP_INPUT runs transforms on it.", or "out is null"), or
 * when memory runs out. */
KAVIX_API kavix_plan *kavix_plan_dft_2d(int n0, int n1, int ld1, kavix_complex *in,
                                        kavix_complex *out, int sign, int flags);

/* Plans the three-dimensional transform of n2 planes of n1 rows of n0
 * elements: element (x, y, z) lies at in[x + y*ld1 + z*ld2], with ld1 >= n0
 * and ld2 >= (n1-1)*ld1 + n0 (so that no two points meet; a plane may start
 * in the padding after the last row of the one before), even for a single
 * row or plane; lengths as for kavix_plan_dft_2d. The result lands in
 * `out`; elements outside the n0 x n1 x n2 points are never written.
 * Planning times its orders of work on the arrays (without KAVIX_ESTIMATE,
 * which takes one by a fixed rule), and neither may be null whatever the
 * flags (`out` may with KAVIX_INPLACE); with KAVIX_KEEP_INPUT (and distinct arrays) it and
 * every execution only read `in`, otherwise `in` is overwritten as for
 * kavix_plan_dft_2d. Returns null as kavix_plan_dft_2d does, its lines
 * naming kavix_plan_dft_3d; a plane pitch too small gives
 * "kavix_plan_dft_3d: ld2=<ld2> must be at least (n1-1)*ld1+n0=<least>."
 * and a null array "kavix_plan_dft_3d: in is null, but planning runs
 * transforms on it." (or "out is null"). */
KAVIX_API kavix_plan *kavix_plan_dft_3d(int n0, int n1, int n2, int ld1, int ld2,
                                        kavix_complex *in, kavix_complex *out, int sign,
                                        int flags);

/* Runs the plan on the arrays it is bound to. A null plan, or a plan still
 * bound to a null array (made on null arrays and not yet given real ones
 * by kavix_set), does nothing. */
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

/* Threads. kavix_plan_with_nthreads(T) sets, process-wide, the number of
 * threads that plans made afterwards (on any thread) use to execute; 1, the
 * default, runs everything on the calling thread, exactly as without
 * threads. A plan keeps the count it was made with; its results are the
 * same bits at every count. The workers are the library's own, started on
 * first need and asleep between executions; kavix_cleanup_threads joins
 * them and sets the count back to 1 (plans made with more threads then
 * start them again when executed). kavix_init_threads exists for code
 * written for FFTW's threads; it always succeeds and returns 1.
 * kavix_planner_nthreads returns the current setting. */
KAVIX_API int kavix_init_threads(void);
KAVIX_API void kavix_plan_with_nthreads(int nthreads);
KAVIX_API int kavix_planner_nthreads(void);
KAVIX_API void kavix_cleanup_threads(void);

/* Wisdom: the measured planners' choices, kept for the rest of the process
 * and saved to and loaded from text.
 *
 * Every measured plan (one-dimensional, and the order of work of a two- or
 * three-dimensional plan) adds its choice to the wisdom under its key:
 * dimensions, lengths (and pitches), direction, placement (out of place,
 * keep input, in place, in place with distinct scratch), 16-byte alignment
 * of the arrays, KAVIX_SCALAR_ONLY and the thread count (1). A later plan
 * of the same key, measured or KAVIX_ESTIMATE, takes the stored choice and
 * times nothing (KAVIX_VERBOSE prints "Choice taken from wisdom." before
 * the selected line). Without wisdom, KAVIX_ESTIMATE keeps its fixed rule.
 *
 * The text is one record a line: a header naming the wisdom format, the
 * library version and the processor (vendor, family, model and capability
 * bits), then one line per entry and a closing "end" line. Entries of a
 * file written by another library version or on another processor are read
 * and ignored, and so is each entry naming a kernel row this build or
 * processor cannot run for its key: such wisdom never fails a plan.
 * Truncated, malformed or over-long text (more than 4 MiB, lines over 256
 * bytes, bytes other than printable ASCII) is refused with one line on
 * standard output and leaves the wisdom as it was.
 *
 * Any thread may call these, also while others plan. */

/* Write the wisdom to a file by name (1 on success, 0 on failure), to an
 * open stream, or to a string the caller releases with kavix_free (NULL
 * when memory runs out). */
KAVIX_API int kavix_export_wisdom_to_filename(const char *filename);
KAVIX_API void kavix_export_wisdom_to_file(FILE *output_file);
KAVIX_API char *kavix_export_wisdom_to_string(void);

/* Add the entries of wisdom text to the wisdom (an entry of the same key
 * replaces the older one). 1 when the text was accepted, 0 when it was
 * refused or the file cannot be read. */
KAVIX_API int kavix_import_wisdom_from_filename(const char *filename);
KAVIX_API int kavix_import_wisdom_from_file(FILE *input_file);
KAVIX_API int kavix_import_wisdom_from_string(const char *input_string);

/* Imports the system-wide wisdom file: /etc/kavix/wisdom, or on Windows
 * %ProgramData%\kavix\wisdom (C:\ProgramData\kavix\wisdom when the variable
 * is unset). Returns 0 when there is none or it is refused. */
KAVIX_API int kavix_import_system_wisdom(void);

/* Empties the wisdom; plans made afterwards measure again. */
KAVIX_API void kavix_forget_wisdom(void);

/* Messages. Every line the library prints (refusals, warnings, the
 * KAVIX_VERBOSE progress, the self-test's lines) goes to standard output,
 * unless the calling thread has set a handler: it then receives each line
 * instead, without its newline, with the context given here. A null handler
 * restores standard output. The setting is per thread, so a handler sees
 * only what the library prints on that thread (the work of a plan's worker
 * threads prints nothing). A line still incomplete when the handler is
 * changed goes to the old handler. kavix_get_message_handler returns the
 * calling thread's handler (null for standard output) and stores its
 * context in *context when that is not null. */
typedef void (*kavix_message_handler)(const char *line, void *context);
KAVIX_API void kavix_set_message_handler(kavix_message_handler handler, void *context);
KAVIX_API kavix_message_handler kavix_get_message_handler(void **context);

/* The advanced interface, in FFTW's conventions: code written for
 * fftw_plan_dft, fftw_plan_many_dft and fftw_execute_dft ports by renaming
 * fftw_ to kavix_.
 *
 * Lengths are ROW-MAJOR: n[rank-1] is the contiguous axis, n[0] the slowest.
 * kavix_plan_dft_2d/3d take the opposite order (their first length is the
 * contiguous one).
 *
 * kavix_plan_many_dft plans `howmany` transforms of rank 1..3: element
 * (j0, .., j[r-1]) of transform b lies at
 *   in[b*idist + (((j0*e1 + j1)*e2 + j2) ...)*istride]
 * with e = inembed (n when inembed is null; e[0] is never used, and must
 * not be smaller than n[0] either), and likewise for out with onembed,
 * ostride and odist. Strides and distances are in elements and positive
 * (kavix takes no negative strides); offsets are computed in 64 bits.
 * in == out runs in place and needs the same layout on both sides
 * (KAVIX_INPLACE plays no part here). Elements outside the layout are never
 * written. Measured planning runs the transforms on the arrays (contents do
 * not survive, except `in` with KAVIX_KEEP_INPUT out of place); out of place
 * without KAVIX_KEEP_INPUT, execution uses `in` as scratch. Bad arguments
 * give a null plan and one line on standard output naming the argument.
 * kavix_plan_dft is the same with howmany = 1 and packed arrays. Plans
 * made with more than one thread split the lines of each pass (the batch
 * and the other axes) over the threads. */
KAVIX_API kavix_plan *kavix_plan_dft(int rank, const int *n, kavix_complex *in,
                                     kavix_complex *out, int sign, int flags);
KAVIX_API kavix_plan *kavix_plan_many_dft(int rank, const int *n, int howmany,
                                          kavix_complex *in, const int *inembed, int istride,
                                          int idist, kavix_complex *out, const int *onembed,
                                          int ostride, int odist, int sign, int flags);

/* Runs the plan on other arrays of its layout, leaving the plan's own arrays
 * bound. The arrays must fit the plan: in == out exactly when it was
 * planned with in == out (two- and three-dimensional plans take either), and
 * 16-byte aligned when its kernels need it (a plan made on misaligned arrays
 * never needs it). Otherwise it prints one line saying why and writes
 * nothing. Plans of kavix_plan_dft_1d/2d/3d, kavix_plan_dft and
 * kavix_plan_many_dft may be executed this way on several threads at once,
 * also while one thread runs them with kavix_execute: each call of a
 * kavix_plan_dft_2d/3d plan takes work rows of its own, kept by the plan
 * for later calls (up to four sets) or allocated for the call, and gives
 * the bits of kavix_execute. Executing a plan of the advanced interface
 * (here or with kavix_execute) takes up to 64 KiB of stack beyond what kavix_execute of a
 * one-dimensional plan takes, and allocates one scratch block for the call
 * when its lines are longer than 2048 points and need a copy (strided
 * lines); kavix_execute_dft of a kavix_plan_dft_1d plan allocates the same
 * way for lengths beyond 2048 when the plan is in place or keeps its input.
 * A null plan does nothing. */
KAVIX_API void kavix_execute_dft(kavix_plan *plan, kavix_complex *in, kavix_complex *out);

/* Plans of libraries layered on kavix (libkavix_mpi's distributed plans),
 * so that their callers run and release them as any other plan:
 * kavix_execute calls execute(state), kavix_execute_dft calls
 * execute_dft(state, in, out) (when null, it prints one line and writes
 * nothing), kavix_set prints one line and changes nothing, and
 * kavix_destroy_plan calls destroy(state) and frees the handle. execute and
 * destroy must not be null; the methods are not copied and must outlive
 * the plan. Null (with one line) when they are missing or memory runs out;
 * destroy(state) is then the caller's. */
typedef struct kavix_plan_methods {
    void (*execute)(void *state);
    void (*execute_dft)(void *state, kavix_complex *in, kavix_complex *out);
    void (*destroy)(void *state);
} kavix_plan_methods;
KAVIX_API kavix_plan *kavix_plan_with_methods(const kavix_plan_methods *methods, void *state);
/* The state of a plan made by kavix_plan_with_methods with these methods,
 * or null for any other plan (so a layered library finds its own plans). */
KAVIX_API void *kavix_plan_state(const kavix_plan *plan, const kavix_plan_methods *methods);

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
 * buffers). A real-data plan made while kavix_plan_with_nthreads is above 1
 * spreads its rows, blocks of columns, planes and batch members over that
 * many threads (each with line buffers of its own, allocated at planning),
 * and the pair pass of lines from 2^15 points; it gives the bits of a
 * one-thread plan making the same choices. */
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
