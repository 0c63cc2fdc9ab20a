/* A program built against the installed library: one forward and one
 * backward transform of length 8. */
#include <kavix.h>
#include <math.h>
#include <stdio.h>

/* Transforms eight points from in to out and back into in, and exits with 1 when setup fails or a
   point strays from 8 times its start value. */
int main(void) {
    kavix_complex *in = kavix_malloc(8 * sizeof(kavix_complex));
    kavix_complex *out = kavix_malloc(8 * sizeof(kavix_complex));
    kavix_plan *fwd = kavix_plan_dft_1d(8, in, out, KAVIX_FORWARD, KAVIX_ESTIMATE);
    kavix_plan *bwd = kavix_plan_dft_1d(8, out, in, KAVIX_BACKWARD, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
    int j, bad = 0;
    if (!in || !out || !fwd || !bwd) return 1;
    for (j = 0; j < 8; ++j) { in[j][0] = j; in[j][1] = -j; }
    kavix_execute(fwd);
    kavix_execute(bwd);
    /* Neither transform divides by the length, so point 3, set to (3, -3), should return as (24,
       -24). */
    for (j = 0; j < 8; ++j)
        if (fabs(in[j][0] - 8.0 * j) > 1e-12 || fabs(in[j][1] + 8.0 * j) > 1e-12) bad = 1;
    kavix_destroy_plan(fwd);
    kavix_destroy_plan(bwd);
    kavix_free(in);
    kavix_free(out);
    printf("consumer %s\n", bad ? "FAILED" : "ok");
    return bad;
}
