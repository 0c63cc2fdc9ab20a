// Two-dimensional plans: n1 rows of n0 elements at pitch ld1.
#include <cstdio>
#include <cstring>

#include "multidim/multidim.h"
#include "wisdom/wisdom.h"
#include "support/messages.h"

void execute_dft_2d(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_all_rows(plan, in);
    transform_columns(plan, in, out, 0);
}

namespace {

bool has_column_stage(const kavix_plan *plan) { return plan->md->columns.kernel != nullptr; }

// The columns of `in` into `out` the way `method` says.
void move_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                  column_method method) {
    switch (method) {
        case column_method::tiles16:
            transform_column_blocks(plan, in, out, 0, 16);
            return;
        case column_method::stage_or_tiles32:
        case column_method::stage_or_tiles8:
            if (has_column_stage(plan))
                run_line_stage(plan->md->columns, in, out);
            else
                transform_column_blocks(plan, in, out, 0,
                                        method == column_method::stage_or_tiles8 ? 8 : 32);
            return;
    }
}

// Rows first (in place in `in`, then columns into `out`) or columns first
// (into `out`, then the rows of `out`); tiny shapes take their
// straight-line transform in the tiled candidates' place.
template <bool columns_first, column_method method>
void execute_candidate(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (method == column_method::tiles16 && plan->md->small_rows_first) {
        (columns_first ? execute_small_columns_first : execute_small)(plan, in, out);
        return;
    }
    if (columns_first) {
        move_columns(plan, in, out, method);
        transform_all_rows(plan, out);
    } else {
        transform_all_rows(plan, in);
        move_columns(plan, in, out, method);
    }
}

}  // namespace

void execute_dft_2d_keep_input(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (plan->md->small_rows_first) {
        execute_small(plan, in, out);
        return;
    }
    if (has_column_stage(plan))
        run_line_stage(plan->md->columns, in, out);
    else
        transform_column_blocks(plan, in, out, 0, untimed_line_block);
    transform_all_rows(plan, out);
}

// Rows or columns first, crossed with tiles or the whole-array column stage.
constexpr contest_candidate contest_2d[4] = {
    {"Block-Block", execute_candidate<false, column_method::tiles16>, false,
     column_method::tiles16},
    {"Block-Cyclic", execute_candidate<false, column_method::stage_or_tiles32>, false,
     column_method::stage_or_tiles32},
    {"Cyclic-Block", execute_candidate<true, column_method::tiles16>, true,
     column_method::tiles16},
    {"Cyclic-Cyclic", execute_candidate<true, column_method::stage_or_tiles8>, true,
     column_method::stage_or_tiles8},
};

bool candidate_runs_sub_plans(const kavix_plan *plan, const contest_candidate &c) {
    if (c.columns == column_method::tiles16) return !plan->md->small_rows_first;
    return !has_column_stage(plan);
}

namespace {

void run_contest(kavix_plan *plan, bool verbose) {
    double best = 1e30;
    plan->run = contest_2d[0].run;
    for (const contest_candidate &c : contest_2d) {
        const double t = kavix_time_run(plan, c.run);
        if (verbose) kavix_say("%s : %lf.\n", c.label, t);
        if (t < best) {  // a tie keeps the earlier candidate
            plan->run = c.run;
            best = t;
        }
    }
}

// The fixed rule of KAVIX_ESTIMATE: the straight-line transform of tiny
// shapes, else rows then the column stage where there is one.
run_nd_fn estimated_order(const kavix_plan *plan) {
    return has_column_stage(plan) && !plan->md->small_rows_first ? contest_2d[1].run
                                                                 : contest_2d[0].run;
}

// The contest's order stored in the wisdom, when there is one; a new
// contest's winner joins the wisdom. Threaded plans neither take nor give:
// the wisdom keys are those of one thread.
bool order_from_wisdom(kavix_plan *plan, int flags) {
    if (plan->md->threads > 1) return false;
    const std::string label = kavix_wisdom_order(plan, flags);
    for (const contest_candidate &c : contest_2d)
        if (label == c.label) {
            if (flags & KAVIX_VERBOSE) kavix_say("Choice taken from wisdom.\n");
            plan->run = c.run;
            return true;
        }
    return false;
}

void remember_order(const kavix_plan *plan, int flags) {
    if (plan->md->threads > 1) return;
    for (const contest_candidate &c : contest_2d)
        if (c.run == plan->run) kavix_wisdom_remember_order(plan, flags, c.label);
}

}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_2d(int n0, int n1, int ld1, kavix_complex *in,
                                                   kavix_complex *out, int sign, int flags) {
    const int n[3] = {n0, n1, 0};
    const bool keep = flags & KAVIX_KEEP_INPUT;
    kavix_plan *plan = kavix_plan_axes(2, n, ld1, 0, in, out, sign, flags, !keep);
    if (!plan) return nullptr;
    if (keep)
        plan->run = execute_dft_2d_keep_input;  // untimed: planning leaves both arrays alone
    else if (!order_from_wisdom(plan, flags)) {
        if (flags & KAVIX_ESTIMATE) {
            plan->run = estimated_order(plan);
        } else {
            run_contest(plan, flags & KAVIX_VERBOSE);
            remember_order(plan, flags);
        }
    }
    return plan;
}
