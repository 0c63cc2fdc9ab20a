// Planning of real-data transforms: the checks of a request, the layout of
// both arrays, the sub-plans and buffers; and the public entries.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "advanced/advanced.h"
#include "core/alloc_internal.h"
#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "real/real_plan.h"
#include "support/messages.h"
#include "threads/pool.h"

namespace {

// One array of a request as the caller described it; names for messages.
struct side_request {
    const char *array_name, *embed_name, *stride_name, *dist_name;
    // Null asks for the default embedding. Entry 0 is never read: strides are built from
    // dimensions 1 and up, and the checks start at 1 too.
    const int *embed;
    int stride, dist;
};

// Holds each array twice over: in and out follow the caller's order and serve the messages, while
// real and cplx go by element type whatever the direction. real_side and complex_side connect the
// two views.
struct request {
    real_kind kind;
    int rank;
    const int *n;
    int howmany;
    side_request in, out;
    // Equal addresses here are what marks a request as in place.
    double *real;
    kavix_complex *cplx;
    int flags;
};

// Caller's flags the complex sub-plans keep; the others describe the real plan.
constexpr int sub_plan_mask = KAVIX_UNALIGNED | KAVIX_ESTIMATE | KAVIX_SCALAR_ONLY | KAVIX_VERBOSE;
// Widest tile of adjacent half-spectrum columns, and the most bytes it
// takes; each worker of a threaded plan has a tile, so theirs are smaller.
constexpr int widest_tile = 32;
// With 16-byte elements and 32 columns, a pitch of 16384 just fits; the 16388 used for 16384-point
// columns does not, and halves the tile to 16 columns.
constexpr long long max_tile_bytes = 8LL << 20;
constexpr long long max_worker_tile_bytes = 2LL << 20;

// The real array is the input of r2c and the output of c2r.
const side_request &real_side(const request &r) { return r.kind == real_kind::r2c ? r.in : r.out; }
const side_request &complex_side(const request &r) {
    return r.kind == real_kind::r2c ? r.out : r.in;
}

// Elements along dimension d of an array's embedding (its default when none is given).
int embedded_length(const request &r, const side_request &s, bool real, int d) {
    // A caller's embedding is taken as it is, in elements of that array: doubles on the real side,
    // complex elements on the other.
    if (s.embed) return s.embed[d];
    const int last = r.rank - 1;
    if (d != last) return r.n[d];
    const int half = r.n[last] / 2 + 1;
    if (!real) return half;
    // In place, the default real line is padded to the room its half-spectrum takes. For a last
    // length of 8 that is 2 * 5 = 10 doubles, against 8 out of place.
    return r.real == reinterpret_cast<double *>(r.cplx) ? 2 * half : r.n[last];
}

// Least embedding along dimension d >= 1 that holds the array's lines.
int needed_length(const request &r, bool real, int d) {
    // Counts only the elements a line really uses. The two padding doubles of an in-place real
    // line are not asked for here; inplace_layout_fits checks them later through the strides.
    const int last = r.rank - 1;
    return d == last && !real ? r.n[last] / 2 + 1 : r.n[d];
}

// The first reason the request cannot be planned, printed; false then.
bool request_is_valid(const request &r) {
    // The rank comes first because the loops below index n and the embeddings by it; the null test
    // on n must likewise precede the first read of a length.
    if (r.rank < 1 || r.rank > 3) {
        kavix_say("rank=%d: not supported (1 to 3).\n", r.rank);
        return false;
    }
    if (!r.n) {
        kavix_say("n: null array.\n");
        return false;
    }
    for (int d = 0; d < r.rank; ++d)
        if (supported_log2(r.n[d]) < 0) {
            kavix_say("n=%ld: not supported.\n", long{r.n[d]});
            return false;
        }
    if (r.howmany < 1) {
        kavix_say("howmany=%d: not supported (at least 1).\n", r.howmany);
        return false;
    }
    // Both strides are checked before either distance, so a request with several faults reports
    // them in this fixed order, one for each attempt.
    for (const side_request *s : {&r.in, &r.out})
        if (s->stride <= 0) {
            kavix_say("%s=%d: not supported (must be positive).\n", s->stride_name, s->stride);
            return false;
        }
    // A distance must be positive even when howmany is 1 and it goes unused, which is why
    // basic_side fills in 1.
    for (const side_request *s : {&r.in, &r.out})
        if (s->dist <= 0) {
            kavix_say("%s=%d: not supported (must be positive).\n", s->dist_name, s->dist);
            return false;
        }
    for (const side_request *s : {&r.in, &r.out}) {
        if (!s->embed) continue;
        const bool real = s == &real_side(r);
        // Dimension 0 is skipped since its embedding enters no stride.
        for (int d = 1; d < r.rank; ++d)
            if (s->embed[d] < needed_length(r, real, d)) {
                kavix_say("%s[%d]=%d: smaller than the length %d.\n", s->embed_name, d,
                            s->embed[d], needed_length(r, real, d));
                return false;
            }
    }
    if (!r.real || !r.cplx) {
        // Picks the caller's input by direction, so the message names "in" when that one is null,
        // also when both are, and "out" otherwise.
        const void *in = r.kind == real_kind::r2c ? static_cast<const void *>(r.real) : r.cplx;
        kavix_say("%s: null array.\n", in ? "out" : "in");
        return false;
    }
    return true;
}

// Strides of one array from its embedding: the last dimension at `stride`.
void strides_of(const request &r, const side_request &s, bool real, std::ptrdiff_t *out) {
    const int last = r.rank - 1;
    out[last] = s.stride;
    // Works from the last dimension outwards. For 4 x 8 x 16 out of place with unit stride and
    // default embeddings, the real strides become 128, 16, 1 doubles and the complex ones 72, 9, 1
    // elements.
    for (int d = last - 1; d >= 0; --d) out[d] = out[d + 1] * embedded_length(r, s, real, d + 1);
}

// In place, each line of the real array must lie where its half-spectrum
// goes, as in the padded layout.
bool inplace_layout_fits(const real_plan *p) {
    const int last = p->rank - 1;
    if (p->rs[last] != 1 || p->cs[last] != 1) return false;
    // A complex element spans two doubles, so equal byte offsets mean a real stride of twice the
    // complex one: an 8 x 8 transform has 10 doubles against 5 elements.
    for (int d = 0; d < last; ++d)
        if (p->rs[d] != 2 * p->cs[d]) return false;
    // The distance between transforms matters only when there is more than one.
    return p->howmany == 1 || p->rdist == 2 * p->cdist;
}

// Every last-axis line of the real array starts 16 bytes from the next.
bool real_lines_even(const real_plan *p) {
    // An even number of doubles is a multiple of 16 bytes. The last dimension is left out because
    // it moves within a line, not between line starts.
    for (int d = 0; d < p->rank - 1; ++d)
        if (p->rs[d] % 2) return false;
    return p->howmany == 1 || p->rdist % 2 == 0;
}

// Null means failure only, as a count below 1 is raised to 1. The size is tested before the cast
// because kavix_malloc is called with an int; at 16 bytes an element the limit is 134217727
// elements.
kavix_complex *allocate_elements(long long count) {
    if (count < 1) count = 1;
    if (count > INT_MAX / static_cast<long long>(sizeof(kavix_complex))) return nullptr;
    return static_cast<kavix_complex *>(
        kavix_malloc(static_cast<int>(count * sizeof(kavix_complex))));
}

// Covers every axis but the last, and gives 1 for a one-dimensional plan, which has no columns.
int longest_outer_length(const real_plan *p) {
    int longest = 1;
    for (int d = 0; d < p->rank - 1; ++d) longest = std::max(longest, p->n[d]);
    return longest;
}

// Needs the layout, the kind and the final thread count in p, and must run before plan_sub_plans,
// whose records are planned on these buffers. On failure it returns at once and leaves what it has
// allocated in p for plan_real to dispose of.
bool allocate_buffers(real_plan *p) {
    const int outer = longest_outer_length(p);
    // A half-spectrum has h + 1 elements, one more than the h complex points that the n real
    // values pack into.
    p->line = allocate_elements(p->h + 1);
    // One scratch serves both the h-point row and the longest column, hence the larger of the two.
    p->scratch = allocate_elements(std::max(p->h, outer));
    if (!p->line || !p->scratch) return false;
    // Last lengths of 1 and 2 give h = 0 and 1. They get neither twiddles here nor a row record in
    // plan_sub_plans, so both stay null.
    if (p->h >= 2) {
        const int bytes = static_cast<int>((p->h + 2) * sizeof(double));
        p->twiddles = static_cast<double *>(kavix_malloc(bytes));
        if (!p->twiddles) return false;
        build_real_twiddles(p->twiddles, p->h, p->kind == real_kind::r2c);
    }
    if (p->rank > 1) {
        // Lengths are powers of two, and columns spaced exactly so would compete for the same
        // cache sets. Four spare elements break that up: 64-point columns lie 68 elements apart.
        p->tile_pitch = outer >= 16 ? outer + 4 : outer;
        p->tile_width = std::min(widest_tile, p->h + 1);
        const long long limit = p->threads > 1 ? max_worker_tile_bytes : max_tile_bytes;
        // Halves the width until the tile fits, but keeps at least one column. A threaded plan
        // with 4096-point columns has a pitch of 4100: 32 columns take 2099200 bytes, just over
        // the 2 MiB limit, so the width drops to 16.
        while (p->tile_width > 1 &&
               p->tile_width * p->tile_pitch * static_cast<long long>(sizeof(kavix_complex)) >
                   limit)
            p->tile_width /= 2;
        p->tile = allocate_elements(static_cast<long long>(p->tile_width) * p->tile_pitch);
        if (!p->tile) return false;
    }
    // Column passes overwrite the array they run on, so a c2r plan that must keep its input gets
    // room for a spectrum of its own. One-dimensional plans have no column pass and need none.
    if (p->kind == real_kind::c2r && p->keep_input && p->rank > 1 && !p->inplace) {
        const int last = p->rank - 1;
        p->ss[last] = 1;
        // The copy is packed whatever strides the caller's array has. For 4 x 8 x 16 the strides
        // are 72, 9, 1 and the buffer holds 288 elements, enough for one transform however large
        // howmany is.
        for (int d = last - 1; d >= 0; --d)
            p->ss[d] = p->ss[d + 1] * (d + 1 == last ? p->h + 1 : p->n[d + 1]);
        p->spectrum = allocate_elements(static_cast<long long>(p->ss[0]) * p->n[0]);
        if (!p->spectrum) return false;
    }
    return true;
}

// A one-dimensional record of n points planned on the plan's buffers; its
// handle is freed.
plan_1d *plan_record(int n, kavix_complex *a, kavix_complex *b, int sign, int flags) {
    kavix_plan *h = kavix_plan_dft_1d(n, a, b, sign, flags);
    if (!h) return nullptr;
    // The record outlives the handle, so only the outer struct is released here; abandoning the
    // whole plan would take the record with it.
    plan_1d *record = h->axis0;
    std::free(h);
    return record;
}

// Whether the "AVX2" row may run for a plan with these flags.
bool avx2_row_eligible(int sub_flags) {
    const int caps = plan_capabilities(sub_flags);
    // The row is found by its name and the table ends at a null name. Renaming the row would
    // silently turn off the AVX2 pair pass and the whole-line members.
    for (int i = 0; variant_table[i].name; ++i)
        if (std::strcmp(variant_table[i].name, "AVX2") == 0 &&
            is_eligible(variant_table[i], sub_flags, caps))
            return true;
    return false;
}

// The scalar pass is the fallback both when the build has no AVX2 kernels and when the flags or
// the processor rule the row out.
real_pair_range_fn choose_pair_pass(int sub_flags) {
#if defined(KAVIX_HAVE_AVX2_KERNELS)
    if (avx2_row_eligible(sub_flags)) return real_pair_pass_avx2_range;
#else
    (void)sub_flags;
#endif
    return real_pair_pass_scalar_range;
}

// Whole-line members for the last axis (n = 32 .. 256).
void choose_line_members(real_plan *p, int sub_flags) {
#if defined(KAVIX_HAVE_AVX2_KERNELS)
    // These members work on a line where it lies, so they need rows with unit strides on both
    // sides; otherwise the pointers keep their null from plan_real.
    if (!p->direct_rows || !avx2_row_eligible(sub_flags)) return;
    const int n = p->n[p->rank - 1];
    // The length is a template argument and so must be a constant, hence one branch for each. Both
    // directions are set, though a plan uses the one of its kind.
    if (n == 32) {
        p->r2c_whole = real_r2c_line_avx2<32>;
        p->c2r_whole = real_c2r_line_avx2<32>;
    } else if (n == 64) {
        p->r2c_whole = real_r2c_line_avx2<64>;
        p->c2r_whole = real_c2r_line_avx2<64>;
    } else if (n == 128) {
        p->r2c_whole = real_r2c_line_avx2<128>;
        p->c2r_whole = real_c2r_line_avx2<128>;
    } else if (n == 256) {
        p->r2c_whole = real_r2c_line_avx2<256>;
        p->c2r_whole = real_c2r_line_avx2<256>;
    }
#else
    (void)p;
    (void)sub_flags;
#endif
}

// Column lines by a batched member wherever one serves their length (on
// aligned arrays only: it runs on the caller's array where it lies).
bool choose_column_members(real_plan *p, int sign, int sub_flags) {
    // An axis without a member is no failure: it stays with the tile. False is returned only when
    // a table cannot be made.
    for (int d = 0; d < p->rank - 1; ++d) {
        const batched_fn member = kavix_batched_member(p->n[d], sign, sub_flags);
        if (!member) continue;
        // Equal outer lengths share one table, so both entries can hold the same pointer and code
        // that releases them must treat it as one.
        if (d == 1 && p->n[1] == p->n[0] && p->column_tables[0]) {
            p->column_tables[1] = p->column_tables[0];
        } else {
            p->column_tables[d] = kavix_new_normal_table(p->n[d]);
            if (!p->column_tables[d]) return false;
        }
        p->column_batch[d] = member;
    }
    return true;
}

// Best seconds of a column phase over three runs, each repeated to cover
// at least 64Ki points.
double time_columns(const real_plan *p, int d, kavix_complex *X, const std::ptrdiff_t *s,
                    int lines) {
    const long points = static_cast<long>(lines) * p->n[d];
    // 256 lines of 64 points make 16384 points and are repeated 4 times; 256 lines of 1024 already
    // exceed 65536, where the division gives 0 and the floor of 1 applies.
    const int repeats = static_cast<int>(std::max(1L, (1L << 16) / points));
    run_column_lines(p, d, X, s, lines);  // untimed: brings the data into cache
    double best = 1e30;
    for (int t = 0; t < 3; ++t) {
        const double t0 = kavix_get_wtime();
        for (int r = 0; r < repeats; ++r) run_column_lines(p, d, X, s, lines);
        // This is the time of all repeats together, not of one pass, so results compare only for
        // the same axis and line count.
        best = std::min(best, kavix_get_wtime() - t0);
    }
    return best;
}

// Measured planning keeps the batched column member only where it beats
// the tile, timed on a zeroed buffer of the plan's own (the caller's arrays
// stay untouched): up to 256 adjacent lines along each axis.
constexpr int timed_column_lines = 256;

bool time_column_members(real_plan *p, bool verbose) {
    // No more lines are timed than the half-spectrum has columns: a last length of 64 gives 33.
    const int last = p->rank - 1, lines = std::min(p->h + 1, timed_column_lines);
    for (int d = 0; d < last; ++d) {
        if (!p->column_batch[d]) continue;
        kavix_complex *X = allocate_elements(static_cast<long long>(p->n[d]) * lines);
        if (!X) return false;
        std::memset(X, 0, sizeof(kavix_complex) * static_cast<std::size_t>(p->n[d]) * lines);
        std::ptrdiff_t s[3] = {};
        // The buffer is n[d] rows of `lines` adjacent elements, so one step along axis d is a
        // whole row and neighbouring columns are one element apart. In a 3-D plan the other outer
        // axis keeps stride 0.
        s[d] = lines;
        s[last] = 1;
        const batched_fn member = p->column_batch[d];
        // With the entry null run_column_lines takes the tile path, so clearing it and putting it
        // back times both ways through the same function.
        p->column_batch[d] = nullptr;
        const double by_tile = time_columns(p, d, X, s, lines);
        p->column_batch[d] = member;
        const double by_batch = time_columns(p, d, X, s, lines);
        kavix_free(X);
        if (verbose)
            kavix_say("%d-point columns: %.3g s by tiles, %.3g s batched\n", p->n[d], by_tile,
                      by_batch);
        // A tie goes to the tile, which also spares the plan the alignment demand a batched member
        // brings.
        if (by_tile <= by_batch) p->column_batch[d] = nullptr;
    }
    return true;
}

// The order matters: the records come first, then the workers, then the batched members, and the
// timing last, since it runs the column phase with all of these in place.
bool plan_sub_plans(real_plan *p, int sub_flags, bool aligned) {
    const int sign = p->kind == real_kind::r2c ? KAVIX_FORWARD : KAVIX_BACKWARD;
    if (p->h >= 2) {
        // The row record must treat its input as the layout decided: preserve it, overwrite it in
        // place, or be free to destroy it.
        const int mode_flags = p->mode == row_mode::keep      ? KAVIX_KEEP_INPUT
                               : p->mode == row_mode::inplace ? KAVIX_INPLACE
                                                              : 0;
        // The row is a complex transform of half the real length, 8 points for 16 real values; the
        // pair pass converts between its result and the half-spectrum.
        p->row = plan_record(p->h, p->line, p->scratch, sign, sub_flags | mode_flags);
        if (!p->row) return false;
        // The row's own alignment need reaches the caller only if rows run directly on the
        // caller's arrays; otherwise they go through the plan's buffers.
        p->needs_aligned =
            p->direct_rows && (variant_table[p->row->variant].required & kavix_caps_aligned);
    }
    for (int d = 0; d < p->rank - 1; ++d) {
        // A second axis of the same length reuses the first one's record, so 64 x 64 x 128 plans
        // its columns once and both entries point to one record.
        if (d == 1 && p->n[1] == p->n[0]) {
            p->axes[1] = p->axes[0];
            continue;
        }
        p->axes[d] = plan_record(p->n[d], p->tile, p->scratch, sign, sub_flags | KAVIX_INPLACE);
        if (!p->axes[d]) return false;
    }
    if (!allocate_real_workers(p)) return false;
    // sub_flags carries the unaligned flag only for direct rows, but batched columns run on the
    // array itself in any case, so the flag is added here whenever the arrays are not aligned.
    if (!choose_column_members(p, sign, aligned ? sub_flags : sub_flags | KAVIX_UNALIGNED))
        return false;
    if (p->rank > 1 && !(sub_flags & KAVIX_ESTIMATE) &&
        !time_column_members(p, sub_flags & KAVIX_VERBOSE))
        return false;
    // The batched members, like the AVX2 rows, were chosen for aligned arrays.
    if (p->column_batch[0] || p->column_batch[1]) p->needs_aligned = true;
    return true;
}

// The handle stores both arrays as complex pointers. The cast back follows the kind, and
// execute_real_plan takes the real array first in both directions.
void run_real(kavix_plan *h, kavix_complex *in, kavix_complex *out) {
    real_plan *p = h->real;
    if (p->kind == real_kind::r2c)
        execute_real_plan(p, reinterpret_cast<double *>(in), out);
    else
        execute_real_plan(p, reinterpret_cast<double *>(out), in);
}

// The plan's layout from a valid request; false (after its message) when
// an in-place request does not have the padded layout.
bool lay_out(real_plan *p, const request &r) {
    // Lengths are copied, so the caller's n need not outlive planning; the public entries rely on
    // this when they pass arrays from their own stack.
    p->kind = r.kind;
    p->rank = r.rank;
    for (int d = 0; d < r.rank; ++d) p->n[d] = r.n[d];
    p->howmany = r.howmany;
    p->h = r.n[r.rank - 1] / 2;
    strides_of(r, real_side(r), true, p->rs);
    strides_of(r, complex_side(r), false, p->cs);
    p->rdist = real_side(r).dist;
    p->cdist = complex_side(r).dist;
    p->inplace = r.real == reinterpret_cast<double *>(r.cplx);
    // The keep flag counts only for c2r out of place. An r2c plan out of place keeps its input
    // anyway, through the row mode below.
    p->keep_input = r.kind == real_kind::c2r && (r.flags & KAVIX_KEEP_INPUT) && !p->inplace;
    if (p->inplace && !inplace_layout_fits(p)) {
        kavix_say("in place: needs unit strides along the last dimension and real pitches "
                    "twice the complex ones.\n");
        return false;
    }
    const int last = r.rank - 1;
    // Only a one-dimensional c2r asks its row to keep the input. With more dimensions the rows
    // read the plan's own spectrum copy, which may be destroyed.
    if (p->inplace)
        p->mode = row_mode::inplace;
    else if (r.kind == real_kind::r2c)
        p->mode = row_mode::keep;
    else
        p->mode = p->keep_input && r.rank == 1 ? row_mode::keep : row_mode::destroy;
    // Rows that read the plan's packed spectrum have unit stride there, whatever the stride of the
    // caller's complex array.
    const bool complex_rows_unit = p->cs[last] == 1 || (p->keep_input && r.rank > 1);
    p->direct_rows = p->rs[last] == 1 && complex_rows_unit;
    p->real_array = r.real;
    p->complex_array = r.cplx;
    return true;
}

// Real points of all the plan's transforms.
constexpr double threaded_real_points_default = 1 << 17;
// A variable rather than a constant so that the test hook at the end can move it. By default 256 x
// 512 real points, exactly 131072, keep the threads and 256 x 256 do not.
double threaded_real_points_min = threaded_real_points_default;
// Counted in double, since the product of three lengths and howmany can exceed an int.
double real_points(const real_plan *p) {
    double points = p->howmany;
    for (int d = 0; d < p->rank; ++d) points *= p->n[d];
    return points;
}

kavix_plan *plan_real(const request &r) {
    if (!request_is_valid(r)) return nullptr;
    // The memory comes raw and is value-initialized below. The null pointers this leaves are what
    // lets destroy_real_plan take a plan that is only partly built.
    auto *p = static_cast<real_plan *>(kavix_heap_alloc(sizeof(real_plan)));
    if (!p) return nullptr;
    *p = real_plan{};
    p->pair_range = real_pair_pass_scalar_range;
    p->threads = kavix_thread_setting();
    // Nothing hangs off the plan yet, so a plain free is enough here; failures after the buffers
    // are begun must go through destroy_real_plan.
    if (!lay_out(p, r)) {
        std::free(p);
        return nullptr;
    }
    // Below this much work waking the pool costs more than the threads give
    // (docs/performance.md): such plans run on the caller's thread.
    if (real_points(p) < threaded_real_points_min) p->threads = 1;
    int sub_flags = r.flags & sub_plan_mask;
    // Only the real side needs its line offsets checked, as any whole number of complex elements
    // is already a multiple of 16 bytes.
    const bool aligned = is_aligned16(r.real) && is_aligned16(r.cplx) && real_lines_even(p);
    if (p->direct_rows && !aligned) sub_flags |= KAVIX_UNALIGNED;
    p->pair_range = choose_pair_pass(sub_flags);
    choose_line_members(p, sub_flags);
    auto *h = static_cast<kavix_plan *>(kavix_heap_alloc(sizeof(kavix_plan)));
    // Evaluated left to right, so sub-plans are tried only once the buffers exist. On failure the
    // handle is still a bare block or null, and free accepts both.
    if (!h || !allocate_buffers(p) || !plan_sub_plans(p, sub_flags, aligned)) {
        std::free(h);
        destroy_real_plan(p);
        return nullptr;
    }
    *h = kavix_plan{};
    h->run = run_real;
    h->real = p;
    // The arrays go back to the caller's order here, with the real one cast to match the handle's
    // type; run_real undoes the cast.
    h->in = r.kind == real_kind::r2c ? reinterpret_cast<kavix_complex *>(r.real) : r.cplx;
    h->out = r.kind == real_kind::r2c ? r.cplx : reinterpret_cast<kavix_complex *>(r.real);
    return h;
}

// Unit stride, default embedding, and a distance of 1 that only has to pass the check, since
// howmany is 1.
constexpr side_request basic_side(const char *name, bool is_in) {
    return is_in ? side_request{name, "inembed", "istride", "idist", nullptr, 1, 1}
                 : side_request{name, "onembed", "ostride", "odist", nullptr, 1, 1};
}

// Takes the real array before the complex one for both kinds, so the c2r entries below pass out
// first and in second.
kavix_plan *plan_basic(real_kind kind, int rank, const int *n, double *real,
                       kavix_complex *cplx, int flags) {
    return plan_real({kind, rank, n, 1, basic_side("in", true), basic_side("out", false), real,
                      cplx, flags});
}

// Why new arrays cannot run the plan, or null.
const char *new_array_refusal(const real_plan *p, const void *in, const void *out) {
    // Arrays are compared by address only; strides, distances and lengths stay those of the plan,
    // so new arrays must have the planned layout.
    if (!in || !out) return "null array";
    if (p->inplace && in != out) return "this plan runs in place and needs in == out";
    if (!p->inplace && in == out) return "this plan runs out of place and needs distinct arrays";
    // Testing the two start addresses is enough because the plan's layout fixes the offsets of all
    // lines from them.
    if (p->needs_aligned && (!is_aligned16(in) || !is_aligned16(out)))
        return "the kernels of this plan need 16-byte aligned arrays";
    return nullptr;
}

// The real plan behind `plan` when it is one of `kind`, else null after a message.
real_plan *real_plan_of(kavix_plan *plan, real_kind kind, const char *entry) {
    // A plan with no real part, such as a complex one, also ends in the message rather than a null
    // dereference.
    if (plan->real && plan->real->kind == kind) return plan->real;
    kavix_say("%s: not a %s plan; nothing done.\n", entry,
                kind == real_kind::r2c ? "real-to-complex" : "complex-to-real");
    return nullptr;
}

}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_r2c_1d(int n, double *in, kavix_complex *out,
                                                       int flags) {
    const int dims[1] = {n};
    return plan_basic(real_kind::r2c, 1, dims, in, out, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_r2c_2d(int n0, int n1, double *in,
                                                       kavix_complex *out, int flags) {
    const int dims[2] = {n0, n1};
    return plan_basic(real_kind::r2c, 2, dims, in, out, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_r2c_3d(int n0, int n1, int n2, double *in,
                                                       kavix_complex *out, int flags) {
    const int dims[3] = {n0, n1, n2};
    return plan_basic(real_kind::r2c, 3, dims, in, out, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_r2c(int rank, const int *n, double *in,
                                                    kavix_complex *out, int flags) {
    return plan_basic(real_kind::r2c, rank, n, in, out, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_c2r_1d(int n, kavix_complex *in, double *out,
                                                       int flags) {
    const int dims[1] = {n};
    return plan_basic(real_kind::c2r, 1, dims, out, in, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_c2r_2d(int n0, int n1, kavix_complex *in,
                                                       double *out, int flags) {
    const int dims[2] = {n0, n1};
    return plan_basic(real_kind::c2r, 2, dims, out, in, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_c2r_3d(int n0, int n1, int n2, kavix_complex *in,
                                                       double *out, int flags) {
    const int dims[3] = {n0, n1, n2};
    return plan_basic(real_kind::c2r, 3, dims, out, in, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_c2r(int rank, const int *n, kavix_complex *in,
                                                    double *out, int flags) {
    return plan_basic(real_kind::c2r, rank, n, out, in, flags);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_many_dft_r2c(int rank, const int *n, int howmany,
                                                         double *in, const int *inembed,
                                                         int istride, int idist,
                                                         kavix_complex *out, const int *onembed,
                                                         int ostride, int odist, int flags) {
    return plan_real({real_kind::r2c, rank, n, howmany,
                      {"in", "inembed", "istride", "idist", inembed, istride, idist},
                      {"out", "onembed", "ostride", "odist", onembed, ostride, odist}, in, out,
                      flags});
}

extern "C" KAVIX_API kavix_plan *kavix_plan_many_dft_c2r(int rank, const int *n, int howmany,
                                                         kavix_complex *in, const int *inembed,
                                                         int istride, int idist, double *out,
                                                         const int *onembed, int ostride,
                                                         int odist, int flags) {
    // The side descriptions stay in the caller's order, while the arrays follow as real then
    // complex, here out then in.
    return plan_real({real_kind::c2r, rank, n, howmany,
                      {"in", "inembed", "istride", "idist", inembed, istride, idist},
                      {"out", "onembed", "ostride", "odist", onembed, ostride, odist}, out, in,
                      flags});
}

// A null plan is ignored without a word. Other refusals print a message and leave both arrays
// untouched; with no return value, the message is the caller's only sign.
extern "C" KAVIX_API void kavix_execute_dft_r2c(kavix_plan *plan, double *in, kavix_complex *out) {
    if (!plan) return;
    real_plan *p = real_plan_of(plan, real_kind::r2c, "kavix_execute_dft_r2c");
    if (!p) return;
    if (const char *why = new_array_refusal(p, in, out)) {
        kavix_say("kavix_execute_dft_r2c: %s; nothing done.\n", why);
        return;
    }
    execute_real_plan(p, in, out);
}

extern "C" KAVIX_API void kavix_execute_dft_c2r(kavix_plan *plan, kavix_complex *in, double *out) {
    if (!plan) return;
    real_plan *p = real_plan_of(plan, real_kind::c2r, "kavix_execute_dft_c2r");
    if (!p) return;
    if (const char *why = new_array_refusal(p, in, out)) {
        kavix_say("kavix_execute_dft_c2r: %s; nothing done.\n", why);
        return;
    }
    execute_real_plan(p, out, in);
}

// A negative value restores the default, and 0 lets a plan of any size keep its threads. Plans
// already made are unaffected, since the floor is read only during planning.
void kavix_set_real_thread_floor_for_test(double points) {
    threaded_real_points_min = points < 0 ? threaded_real_points_default : points;
}
