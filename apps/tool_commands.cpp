// plan, selftest, probe and version.
#include "tool_commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kavix.h"
#include "tool_util.h"

int usage() {
    std::fprintf(
        stderr,
        "usage: kavix [command]\n"
        "  (no command)                 self-test of a few sizes, then the 1D bench table\n"
        "                               from 2^4 to 2^20 (against FFTW when built with it)\n"
        "  plan N [--backward] [--verbose] [--estimate]\n"
        "                               show what the planner chooses for length N\n"
        "  bench [--dims 1|2|3] [--from A] [--to B] [--estimate] [--inplace] [--backward]\n"
        "        [--csv FILE] [--plot FILE.svg|FILE.png]\n"
        "                               time 2^A..2^B points (default 4..20) side by side\n"
        "                               with FFTW; accuracy against a long-double FFT\n"
        "  selftest [N ...] [--backward] [--flags F]\n"
        "                               test every kernel variant (default 4..2^20, both\n"
        "                               directions); exits non-zero on any failure\n"
        "  wisdom -o FILE SIZE...       plan sizes (1d:65536, 1d:2^10..2^20, 2d:512x512,\n"
        "                               3d:64x64x64) and write their wisdom to FILE\n"
        "  (plan and bench take --wisdom FILE: plan from that wisdom first)\n"
        "  probe                        multiply-add probe\n"
        "  version                      version number and label\n");
    return 2;
}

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

int cmd_probe() { return kavix_test_fma() >= 0 ? 0 : 1; }

int cmd_version() {
    char label[8] = {0};
    int v = kavix_version(label);
    std::printf("kavix %d %s\n", v, label);
    return 0;
}
