// `kavix` without arguments: a short self-test, each run condensed to one
// line, then the 1D bench table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "bench.h"
#include "bench_subject.h"
#include "kavix.h"
#include "stdout_capture.h"
#include "tool_commands.h"
#include "tool_util.h"

namespace {

constexpr int selftest_sizes[] = {16, 1024, 1 << 16};

// What the self-test printed, reduced to counts: one line per kernel run
// ("...\tt=<seconds>,err=<error>") and the closing "... is selected" line.
struct selftest_summary {
    int runs = 0;
    double largest_error = 0;
    std::string fastest;
};

selftest_summary summarize_selftest(const std::string &text) {
    selftest_summary s;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t err = line.find(",err=");
        if (line.find("\tt=") != std::string::npos && err != std::string::npos) {
            ++s.runs;
            const double e = std::strtod(line.c_str() + err + 5, nullptr);
            // A NaN error must show, not vanish in the comparison.
            if (!(e <= s.largest_error)) s.largest_error = e;
        }
        const std::size_t sel = line.rfind(" is selected");
        if (sel != std::string::npos && sel + 12 == line.size()) s.fastest = line.substr(0, sel);
    }
    return s;
}

// The self-test's err is the sum of |differences| from the scalar reference
// over all 2n doubles; up to 2^16 points (all the sizes above) it passes a
// kernel run while err <= n * 1e-8.
double allowed_error(int n) { return n * 1e-8; }

// One self-test run; prints its verdict line and returns whether it passed.
bool selftest_line(int n, int sign) {
    aligned_array in(n), out(n);
    int failures = -1;
    const std::string text = capture_stdout([&] {
        if (in.p && out.p) failures = kavix_test_dft_1d(n, in.p, out.p, sign, 0);
    });
    const selftest_summary s = summarize_selftest(text);
    const char *direction = sign == KAVIX_FORWARD ? "forward" : "backward";
    if (failures == 0)
        std::printf("self-test %8d %-8s ok: %2d kernel runs, largest err %.1e of %.1e allowed, "
                    "fastest %s\n",
                    n, direction, s.runs, s.largest_error, allowed_error(n), s.fastest.c_str());
    else if (failures > 0)
        std::printf("self-test %8d %-8s FAILED: %d of %d kernel runs, largest err %.1e of %.1e "
                    "allowed\n",
                    n, direction, failures, s.runs, s.largest_error, allowed_error(n));
    else
        std::printf("self-test %8d %-8s could not run\n", n, direction);
    std::fflush(stdout);
    return failures == 0;
}

}  // namespace

int run_default() {
    char label[8] = {0};
    const int version = kavix_version(label);
    const bool with_fftw = !fftw_description().empty();
    std::printf("kavix %d %s: self-test, then 1D transforms timed%s\n\n", version, label,
                with_fftw ? " against FFTW" : "");
    int failed = 0;
    for (int n : selftest_sizes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
            if (!selftest_line(n, sign)) ++failed;
    std::printf("\n");

    const int bench_status = run_bench(bench_options{});
    if (failed) {
        std::printf("self-test: %d runs failed\n", failed);
        return 1;
    }
    return bench_status;
}
