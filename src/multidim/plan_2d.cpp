// Two-dimensional plans: n1 rows of n0 elements at pitch ld1.
#include <cstdio>
#include <cstring>

#include "multidim/multidim.h"
#include "wisdom/wisdom.h"

void execute_dft_2d(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_rows(plan, in, 0);
    transform_columns(plan, in, out, 0);
}

namespace {
// Rows, then columns in blocks of `width`.
template <int width>
void execute_dft_2d_column_blocks(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_rows(plan, in, 0);
    transform_column_blocks(plan, in, out, 0, width);
}
}  // namespace

void execute_dft_2d_keep_input(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_column_blocks(plan, in, out, 0, untimed_line_block);
    transform_rows(plan, out, 0);
}

// Which width pays depends on the lengths, the pitch and the caches.
constexpr contest_candidate contest_2d[4] = {
    {"Block-Block", execute_dft_2d},
    {"Block-Cyclic", execute_dft_2d_column_blocks<8>},
    {"Cyclic-Block", execute_dft_2d_column_blocks<16>},
    {"Cyclic-Cyclic", execute_dft_2d_column_blocks<widest_contest_block>},
};

namespace {

void run_contest(kavix_plan *plan, bool verbose) {
    double best = 1e9;
    plan->run = contest_2d[0].run;
    for (const contest_candidate &c : contest_2d) {
        const double t = kavix_time_run(plan, c.run);
        if (verbose) std::printf("%s : %lf.\n", c.label, t);
        if (t < best) {  // a tie keeps the earlier candidate
            plan->run = c.run;
            best = t;
        }
    }
}

// The contest's order stored in the wisdom, when there is one; a new
// contest's winner joins the wisdom.
bool order_from_wisdom(kavix_plan *plan, int flags) {
    const std::string label = kavix_wisdom_order(plan, flags);
    for (const contest_candidate &c : contest_2d)
        if (label == c.label) {
            if (flags & KAVIX_VERBOSE) std::printf("Choice taken from wisdom.\n");
            plan->run = c.run;
            return true;
        }
    return false;
}

void remember_order(const kavix_plan *plan, int flags) {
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
        run_contest(plan, flags & KAVIX_VERBOSE);
        remember_order(plan, flags);
    }
    return plan;
}
