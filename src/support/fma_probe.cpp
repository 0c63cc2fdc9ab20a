// kavix_test_fma: times one dependent chain written as separate
// add/subtract/multiply steps against one written as multiply-add pairs.
// Both chains stay at exactly 1.0 with the seeds below, so a value above 1.0
// means faulty arithmetic.
#include <cstdio>

#include "support/messages.h"
#include "kavix.h"
#include "support/fma_probe.h"

// The seeds are process-wide and written before every probe, so the compiler
// cannot fold the chains: their start and factors are only known at run time.
constinit volatile double probe_x = 0.0, probe_b = 0.0, probe_c = 0.0, probe_d = 0.0;

void kavix_try_normal() {
    double v = probe_x;
    const double b = probe_b, c = probe_c, d = probe_d;
    for (int i = 0; i < 2048; ++i) {
        for (int s = 0; s < 8; ++s) v = (((v + b) - d) * b) * c;
    }
    if (v > 1.0) kavix_say("error in kavix_try_normal\n");
}

void kavix_try_fma() {
    double v = probe_x;
    const double b = probe_b, d = probe_d;
    for (int i = 0; i < 2048; ++i) {
        for (int s = 0; s < 16; ++s) v = v * b + d;
    }
    if (v > 1.0) kavix_say("error in kavix_try_fma\n");
}

extern "C" KAVIX_API int kavix_test_fma(void) {
    probe_x = 1.0;
    probe_b = 0.5;
    probe_c = 2.0;
    probe_d = 0.5;
    double t0 = kavix_get_wtime();
    kavix_try_normal();
    double t1 = kavix_get_wtime();
    double t2 = kavix_get_wtime();
    kavix_try_fma();
    double t3 = kavix_get_wtime();
    kavix_say("normal: %lf sec.\tfma: %lf sec.\n", t1 - t0, t3 - t2);
    int result = (t1 - t0) > (t3 - t2) * 1.5 ? 1 : 0;
    kavix_say("FMA instructions are %s.\n", result ? "available" : "not available");
    return result;
}
