// Three-dimensional plans: n2 planes of n1 rows of n0 elements, row pitch
// ld1 and plane pitch ld2.
#include <cstdio>
#include <cstring>

#include "multidim/multidim.h"
#include "wisdom/wisdom.h"

namespace {

// Columns and depth lines move in blocks of adjacent x; no contest picks
// the width here.
void transform_plane_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                             int z) {
    transform_column_blocks(plan, in, out, z, untimed_line_block);
}

void transform_depth_lines(const kavix_plan *plan, kavix_complex *out) {
    transform_depth_line_blocks(plan, out, untimed_line_block);
}

}  // namespace

void execute_dft_3d_by_phase(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for (int z = 0; z < plan->n2; ++z) transform_rows(plan, in, z);
    for (int z = 0; z < plan->n2; ++z) transform_plane_columns(plan, in, out, z);
    transform_depth_lines(plan, out);
}

void execute_dft_3d_by_plane(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for (int z = 0; z < plan->n2; ++z) {
        transform_rows(plan, in, z);
        transform_plane_columns(plan, in, out, z);
    }
    transform_depth_lines(plan, out);
}

void execute_dft_3d_keep_input_by_phase(kavix_plan *plan, kavix_complex *in,
                                        kavix_complex *out) {
    for (int z = 0; z < plan->n2; ++z) transform_plane_columns(plan, in, out, z);
    for (int z = 0; z < plan->n2; ++z) transform_rows(plan, out, z);
    transform_depth_lines(plan, out);
}

void execute_dft_3d_keep_input_by_plane(kavix_plan *plan, kavix_complex *in,
                                        kavix_complex *out) {
    for (int z = 0; z < plan->n2; ++z) {
        transform_plane_columns(plan, in, out, z);
        transform_rows(plan, out, z);
    }
    transform_depth_lines(plan, out);
}

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_3d(int n0, int n1, int n2, int ld1, int ld2,
                                                   kavix_complex *in, kavix_complex *out,
                                                   int sign, int flags) {
    const int n[3] = {n0, n1, n2};
    // Both orders are timed on the caller's arrays whatever the flags.
    kavix_plan *plan = kavix_plan_axes(3, n, ld1, ld2, in, out, sign, flags, true);
    if (!plan) return nullptr;
    // Whole-array sweeps against plane-at-a-time, timed once each; a tie
    // keeps the sweep.
    const bool keep = flags & KAVIX_KEEP_INPUT;
    const run_nd_fn by_phase = keep ? execute_dft_3d_keep_input_by_phase : execute_dft_3d_by_phase;
    const run_nd_fn by_plane = keep ? execute_dft_3d_keep_input_by_plane : execute_dft_3d_by_plane;
    // The wisdom stores the order by these labels.
    const char *const phase_label = "by-phase", *const plane_label = "by-plane";
    const std::string label = kavix_wisdom_order(plan, flags);
    if (label == phase_label || label == plane_label) {
        if (flags & KAVIX_VERBOSE) std::printf("Choice taken from wisdom.\n");
        plan->run = label == phase_label ? by_phase : by_plane;
        return plan;
    }
    plan->run = by_phase;
    const double t_phase = kavix_time_run(plan, by_phase);
    const double t_plane = kavix_time_run(plan, by_plane);
    if (t_phase > t_plane) plan->run = by_plane;
    kavix_wisdom_remember_order(plan, flags, plan->run == by_phase ? phase_label : plane_label);
    return plan;
}
