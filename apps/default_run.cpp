// `kavix` without arguments: a short self-test, each run condensed to its
// verdict line, then the 1D bench table.
#include <cstdio>

#include "bench.h"
#include "bench_subject.h"
#include "kavix.h"
#include "selftest_report.h"
#include "tool_commands.h"

namespace {

// Each length runs in both directions, which makes six self-tests.
constexpr int selftest_sizes[] = {16, 1024, 1 << 16};

}  // namespace

int run_default() {
    char label[8] = {0};
    const int version = kavix_version(label);
    // An empty description means the tool was built without FFTW, so the heading does not promise
    // a comparison.
    const bool with_fftw = !fftw_description().empty();
    std::printf("kavix %d %s: self-test, then 1D transforms timed%s\n\n", version, label,
                with_fftw ? " against FFTW" : "");
    int failed = 0, runs = 0;
    for (int n : selftest_sizes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            const selftest_result r = run_selftest(n, sign, 0);
            std::printf("%s\n", verdict_line(r).c_str());
            // Shows each verdict as soon as it is known, even when standard output is a pipe and
            // would be buffered.
            std::fflush(stdout);
            ++runs;
            if (r.failures != 0) ++failed;
        }
    std::printf("%s\n\n", summary_line(runs, failed).c_str());

    // The bench runs even after a failed self-test, but that failure still decides the exit
    // status.
    const int bench_status = run_bench(bench_options{});
    return failed ? 1 : bench_status;
}
