// One-dimensional planning, the two run functions, and the generic
// execute / set / destroy entries of every handle.
#include "core/plan_1d.h"

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <new>

#include "advanced/advanced.h"
#include "core/alloc_internal.h"
#include "core/array_checks.h"
#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/planner.h"
#include "core/table_registry.h"
#include "wisdom/wisdom.h"
#include "support/messages.h"
#include "threads/pool.h"

namespace {

// Shortest plans whose ranged stages are split over their threads: below,
// a stage lasts too little for the pool's wake-up to pay.
constexpr int threaded_log2_min = 15;

bool is_head(const stage &st) {
    return st.role == stage_role::head_group || st.role == stage_role::four_step_head;
}

// One ranged stage over at most `threads` pieces of equal size, one each (every piece
// gathers its own twiddles, so more pieces would cost more than they balance).
void run_stage_in_pieces(const stage &st, kavix_complex *src, kavix_complex *dst,
                         const double *table, int threads) {
    // A head's pieces are runs of columns, a tail's runs of blocks.
    const long units = is_head(st) ? st.l : st.m;
    const long step = is_head(st) ? ranged_head_step : ranged_tail_step;
    const long steps = units / step;
    const long pieces = steps < threads ? steps : threads;
    if (pieces <= 1) {
        st.kernel(src, dst, table, st.l, st.m);
        return;
    }
    parallel_for(static_cast<int>(pieces), pieces, [&](int, long k) {
        const long first = steps * k / pieces * step;
        const long end = k + 1 == pieces ? units : steps * (k + 1) / pieces * step;
        st.ranged(src, dst, table, st.l, st.m, first, end);
    });
}

// Runs the stages so that the last pass writes `result`: pass 0 reads `in`
// and every later pass what the one before wrote, alternating between
// `result` and `scratch` (pass 0 may run in place when `in` is one of them).
// Plans of several threads split their ranged stages over the pool; the
// other stages run on the caller.
void run_chain(const plan_1d *p, kavix_complex *in, kavix_complex *result,
               kavix_complex *scratch) {
    const bool split = p->threads > 1 && p->log2n >= threaded_log2_min;
    kavix_complex *src = in;
    for (int i = 0; i < p->nstages; ++i) {
        kavix_complex *dst = ((p->nstages - 1 - i) % 2 == 0) ? result : scratch;
        const stage &st = p->stages[i];
        if (split && st.ranged)
            run_stage_in_pieces(st, src, dst, p->table, p->threads);
        else
            st.kernel(src, dst, p->table, st.l, st.m);
        src = dst;
    }
}

bool wants_inplace_run(int flags, const kavix_complex *in, const kavix_complex *out) {
    return (flags & KAVIX_INPLACE) || in == out;
}

bool needs_work_buffer(int flags, const kavix_complex *in, const kavix_complex *out) {
    return (flags & KAVIX_KEEP_INPUT) || in == out;
}

bool is_aligned8(const void *p) { return (reinterpret_cast<std::uintptr_t>(p) & 7u) == 0; }

}  // namespace

// A record before its buffers exist; null when the heap fails.
plan_1d *kavix_new_plan_record(int n, kavix_complex *in, kavix_complex *out, int sign, int flags,
                    bool warn_on_misalignment) {
    auto *p = static_cast<plan_1d *>(kavix_heap_alloc(sizeof(plan_1d)));
    if (!p) return nullptr;
    *p = plan_1d{};
    p->table_kind = -1;  // the table buffer holds no kind yet
    p->n = n;
    p->in = in;
    p->out = out;
    p->flags = flags;
    p->sign = sign;
    p->threads = kavix_thread_setting();
    p->run = wants_inplace_run(flags, in, out) ? kavix_execute_inplace_dft_1d
                                               : kavix_execute_dft_1d;
    if (!is_aligned16(in) || !is_aligned16(out)) {
        p->flags |= KAVIX_UNALIGNED;
        if (warn_on_misalignment && (!is_aligned8(in) || !is_aligned8(out)))
            kavix_say("Warning: input/output array should be aligned \n"
                        "to at least 8byte boundary.\n");
    }
    return p;
}

// Stage array, own table buffer and work buffer.
bool kavix_allocate_plan_buffers(plan_1d *p) {
    p->nstages = 0;
    p->stages = static_cast<stage *>(kavix_heap_alloc(sizeof(stage) * p->log2n));
    if (p->stages)
        for (int s = 0; s < p->log2n; ++s) new (p->stages + s) stage{};
    p->table = static_cast<double *>(kavix_malloc(table_buffer_bytes(p->n)));
    // The work buffer alternates with out (which is in, in place).
    if (needs_work_buffer(p->flags, p->in, p->out))
        p->work = static_cast<kavix_complex *>(kavix_malloc_apart_from(16 * p->n, p->out));
    return p->stages && p->table && (p->work || !needs_work_buffer(p->flags, p->in, p->out));
}

// Frees a record whose table was never registered.
void kavix_discard_plan_record(plan_1d *p) {
    kavix_free(p->work);
    kavix_free(p->table);
    std::free(p->stages);
    std::free(p);
}

bool kavix_commit_plan(plan_1d *p, candidate c) {
    if (!kavix_bind_candidate(p, c)) return false;
    p->variant = c.row;
    p->map = c.map;
    const int kind = variant_table[c.row].table_kind;
    const bool built = p->table_kind == kind;
    p->table_kind = kind;
    if (double *shared = kavix_table_lookup(p->n, p->table_kind)) {
        if (kavix_verbose) kavix_say("Using shared table.\n");
        kavix_free(p->table);
        p->table = shared;
        return true;
    }
    // Built anew unless the measurement left the buffer holding this kind.
    if (!built) twiddle_builders[p->table_kind].build(p);
    return kavix_table_insert(p->n, p->table_kind, p->table);
}

kavix_plan *kavix_setup_plan_1d(int n, kavix_complex *in, kavix_complex *out, int sign,
                                int flags, bool warn_on_misalignment) {
    auto *h = static_cast<kavix_plan *>(kavix_heap_alloc(sizeof(kavix_plan)));
    if (!h) return nullptr;
    plan_1d *p = kavix_new_plan_record(n, in, out, sign, flags, warn_on_misalignment);
    if (!p) {
        std::free(h);
        return nullptr;
    }
    *h = kavix_plan{};
    h->n0 = n;
    h->axis0 = p;

    int log2n = supported_log2(n);
    if (log2n < 0) {
        kavix_say("n=%ld: not supported.\n", long{n});
        std::free(p);
        std::free(h);
        return nullptr;
    }
    p->log2n = log2n;
    if (log2n < 2) return h;
    if (!kavix_allocate_plan_buffers(p)) {
        kavix_abandon_plan_1d(h);
        return nullptr;
    }
    return h;
}

void kavix_abandon_plan_1d(kavix_plan *h) {
    kavix_discard_plan_record(h->axis0);
    std::free(h);
}

int supported_log2(int n) {
    if (n < 1 || n > kavix_max_length) return -1;
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    return (1 << log2n) == n ? log2n : -1;
}

namespace {

kavix_plan *begin_plan(int n, kavix_complex *in, kavix_complex *out, int sign, int flags) {
    kavix_verbose = flags & KAVIX_VERBOSE;
    if (kavix_verbose)
        kavix_say("Planning %ld-point %s transform....\n", long{n},
                    sign == -1 ? "forward" : "backward");
    return kavix_setup_plan_1d(n, in, out, sign, flags, true);
}

// The chooser's candidate for p: false after a message when there is none.
// A choice in the wisdom is taken whatever the flags; a measured one joins it.
bool choose(plan_1d *p, candidate &choice) {
    if (kavix_wisdom_choice_1d(p, choice)) {
        if (kavix_verbose) kavix_say("Choice taken from wisdom.\n");
        return true;
    }
    if (p->flags & KAVIX_ESTIMATE) return kavix_plan_dft_1d_estimate(p, choice);
    choice = kavix_plan_dft_1d_measure(p);
    kavix_wisdom_remember_1d(p, choice);
    return true;
}

}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_1d(int n, kavix_complex *in,
                                                   kavix_complex *out, int sign, int flags) {
    if (!kavix_arrays_fit_1d_planning(n, in, out, flags)) return nullptr;
    kavix_plan *h = begin_plan(n, in, out, sign, flags);
    if (!h || h->axis0->log2n < 2) return h;
    plan_1d *p = h->axis0;
    candidate choice{};
    if (!choose(p, choice)) {
        kavix_abandon_plan_1d(h);
        return nullptr;
    }
    if (kavix_verbose)
        kavix_say("%s (map %ld) is selected\n", variant_table[choice.row].name,
                    long{choice.map});
    if (!kavix_commit_plan(p, choice)) {
        kavix_abandon_plan_1d(h);
        return nullptr;
    }
    return h;
}

kavix_plan *kavix_plan_dft_1d_with(int n, kavix_complex *in, kavix_complex *out, int sign,
                                   int flags, int variant, int map) {
    if (variant < 0 || variant >= variant_rows || map < 0 || map >= stage_map_count)
        return nullptr;
    kavix_plan *h = begin_plan(n, in, out, sign, flags);
    if (!h || h->axis0->log2n < 2) return h;
    plan_1d *p = h->axis0;
    if (!is_eligible(variant_table[variant], p->flags, plan_capabilities(p->flags)) ||
        !kavix_commit_plan(p, {variant, map})) {
        kavix_abandon_plan_1d(h);
        return nullptr;
    }
    return h;
}

namespace {
// n = 2 in both directions: (x0 + x1, x0 - x1); in may equal out.
void two_point(const kavix_complex *in, kavix_complex *out) {
    double r0 = in[0][0], i0 = in[0][1], r1 = in[1][0], i1 = in[1][1];
    out[0][0] = r0 + r1;
    out[0][1] = i0 + i1;
    out[1][0] = r0 - r1;
    out[1][1] = i0 - i1;
}
}  // namespace

extern "C" KAVIX_API void kavix_execute_dft_1d(kavix_plan_1d *p, kavix_complex *in,
                                               kavix_complex *out) {
    if (p->log2n == 0) {
        out[0][0] = in[0][0];
        out[0][1] = in[0][1];
        return;
    }
    if (p->log2n == 1) {
        two_point(in, out);
        return;
    }
    kavix_complex *scratch = (p->flags & KAVIX_KEEP_INPUT) ? p->work : in;
    run_chain(p, in, out, scratch);
}

extern "C" KAVIX_API void kavix_execute_inplace_dft_1d(kavix_plan_1d *p, kavix_complex *in,
                                                       kavix_complex *out) {
    kavix_complex *scratch = (out == in) ? p->work : out;
    if (p->log2n == 0) return;
    if (p->log2n == 1) {
        two_point(in, in);
        return;
    }
    run_chain(p, in, in, scratch);
}

extern "C" KAVIX_API void kavix_execute(kavix_plan *plan) {
    if (!plan) return;
    if (plan->run) {
        if (plan->in && plan->out) plan->run(plan, plan->in, plan->out);
        return;
    }
    plan_1d *p = plan->axis0;
    // A plan made on null arrays runs once kavix_set has bound real ones.
    if (p->in && p->out) p->run(p, p->in, p->out);
}

namespace {

// Why the kernels of p cannot run on (in, out) for want of alignment, or null.
const char *alignment_refusal(const plan_1d *p, const kavix_complex *in,
                              const kavix_complex *out) {
    if (p->log2n >= 2 && (variant_table[p->variant].required & kavix_caps_aligned) &&
        (!is_aligned16(in) || !is_aligned16(out)))
        return "kavix_set: the kernels of this plan need 16-byte aligned arrays; "
               "the plan keeps its arrays.\n";
    return nullptr;
}

// Why a one-dimensional plan cannot run on (in, out), or null when it can.
const char *rebind_refusal(const plan_1d *p, const kavix_complex *in, const kavix_complex *out) {
    if (p->run == kavix_execute_dft_1d) {
        if (in == out)
            return "kavix_set: this plan runs out of place and needs two distinct arrays; "
                   "the plan keeps its arrays.\n";
    } else if (in == out && p->log2n >= 2 && !p->work) {
        return "kavix_set: in == out needs a plan made with in == out (it owns the scratch); "
               "the plan keeps its arrays.\n";
    }
    return alignment_refusal(p, in, out);
}

}  // namespace

extern "C" KAVIX_API void kavix_set(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (!plan) return;
    if (plan->advanced) {
        kavix_set_advanced(plan, in, out);
        return;
    }
    if (plan->n1 == 0 && plan->n2 == 0) {
        plan_1d *p = plan->axis0;
        if (const char *why = rebind_refusal(p, in, out)) {
            kavix_say("%s", why);
            return;
        }
        p->in = in;
        p->out = out;
    } else if (const char *why = alignment_refusal(plan->axis0, in, out)) {
        // Only the row plan runs on the caller's arrays; the other axes run
        // on the work rows.
        kavix_say("%s", why);
        return;
    }
    plan->in = in;
    plan->out = out;
}

void kavix_destroy_plan_1d(plan_1d *p) {
    if (!p) return;
    kavix_free(p->work);
    if (p->table) kavix_table_release(p->n, p->table_kind);
    std::free(p->stages);
    std::free(p);
}

namespace {
void free_work_rows(kavix_plan *plan) {
    if (!plan->work) return;
    kavix_free(plan->work[0]);
    kavix_free(plan->work[1]);
    std::free(plan->work);
}
}  // namespace

extern "C" KAVIX_API void kavix_destroy_plan(kavix_plan *plan) {
    if (!plan) return;
    if (plan->destroy) {
        plan->destroy(plan);
        return;
    }
    if (plan->n2 != 0) {
        kavix_destroy_plan_1d(plan->axis0);
        if (plan->n1 != plan->n0) kavix_destroy_plan_1d(plan->axis1);
        if (plan->n2 != plan->n0 && plan->n2 != plan->n1) kavix_destroy_plan_1d(plan->axis2);
        free_work_rows(plan);
    } else if (plan->n1 != 0) {
        kavix_destroy_plan_1d(plan->axis0);
        if (plan->n1 != plan->n0) kavix_destroy_plan_1d(plan->axis1);
        free_work_rows(plan);
    } else {
        kavix_destroy_plan_1d(plan->axis0);
    }
    std::free(plan);
}
