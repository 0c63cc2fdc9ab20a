// Three-dimensional plans: n2 planes of n1 rows of n0 elements, row pitch
// ld1 and plane pitch ld2.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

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

// The rows and columns of every plane: each order's run function up to its
// depth lines, which large arrays time alone (see times_plane_bands).
void planes_by_phase(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_all_rows(plan, in);
    transform_all_column_blocks(plan, in, out, untimed_line_block);
}

void planes_by_plane(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        transform_rows_on(plan, in, static_cast<int>(z), worker);
        transform_column_blocks_on(plan, in, out, static_cast<int>(z), untimed_line_block, worker);
    });
}

void planes_keep_input_by_phase(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_all_column_blocks(plan, in, out, untimed_line_block);
    transform_all_rows(plan, out);
}

void planes_keep_input_by_plane(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        transform_column_blocks_on(plan, in, out, static_cast<int>(z), untimed_line_block, worker);
        transform_rows_on(plan, out, static_cast<int>(z), worker);
    });
}

void planes_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        transform_rows_on(plan, in, static_cast<int>(z), worker);
        plane_columns_on(plan, in, out, static_cast<int>(z), worker);
    });
}

void planes_keep_input_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int worker, long z) {
        plane_columns_on(plan, in, out, static_cast<int>(z), worker);
        transform_rows_on(plan, out, static_cast<int>(z), worker);
    });
}

}  // namespace

void execute_dft_3d_batched(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    for_each_index(plan, plan->n2, [&](int, long z) {
        batched_rows_on(plan, in, out, static_cast<int>(z));
        batched_columns_on(plan, out, out, static_cast<int>(z));
    });
    batched_depth_lines(plan, out);
}

void execute_dft_3d_batched_stages(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    const line_stage &columns = plan->md->columns;
    for_each_index(plan, plan->n2, [&](int, long z) {
        batched_rows_on(plan, in, out, static_cast<int>(z));
        if (columns.kernel) {
            kavix_complex *p = out + plane_offset(plan, static_cast<int>(z));
            run_line_stage(columns, p, p);
        } else {
            batched_columns_on(plan, out, out, static_cast<int>(z));
        }
    });
    if (plan->md->depth.kernel)
        run_line_stage(plan->md->depth, out, out);
    else
        batched_depth_lines(plan, out);
}

namespace {

bool has_batched_axes(const kavix_plan *plan) {
    const multidim_state *md = plan->md;
    return md->batched_rows.fn && md->batched_columns.fn && md->batched_depth.fn;
}

// The orders a 3D plan may take, by the labels the wisdom stores.
// `planes` is the part before the depth lines (null for the small order).
struct order_3d {
    const char *label;
    run_nd_fn run, keep_input_run;
    run_nd_fn planes, keep_input_planes;
};
constexpr order_3d orders_3d[] = {
    {"by-phase", execute_dft_3d_by_phase, execute_dft_3d_keep_input_by_phase, planes_by_phase,
     planes_keep_input_by_phase},
    {"by-plane", execute_dft_3d_by_plane, execute_dft_3d_keep_input_by_plane, planes_by_plane,
     planes_keep_input_by_plane},
    {"stages", execute_dft_3d_stages, execute_dft_3d_keep_input_stages, planes_stages,
     planes_keep_input_stages},
    {"small", execute_small, execute_small, nullptr, nullptr},
    // Not in the estimate's rule nor in the banded timings of large arrays
    // (their depth lines are not those of the orders above).
    {"batched", execute_dft_3d_batched, execute_dft_3d_batched, nullptr, nullptr},
    {"batched-stages", execute_dft_3d_batched_stages, execute_dft_3d_batched_stages, nullptr,
     nullptr},
};

// Whether the plan has what the order needs.
bool order_applies(const kavix_plan *plan, const order_3d &o) {
    if (o.run == execute_small) return plan->md->small_rows_first != nullptr;
    const bool columns_fit = batched_columns_stay_in_l1(plan);
    if (o.run == execute_dft_3d_batched) return has_batched_axes(plan) && columns_fit;
    if (o.run == execute_dft_3d_batched_stages)
        return has_batched_axes(plan) && (plan->md->columns.kernel != nullptr || columns_fit) &&
               (plan->md->columns.kernel != nullptr || plan->md->depth.kernel != nullptr);
    if (o.run == execute_dft_3d_stages)
        return plan->md->columns.kernel != nullptr || plan->md->depth.kernel != nullptr;
    return true;
}

run_nd_fn run_of(const order_3d &o, bool keep) { return keep ? o.keep_input_run : o.run; }

// Beyond the depth stage's reach every order ends with the same depth
// lines, so large arrays time only the planes before them, on a band of an
// eighth of the planes (a fresh band each timing, none from cache), the
// band's tiles as wide as the whole plan's.
constexpr int plane_bands = 8;
constexpr int plane_band_rounds = 2;
kavix_plan plane_band(const kavix_plan *plan, int b) {
    kavix_plan band = *plan;
    band.n2 = plan->n2 / plane_bands;
    band.in = plan->in + plane_offset(plan, b * band.n2);
    band.out = plan->out + plane_offset(plan, b * band.n2);
    return band;
}

bool times_plane_bands(const kavix_plan *plan) {
    if (plan->md->depth.kernel || plan->md->small_rows_first) return false;
    if (std::int64_t{plan->n0} * plan->n1 * plan->n2 <= (std::int64_t{1} << 22)) return false;
    if (plan->n2 < plane_bands) return false;
    kavix_plan band = plane_band(plan, 0);
    return tile_capacity(&band) == tile_capacity(plan);
}

// Seconds of the planes part of `o` on band b.
double time_plane_band(const kavix_plan *plan, const order_3d &o, bool keep, int b) {
    kavix_plan band = plane_band(plan, b);
    const double t0 = kavix_get_wtime();
    (keep ? o.keep_input_planes : o.planes)(&band, band.in, band.out);
    return kavix_get_wtime() - t0;
}

// The fixed rule of KAVIX_ESTIMATE: the last of the first four orders that applies.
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
    const int order_count = static_cast<int>(std::size(orders_3d));
    double t[order_count];
    for (double &x : t) x = 1e30;
    if (times_plane_bands(plan)) {
        int band = 0;
        for (int round = 0; round < plane_band_rounds; ++round)
            for (int i = 0; i < order_count; ++i)
                if (orders_3d[i].planes && order_applies(plan, orders_3d[i]))
                    t[i] = std::min(t[i], time_plane_band(plan, orders_3d[i], keep,
                                                          band++ % plane_bands));
    } else {
        run_nd_fn runs[order_count];
        for (int i = 0; i < order_count; ++i)
            runs[i] = order_applies(plan, orders_3d[i]) ? run_of(orders_3d[i], keep) : nullptr;
        kavix_time_contest(plan, runs, order_count, t);
    }
    const order_3d *best = &orders_3d[0];
    double best_time = 1e30;
    for (int i = 0; i < order_count; ++i)
        if (t[i] < best_time) {
            best_time = t[i];
            best = &orders_3d[i];
        }
    plan->run = run_of(*best, keep);
    if (!threaded) kavix_wisdom_remember_order(plan, flags, best->label);
    return plan;
}
