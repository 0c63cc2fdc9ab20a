// kavix_test_dft_1d: every row the planner could choose, with every stage
// map, against the scalar row with map 0, on the caller's arrays.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "support/selftest.h"
#include "kavix.h"

namespace {

// Element j: j + 1 and n - j.
void fill_test_pattern(kavix_complex *a, int n) {
    for (int j = 0; j < n; ++j) {
        a[j][0] = static_cast<double>(j + 1);
        a[j][1] = static_cast<double>(n - j);
    }
}

const kavix_complex *result_array(const plan_1d *p) {
    return (p->flags & KAVIX_INPLACE) ? p->in : p->out;
}

double sum_of_abs_differences(const double *ref, const double *result, int count) {
    double err = 0.0;
    for (int d = 0; d < count; ++d) err += std::fabs(ref[d] - result[d]);
    return err;
}

double l1_norm(const double *v, int count) {
    double sum = 0.0;
    for (int d = 0; d < count; ++d) sum += std::fabs(v[d]);
    return sum;
}

void release(kavix_plan *h, kavix_complex *ref) {
    kavix_free(ref);
    kavix_discard_plan_record(h->axis0);
    std::free(h);
}

}  // namespace

// The absolute error sum of a correct transform grows like
// eps * log2 n * sum|ref|: for the test pattern that passes n * 1e-8 from
// 2^20 points on (about 0.02 against 0.0105 allowed there), so the bound is
// the larger of the two. Up to 2^16 points n * 1e-8 is the larger one; a
// wrong kernel misses either by many orders of magnitude.
double kavix_selftest_tolerance(int n, const kavix_complex *ref) {
    const double eps = 2.220446049250313e-16;
    const double log2n = std::log2(static_cast<double>(n));
    const double rounding_bound = 4.0 * eps * log2n * l1_norm(&ref[0][0], 2 * n);
    return std::fmax(n * 1e-8, rounding_bound);
}

int kavix_test_variant(plan_1d *p, const slot_table *r4, const slot_table *r8, int kind,
                       int code, const char *name, const kavix_complex *ref) {
    kavix_plan handle{};
    handle.n0 = p->n;
    handle.axis0 = p;
    const double tolerance = kavix_selftest_tolerance(p->n, ref);
    int failures = 0;
    for (int map = 0; map < stage_map_count; ++map) {
        if (stage_maps[map](p, p->log2n) < 0 || !kavix_build_stages(p, r4, r8)) continue;
        kavix_execute(&handle);  // untimed
        fill_test_pattern(p->in, p->n);
        double t0 = kavix_get_wtime();
        kavix_execute(&handle);
        double t = kavix_get_wtime() - t0;
        double err = sum_of_abs_differences(&ref[0][0], &result_array(p)[0][0], 2 * p->n);
        std::printf("%16s [table=%ld,code=%ld,map=%ld]\tt=%lf,err=%le\n", name, long{kind},
                    long{code}, long{map}, t, err);
        // NaN counts as a failure too: a comparison with NaN is never "within".
        if (!(err <= tolerance)) ++failures;
        if (p->best_time < 0 || t < p->best_time) {
            p->best_time = t;
            p->map = map;
            p->table_kind = kind;
            p->variant = code;
        }
    }
    return failures;
}

extern "C" KAVIX_API int kavix_test_dft_1d(int n, kavix_complex *in, kavix_complex *out,
                                           int sign, int flags) {
    std::printf("Testing %ld-point %s transform....\n", long{n},
                sign == -1 ? "forward" : "backward");
    auto *h = static_cast<kavix_plan *>(std::calloc(1, sizeof(kavix_plan)));
    plan_1d *p = h ? kavix_new_plan_record(n, in, out, sign, flags, false) : nullptr;
    if (!p) {
        std::free(h);
        return -1;
    }
    h->n0 = n;
    h->axis0 = p;

    int log2n = supported_log2(n);
    if (log2n < 0) {
        std::printf("n=%ld: not supported.\n", long{n});
        release(h, nullptr);
        return -1;
    }
    p->log2n = log2n;
    if (log2n < 2) {
        release(h, nullptr);
        return 0;
    }

    const bool buffers = kavix_allocate_plan_buffers(p);
    auto *ref = static_cast<kavix_complex *>(kavix_malloc(16 * n));
    p->best_time = -1;
    if (!buffers || !ref) {
        release(h, ref);
        return -1;
    }

    // Reference: the scalar row with map 0.
    const kernel_variant &scalar_row = variant_table[0];
    stage_maps[0](p, log2n);
    kavix_build_stages(p, row_r4(scalar_row, sign), row_r8(scalar_row, sign));
    build_normal_table(p);
    fill_test_pattern(in, n);
    kavix_execute(h);
    std::memcpy(ref, result_array(p), 16 * static_cast<std::size_t>(n));

    int failures = 0;
    for_each_eligible_row(p, [&](const kernel_variant &row, int code) {
        failures += kavix_test_variant(p, row_r4(row, sign), row_r8(row, sign), row.table_kind,
                                       code, row.name, ref);
    });
    std::printf("%s (map %ld) is selected\n", variant_table[p->variant].name, long{p->map});

    release(h, ref);
    if (failures > 0) std::printf("%d tests failed.\n", failures);
    return failures;
}
