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
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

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

// What `body` prints on standard output (empty if it cannot be captured).
std::string captured_stdout(const std::function<void()> &body) {
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    const int saved = sink ? dup(fileno(stdout)) : -1;
    if (saved < 0 || dup2(fileno(sink), fileno(stdout)) < 0) {
        if (saved >= 0) close(saved);
        if (sink) std::fclose(sink);
        body();
        return {};
    }
    body();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    std::rewind(sink);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, sink)) > 0;)
        text.append(chunk, got);
    std::fclose(sink);
    return text;
}

// "<row>/<map>" from the line "<row> (map <map>) is selected" that verbose
// planning prints; "?" without one.
std::string planner_choice(const std::string &said) {
    static const std::string head = " (map ", tail = ") is selected\n";
    const std::size_t end = said.rfind(tail);
    if (end == std::string::npos) return "?";
    const std::size_t line = said.rfind('\n', end);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    const std::size_t open = said.rfind(head, end);
    if (open == std::string::npos || open < start) return "?";
    return said.substr(start, open - start) + "/" +
           said.substr(open + head.size(), end - open - head.size());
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

        // The planner's choice is not in the public interface: verbose
        // planning names it.
        kavix_plan *kp = nullptr;
        const std::string choice = planner_choice(captured_stdout([&] {
            kp = kavix_plan_dft_1d(n, ki, ko, KAVIX_FORWARD, KAVIX_MEASURE | KAVIX_VERBOSE);
        }));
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

        std::printf("%9d | %9.0f %9.0f %6.2f | %9.0f %9.0f %6.2f | %-14s | %9.2e %9.2e\n", n,
                    flops / oop.kavix_us, flops / oop.fftw_us, oop.fftw_us / oop.kavix_us,
                    flops / ip.kavix_us, flops / ip.fftw_us, ip.fftw_us / ip.kavix_us,
                    choice.c_str(), err_k, err_f);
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
