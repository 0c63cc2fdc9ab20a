// Google Benchmark timings of one-dimensional transforms, n = 2^4 .. 2^22:
// kavix with measured and estimated planning, and FFTW (FFTW_MEASURE) when
// it was found at build time. Counters: items_per_second (points per second)
// and flops, 5 n log2(n) per transform, shown per second: "6.5G/s" is 6500
// mflops in the tool's terms.
//
//   kavix_bench --benchmark_filter=kavix_measure
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "kavix.h"

#if defined(KAVIX_BENCH_FFTW)
#include <fftw3.h>
#endif

namespace {

constexpr int smallest_log2 = 4;
constexpr int largest_log2 = 22;

// The input after planning (which may overwrite it); both libraries get the
// same values.
void fill_input(double (*a)[2], int n) {
    for (int j = 0; j < n; ++j) {
        a[j][0] = std::sin(0.1 * j);
        a[j][1] = std::cos(0.3 * j);
    }
}

// Planning is not what is timed, and measured planning of the large sizes
// takes long, so every plan is made once per process and kept.
struct kavix_case {
    int n;
    kavix_complex *in, *out;
    kavix_plan *plan;
    kavix_case(int n, int flags)
        : n(n),
          in(static_cast<kavix_complex *>(kavix_malloc(16 * n))),
          out(static_cast<kavix_complex *>(kavix_malloc(16 * n))),
          plan(in && out ? kavix_plan_dft_1d(n, in, out, KAVIX_FORWARD, flags) : nullptr) {
        if (plan) fill_input(in, n);
    }
    ~kavix_case() {
        kavix_destroy_plan(plan);
        kavix_free(out);
        kavix_free(in);
    }
    kavix_case(const kavix_case &) = delete;
    kavix_case &operator=(const kavix_case &) = delete;
};

kavix_case &kavix_case_for(int n, int flags) {
    static std::map<std::pair<int, int>, std::unique_ptr<kavix_case>> cases;
    auto &c = cases[{n, flags}];
    if (!c) c = std::make_unique<kavix_case>(n, flags);
    return *c;
}

void set_counters(benchmark::State &state, int log2n) {
    const double n = std::ldexp(1.0, log2n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.counters["flops"] =
        benchmark::Counter(5.0 * n * log2n, benchmark::Counter::kIsIterationInvariantRate);
}

void run_kavix(benchmark::State &state, int flags) {
    const int log2n = static_cast<int>(state.range(0));
    kavix_case &c = kavix_case_for(1 << log2n, flags);
    if (!c.plan) {
        state.SkipWithError("kavix could not plan this size");
        return;
    }
    for (auto _ : state) {
        kavix_execute(c.plan);
        benchmark::ClobberMemory();
    }
    set_counters(state, log2n);
}

void kavix_measure(benchmark::State &state) { run_kavix(state, KAVIX_MEASURE); }
void kavix_estimate(benchmark::State &state) { run_kavix(state, KAVIX_ESTIMATE); }

BENCHMARK(kavix_measure)->DenseRange(smallest_log2, largest_log2)->ArgName("log2n");
BENCHMARK(kavix_estimate)->DenseRange(smallest_log2, largest_log2)->ArgName("log2n");

#if defined(KAVIX_BENCH_FFTW)
struct fftw_case {
    fftw_complex *in, *out;
    fftw_plan plan;
    explicit fftw_case(int n)
        : in(fftw_alloc_complex(n)),
          out(fftw_alloc_complex(n)),
          plan(fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE | FFTW_DESTROY_INPUT)) {
        fill_input(in, n);
    }
    ~fftw_case() {
        fftw_destroy_plan(plan);
        fftw_free(out);
        fftw_free(in);
    }
    fftw_case(const fftw_case &) = delete;
    fftw_case &operator=(const fftw_case &) = delete;
};

void fftw_measure(benchmark::State &state) {
    const int log2n = static_cast<int>(state.range(0));
    static std::map<int, std::unique_ptr<fftw_case>> cases;
    auto &c = cases[log2n];
    if (!c) c = std::make_unique<fftw_case>(1 << log2n);
    for (auto _ : state) {
        fftw_execute(c->plan);
        benchmark::ClobberMemory();
    }
    set_counters(state, log2n);
}

BENCHMARK(fftw_measure)->DenseRange(smallest_log2, largest_log2)->ArgName("log2n");
#endif

}  // namespace

BENCHMARK_MAIN();
