/* The public header used from C99: every declaration compiles, a
 * transform runs through the shared library, and a plan of another
 * library's methods runs and is released through the plain calls. */
#include "kavix.h"

#include <complex.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

/* What the methods of a layered plan saw. */
struct layered {
    /* Both plans of the test share one struct, so the counts add up across them: executed must
       stay at 1 when a plan runs through kavix_execute_dft, and destroyed reaches 2 at the end. */
    int executed, destroyed;
    kavix_complex *in, *out;
};
static void layered_execute(void *state) { ((struct layered *)state)->executed++; }
static void layered_execute_dft(void *state, kavix_complex *in, kavix_complex *out) {
    ((struct layered *)state)->in = in;
    ((struct layered *)state)->out = out;
}
static void layered_destroy(void *state) { ((struct layered *)state)->destroyed++; }

static char last_line[200];
static void keep_line(const char *line, void *context) {
    (void)context;
    /* Copies at most 199 characters; the last byte of the static buffer stays zero, so the strcmp
       calls below find an end even for a longer line. */
    strncpy(last_line, line, sizeof last_line - 1);
}

static int layered_plans_run_through_the_plain_calls(void) {
    static const kavix_plan_methods methods = {layered_execute, layered_execute_dft,
                                               layered_destroy};
    static const kavix_plan_methods own_arrays_only = {layered_execute, NULL, layered_destroy};
    static const kavix_plan_methods no_destroy = {layered_execute, NULL, NULL};
    struct layered seen = {0, 0, NULL, NULL};
    kavix_complex a[1], b[1];
    kavix_plan *plan;
    kavix_set_message_handler(keep_line, NULL);
    plan = kavix_plan_with_methods(&methods, &seen);
    if (!plan) return 0;
    kavix_execute(plan);
    kavix_execute_dft(plan, a, b);
    kavix_set(plan, a, b);
    if (seen.executed != 1 || seen.in != a || seen.out != b) return 0;
    /* The state comes back only for the methods the plan was made with. Another table, or no plan
       at all, gives a null pointer. */
    if (kavix_plan_state(plan, &methods) != &seen || kavix_plan_state(plan, &no_destroy) ||
        kavix_plan_state(NULL, &methods))
        return 0;
    if (strcmp(last_line, "kavix_set: this plan takes other arrays through kavix_execute_dft; "
                          "the plan keeps its arrays.") != 0)
        return 0;
    kavix_destroy_plan(plan);
    if (seen.destroyed != 1) return 0;
    plan = kavix_plan_with_methods(&own_arrays_only, &seen);
    if (!plan) return 0;
    /* The arrays are swapped on purpose: seen.in still holds a from the first plan, so it would
       change to b if this call reached a method. */
    kavix_execute_dft(plan, b, a);
    if (seen.in != a ||
        strcmp(last_line, "kavix_execute_dft: this plan runs on its own arrays only; "
                          "nothing was written.") != 0)
        return 0;
    kavix_destroy_plan(plan);
    /* Both refusals must leave the state alone: a destroy call here would push the final count
       past 2. */
    if (kavix_plan_with_methods(&no_destroy, &seen) || kavix_plan_with_methods(NULL, &seen))
        return 0;
    if (strcmp(last_line, "kavix_plan_with_methods: execute and destroy must be given.") != 0)
        return 0;
    kavix_set_message_handler(NULL, NULL);
    return seen.destroyed == 2;
}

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
    /* Filled only after planning, so the check does not depend on what measuring leaves in the
       arrays. */
    for (j = 0; j < 16; ++j) data[j] = 1.0;
    kavix_execute(plan);
    /* Sixteen ones sum to exactly 16 in bin 0 and cancel in the other bins, where rounding may
       leave a trace. */
    if (creal(data[0]) != 16.0 || cabs(data[1]) > 1e-14) return 1;
    kavix_destroy_plan(plan);
    kavix_free(data);
    /* Null plans must be accepted by both calls; a crash here fails the test. */
    kavix_execute(NULL);
    kavix_destroy_plan(NULL);
    if (kavix_version(label) != 20071031) return 1;
    if (kavix_get_wtime() < 0.0) return 1;
    if (!layered_plans_run_through_the_plain_calls()) return 1;
    printf("c api ok (%s)\n", label);
    return 0;
}
