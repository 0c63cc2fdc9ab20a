// Arrays a planner refuses before it allocates or touches anything.
#include "core/array_checks.h"

#include <cstdio>

#include "core/plan_1d.h"

bool kavix_array_present(const kavix_complex *array, const char *planner, const char *name,
                         const char *when) {
    if (array) return true;
    std::printf("%s: %s is null, but planning%s runs transforms on it.\n", planner, name, when);
    return false;
}

bool kavix_arrays_fit_1d_planning(int n, const kavix_complex *in, const kavix_complex *out,
                                  int flags) {
    // KAVIX_ESTIMATE and lengths 1 and 2 run nothing while planning.
    if ((flags & KAVIX_ESTIMATE) || supported_log2(n) < 2) return true;
    const char *when = " without KAVIX_ESTIMATE";
    return kavix_array_present(in, "kavix_plan_dft_1d", "in", when) &&
           kavix_array_present(out, "kavix_plan_dft_1d", "out", when);
}
