// The real-data bench: r2c and c2r of kavix and FFTW (both measured plans,
// both on kavix_malloc arrays, both at the same thread count) in one run,
// and for 1D the time of kavix's complex transform of the same length.
#include "bench_real.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_subject.h"
#include "kavix.h"
#include "tool_util.h"

#if defined(KAVIX_TOOL_FFTW)
#include <fftw3.h>
#endif

namespace {

// The last axis, n[rank - 1], is the one whose length is halved in the complex array.
struct real_shape {
    int rank;
    int n[3];
    // Starting from a long keeps the whole product in long arithmetic.
    long total() const { return long{n[0]} * (rank > 1 ? n[1] : 1) * (rank > 2 ? n[2] : 1); }
    // Number of complex elements in the spectrum of real data: the last axis keeps n/2 + 1 of its
    // n values. A shape of 8x6 gives 48 / 6 * 4 = 32, and the division is exact because total()
    // contains that factor.
    long half_total() const { return total() / n[rank - 1] * (n[rank - 1] / 2 + 1); }
    std::string name() const {
        std::string s;
        for (int d = 0; d < rank; ++d) {
            if (d) s += 'x';
            s += std::to_string(n[d]);
        }
        return s;
    }
};

// Arrays from kavix_malloc of `count` doubles, released on scope exit.
struct doubles {
    // May be null after a failed allocation, so users test it first. Copying is disabled because
    // two owners would free the same memory.
    double *p;
    explicit doubles(long count) : p(static_cast<double *>(kavix_malloc(static_cast<int>(8 * count)))) {}
    ~doubles() { kavix_free(p); }
    doubles(const doubles &) = delete;
    doubles &operator=(const doubles &) = delete;
};

// Batches long enough for the clock, and how many to keep the best of.
constexpr double min_batch_seconds = 0.02;
constexpr int batches = 5;
// A c2r overwrites its input; its batches are kept short enough that the
// values, refilled before each batch, cannot overflow.
constexpr long max_c2r_reps = 32;

// Finds how many repetitions make a batch long enough, doubling from 1. It returns at `cap` even
// if the batch is still short: with a cap of 32 the last try is 32 runs, however quick they are.
long reps_for(const std::function<void()> &run, long cap) {
    long reps = 1;
    for (;;) {
        const double t0 = kavix_get_wtime();
        for (long r = 0; r < reps; ++r) run();
        const double t = kavix_get_wtime() - t0;
        if (t >= min_batch_seconds || reps >= cap) return reps;
        reps = std::min(cap, reps * 2);
    }
}

// Best seconds per run over the batches of each subject, taken in turns so
// that both see the same machine load.
std::vector<double> best_times(const std::vector<std::function<void()>> &runs,
                               const std::vector<std::function<void()>> &refills, long cap) {
    // Each subject gets its own count, so a fast one repeats more often. refills[i] belongs to
    // runs[i], so both lists must have the same length and order.
    std::vector<long> reps;
    for (size_t i = 0; i < runs.size(); ++i) {
        refills[i]();
        reps.push_back(reps_for(runs[i], cap));
    }
    std::vector<double> best(runs.size(), 1e30);
    for (int b = 0; b < batches; ++b)
        for (size_t i = 0; i < runs.size(); ++i) {
            // The refill happens before the clock is read and does not count towards the time.
            refills[i]();
            const double t0 = kavix_get_wtime();
            for (long r = 0; r < reps[i]; ++r) runs[i]();
            best[i] = std::min(best[i], (kavix_get_wtime() - t0) / reps[i]);
        }
    return best;
}

// The same seed gives the same values, which is how kavix and FFTW get equal real input.
void fill(double *x, long count, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (long i = 0; i < count; ++i) x[i] = d(gen);
}

// Zero means not measured; print_table() tests for it before it divides.
struct row_times {
    double kavix_r2c = 0, fftw_r2c = 0, kavix_c2r = 0, fftw_c2r = 0, kavix_complex = 0;
};

// Plans of both libraries made at `threads` threads (FFTW's set by the caller).
bool time_shape(const real_shape &s, int threads, row_times &t) {
    // N counts real values and H complex ones, which is why the spectrum arrays hold 2 * H
    // doubles.
    const long N = s.total(), H = s.half_total();
    // `kx` keeps an untouched spectrum, from which the c2r input is restored before each batch.
    doubles kr(N), kc(2 * H), kx(2 * H);
    if (!kr.p || !kc.p || !kx.p) return false;
    auto *kcc = reinterpret_cast<kavix_complex *>(kc.p);
    // The count is set only around planning and then returned to 1, so plans made elsewhere do not
    // inherit it.
    kavix_plan_with_nthreads(threads);
    kavix_plan *kf = kavix_plan_dft_r2c(s.rank, s.n, kr.p, kcc, 0);
    kavix_plan *kb = kavix_plan_dft_c2r(s.rank, s.n, kcc, kr.p, 0);
    kavix_plan_with_nthreads(1);
    if (!kf || !kb) return false;
    fill(kr.p, N, 1);
    fill(kx.p, 2 * H, 2);
    // The position in these lists identifies the subject when results are read: kavix is 0, FFTW
    // is 1 if present, and the complex transform comes last in the r2c list.
    std::vector<std::function<void()>> r2c_runs = {[&] { kavix_execute(kf); }};
    std::vector<std::function<void()>> c2r_runs = {[&] { kavix_execute(kb); }};
    std::vector<std::function<void()>> no_refill = {[] {}};
    // Copies H complex values of 16 bytes. FFTW's refill uses the same source, so both libraries
    // invert the same spectrum.
    std::vector<std::function<void()>> c2r_refills = {
        [&] { std::memcpy(kc.p, kx.p, 16 * H); }};
#if defined(KAVIX_TOOL_FFTW)
    doubles fr(N), fc(2 * H);
    if (!fr.p || !fc.p) return false;
    auto *fcc = reinterpret_cast<fftw_complex *>(fc.p);
    fftw_plan ff = fftw_plan_dft_r2c(s.rank, s.n, fr.p, fcc, FFTW_MEASURE);
    fftw_plan fb = fftw_plan_dft_c2r(s.rank, s.n, fcc, fr.p, FFTW_MEASURE);
    if (!ff || !fb) return false;
    // Must follow the planning above, because FFTW_MEASURE overwrites the arrays it plans on.
    fill(fr.p, N, 1);
    r2c_runs.push_back([&] { fftw_execute(ff); });
    c2r_runs.push_back([&] { fftw_execute(fb); });
    no_refill.push_back([] {});
    c2r_refills.push_back([&] { std::memcpy(fc.p, kx.p, 16 * H); });
#endif
    kavix_plan *kz = nullptr;
    // Other ranks never use these arrays and get a token 2 doubles, so that no zero-size
    // allocation is requested.
    doubles zin(s.rank == 1 ? 2 * N : 2), zout(s.rank == 1 ? 2 * N : 2);
    // The complex transform joins the r2c list so that its batches alternate with the r2c ones,
    // which makes the two times comparable.
    if (s.rank == 1) {
        kavix_plan_with_nthreads(threads);
        kz = kavix_plan_dft_1d(static_cast<int>(N), reinterpret_cast<kavix_complex *>(zin.p),
                               reinterpret_cast<kavix_complex *>(zout.p), KAVIX_FORWARD, 0);
        kavix_plan_with_nthreads(1);
        if (!kz) return false;
        fill(zin.p, 2 * N, 3);
        r2c_runs.push_back([&] { kavix_execute(kz); });
        no_refill.push_back([] {});
    }
    // The cap is so high that in practice the batch time alone decides the count.
    const std::vector<double> r2c = best_times(r2c_runs, no_refill, 1L << 30);
    const std::vector<double> c2r = best_times(c2r_runs, c2r_refills, max_c2r_reps);
    t.kavix_r2c = r2c[0];
    t.kavix_c2r = c2r[0];
#if defined(KAVIX_TOOL_FFTW)
    t.fftw_r2c = r2c[1];
    t.fftw_c2r = c2r[1];
    // Plans go before their arrays, which are released when the function returns.
    fftw_destroy_plan(ff);
    fftw_destroy_plan(fb);
#endif
    // Only with `kz` is the last entry the complex transform; otherwise it belongs to an r2c.
    if (kz) t.kavix_complex = r2c.back();
    kavix_destroy_plan(kz);
    kavix_destroy_plan(kf);
    kavix_destroy_plan(kb);
    return true;
}

// Each axis has length 2^k, so k = 5 in three dimensions is 32x32x32, or 2^15 points in all. The
// list is empty when `from` is above `to`.
std::vector<real_shape> shapes_for(int dims, int from, int to) {
    std::vector<real_shape> shapes;
    for (int k = from; k <= to; ++k) {
        const int n = 1 << k;
        if (dims == 1) shapes.push_back({1, {n}});
        if (dims == 2) shapes.push_back({2, {n, n}});
        if (dims == 3) shapes.push_back({3, {n, n, n}});
    }
    return shapes;
}

// One table: every shape of the requested ranges at `threads` threads.
void print_table(int dims, long from, long to, int threads) {
    // Default ranges, log2 of each length: 1D 6..24, 2D 6..12, 3D 5..8.
    const int lo[4] = {0, 6, 6, 5}, hi[4] = {0, 24, 12, 8};
    std::printf("real-data transforms, times in microseconds per transform; ratio = FFTW / kavix"
                "\n");
    if (threads > 1) std::printf("threads: %d (both libraries)\n", threads);
    std::printf("%-14s %11s %11s %6s %11s %11s %6s %11s %7s\n", "shape", "kavix r2c",
                "FFTW r2c", "ratio", "kavix c2r", "FFTW c2r", "ratio", "complex", "r2c/cx");
    for (int d = 1; d <= 3; ++d) {
        // A `dims` of 0 runs all three dimensions.
        if (dims && d != dims) continue;
        // A negative bound means that none was given, and each dimension then uses its own
        // default.
        const int a = from >= 0 ? static_cast<int>(from) : lo[d];
        const int b = to >= 0 ? static_cast<int>(to) : hi[d];
        for (const real_shape &s : shapes_for(d, a, b)) {
            row_times t;
            // A shape that fails gets a line of its own, and the table goes on with the next one.
            if (!time_shape(s, threads, t)) {
                std::printf("%-14s (could not plan or allocate)\n", s.name().c_str());
                continue;
            }
            const double us = 1e6;
            std::printf("%-14s %11.3f %11.3f %6.2f %11.3f %11.3f %6.2f", s.name().c_str(),
                        t.kavix_r2c * us, t.fftw_r2c * us,
                        t.fftw_r2c > 0 ? t.fftw_r2c / t.kavix_r2c : 0.0, t.kavix_c2r * us,
                        t.fftw_c2r * us, t.fftw_c2r > 0 ? t.fftw_c2r / t.kavix_c2r : 0.0);
            // Only 1D shapes have a complex time. The last column is r2c time over complex time,
            // so 0.5 means that real input takes half as long.
            if (t.kavix_complex > 0)
                std::printf(" %11.3f %7.2f", t.kavix_complex * us, t.kavix_r2c / t.kavix_complex);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

}  // namespace

bool bench_real_requested(int argc, char **argv) {
    for (int i = 0; i < argc; ++i)
        if (!std::strcmp(argv[i], "--real")) return true;
    return false;
}

// Defined with `kavix bench`'s options (bench_run.cpp).
bool parse_thread_list(const char *text, std::vector<int> &out);

int cmd_bench_real(int argc, char **argv) {
    int dims = 0;
    long from = -1, to = -1;
    std::vector<int> threads = {1};
    const char *usage =
        "usage: kavix bench --real [--dims 1|2|3] [--from A] [--to B] [--threads T[,T...]]\n";
    for (int i = 0; i < argc; ++i) {
        long v = 0;
        // The option that selected this bench is still among the arguments, in whatever position,
        // and carries no value.
        if (!std::strcmp(argv[i], "--real")) continue;
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            if (!parse_thread_list(argv[++i], threads)) {
                std::fprintf(stderr, "%s", usage);
                return 2;
            }
            continue;
        }
        if (i + 1 < argc && parse_int(argv[i + 1], v)) {
            if (!std::strcmp(argv[i], "--dims") && v >= 1 && v <= 3) dims = static_cast<int>(v);
            else if (!std::strcmp(argv[i], "--from")) from = v;
            else if (!std::strcmp(argv[i], "--to")) to = v;
            else break;
            ++i;
            continue;
        }
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    for (std::size_t k = 0; k < threads.size(); ++k) {
        // FFTW's count must be set before the table makes its plans, since a plan keeps the count
        // in force when it was made. time_shape() sets kavix's own.
        if (!fftw_set_threads(threads[k])) {
            std::fprintf(stderr, "kavix bench --real: this build has no FFTW threads library; "
                                 "%d threads skipped\n", threads[k]);
            continue;
        }
        if (k) std::printf("\n");
        print_table(dims, from, to, threads[k]);
    }
    // Leaves FFTW at one thread for plans made later.
    fftw_set_threads(1);
    return 0;
}
