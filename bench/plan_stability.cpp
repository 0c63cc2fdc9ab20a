// Planner benchmarks (not tests).
//
//   plan_stability [--from A] [--to B] [--runs R]
//       plans each length 2^A..2^B (default 4..22) R times (default 20) with
//       KAVIX_MEASURE and reports, per length, how many distinct choices were
//       made and how much slower the slowest chosen plan runs than the
//       fastest chosen one (the choices are re-timed interleaved afterwards).
//   plan_stability --planning-time [--from A] [--to B] [--runs R]
//       planning seconds of KAVIX_MEASURE, FFTW_MEASURE (when built with
//       FFTW; its wisdom forgotten before every planning) and KAVIX_MEASURE
//       with the length's choice already in the wisdom; min and max of R.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#ifdef PLAN_BENCH_FFTW
#include <fftw3.h>
#endif

#include "core/catalogue.h"
#include "core/plan_1d.h"
#include "kavix.h"

namespace {

struct array_pair {
    kavix_complex *in, *out;
    explicit array_pair(int n)
        : in(static_cast<kavix_complex *>(kavix_malloc(16 * n))),
          out(static_cast<kavix_complex *>(kavix_malloc(16 * n))) {
        std::memset(in, 0, 16 * static_cast<size_t>(n));
        std::memset(out, 0, 16 * static_cast<size_t>(n));
    }
    ~array_pair() {
        kavix_free(in);
        kavix_free(out);
    }
};

using choice = std::pair<int, int>;  // row, map

// Seconds per run of the plan: the minimum over `rounds` intervals of at
// least 5 ms each, the plans of `plans` interleaved round by round.
std::vector<double> time_interleaved(const std::vector<kavix_plan *> &plans, int rounds) {
    std::vector<double> best(plans.size(), 1e30);
    std::vector<int> reps(plans.size(), 1);
    for (size_t i = 0; i < plans.size(); ++i) {
        for (;;) {
            double t0 = kavix_get_wtime();
            for (int r = 0; r < reps[i]; ++r) kavix_execute(plans[i]);
            if (kavix_get_wtime() - t0 >= 0.005 || reps[i] >= (1 << 20)) break;
            reps[i] *= 2;
        }
    }
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < plans.size(); ++i) {
            double t0 = kavix_get_wtime();
            for (int r = 0; r < reps[i]; ++r) kavix_execute(plans[i]);
            best[i] = std::min(best[i], (kavix_get_wtime() - t0) / reps[i]);
        }
    return best;
}

int stability(int from, int to, int runs) {
    std::printf("%-6s %8s %10s %10s %10s %8s  choices (row/map x count)\n", "n", "distinct",
                "plan_s", "fastest_us", "slowest", "over5%");
    for (int k = from; k <= to; ++k) {
        const int n = 1 << k;
        array_pair a(n);
        std::map<choice, int> counts;
        std::vector<choice> chosen;
        double plan_seconds = 0;
        for (int r = 0; r < runs; ++r) {
            kavix_forget_wisdom();
            double t0 = kavix_get_wtime();
            kavix_plan *h = kavix_plan_dft_1d(n, a.in, a.out, KAVIX_FORWARD, KAVIX_MEASURE);
            plan_seconds += kavix_get_wtime() - t0;
            choice c{h->axis0->variant, h->axis0->map};
            ++counts[c];
            chosen.push_back(c);
            kavix_destroy_plan(h);
        }
        kavix_forget_wisdom();
        std::vector<kavix_plan *> plans;
        std::vector<choice> distinct;
        for (auto &[c, count] : counts) {
            distinct.push_back(c);
            plans.push_back(kavix_plan_dft_1d_with(n, a.in, a.out, KAVIX_FORWARD, 0, c.first,
                                                   c.second));
        }
        std::vector<double> t = time_interleaved(plans, 9);
        for (kavix_plan *h : plans) kavix_destroy_plan(h);
        double fastest = *std::min_element(t.begin(), t.end());
        double slowest = *std::max_element(t.begin(), t.end());
        int over = 0;
        for (const choice &c : chosen) {
            size_t i = std::find(distinct.begin(), distinct.end(), c) - distinct.begin();
            if (t[i] > 1.05 * fastest) ++over;
        }
        std::printf("2^%-4d %8zu %10.3f %10.3f %9.3fx %8d ", k, distinct.size(),
                    plan_seconds / runs, fastest * 1e6, slowest / fastest, over);
        for (size_t i = 0; i < distinct.size(); ++i)
            std::printf(" %s/%d x%d (%.3f)", variant_table[distinct[i].first].name,
                        distinct[i].second, counts[distinct[i]], t[i] / fastest);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

struct span {
    double lo = 1e30, hi = 0;
    void add(double t) {
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
};

int planning_time(int from, int to, int runs, bool with_fftw) {
    std::printf("%-6s %21s %21s %9s %21s\n", "n", "KAVIX_MEASURE s", "FFTW_MEASURE s",
                "ratio", "with wisdom s");
    for (int k = from; k <= to; ++k) {
        const int n = 1 << k;
        array_pair a(n);
        span kv, fw, wis;
        for (int r = 0; r < runs; ++r) {
            kavix_forget_wisdom();
            double t0 = kavix_get_wtime();
            kavix_plan *h = kavix_plan_dft_1d(n, a.in, a.out, KAVIX_FORWARD, KAVIX_MEASURE);
            kv.add(kavix_get_wtime() - t0);
            kavix_destroy_plan(h);
            t0 = kavix_get_wtime();
            h = kavix_plan_dft_1d(n, a.in, a.out, KAVIX_FORWARD, KAVIX_MEASURE);
            wis.add(kavix_get_wtime() - t0);
            kavix_destroy_plan(h);
#ifdef PLAN_BENCH_FFTW
            if (!with_fftw) continue;
            fftw_forget_wisdom();
            t0 = kavix_get_wtime();
            fftw_plan f = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex *>(a.in),
                                           reinterpret_cast<fftw_complex *>(a.out),
                                           FFTW_FORWARD, FFTW_MEASURE);
            fw.add(kavix_get_wtime() - t0);
            fftw_destroy_plan(f);
#endif
        }
        std::printf("2^%-4d %10.4f..%-9.4f %10.4f..%-9.4f %8.3f %10.6f..%-9.6f\n", k, kv.lo,
                    kv.hi, fw.hi > 0 ? fw.lo : 0.0, fw.hi, fw.hi > 0 ? kv.lo / fw.lo : 0.0,
                    wis.lo, wis.hi);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int from = -1, to = -1, runs = -1;
    bool timing = false, with_fftw = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--planning-time")) timing = true;
        else if (!std::strcmp(argv[i], "--no-fftw")) with_fftw = false;
        else if (!std::strcmp(argv[i], "--from") && i + 1 < argc) from = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--to") && i + 1 < argc) to = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: plan_stability [--planning-time [--no-fftw]] [--from A] [--to B] "
                                 "[--runs R]\n");
            return 2;
        }
    }
    if (from < 0) from = timing ? 8 : 4;
    if (to < 0) to = timing ? 24 : 22;
    if (runs < 0) runs = timing ? 1 : 20;
    from = std::max(from, 2);
    to = std::min(to, 26);
    return timing ? planning_time(from, to, runs, with_fftw) : stability(from, to, runs);
}
