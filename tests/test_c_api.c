/* The public header used from C99: every declaration compiles, and a
 * transform runs through the shared library. */
#include "kavix.h"

#include <complex.h>
#include <math.h>
#include <stdio.h>

int main(void) {
    double _Complex *data = kavix_malloc(16 * sizeof(double _Complex));
    kavix_plan *plan;
    char label[7];
    int j;
    if (!data) return 1;
    /* A C99 complex array passes by a cast. */
    plan = kavix_plan_dft_1d(16, (kavix_complex *)data, (kavix_complex *)data, KAVIX_FORWARD,
                             KAVIX_MEASURE);
    if (!plan) return 1;
    for (j = 0; j < 16; ++j) data[j] = 1.0;
    kavix_execute(plan);
    if (creal(data[0]) != 16.0 || cabs(data[1]) > 1e-14) return 1;
    kavix_destroy_plan(plan);
    kavix_free(data);
    kavix_execute(NULL);
    kavix_destroy_plan(NULL);
    if (kavix_version(label) != 20071031) return 1;
    if (kavix_get_wtime() < 0.0) return 1;
    printf("c api ok (%s)\n", label);
    return 0;
}
