// Execution of advanced plans, and kavix_execute_dft for every handle: only
// the caller's arrays and per-call scratch are written, so one plan may run
// on several threads at once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "advanced/advanced.h"
#include "core/catalogue.h"
#include "core/plan_1d.h"
#include "multidim/multidim.h"
#include "support/messages.h"
#include "threads/pool.h"

namespace {

using std::ptrdiff_t;

// Raw 64-bit words, so that every bit pattern survives the copy.
inline void copy_element(kavix_complex *dst, const kavix_complex *src) {
    std::uint64_t words[2];
    std::memcpy(words, src, sizeof words);
    std::memcpy(dst, words, sizeof words);
}

void gather(kavix_complex *dst, const kavix_complex *src, ptrdiff_t stride, int count) {
    for (int k = 0; k < count; ++k) copy_element(dst + k, src + k * stride);
}

void scatter(kavix_complex *dst, const kavix_complex *src, ptrdiff_t stride, int count) {
    for (int k = 0; k < count; ++k) copy_element(dst + k * stride, src + k);
}

// Line and chain scratch of one call: 2n points, 16-byte aligned.
class line_scratch {
public:
    explicit line_scratch(int n) {
        if (n <= stack_line_points) {
            line_ = stack_;
        } else {
            raw_ = std::malloc(2 * static_cast<std::size_t>(n) * sizeof(kavix_complex) + 64);
            if (raw_) {
                const auto at = (reinterpret_cast<std::uintptr_t>(raw_) + 63) & ~std::uintptr_t{63};
                line_ = reinterpret_cast<kavix_complex *>(at);
            }
        }
        chain_ = line_ ? line_ + n : nullptr;
    }
    ~line_scratch() { std::free(raw_); }
    line_scratch(const line_scratch &) = delete;
    line_scratch &operator=(const line_scratch &) = delete;
    kavix_complex *line() const { return line_; }
    kavix_complex *chain() const { return chain_; }

private:
    alignas(64) kavix_complex stack_[2 * stack_line_points];
    void *raw_ = nullptr;
    kavix_complex *line_ = nullptr;
    kavix_complex *chain_ = nullptr;
};

// One line from src (step is) to dst (step os).
void transform_line(const line_pass &pass, const kavix_complex *src, kavix_complex *dst,
                    bool keep_input, const line_scratch &scratch) {
    plan_1d *p = pass.line;
    if (pass.istride == 1 && pass.ostride == 1 && src != dst && !keep_input) {
        // The record has no KAVIX_KEEP_INPUT: its chain alternates with src.
        kavix_execute_dft_1d(p, const_cast<kavix_complex *>(src), dst);
    } else if (pass.ostride == 1) {
        if (src != dst) gather(dst, src, pass.istride, pass.n);
        kavix_execute_inplace_dft_1d(p, dst, scratch.chain());
    } else {
        gather(scratch.line(), src, pass.istride, pass.n);
        kavix_execute_inplace_dft_1d(p, scratch.line(), scratch.chain());
        scatter(dst, scratch.line(), pass.ostride, pass.n);
    }
}

// Lines [c0, c1) of the innermost loop, outer iteration a and middle b;
// `scratch` serves line-by-line passes (batched ones need none).
void run_lines(const line_pass &pass, const kavix_complex *src, kavix_complex *dst,
               bool keep_input, int a, int b, int c0, int c1, const line_scratch *scratch) {
    const line_loop &outer = pass.loops[0], &middle = pass.loops[1], &inner = pass.loops[2];
    src += a * outer.istep + b * middle.istep;
    dst += a * outer.ostep + b * middle.ostep;
    if (pass.batched) {
        pass.batched(src + c0 * inner.istep, pass.istride, inner.istep, dst + c0 * inner.ostep,
                     pass.ostride, inner.ostep, c1 - c0, pass.table);
        return;
    }
    for (int c = c0; c < c1; ++c)
        transform_line(pass, src + c * inner.istep, dst + c * inner.ostep, keep_input, *scratch);
}

// Shortest passes (points of all lines) split over their threads.
constexpr std::int64_t threaded_points_min = std::int64_t{1} << 15;
// Pieces of a batched pass start at multiples of this many lines, so that
// the members' lanes fall as in one call over the whole loop.
constexpr int batched_piece_lines = 4;
// Lines from this length split their own stages over the threads (plan_1d.cpp).
constexpr int threaded_line_min = 1 << 15;

// The pass in pieces over the pool: every (outer, middle) iteration, its
// innermost lines cut into runs so that there are about two pieces a thread;
// each piece has scratch of its own. False when some piece had no scratch
// (the others ran).
bool run_pass_in_pieces(const line_pass &pass, const kavix_complex *src, kavix_complex *dst,
                        bool keep_input) {
    const int outer = pass.loops[0].count, middle = pass.loops[1].count,
              inner = pass.loops[2].count;
    const long loops = long{outer} * middle;
    const long wanted = (2L * pass.threads + loops - 1) / loops;
    long lines = (inner + wanted - 1) / wanted;
    const int piece_lines = pass.batched ? batched_piece_lines : 1;
    lines = (lines + piece_lines - 1) / piece_lines * piece_lines;
    const long runs = (inner + lines - 1) / lines;
    std::atomic<bool> failed{false};
    parallel_for(pass.threads, loops * runs, [&](int, long k) {
        const long run = k % runs, ab = k / runs;
        const int c0 = static_cast<int>(run * lines);
        const int c1 = static_cast<int>(std::min<long>(inner, c0 + lines));
        if (pass.batched) {
            run_lines(pass, src, dst, keep_input, static_cast<int>(ab / middle),
                      static_cast<int>(ab % middle), c0, c1, nullptr);
            return;
        }
        const line_scratch scratch(pass.n);
        if (!scratch.line()) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        run_lines(pass, src, dst, keep_input, static_cast<int>(ab / middle),
                  static_cast<int>(ab % middle), c0, c1, &scratch);
    });
    return !failed.load();
}

}  // namespace

void run_line_pass(const line_pass &pass, const kavix_complex *src, kavix_complex *dst,
                   bool keep_input) {
    const line_loop &outer = pass.loops[0], &middle = pass.loops[1], &inner = pass.loops[2];
    const std::int64_t points =
        std::int64_t{pass.n} * outer.count * middle.count * inner.count;
    const long count = long{outer.count} * middle.count * inner.count;
    // Fewer long lines than threads: each line runs on all of them instead.
    const bool lines_use_threads = !pass.batched && pass.n >= threaded_line_min &&
                                   count < pass.threads;
    if (pass.threads > 1 && points >= threaded_points_min && count > 1 && !lines_use_threads) {
        if (!run_pass_in_pieces(pass, src, dst, keep_input))
            kavix_say("kavix_execute_dft: out of memory for the line scratch; "
                      "some lines were not transformed.\n");
        return;
    }
    if (pass.batched) {
        for (int a = 0; a < outer.count; ++a)
            for (int b = 0; b < middle.count; ++b)
                run_lines(pass, src, dst, keep_input, a, b, 0, inner.count, nullptr);
        return;
    }
    const line_scratch scratch(pass.n);
    if (!scratch.line()) {
        kavix_say("kavix_execute_dft: out of memory for the line scratch; nothing was written.\n");
        return;
    }
    for (int a = 0; a < outer.count; ++a)
        for (int b = 0; b < middle.count; ++b)
            run_lines(pass, src, dst, keep_input, a, b, 0, inner.count, &scratch);
}

void execute_advanced(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    const advanced_plan *a = plan->advanced;
    for (int k = 0; k < a->npasses; ++k)
        run_line_pass(a->passes[k], k == 0 ? in : out, out, a->keep_input);
}

namespace {

// Why the handle cannot run on (in, out), or null: the reasons end where
// the caller's consequence follows.
const char *refusal(const kavix_plan *plan, const kavix_complex *in, const kavix_complex *out) {
    if (!in || !out) return "a null array";
    if (plan->real) return "a real-data plan runs on other arrays through kavix_execute_dft_r2c or kavix_execute_dft_c2r";
    bool needs_alignment, inplace, either = false;
    if (plan->advanced) {
        needs_alignment = plan->advanced->needs_alignment;
        inplace = plan->advanced->inplace;
    } else if (plan->n1 == 0 && plan->n2 == 0) {
        needs_alignment = line_needs_alignment(plan->axis0);
        inplace = plan->axis0->in == plan->axis0->out;
    } else {
        // Multi-dimensional handles take equal or distinct arrays alike.
        needs_alignment = line_needs_alignment(plan->axis0);
        inplace = false;
        either = true;
    }
    if (!either && inplace && in != out) return "this plan runs in place and needs in == out";
    if (!either && !inplace && in == out)
        return "this plan runs out of place and needs two distinct arrays";
    if (needs_alignment && (!is_aligned16(in) || !is_aligned16(out)))
        return "the kernels of this plan need 16-byte aligned arrays";
    return nullptr;
}

// A one-dimensional handle on other arrays, with per-call scratch in place
// of the record's work buffer.
void execute_1d_on(plan_1d *p, kavix_complex *in, kavix_complex *out) {
    const bool inplace_run = p->run == kavix_execute_inplace_dft_1d;
    if (inplace_run && in != out) {
        kavix_execute_inplace_dft_1d(p, in, out);  // KAVIX_INPLACE: out is the scratch
        return;
    }
    if (!inplace_run && !(p->flags & KAVIX_KEEP_INPUT)) {
        kavix_execute_dft_1d(p, in, out);
        return;
    }
    const line_scratch scratch(p->n);
    if (!scratch.line()) {
        kavix_say("kavix_execute_dft: out of memory for the line scratch; nothing was written.\n");
        return;
    }
    if (in != out) std::memcpy(out, in, sizeof(kavix_complex) * static_cast<std::size_t>(p->n));
    kavix_execute_inplace_dft_1d(p, out, scratch.chain());
}

}  // namespace

extern "C" KAVIX_API void kavix_execute_dft(kavix_plan *plan, kavix_complex *in,
                                            kavix_complex *out) {
    if (!plan) return;
    if (plan->methods) {
        if (plan->methods->execute_dft) plan->methods->execute_dft(plan->state, in, out);
        else kavix_say("kavix_execute_dft: this plan runs on its own arrays only; nothing was written.\n");
        return;
    }
    if (const char *why = refusal(plan, in, out)) {
        kavix_say("kavix_execute_dft: %s; nothing was written.\n", why);
        return;
    }
    if (plan->md) {
        if (!kavix_run_on_own_work_rows(plan, in, out))
            kavix_say("kavix_execute_dft: out of memory for the work rows; nothing was written.\n");
    } else if (plan->run) {
        plan->run(plan, in, out);
    } else
        execute_1d_on(plan->axis0, in, out);
}

void kavix_set_advanced(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (const char *why = refusal(plan, in, out)) {
        kavix_say("kavix_set: %s; the plan keeps its arrays.\n", why);
        return;
    }
    plan->in = in;
    plan->out = out;
}

void kavix_destroy_advanced(kavix_plan *plan) {
    advanced_plan *a = plan->advanced;
    for (int k = 0; k < a->npasses; ++k) {
        kavix_destroy_plan_1d(a->passes[k].line);
        kavix_free(a->passes[k].table);
    }
    std::free(a);
    std::free(plan);
}
