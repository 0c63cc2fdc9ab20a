// Side-by-side timing of measured kavix plans against FFTW_MEASURE plans,
// out of place and in place, with accuracy against a long-double FFTW
// reference. Both libraries run interleaved, batch by batch, in one
// process; a size's figure is the median of its batches.
//
//   bench_vs_fftw [from] [to]      log2 lengths, default 4 .. 22
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/catalogue.h"
#include "kavix.h"

namespace {

constexpr int batches = 9;
constexpr double batch_seconds = 0.01;

struct timing {
    double kavix_us, fftw_us;
};

// Repetitions that make one batch of `run` take about batch_seconds.
int reps_for(const std::function<void()> &run) {
    int reps = 1;
    for (;;) {
        double t0 = kavix_get_wtime();
        for (int r = 0; r < reps; ++r) run();
        if (kavix_get_wtime() - t0 > batch_seconds / 4 || reps >= (1 << 22)) break;
        reps *= 2;
    }
    return reps * 4;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

timing time_interleaved(const std::function<void()> &a, const std::function<void()> &b) {
    const int ra = reps_for(a), rb = reps_for(b);
    std::vector<double> ta, tb;
    for (int i = 0; i < batches; ++i) {
        double t0 = kavix_get_wtime();
        for (int r = 0; r < ra; ++r) a();
        double t1 = kavix_get_wtime();
        for (int r = 0; r < rb; ++r) b();
        double t2 = kavix_get_wtime();
        ta.push_back((t1 - t0) / ra * 1e6);
        tb.push_back((t2 - t1) / rb * 1e6);
    }
    return {median(ta), median(tb)};
}

void fill(double *x, int n) {
    std::srand(12345);
    for (int i = 0; i < 2 * n; ++i) x[i] = std::rand() / (double)RAND_MAX - 0.5;
}

// Relative RMS error of y against the long-double reference.
double rms_error(const double *y, const long double *ref, int n) {
    long double num = 0, den = 0;
    for (int i = 0; i < 2 * n; ++i) {
        long double d = y[i] - ref[i];
        num += d * d;
        den += ref[i] * ref[i];
    }
    return static_cast<double>(std::sqrt(num / den));
}

}  // namespace

int main(int argc, char **argv) {
    int from = argc > 1 ? std::atoi(argv[1]) : 4, to = argc > 2 ? std::atoi(argv[2]) : 22;
    std::printf("%9s | %9s %9s %6s | %9s %9s %6s | %-14s | %9s %9s\n", "n", "kavix oop", "fftw oop",
                "ratio", "kavix ip", "fftw ip", "ratio", "kavix choice", "err kavix",
                "err fftw");
    for (int k = from; k <= to; ++k) {
        const int n = 1 << k;
        const double flops = 5.0 * n * k;
        // One allocator for both libraries, so that both see the same
        // alignment (kavix needs 16 bytes; 32 bytes make its 256-bit
        // accesses cheaper, as they do FFTW's).
        auto *ki = reinterpret_cast<kavix_complex *>(fftw_alloc_complex(n));
        auto *ko = reinterpret_cast<kavix_complex *>(fftw_alloc_complex(n));
        auto *fi = fftw_alloc_complex(n);
        auto *fo = fftw_alloc_complex(n);

        kavix_plan *kp = kavix_plan_dft_1d(n, ki, ko, KAVIX_FORWARD, KAVIX_MEASURE);
        kavix_plan *kq = kavix_plan_dft_1d(n, ki, ki, KAVIX_FORWARD, KAVIX_MEASURE);
        fftw_plan fp = fftw_plan_dft_1d(n, fi, fo, FFTW_FORWARD, FFTW_MEASURE);
        fftw_plan fq = fftw_plan_dft_1d(n, fi, fi, FFTW_FORWARD, FFTW_MEASURE);

        // Accuracy on the same random input, against long-double FFTW.
        std::vector<double> x(2 * n);
        fill(x.data(), n);
        std::vector<long double> ref(2 * n);
        {
            auto *li = fftwl_alloc_complex(n);
            auto *lo = fftwl_alloc_complex(n);
            fftwl_plan lp = fftwl_plan_dft_1d(n, li, lo, FFTW_FORWARD, FFTW_ESTIMATE);
            for (int i = 0; i < 2 * n; ++i) (&li[0][0])[i] = x[i];
            fftwl_execute(lp);
            for (int i = 0; i < 2 * n; ++i) ref[i] = (&lo[0][0])[i];
            fftwl_destroy_plan(lp);
            fftwl_free(li);
            fftwl_free(lo);
        }
        std::memcpy(ki, x.data(), 16 * (size_t)n);
        kavix_execute(kp);
        double err_k = rms_error(&ko[0][0], ref.data(), n);
        std::memcpy(fi, x.data(), 16 * (size_t)n);
        fftw_execute(fp);
        double err_f = rms_error(&fo[0][0], ref.data(), n);

        fill(&ki[0][0], n);
        fill(&fi[0][0], n);
        timing oop = time_interleaved([&] { kavix_execute(kp); }, [&] { fftw_execute(fp); });
        timing ip = time_interleaved([&] { kavix_execute(kq); }, [&] { fftw_execute(fq); });

        // The chosen row and map are internal; this program links the
        // internal library to show them.
        char choice[40];
        std::snprintf(choice, sizeof choice, "%s/%d", variant_table[kp->axis0->variant].name,
                      kp->axis0->map);
        std::printf("%9d | %9.0f %9.0f %6.2f | %9.0f %9.0f %6.2f | %-14s | %9.2e %9.2e\n", n,
                    flops / oop.kavix_us, flops / oop.fftw_us, oop.fftw_us / oop.kavix_us,
                    flops / ip.kavix_us, flops / ip.fftw_us, ip.fftw_us / ip.kavix_us, choice,
                    err_k, err_f);
        std::fflush(stdout);

        kavix_destroy_plan(kp);
        kavix_destroy_plan(kq);
        fftw_destroy_plan(fp);
        fftw_destroy_plan(fq);
        fftw_free(ki);
        fftw_free(ko);
        fftw_free(fi);
        fftw_free(fo);
    }
    return 0;
}
