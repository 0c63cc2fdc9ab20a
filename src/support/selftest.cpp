// kavix_test_dft_1d: every candidate the planner could choose (each
// eligible row with each stage map) against the scalar row with map 0, on
// the caller's arrays.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/planner.h"
#include "core/plan_1d.h"
#include "support/selftest.h"
#include "kavix.h"
#include "support/messages.h"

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

// The reference: the scalar row with map 0, which always binds.
void compute_reference(kavix_plan *h, kavix_complex *ref) {
    plan_1d *p = h->axis0;
    kavix_bind_candidate(p, {0, 0});
    build_normal_table(p);
    fill_test_pattern(p->in, p->n);
    kavix_execute(h);
    std::memcpy(ref, result_array(p), 16 * static_cast<std::size_t>(p->n));
}

struct test_run {
    double tolerance;
    int failures = 0;
    double best_time = -1;
    candidate fastest{0, 0};
};

// Runs the candidate p is bound to once untimed and once timed on the test
// pattern, prints its line and counts it when its error exceeds the bound.
void test_candidate(kavix_plan *h, candidate c, const kavix_complex *ref, test_run &run) {
    plan_1d *p = h->axis0;
    const kernel_variant &row = variant_table[c.row];
    kavix_execute(h);  // untimed
    fill_test_pattern(p->in, p->n);
    double t0 = kavix_get_wtime();
    kavix_execute(h);
    double t = kavix_get_wtime() - t0;
    double err = sum_of_abs_differences(&ref[0][0], &result_array(p)[0][0], 2 * p->n);
    kavix_say("%16s [table=%ld,code=%ld,map=%ld]\tt=%lf,err=%le\n", row.name,
                long{row.table_kind}, long{c.row}, long{c.map}, t, err);
    // NaN counts as a failure too: a comparison with NaN is never "within".
    if (!(err <= run.tolerance)) ++run.failures;
    if (run.best_time < 0 || t < run.best_time) {
        run.best_time = t;
        run.fastest = c;
    }
}

}  // namespace

// The absolute error sum of a correct transform grows like
// eps * log2 n * sum|ref|: for the test pattern that passes n * 1e-8 from
// 2^20 points on, so the bound is the larger of the two. A wrong kernel
// misses either by many orders of magnitude.
double kavix_selftest_tolerance(int n, const kavix_complex *ref) {
    const double eps = 2.220446049250313e-16;
    const double log2n = std::log2(static_cast<double>(n));
    const double rounding_bound = 4.0 * eps * log2n * l1_norm(&ref[0][0], 2 * n);
    return std::fmax(n * 1e-8, rounding_bound);
}

extern "C" KAVIX_API int kavix_test_dft_1d(int n, kavix_complex *in, kavix_complex *out,
                                           int sign, int flags) {
    kavix_say("Testing %ld-point %s transform....\n", long{n},
                sign == -1 ? "forward" : "backward");
    kavix_plan *h = kavix_setup_plan_1d(n, in, out, sign, flags, false);
    if (!h) return -1;
    plan_1d *p = h->axis0;
    if (p->log2n < 2) {
        kavix_abandon_plan_1d(h);
        return 0;
    }
    auto *ref = static_cast<kavix_complex *>(kavix_malloc(16 * n));
    if (!ref) {
        kavix_abandon_plan_1d(h);
        return -1;
    }
    compute_reference(h, ref);

    test_run run{kavix_selftest_tolerance(n, ref)};
    for_each_candidate(
        p, [](const kernel_variant &, int) {},
        [&](candidate c) { test_candidate(h, c, ref, run); }, [] {});
    kavix_say("%s (map %ld) is selected\n", variant_table[run.fastest.row].name,
                long{run.fastest.map});

    kavix_free(ref);
    kavix_abandon_plan_1d(h);
    if (run.failures > 0) kavix_say("%d tests failed.\n", run.failures);
    return run.failures;
}
