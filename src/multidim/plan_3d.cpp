// Three-dimensional plans: n2 planes of n1 rows of n0 elements, row pitch
// ld1 and plane pitch ld2.
#include <cstdio>
#include <cstring>

#include "multidim/multidim.h"
#include "wisdom/wisdom.h"
#include "support/messages.h"

namespace {

// Columns and depth lines move in blocks of adjacent x.
void transform_depth_lines(const kavix_plan *plan, kavix_complex *out) {
    transform_depth_line_blocks(plan, out, untimed_line_block);
}

// Plane z's columns: its column stage where the plan has one, else tiles.
void plane_columns_on(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                      int z, int worker) {
    const line_stage &s = plan->md->columns;
    if (s.kernel)
        run_line_stage(s, in + plane_offset(plan, z), out + plane_offset(plan, z));
    else
        transform_column_blocks_on(plan, in, out, z, untimed_line_block, worker);
}

void depth_lines(const kavix_plan *plan, kavix_complex *out) {
    if (plan->md->depth.kernel)
        run_line_stage(plan->md->depth, out, out);
    else
        transform_depth_lines(plan, out);
}

}  // namespace

void execute_dft_3d_by_phase(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_all_rows(plan, in);
    transform_all_column_blocks(plan, in, out, untimed_line_block);
    transform_depth_lines(plan, out);
}

void execute_dft_3d_by_plane(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        transform_rows_on(plan, in, static_cast<int>(z), worker);
        transform_column_blocks_on(plan, in, out, static_cast<int>(z), untimed_line_block, worker);
    });
    transform_depth_lines(plan, out);
}

void execute_dft_3d_keep_input_by_phase(kavix_plan *plan, kavix_complex *in,
                                        kavix_complex *out) {
    transform_all_column_blocks(plan, in, out, untimed_line_block);
    transform_all_rows(plan, out);
    transform_depth_lines(plan, out);
}

void execute_dft_3d_keep_input_by_plane(kavix_plan *plan, kavix_complex *in,
                                        kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        transform_column_blocks_on(plan, in, out, static_cast<int>(z), untimed_line_block, worker);
        transform_rows_on(plan, out, static_cast<int>(z), worker);
    });
    transform_depth_lines(plan, out);
}

void execute_dft_3d_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        transform_rows_on(plan, in, static_cast<int>(z), worker);
        plane_columns_on(plan, in, out, static_cast<int>(z), worker);
    });
    depth_lines(plan, out);
}

void execute_dft_3d_keep_input_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        plane_columns_on(plan, in, out, static_cast<int>(z), worker);
        transform_rows_on(plan, out, static_cast<int>(z), worker);
    });
    depth_lines(plan, out);
}

namespace {

// The orders a 3D plan may take, by the labels the wisdom stores.
struct order_3d {
    const char *label;
    run_nd_fn run, keep_input_run;
};
constexpr order_3d orders_3d[] = {
    {"by-phase", execute_dft_3d_by_phase, execute_dft_3d_keep_input_by_phase},
    {"by-plane", execute_dft_3d_by_plane, execute_dft_3d_keep_input_by_plane},
    {"stages", execute_dft_3d_stages, execute_dft_3d_keep_input_stages},
    {"small", execute_small, execute_small},
};

// Whether the plan has what the order needs.
bool order_applies(const kavix_plan *plan, const order_3d &o) {
    if (o.run == execute_small) return plan->md->small_rows_first != nullptr;
    if (o.run == execute_dft_3d_stages)
        return plan->md->columns.kernel != nullptr || plan->md->depth.kernel != nullptr;
    return true;
}

run_nd_fn run_of(const order_3d &o, bool keep) { return keep ? o.keep_input_run : o.run; }

// The fixed rule of KAVIX_ESTIMATE: the last order that applies.
const order_3d &estimated_order(const kavix_plan *plan) {
    for (int i = 3; i > 0; --i)
        if (order_applies(plan, orders_3d[i])) return orders_3d[i];
    return orders_3d[0];
}

}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_3d(int n0, int n1, int n2, int ld1, int ld2,
                                                   kavix_complex *in, kavix_complex *out,
                                                   int sign, int flags) {
    const int n[3] = {n0, n1, n2};
    // The orders are timed on the caller's arrays whatever the flags.
    kavix_plan *plan = kavix_plan_axes(3, n, ld1, ld2, in, out, sign, flags, true);
    if (!plan) return nullptr;
    const bool keep = flags & KAVIX_KEEP_INPUT;
    const bool threaded = plan->md->threads > 1;  // the wisdom keys are those of one thread
    const std::string label = threaded ? std::string() : kavix_wisdom_order(plan, flags);
    for (const order_3d &o : orders_3d)
        if (label == o.label && order_applies(plan, o)) {
            if (flags & KAVIX_VERBOSE) kavix_say("Choice taken from wisdom.\n");
            plan->run = run_of(o, keep);
            return plan;
        }
    if (flags & KAVIX_ESTIMATE) {
        plan->run = run_of(estimated_order(plan), keep);
        return plan;
    }
    // Each order that applies, timed; a tie keeps the earlier.
    const order_3d *best = &orders_3d[0];
    double best_time = 1e30;
    for (const order_3d &o : orders_3d) {
        if (!order_applies(plan, o)) continue;
        const double t = kavix_time_run(plan, run_of(o, keep));
        if (t < best_time) {
            best_time = t;
            best = &o;
        }
    }
    plan->run = run_of(*best, keep);
    if (!threaded) kavix_wisdom_remember_order(plan, flags, best->label);
    return plan;
}
