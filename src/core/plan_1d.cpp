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
#include "real/real_plan.h"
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

// The arrays p->run(p, in, out) runs its chain on (n > 2): what pass 0
// reads, what the last pass writes, and the other array of the chain.
struct chain_arrays {
    kavix_complex *in, *result, *scratch;
};
chain_arrays chain_arrays_of(const plan_1d *p, kavix_complex *in, kavix_complex *out) {
    if (p->run == kavix_execute_inplace_dft_1d) return {in, in, out == in ? p->work : out};
    return {in, out, (p->flags & KAVIX_KEEP_INPUT) ? p->work : in};
}

bool wants_inplace_run(int flags, const kavix_complex *in, const kavix_complex *out) {
    return (flags & KAVIX_INPLACE) || in == out;
}

bool needs_work_buffer(int flags, const kavix_complex *in, const kavix_complex *out) {
    return (flags & KAVIX_KEEP_INPUT) || in == out;
}

bool is_aligned8(const void *p) { return (reinterpret_cast<std::uintptr_t>(p) & 7u) == 0; }

// The records every run reads (the handle, the plan record, the stages) are
// placed so that, modulo 4 KiB, they miss the arrays the plan is made on
// when those are shorter than a page: a run's first loads from a record
// whose low twelve address bits match those of the last run's stores to an
// array wait for those stores (docs/performance.md has the figures).
constexpr std::uintptr_t page = 4096, line = 64;

// Up to three arrays' spans modulo a page, each widened by a cache line.
struct page_spans {
    std::uintptr_t start[3];
    std::uintptr_t length[3];
    int count = 0;
    // Adds an array of `bytes`; one of a page or more (which no record can
    // miss) clears the list, as if nothing were to be avoided.
    void add(const void *array, std::size_t bytes) {
        if (!array || count < 0) return;
        if (bytes + 2 * line >= page) {
            count = -1;
            return;
        }
        start[count] = (reinterpret_cast<std::uintptr_t>(array) + page - line) % page;
        length[count++] = bytes + 2 * line;
    }
    bool any() const { return count > 0; }
    // Whether [at, at + bytes) meets a span modulo a page.
    bool meets(const void *at, std::size_t bytes) const { return rest_of_span(at, bytes) > 0; }
    // Bytes from `at` to the end of the first span [at, at + bytes) meets, or 0.
    std::size_t rest_of_span(const void *at, std::size_t bytes) const {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(at) % page;
        for (int i = 0; i < count; ++i) {
            const std::uintptr_t ahead = (start[i] + page - a) % page;
            const std::uintptr_t inside = (a + page - start[i]) % page;
            if (inside < length[i]) return length[i] - inside;
            if (ahead < bytes) return ahead + length[i];
        }
        return 0;
    }
};

page_spans spans_of(const kavix_complex *in, const kavix_complex *out, const kavix_complex *work,
                    int n) {
    page_spans s;
    const std::size_t bytes = 16 * static_cast<std::size_t>(n);
    s.add(in, bytes);
    if (out != in) s.add(out, bytes);
    s.add(work, bytes);
    return s;
}

// A block of `bytes` placed clear of `avoid` where it can be, freed by
// free_record (the heap's address sits just before it); null when the
// heap fails.
void *placed_record(std::size_t bytes, const page_spans &avoid) {
    const std::size_t room = avoid.any() ? page : 0;
    auto *raw = static_cast<unsigned char *>(kavix_heap_alloc(bytes + room + line + sizeof(void *)));
    if (!raw) return nullptr;
    const std::uintptr_t first =
        (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *) + line - 1) & ~(line - 1);
    std::uintptr_t at = first;
    for (std::uintptr_t k = 0; k < room / line; ++k)
        if (!avoid.meets(reinterpret_cast<void *>(first + k * line), bytes)) {
            at = first + k * line;
            break;
        }
    reinterpret_cast<void **>(at)[-1] = raw;
    return reinterpret_cast<void *>(at);
}

void free_record(void *record) {
    if (record) std::free(static_cast<void **>(record)[-1]);
}

// The handle, a plain heap block (two-dimensional planning frees it with
// std::free): a few tries for one clear of `avoid`, each after a spacer
// that takes the rest of the span met (a heap cutting blocks in order then
// places the next try past it); spacers and rejects are freed.
// Blocks of this size, rarer than the handle's own, come from the heap's
// unused end more often than from freed blocks, and so in address order.
constexpr std::size_t handle_block_bytes = 1024;
static_assert(sizeof(kavix_plan) <= handle_block_bytes);

kavix_plan *new_handle(const page_spans &avoid) {
    constexpr int tries = 8;
    void *held[2 * tries] = {};
    void *chosen = nullptr;
    int count = 0;
    for (int t = 0; t < tries && !chosen; ++t) {
        void *h = kavix_heap_alloc(handle_block_bytes);
        if (!h) break;
        held[count++] = h;
        const std::size_t rest = avoid.rest_of_span(h, sizeof(kavix_plan));
        if (rest == 0) chosen = h;
        else if (void *spacer = kavix_heap_alloc(rest)) held[count++] = spacer;
    }
    if (!chosen) chosen = held[0];
    for (int i = 0; i < count; ++i)
        if (held[i] != chosen) std::free(held[i]);
    return static_cast<kavix_plan *>(chosen);
}

}  // namespace

// A record before its buffers exist; null when the heap fails.
plan_1d *kavix_new_plan_record(int n, kavix_complex *in, kavix_complex *out, int sign, int flags,
                    bool warn_on_misalignment) {
    auto *p = static_cast<plan_1d *>(placed_record(sizeof(plan_1d), spans_of(in, out, nullptr, n)));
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
    // The work buffer alternates with out (which is in, in place).
    if (needs_work_buffer(p->flags, p->in, p->out))
        p->work = static_cast<kavix_complex *>(kavix_malloc_apart_from(16 * p->n, p->out));
    p->stages = static_cast<stage *>(
        placed_record(sizeof(stage) * p->log2n, spans_of(p->in, p->out, p->work, p->n)));
    if (p->stages)
        for (int s = 0; s < p->log2n; ++s) new (p->stages + s) stage{};
    p->table = static_cast<double *>(kavix_malloc(table_buffer_bytes(p->n)));
    return p->stages && p->table && (p->work || !needs_work_buffer(p->flags, p->in, p->out));
}

// Frees a record whose table was never registered.
void kavix_discard_plan_record(plan_1d *p) {
    kavix_free(p->work);
    kavix_free(p->table);
    free_record(p->stages);
    free_record(p);
}

bool kavix_run_while(plan_1d *p, bool (*go_on)(void *), void *arg) {
    const chain_arrays a = chain_arrays_of(p, p->in, p->out);
    kavix_complex *src = a.in;
    for (int i = 0; i < p->nstages; ++i) {
        kavix_complex *dst = ((p->nstages - 1 - i) % 2 == 0) ? a.result : a.scratch;
        const stage &st = p->stages[i];
        st.kernel(src, dst, p->table, st.l, st.m);
        src = dst;
        if (i + 1 < p->nstages && !go_on(arg)) return false;
    }
    return true;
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
    // Built anew unless the measurement left the buffer holding this kind;
    // a plan on another thread may have registered the same table meanwhile.
    if (!built) twiddle_builders[p->table_kind].build(p);
    double *kept = kavix_table_insert_or_share(p->n, p->table_kind, p->table);
    if (!kept) return false;
    if (kept != p->table) {
        kavix_free(p->table);
        p->table = kept;
    }
    return true;
}

kavix_plan *kavix_setup_plan_1d(int n, kavix_complex *in, kavix_complex *out, int sign,
                                int flags, bool warn_on_misalignment) {
    auto *h = new_handle(spans_of(in, out, nullptr, n));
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
        free_record(p);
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

bool kavix_select_plan(kavix_plan *h, candidate c) {
    if (kavix_verbose)
        kavix_say("%s (map %ld) is selected\n", variant_table[c.row].name, long{c.map});
    if (kavix_commit_plan(h->axis0, c)) return true;
    kavix_abandon_plan_1d(h);
    return false;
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
bool choose(kavix_plan *h, candidate &choice) {
    plan_1d *p = h->axis0;
    if (kavix_wisdom_choice_1d(p, choice)) {
        if (kavix_verbose) kavix_say("Choice taken from wisdom.\n");
        return true;
    }
    if (p->flags & KAVIX_ESTIMATE) return kavix_plan_dft_1d_estimate(p, choice);
    choice = kavix_plan_dft_1d_measure(h);
    kavix_wisdom_remember_1d(p, choice);
    return true;
}

}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_1d(int n, kavix_complex *in,
                                                   kavix_complex *out, int sign, int flags) {
    if (!kavix_arrays_fit_1d_planning(n, in, out, flags)) return nullptr;
    kavix_plan *h = begin_plan(n, in, out, sign, flags);
    if (!h || h->axis0->log2n < 2) return h;
    candidate choice{};
    if (!choose(h, choice)) {
        kavix_abandon_plan_1d(h);
        return nullptr;
    }
    return kavix_select_plan(h, choice) ? h : nullptr;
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
    if (plan->methods) {
        plan->methods->execute(plan->state);
        return;
    }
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
    if (plan->methods) {
        kavix_say("kavix_set: this plan takes other arrays through kavix_execute_dft; "
                  "the plan keeps its arrays.\n");
        return;
    }
    if (plan->real) {
        kavix_say("kavix_set: a real-data plan takes other arrays through "
                  "kavix_execute_dft_r2c or kavix_execute_dft_c2r; the plan keeps its arrays.\n");
        return;
    }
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
    free_record(p->stages);
    free_record(p);
}

namespace {
void free_work_rows(kavix_plan *plan) {
    kavix_release_multidim_state(plan->md);
    if (!plan->work) return;
    kavix_free(plan->work[0]);
    kavix_free(plan->work[1]);
    std::free(plan->work);
}
}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_with_methods(const kavix_plan_methods *methods,
                                                          void *state) {
    if (!methods || !methods->execute || !methods->destroy) {
        kavix_say("kavix_plan_with_methods: execute and destroy must be given.\n");
        return nullptr;
    }
    auto *plan = static_cast<kavix_plan *>(std::calloc(1, sizeof(kavix_plan)));
    if (!plan) {
        kavix_say("kavix_plan_with_methods: out of memory.\n");
        return nullptr;
    }
    plan->methods = methods;
    plan->state = state;
    return plan;
}

extern "C" KAVIX_API void *kavix_plan_state(const kavix_plan *plan,
                                            const kavix_plan_methods *methods) {
    return plan && methods && plan->methods == methods ? plan->state : nullptr;
}

extern "C" KAVIX_API void kavix_destroy_plan(kavix_plan *plan) {
    if (!plan) return;
    if (plan->methods) {
        plan->methods->destroy(plan->state);
        std::free(plan);
        return;
    }
    if (plan->real) {
        destroy_real_plan(plan->real);
        std::free(plan);
        return;
    }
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
