// Planner benchmarks (not tests).
//
//   plan_stability [--from A] [--to B] [--runs R]
//       plans each length 2^A..2^B (default 4..22) R times (default 20) with
//       KAVIX_MEASURE and reports, per length, how many distinct choices were
//       made, how much slower the slowest choice runs than the fastest, how
//       many plannings chose more than 5 % slower than the fastest choice
//       ("over5%") and how many committed plans run more than 5 % slower
//       than the fastest plan ("plans"; the twenty committed plans are timed
//       against each other in paired rounds afterwards, see paired_ratios).
//   plan_stability --planning-time [--from A] [--to B] [--runs R]
//       planning seconds of KAVIX_MEASURE, FFTW_MEASURE (when built with
//       FFTW; its wisdom forgotten before every planning) and KAVIX_MEASURE
//       with the length's choice already in the wisdom; min and max of R.
//   plan_stability --planning-time --shapes [--runs R]
//       the same for the 2D and 3D shapes of `kavix bench --dims 2/3`
//       (n0 x n1 [x n2], n0 contiguous; FFTW gets the reversed lengths);
//       --shape 512x256 (repeatable) plans only the shapes named;
//       --inplace or --keep-input plan that placement (FFTW: in place, or
//       FFTW_PRESERVE_INPUT), --pad P pads every row by P elements.
//   plan_stability --shapes [--shape AxB...] [--runs R]
//       the twenty-planning table for those shapes; a choice is the set of
//       wisdom lines the planning left (sub-plans and order), shown as
//       length:row/map ... order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef PLAN_BENCH_FFTW
#include <fftw3.h>
#endif

#include "core/catalogue.h"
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


// Speed of each plan relative to the others: the plans run in turn, round
// after round (A B C A B C ...), each for an interval of at least 50 us;
// a plan's figure is the median over the rounds of its time per run
// divided by the fastest of that round. Every plan of a round shares the
// machine's state (a busy neighbour on the core, the clock's speed), which
// the ratio cancels; the median drops the rounds an interrupt hit.
// Returns each plan's figure and the median seconds per run of the plan
// with the lowest figure.
std::vector<double> paired_ratios(const std::vector<kavix_plan *> &plans, double seconds,
                                  double &fastest_seconds) {
    int reps = 1;
    for (;;) {
        double t0 = kavix_get_wtime();
        for (int r = 0; r < reps; ++r) kavix_execute(plans[0]);
        if (kavix_get_wtime() - t0 >= 50e-6 || reps >= (1 << 20)) break;
        reps *= 2;
    }
    double t0 = kavix_get_wtime();
    for (int r = 0; r < reps; ++r) kavix_execute(plans[0]);
    const double round_seconds = (kavix_get_wtime() - t0) * plans.size();
    const int rounds = std::max(15, std::min(2000, static_cast<int>(seconds / round_seconds)));
    std::vector<std::vector<double>> ratio(plans.size()), per_run(plans.size());
    std::vector<double> t(plans.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < plans.size(); ++i) {
            double s0 = kavix_get_wtime();
            for (int r = 0; r < reps; ++r) kavix_execute(plans[i]);
            t[i] = (kavix_get_wtime() - s0) / reps;
        }
        const double fastest = *std::min_element(t.begin(), t.end());
        for (size_t i = 0; i < plans.size(); ++i) {
            ratio[i].push_back(t[i] / fastest);
            per_run[i].push_back(t[i]);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> figure(plans.size());
    size_t best = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        figure[i] = median(ratio[i]);
        if (figure[i] < figure[best]) best = i;
    }
    fastest_seconds = median(per_run[best]);
    return figure;
}

// Plans by choice (the indices of the plans that made it).
using plans_by_choice = std::map<std::string, std::vector<int>>;

// One line of the twenty-planning table: the committed plans (destroyed
// here) timed against each other, each choice's figure and its spread.
void report_stability(const char *name, const std::vector<kavix_plan *> &plans,
                      const plans_by_choice &by_choice, double plan_seconds, double seconds) {
    kavix_forget_wisdom();
    double fastest = 0;
    const std::vector<double> f = paired_ratios(plans, seconds, fastest);
    for (kavix_plan *h : plans) kavix_destroy_plan(h);
    // A choice's figure: the median of its plans' figures. Plans of one
    // choice run the same code on the same arrays and table, so the
    // spread among them is the noise floor (or a placement effect).
    std::map<std::string, double> of_choice;
    for (auto &[c, members] : by_choice) {
        std::vector<double> v;
        for (int r : members) v.push_back(f[r]);
        std::sort(v.begin(), v.end());
        of_choice[c] = v[v.size() / 2];
    }
    double lowest = 1e30, highest = 0;
    for (auto &[c, x] : of_choice) lowest = std::min(lowest, x), highest = std::max(highest, x);
    const double lowest_plan = *std::min_element(f.begin(), f.end());
    int over = 0, plans_over = 0;
    for (auto &[c, members] : by_choice)
        if (of_choice[c] > 1.05 * lowest) over += static_cast<int>(members.size());
    for (double x : f) plans_over += x > 1.05 * lowest_plan;
    std::printf("%-12s %8zu %10.3f %10.3f %9.3fx %8d %6d ", name, by_choice.size(),
                plan_seconds / static_cast<double>(plans.size()), fastest * 1e6, highest / lowest,
                over, plans_over);
    for (auto &[c, members] : by_choice) {
        double lo = 1e30, hi = 0;
        for (int r : members) lo = std::min(lo, f[r] / lowest), hi = std::max(hi, f[r] / lowest);
        std::printf(" %s x%zu %.3f (%.3f..%.3f)", c.c_str(), members.size(), of_choice.at(c) / lowest,
                    lo, hi);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Plans each length `runs` times with KAVIX_MEASURE (the wisdom forgotten
// before each), keeps the committed plans and times them against each other.
int stability(int from, int to, int runs) {
    std::printf("%-12s %8s %10s %10s %10s %8s %6s  choices (row/map x count, figure (its plans))\n",
                "n", "distinct", "plan_s", "fastest_us", "slowest", "over5%", "plans");
    for (int k = from; k <= to; ++k) {
        const int n = 1 << k;
        array_pair a(n);
        std::vector<kavix_plan *> plans;
        plans_by_choice by_choice;
        double plan_seconds = 0;
        for (int r = 0; r < runs; ++r) {
            kavix_forget_wisdom();
            double t0 = kavix_get_wtime();
            kavix_plan *h = kavix_plan_dft_1d(n, a.in, a.out, KAVIX_FORWARD, KAVIX_MEASURE);
            plan_seconds += kavix_get_wtime() - t0;
            by_choice[std::string(variant_table[h->axis0->variant].name) + "/" +
                      std::to_string(h->axis0->map)]
                .push_back(r);
            plans.push_back(h);
        }
        report_stability(("2^" + std::to_string(k)).c_str(), plans, by_choice, plan_seconds, 1.0);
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

// The 2D and 3D shapes `kavix bench --dims 2/3` lists, from 16x16 and 8^3.
std::vector<std::vector<int>> listed_shapes() {
    std::vector<std::vector<int>> v;
    for (int n = 16; n <= 4096; n *= 2) {
        if (n > 16) v.push_back({n / 2, n});
        v.push_back({n, n});
        if (n < 4096) v.push_back({n * 2, n});
    }
    v.push_back({8, 65536});
    v.push_back({65536, 8});
    for (int n = 8; n <= 256; n *= 2) v.push_back({n, n, n});
    for (std::vector<int> l : {std::vector<int>{16, 32, 64}, {64, 32, 16}, {128, 4, 8}, {4, 8, 128}})
        v.push_back(l);
    return v;
}

// How the shapes are planned: extra flags (KAVIX_INPLACE, KAVIX_KEEP_INPUT)
// and elements of padding after each row.
struct shape_layout {
    int flags = 0;
    int pad = 0;
};
shape_layout layout;

int pitch_of(const std::vector<int> &s) { return s[0] + layout.pad; }
int elements_of(const std::vector<int> &s) {
    int total = pitch_of(s);
    for (size_t k = 1; k < s.size(); ++k) total *= s[k];
    return total;
}

// "512x256", lengths fastest first.
std::string shape_name(const std::vector<int> &s) {
    std::string name;
    for (int l : s) {
        if (!name.empty()) name += 'x';
        name += std::to_string(l);
    }
    return name;
}

kavix_plan *plan_shape(const std::vector<int> &s, const array_pair &a) {
    const int ld1 = pitch_of(s), flags = KAVIX_MEASURE | layout.flags;
    if (s.size() == 2) return kavix_plan_dft_2d(s[0], s[1], ld1, a.in, a.out, KAVIX_FORWARD, flags);
    return kavix_plan_dft_3d(s[0], s[1], s[2], ld1, ld1 * s[1], a.in, a.out, KAVIX_FORWARD, flags);
}

#ifdef PLAN_BENCH_FFTW
// The same layout for FFTW: lengths reversed, rows padded through inembed,
// in place on `in` when kavix's result lands in `in`.
fftw_plan plan_shape_fftw(const std::vector<int> &s, const array_pair &a) {
    auto *fi = reinterpret_cast<fftw_complex *>(a.in);
    auto *fo = layout.flags & KAVIX_INPLACE ? fi : reinterpret_cast<fftw_complex *>(a.out);
    const unsigned flags = FFTW_MEASURE | (layout.flags & KAVIX_KEEP_INPUT ? FFTW_PRESERVE_INPUT : 0u);
    int n[3], embed[3];
    const int rank = static_cast<int>(s.size());
    for (int k = 0; k < rank; ++k) n[k] = embed[k] = s[rank - 1 - k];
    embed[rank - 1] = pitch_of(s);
    return fftw_plan_many_dft(rank, n, 1, fi, embed, 1, 0, fo, embed, 1, 0, FFTW_FORWARD, flags);
}
#endif

int planning_time_shapes(int runs, bool with_fftw, const std::vector<std::string> &only) {
    std::printf("%-14s %21s %21s %9s %21s\n", "shape", "KAVIX_MEASURE s", "FFTW_MEASURE s",
                "ratio", "with wisdom s");
    for (const std::vector<int> &s : listed_shapes()) {
        const std::string name = shape_name(s);
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        array_pair a(elements_of(s));
        span kv, fw, wis;
        for (int r = 0; r < runs; ++r) {
            kavix_forget_wisdom();
            double t0 = kavix_get_wtime();
            kavix_plan *h = plan_shape(s, a);
            kv.add(kavix_get_wtime() - t0);
            kavix_destroy_plan(h);
            t0 = kavix_get_wtime();
            h = plan_shape(s, a);
            wis.add(kavix_get_wtime() - t0);
            kavix_destroy_plan(h);
#ifdef PLAN_BENCH_FFTW
            if (!with_fftw) continue;
            fftw_forget_wisdom();
            t0 = kavix_get_wtime();
            fftw_plan f = plan_shape_fftw(s, a);
            fw.add(kavix_get_wtime() - t0);
            fftw_destroy_plan(f);
#endif
        }
        std::printf("%-14s %10.4f..%-9.4f %10.4f..%-9.4f %8.3f %10.6f..%-9.6f\n", name.c_str(),
                    kv.lo, kv.hi, fw.hi > 0 ? fw.lo : 0.0, fw.hi, fw.hi > 0 ? kv.lo / fw.lo : 0.0,
                    wis.lo, wis.hi);
        std::fflush(stdout);
    }
    return 0;
}

// The choice a planning left in the (previously empty) wisdom, short:
// "64:AVX2/5 512:AVX2/2 Block-Cyclic".
std::string planned_choice() {
    char *w = kavix_export_wisdom_to_string();
    std::string text = w ? w : "", out;
    kavix_free(w);
    auto field = [](const std::string &line, const char *key) {
        const size_t at = line.find(key);
        if (at == std::string::npos) return std::string();
        size_t from = at + std::strlen(key), to = from;
        if (line[from] == '"') to = line.find('"', ++from);
        else to = line.find(' ', from);
        return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("1d ", 0) == 0)
            out += field(line, "n=") + ":" + field(line, "row=") + "/" + field(line, "map=") + " ";
        else if (line.rfind("2d ", 0) == 0 || line.rfind("3d ", 0) == 0)
            out += field(line, "order=");
    }
    return out;
}

// stability() for the 2D and 3D shapes.
int stability_shapes(int runs, const std::vector<std::string> &only) {
    std::printf("%-12s %8s %10s %10s %10s %8s %6s  choices (x count, figure (its plans))\n",
                "shape", "distinct", "plan_s", "fastest_us", "slowest", "over5%", "plans");
    for (const std::vector<int> &s : listed_shapes()) {
        const std::string name = shape_name(s);
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        array_pair a(elements_of(s));
        std::vector<kavix_plan *> plans;
        plans_by_choice by_choice;
        double plan_seconds = 0;
        for (int r = 0; r < runs; ++r) {
            kavix_forget_wisdom();
            double t0 = kavix_get_wtime();
            kavix_plan *h = plan_shape(s, a);
            plan_seconds += kavix_get_wtime() - t0;
            by_choice[planned_choice()].push_back(r);
            plans.push_back(h);
        }
        report_stability(name.c_str(), plans, by_choice, plan_seconds, 2.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int from = -1, to = -1, runs = -1;
    bool timing = false, with_fftw = true, shapes = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--planning-time")) timing = true;
        else if (!std::strcmp(argv[i], "--no-fftw")) with_fftw = false;
        else if (!std::strcmp(argv[i], "--shapes")) shapes = true;
        else if (!std::strcmp(argv[i], "--shape") && i + 1 < argc) shapes = true, only.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--inplace")) layout.flags |= KAVIX_INPLACE;
        else if (!std::strcmp(argv[i], "--keep-input")) layout.flags |= KAVIX_KEEP_INPUT;
        else if (!std::strcmp(argv[i], "--pad") && i + 1 < argc) layout.pad = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--from") && i + 1 < argc) from = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--to") && i + 1 < argc) to = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: plan_stability [--planning-time [--no-fftw] [--shapes | --shape AxB...] [--inplace | --keep-input] [--pad P]] [--from A] [--to B] "
                                 "[--runs R]\n");
            return 2;
        }
    }
    if (from < 0) from = timing ? 8 : 4;
    if (to < 0) to = timing ? 24 : 22;
    if (runs < 0) runs = timing ? 1 : 20;
    from = std::max(from, 2);
    to = std::min(to, 26);
    if (timing && shapes) return planning_time_shapes(runs, with_fftw, only);
    if (shapes) return stability_shapes(runs, only);
    return timing ? planning_time(from, to, runs, with_fftw) : stability(from, to, runs);
}
