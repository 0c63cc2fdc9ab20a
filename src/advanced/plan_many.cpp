// kavix_plan_dft and kavix_plan_many_dft: the layout checks, the passes
// over the axes and the measured choice between the batched members and the
// fastest one-dimensional plan line by line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "advanced/advanced.h"
#include "core/alloc_internal.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "threads/pool.h"
#include "support/messages.h"

namespace {

using std::int64_t;

struct many_args {
    const char *caller;
    int rank;
    const int *n;
    int howmany;
    kavix_complex *in;
    const int *inembed;
    int istride, idist;
    kavix_complex *out;
    const int *onembed;
    int ostride, odist;
    int sign, flags;
};

// Element steps of each axis of one side, and its largest offset.
struct side_layout {
    int64_t pitch[3];
    int64_t largest;
};

bool checked_mul_add(int64_t a, int64_t b, int64_t &acc) {
    int64_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(acc, product, &acc);
}

// False when an offset, or the byte offset of the largest one, overflows.
bool lay_out(int rank, const int *n, const int *embed, int stride, int dist, int howmany,
             side_layout &side) {
    int64_t pitch = stride;
    side.largest = 0;
    for (int k = rank - 1; k >= 0; --k) {
        side.pitch[k] = pitch;
        if (!checked_mul_add(n[k] - 1, pitch, side.largest)) return false;
        if (k > 0 && __builtin_mul_overflow(pitch, int64_t{embed ? embed[k] : n[k]}, &pitch))
            return false;
    }
    if (!checked_mul_add(howmany - 1, dist, side.largest)) return false;
    return side.largest <= INT64_MAX / static_cast<int64_t>(sizeof(kavix_complex)) - 1;
}

bool refuse(const many_args &a, const char *format, long v1 = 0, long v2 = 0, long v3 = 0) {
    char what[256];
    std::snprintf(what, sizeof what, format, v1, v2, v3);
    kavix_say("%s: %s\n", a.caller, what);
    return false;
}

bool check_embed(const many_args &a, const int *embed, const char *name) {
    if (!embed) return true;
    for (int k = 0; k < a.rank; ++k)
        if (embed[k] < a.n[k]) {
            kavix_say("%s: %s[%d]=%d is smaller than n[%d]=%d.\n", a.caller, name, k, embed[k],
                        k, a.n[k]);
            return false;
        }
    return true;
}

// Every check of the arguments, in order, each with its one line.
bool valid_arguments(const many_args &a, side_layout &in, side_layout &out) {
    if (a.rank < 1 || a.rank > 3) return refuse(a, "rank=%ld: the rank must be 1, 2 or 3.", a.rank);
    if (!a.n) return refuse(a, "n is null.");
    for (int k = 0; k < a.rank; ++k)
        if (supported_log2(a.n[k]) < 0)
            return refuse(a, "n[%ld]=%ld: lengths must be powers of two from 1 to 2^26.", k,
                          a.n[k]);
    if (a.howmany < 1) return refuse(a, "howmany=%ld: it must be at least 1.", a.howmany);
    if (a.istride <= 0 || a.ostride <= 0)
        return refuse(a, "istride=%ld, ostride=%ld: strides must be positive.", a.istride,
                      a.ostride);
    if (a.idist <= 0 || a.odist <= 0)
        return refuse(a, "idist=%ld, odist=%ld: distances must be positive.", a.idist, a.odist);
    if (!check_embed(a, a.inembed, "inembed") || !check_embed(a, a.onembed, "onembed"))
        return false;
    if (!a.in || !a.out) return refuse(a, "the arrays must not be null.");
    if (!lay_out(a.rank, a.n, a.inembed, a.istride, a.idist, a.howmany, in))
        return refuse(a, "the largest input offset overflows 64-bit arithmetic.");
    if (!lay_out(a.rank, a.n, a.onembed, a.ostride, a.odist, a.howmany, out))
        return refuse(a, "the largest output offset overflows 64-bit arithmetic.");
    if (a.in == a.out &&
        (a.idist != a.odist || !std::equal(in.pitch, in.pitch + a.rank, out.pitch)))
        return refuse(a, "in == out needs the same input and output layout.");
    return true;
}

// Largest input step first (insertion sort of at most three loops).
void sort_outermost_first(line_loop *loops, int count) {
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && loops[j - 1].istep < loops[j].istep; --j)
            std::swap(loops[j - 1], loops[j]);
}

// The passes: the last (contiguous) axis first, each looping over the batch
// and the other axes with the smallest input step innermost.
void lay_out_passes(const many_args &a, const side_layout &in, const side_layout &out,
                    advanced_plan &plan) {
    plan.npasses = a.rank;
    for (int p = 0; p < a.rank; ++p) {
        const int k = a.rank - 1 - p;
        line_pass &pass = plan.passes[p];
        const side_layout &src = p == 0 ? in : out;  // later passes run in place on out
        const int64_t src_dist = p == 0 ? a.idist : a.odist;
        pass.n = a.n[k];
        pass.istride = src.pitch[k];
        pass.ostride = out.pitch[k];
        line_loop loops[3];
        int count = 0;
        if (a.howmany > 1) loops[count++] = {a.howmany, src_dist, a.odist};
        for (int j = 0; j < a.rank; ++j)
            if (j != k && a.n[j] > 1) loops[count++] = {a.n[j], src.pitch[j], out.pitch[j]};
        sort_outermost_first(loops, count);
        for (int s = 0; s < 3; ++s) pass.loops[s] = {1, 0, 0};
        std::copy(loops, loops + count, pass.loops + 3 - count);
    }
}

// The caller's bits the line plans keep; they run in place on the aligned
// scratch rows they are planned on, and on the caller's arrays, so
// misaligned arrays keep the vector kernels out.
int line_plan_flags(const many_args &a) {
    int flags = (a.flags & (KAVIX_ESTIMATE | KAVIX_SCALAR_ONLY | KAVIX_VERBOSE | KAVIX_UNALIGNED)) |
                KAVIX_INPLACE;
    if (!is_aligned16(a.in) || !is_aligned16(a.out)) flags |= KAVIX_UNALIGNED;
    return flags;
}

// The fastest one-dimensional plan of n points, planned on rows of its own.
plan_1d *plan_line(int n, int sign, int flags) {
    auto *row = static_cast<kavix_complex *>(kavix_malloc(16 * n));
    auto *scratch = static_cast<kavix_complex *>(kavix_malloc(16 * n));
    kavix_plan *h = nullptr;
    if (row && scratch) {
        std::memset(row, 0, sizeof(kavix_complex) * static_cast<std::size_t>(n));
        h = kavix_plan_dft_1d(n, row, scratch, sign, flags);
    }
    kavix_free(row);
    kavix_free(scratch);
    if (!h) return nullptr;
    plan_1d *record = h->axis0;
    std::free(h);
    record->in = record->out = nullptr;
    return record;
}

// Seconds of the fastest of three timed runs of the pass, each repeated to
// cover at least 64Ki points.
double time_pass(const line_pass &pass, const kavix_complex *src, kavix_complex *dst,
                 bool keep_input) {
    const int64_t points = int64_t{pass.n} * pass.loops[0].count * pass.loops[1].count *
                           pass.loops[2].count;
    const int repeats = static_cast<int>(std::max<int64_t>(1, (int64_t{1} << 16) / points));
    run_line_pass(pass, src, dst, keep_input);  // untimed: brings data and tables into cache
    double best = 1e30;
    for (int t = 0; t < 3; ++t) {
        const double t0 = kavix_get_wtime();
        for (int r = 0; r < repeats; ++r) run_line_pass(pass, src, dst, keep_input);
        best = std::min(best, kavix_get_wtime() - t0);
    }
    return best;
}

// Without measuring: batched members for strided lines and short ones
// (where they were faster when measured, docs/performance.md).
bool estimate_batched(const line_pass &pass) {
    return pass.istride != 1 || pass.ostride != 1 || pass.n <= 64;
}

// Plans every pass: its line plan and, where a batched member exists, the
// choice between the two. False when the heap fails.
bool choose_kernels(const many_args &a, advanced_plan &plan) {
    const int flags = line_plan_flags(a);
    const bool verbose = a.flags & KAVIX_VERBOSE;
    for (int p = 0; p < plan.npasses; ++p) {
        line_pass &pass = plan.passes[p];
        pass.threads = kavix_thread_setting();
        pass.line = plan_line(pass.n, a.sign, flags);
        if (!pass.line) return false;
        if (line_needs_alignment(pass.line)) plan.needs_alignment = true;
        const batched_fn member = kavix_batched_member(pass.n, a.sign, flags);
        if (!member) continue;
        pass.table = kavix_new_normal_table(pass.n);
        if (!pass.table) return false;
        bool batched;
        kavix_complex *src = p == 0 ? a.in : a.out;
        if (a.flags & KAVIX_ESTIMATE) {
            batched = estimate_batched(pass);
        } else {
            const double by_line = time_pass(pass, src, a.out, plan.keep_input);
            pass.batched = member;
            const double by_batch = time_pass(pass, src, a.out, plan.keep_input);
            if (verbose)
                kavix_say("%d-point lines: %.3g s line by line, %.3g s batched\n", pass.n,
                            by_line, by_batch);
            batched = by_batch < by_line;
        }
        pass.batched = batched ? member : nullptr;
        if (batched) {
            plan.needs_alignment = true;
        } else {
            kavix_free(pass.table);
            pass.table = nullptr;
        }
    }
    return true;
}

kavix_plan *plan_many(const many_args &a) {
    side_layout in{}, out{};
    if (!valid_arguments(a, in, out)) return nullptr;
    auto *h = static_cast<kavix_plan *>(kavix_heap_alloc(sizeof(kavix_plan)));
    auto *plan = static_cast<advanced_plan *>(kavix_heap_alloc(sizeof(advanced_plan)));
    if (!h || !plan) {
        std::free(h);
        std::free(plan);
        return nullptr;
    }
    *h = kavix_plan{};
    *plan = advanced_plan{};
    h->run = execute_advanced;
    h->in = a.in;
    h->out = a.out;
    h->advanced = plan;
    h->destroy = kavix_destroy_advanced;
    plan->inplace = a.in == a.out;
    plan->keep_input = (a.flags & KAVIX_KEEP_INPUT) && !plan->inplace;
    lay_out_passes(a, in, out, *plan);
    if (!choose_kernels(a, *plan)) {
        kavix_destroy_advanced(h);
        return nullptr;
    }
    return h;
}

}  // namespace

// The first batched member for n among the rows the plan may run, or null.
batched_fn kavix_batched_member(int n, int sign, int flags) {
    const int log2n = supported_log2(n);
    if (log2n < 1) return nullptr;
    const int caps = plan_capabilities(flags);
    for (int i = 0; variant_table[i].name; ++i) {
        const kernel_variant &row = variant_table[i];
        if (!row.family || !is_eligible(row, flags, caps)) continue;
        const family_members &m = members_of(row, sign);
        if (m.batched && log2n <= limits_of(row).batched_log2_max && m.batched[log2n])
            return m.batched[log2n];
    }
    return nullptr;
}

double *kavix_new_normal_table(int n) {
    auto *table = static_cast<double *>(kavix_malloc(16 * n));
    if (!table) return nullptr;
    plan_1d shape{};
    shape.n = n;
    shape.table = table;
    build_normal_table(&shape);
    return table;
}

extern "C" KAVIX_API kavix_plan *kavix_plan_many_dft(int rank, const int *n, int howmany,
                                                     kavix_complex *in, const int *inembed,
                                                     int istride, int idist, kavix_complex *out,
                                                     const int *onembed, int ostride, int odist,
                                                     int sign, int flags) {
    return plan_many({"kavix_plan_many_dft", rank, n, howmany, in, inembed, istride, idist, out,
                      onembed, ostride, odist, sign, flags});
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft(int rank, const int *n, kavix_complex *in,
                                                kavix_complex *out, int sign, int flags) {
    // One transform: the distance is never used, any positive value fits.
    return plan_many({"kavix_plan_dft", rank, n, 1, in, nullptr, 1, 1, out, nullptr, 1, 1, sign,
                      flags});
}
