// The kavix command-line tool: planning, benchmarking, self-test, probe.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavix.h"

namespace {

int usage() {
    std::printf(
        "usage: kavix [command]\n"
        "  (no command)                 short bench table\n"
        "  plan N [--backward] [--verbose] [--estimate]\n"
        "                               show what the planner chooses for length N\n"
        "  bench [--from A] [--to B] [--estimate]\n"
        "                               time lengths 2^A..2^B (default 2..22)\n"
        "  selftest [N ...] [--backward] [--flags F]\n"
        "                               test every kernel variant (default 4..2^20, both\n"
        "                               directions); exits non-zero on any failure\n"
        "  probe                        multiply-add probe\n"
        "  version                      version number and label\n");
    return 2;
}

bool parse_int(const char *s, long &v) {
    char *end = nullptr;
    v = std::strtol(s, &end, 0);
    return end != s && *end == '\0';
}

struct aligned_array {
    kavix_complex *p;
    explicit aligned_array(int n)
        : p(static_cast<kavix_complex *>(kavix_malloc(16 * n))) {}
    ~aligned_array() { kavix_free(p); }
    aligned_array(const aligned_array &) = delete;
    aligned_array &operator=(const aligned_array &) = delete;
};

int cmd_plan(int argc, char **argv) {
    long n = 0;
    int sign = KAVIX_FORWARD, flags = KAVIX_VERBOSE;
    bool have_n = false;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--backward")) sign = KAVIX_BACKWARD;
        else if (!std::strcmp(argv[i], "--verbose")) flags |= KAVIX_VERBOSE;
        else if (!std::strcmp(argv[i], "--estimate")) flags |= KAVIX_ESTIMATE;
        else if (parse_int(argv[i], n)) have_n = true;
        else return usage();
    }
    if (!have_n || n < 1 || n > (1L << 26)) {
        std::printf("kavix plan: give a length from 1 to 2^26\n");
        return 2;
    }
    aligned_array in(static_cast<int>(n)), out(static_cast<int>(n));
    if (!in.p || !out.p) return 1;
    double t0 = kavix_get_wtime();
    kavix_plan *plan = kavix_plan_dft_1d(static_cast<int>(n), in.p, out.p, sign, flags);
    double t1 = kavix_get_wtime();
    if (!plan) return 1;
    std::printf("planning took %.6f s\n", t1 - t0);
    kavix_destroy_plan(plan);
    return 0;
}

// Median of several batches, each long enough to time reliably.
double seconds_per_transform(kavix_plan *plan) {
    int reps = 1;
    for (;;) {
        double t0 = kavix_get_wtime();
        for (int r = 0; r < reps; ++r) kavix_execute(plan);
        double t = kavix_get_wtime() - t0;
        if (t > 0.02 || reps >= (1 << 24)) break;
        reps *= 2;
    }
    std::vector<double> batches;
    for (int b = 0; b < 5; ++b) {
        double t0 = kavix_get_wtime();
        for (int r = 0; r < reps; ++r) kavix_execute(plan);
        batches.push_back((kavix_get_wtime() - t0) / reps);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

int cmd_bench(int argc, char **argv) {
    long from = 2, to = 22;
    int flags = KAVIX_MEASURE;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--from") && i + 1 < argc && parse_int(argv[i + 1], from)) ++i;
        else if (!std::strcmp(argv[i], "--to") && i + 1 < argc && parse_int(argv[i + 1], to)) ++i;
        else if (!std::strcmp(argv[i], "--estimate")) flags |= KAVIX_ESTIMATE;
        else return usage();
    }
    if (from < 0 || to > 26 || from > to) {
        std::printf("kavix bench: sizes must satisfy 0 <= from <= to <= 26\n");
        return 2;
    }
    std::printf("%10s %14s %10s %12s\n", "n", "time (us)", "mflops", "plan (s)");
    for (long k = from; k <= to; ++k) {
        int n = 1 << k;
        aligned_array in(n), out(n);
        if (!in.p || !out.p) return 1;
        double t0 = kavix_get_wtime();
        kavix_plan *plan = kavix_plan_dft_1d(n, in.p, out.p, KAVIX_FORWARD, flags);
        double plan_time = kavix_get_wtime() - t0;
        if (!plan) return 1;
        for (int j = 0; j < n; ++j) {
            in.p[j][0] = std::sin(0.1 * j);
            in.p[j][1] = std::cos(0.3 * j);
        }
        double t = seconds_per_transform(plan);
        double us = t * 1e6;
        std::printf("%10d %14.3f %10.1f %12.6f\n", n, us, 5.0 * n * k / us, plan_time);
        std::fflush(stdout);
        kavix_destroy_plan(plan);
    }
    return 0;
}

int cmd_selftest(int argc, char **argv) {
    std::vector<int> sizes;
    std::vector<int> signs = {KAVIX_FORWARD, KAVIX_BACKWARD};
    int flags = 0;
    for (int i = 0; i < argc; ++i) {
        long v;
        if (!std::strcmp(argv[i], "--backward")) signs = {KAVIX_BACKWARD};
        else if (!std::strcmp(argv[i], "--flags") && i + 1 < argc && parse_int(argv[i + 1], v)) {
            flags = static_cast<int>(v);
            ++i;
        } else if (parse_int(argv[i], v) && v >= -(1L << 30) && v <= (1L << 30)) {
            sizes.push_back(static_cast<int>(v));
        } else {
            return usage();
        }
    }
    if (sizes.empty())
        for (int k = 2; k <= 20; ++k) sizes.push_back(1 << k);
    int failed = 0;
    for (int n : sizes) {
        int alloc_n = n >= 1 && n <= (1 << 26) ? n : 1;
        aligned_array in(alloc_n), out(alloc_n);
        if (!in.p || !out.p) return 1;
        for (int sign : signs) {
            int r = kavix_test_dft_1d(n, in.p, out.p, sign, flags);
            if (r != 0) ++failed;
        }
    }
    if (failed) std::printf("selftest: %d runs failed\n", failed);
    return failed ? 1 : 0;
}

int cmd_version() {
    char label[8] = {0};
    int v = kavix_version(label);
    std::printf("kavix %d %s\n", v, label);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        char from[] = "--from", a[] = "4", to[] = "--to", b[] = "20";
        char *args[] = {from, a, to, b};
        return cmd_bench(4, args);
    }
    std::string cmd = argv[1];
    if (cmd == "plan") return cmd_plan(argc - 2, argv + 2);
    if (cmd == "bench") return cmd_bench(argc - 2, argv + 2);
    if (cmd == "selftest") return cmd_selftest(argc - 2, argv + 2);
    if (cmd == "probe") return kavix_test_fma() >= 0 ? 0 : 1;
    if (cmd == "version") return cmd_version();
    return usage();
}
