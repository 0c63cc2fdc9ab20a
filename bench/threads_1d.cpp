// One-dimensional transforms on 1, 2, 4, 8 and 15 threads: measured kavix
// against FFTW_MEASURE with FFTW's threads, both on kavix_malloc arrays,
// out of place, forward. Each pair is timed interleaved, the best of
// several rounds; the machine may be shared, so the numbers are noisy.
//   threads_1d [log2 min] [log2 max] [thread counts...]
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "kavix.h"

namespace {

// Seconds of one execution: the best of `rounds` timings of enough runs to last ~20 ms.
template <typename Run>
double seconds_per_run(Run run, int repeats) {
    const double t0 = kavix_get_wtime();
    for (int r = 0; r < repeats; ++r) run();
    return (kavix_get_wtime() - t0) / repeats;
}

int repeats_for(double estimate) {
    return std::max(1, static_cast<int>(0.02 / std::max(estimate, 1e-7)));
}

}  // namespace

int main(int argc, char **argv) {
    const int kmin = argc > 1 ? std::atoi(argv[1]) : 16;
    const int kmax = argc > 2 ? std::atoi(argv[2]) : 24;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 2, 4, 8, 15};
    fftw_init_threads();
    kavix_init_threads();
    std::printf("%-6s %3s %12s %12s %8s %10s %10s\n", "n", "T", "kavix ms", "FFTW ms",
                "FFTW/kx", "kx eff.", "FFTW eff.");
    for (int k = kmin; k <= kmax; ++k) {
        const int n = 1 << k;
        auto *in = static_cast<kavix_complex *>(kavix_malloc(16 * n));
        auto *out = static_cast<kavix_complex *>(kavix_malloc(16 * n));
        auto *x = static_cast<kavix_complex *>(kavix_malloc(16 * n));
        std::mt19937 rng(k);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int i = 0; i < n; ++i) x[i][0] = u(rng), x[i][1] = u(rng);
        double kavix_one = 0, fftw_one = 0;
        for (int t : counts) {
            // Each count measures its own choices.
            kavix_forget_wisdom();
            fftw_forget_wisdom();
            kavix_plan_with_nthreads(t);
            kavix_plan *kp = kavix_plan_dft_1d(n, in, out, KAVIX_FORWARD, KAVIX_MEASURE);
            fftw_plan_with_nthreads(t);
            auto *fin = reinterpret_cast<fftw_complex *>(in);
            auto *fout = reinterpret_cast<fftw_complex *>(out);
            fftw_plan fp = fftw_plan_dft_1d(n, fin, fout, FFTW_FORWARD, FFTW_MEASURE);
            std::copy_n(&x[0][0], 2 * n, &in[0][0]);
            auto run_kavix = [&] { kavix_execute(kp); };
            auto run_fftw = [&] { fftw_execute(fp); };
            run_kavix();
            run_fftw();
            const int kr = repeats_for(seconds_per_run(run_kavix, 1));
            const int fr = repeats_for(seconds_per_run(run_fftw, 1));
            double kbest = 1e30, fbest = 1e30;
            for (int round = 0; round < 7; ++round) {
                kbest = std::min(kbest, seconds_per_run(run_kavix, kr));
                fbest = std::min(fbest, seconds_per_run(run_fftw, fr));
            }
            if (t == 1) kavix_one = kbest, fftw_one = fbest;
            const double keff = kavix_one > 0 ? kavix_one / (t * kbest) : 0;
            const double feff = fftw_one > 0 ? fftw_one / (t * fbest) : 0;
            std::printf("2^%-4d %3d %12.3f %12.3f %8.2f %9.0f%% %9.0f%%\n", k, t, kbest * 1e3,
                        fbest * 1e3, fbest / kbest, 100 * keff, 100 * feff);
            std::fflush(stdout);
            kavix_destroy_plan(kp);
            fftw_destroy_plan(fp);
        }
        kavix_free(in);
        kavix_free(out);
        kavix_free(x);
    }
    fftw_cleanup_threads();
    kavix_cleanup_threads();
    return 0;
}
