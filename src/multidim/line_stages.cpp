// Whole-array line stages: the columns (and in 3D the depth lines) of a
// packed array in one member call, with vector lanes across the lines.
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "core/alloc_internal.h"
#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "multidim/multidim.h"
#include "support/platform.h"

namespace {

// Largest chain a line stage runs: beyond it the tiles.
constexpr int line_stage_log2_max = 22;
// Heads need at least four lines.
constexpr int least_lines = 4;

// Lines of two points: (x0 + x1, x0 - x1) as the one-dimensional two-point
// transform computes it; src may be dst.
void two_point_lines(kavix_complex *src, kavix_complex *dst, const double *, int l, int) {
    for (int k = 0; k < l; ++k) {
        const double r0 = src[k][0], i0 = src[k][1], r1 = src[k + l][0], i1 = src[k + l][1];
        dst[k][0] = r0 + r1;
        dst[k][1] = i0 + i1;
        dst[k + l][0] = r0 - r1;
        dst[k + l][1] = i0 - i1;
    }
}

int log2_of(long n) {
    int a = 0;
    while ((1L << a) < n) ++a;
    return a;
}

// A first stage (m = 1) of radix r over l lines reads the table of its
// chain of n = r*l points only at T[l*t], t < r. Those entries come from a
// table of r points of the same kind: its T[t] has the same angle (2*pi*l*t/n
// is 2*pi*t/r exactly, in every builder) and so the same bits. The rest of
// the n-point layout stays zero pages that take no memory, so that a chain
// of 2^21 points builds and clears r entries instead of 32 MiB.
bool take_sparse_table(line_stage &s, int radix, long lines, int kind, int sign, int flags) {
    plan_1d *record = kavix_new_plan_record(radix, nullptr, nullptr, sign, flags, false);
    if (!record) return false;
    record->log2n = log2_of(radix);
    record->table = static_cast<double *>(
        kavix_malloc(static_cast<int>(8 * twiddle_builders[kind].doubles(radix))));
    if (record->table) {
        twiddle_builders[kind].build(record);
        const std::size_t bytes = 16 * (static_cast<std::size_t>(lines) * (radix - 1) + 1);
        s.table = static_cast<double *>(platform_zeroed_pages(bytes));
        if (s.table) {
            s.table_bytes = bytes;
            for (long t = 0; t < radix; ++t) {
                s.table[2 * lines * t] = record->table[2 * t];
                s.table[2 * lines * t + 1] = record->table[2 * t + 1];
            }
        }
    }
    kavix_discard_plan_record(record);  // and the r-point table
    return s.table != nullptr;
}

// The first stage of radix `radix` over `lines` lines for the rows the
// plan may run, widest vectors first; rows needing aligned arrays only when
// the row plan's own row does (kavix_set checks that one). False only when
// memory runs out.
bool find_stage(const kavix_plan *plan, int radix, long lines, line_stage &s) {
    s = line_stage{};
    const long n = radix * lines;
    if (radix < 2 || lines < least_lines || log2_of(n) > line_stage_log2_max) return true;
    if (radix == 2) {
        s.kernel = two_point_lines;
        s.l = static_cast<int>(lines);
        return true;
    }
    const plan_1d *rows = plan->axis0;
    const int flags = rows->flags;
    const int caps = plan_capabilities(flags);
    const bool aligned_rows = rows->log2n >= 2 &&
                              (variant_table[rows->variant].required & kavix_caps_aligned);
    stage_layout layout;
    layout.add(radix <= 16 ? stage_role::radix_pass : stage_role::head_group, radix);
    for (int r = variant_rows - 1; r >= 0; --r) {
        const kernel_variant &row = variant_table[r];
        if (!is_eligible(row, flags, caps)) continue;
        if ((row.required & kavix_caps_aligned) && !aligned_rows) continue;
        stage st{};
        if (!kavix_build_stages(layout, static_cast<int>(n), row, rows->sign, &st)) continue;
        if (!take_sparse_table(s, radix, lines, row.table_kind, rows->sign, flags)) return false;
        s.kernel = st.kernel;
        s.l = st.l;
        s.table_kind = row.table_kind;
        return true;
    }
    return true;
}

}  // namespace

void run_line_stage(const line_stage &s, const kavix_complex *in, kavix_complex *out) {
    // A first stage (m = 1) only reads src, and may run in place.
    s.kernel(const_cast<kavix_complex *>(in), out, s.table, s.l, 1);
}

bool kavix_find_line_stages(kavix_plan *plan) {
    multidim_state *md = plan->md;
    if (!kavix_find_batched_lines(plan)) return false;
    if (plan->ld1 != plan->n0) return true;
    if (!find_stage(plan, plan->n1, plan->n0, md->columns)) return false;
    if (plan->n2 && plan->ld2 == plan->n0 * plan->n1 &&
        !find_stage(plan, plan->n2, long{plan->n0} * plan->n1, md->depth))
        return false;
    return true;
}
