/*
 * Runs the library's self-test for one length and direction and condenses its printed report into
 * a result with a one-line verdict. The test's standard output is captured as text, then scanned
 * for the candidate lines, their largest error and the name of the selected one. The failure count
 * comes from the test's return value, not from the text. The formatting functions read only the
 * finished result, so they must follow the run.
 */
#include "selftest_report.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kavix.h"
#include "selftest_bound.h"
#include "stdout_capture.h"
#include "tool_util.h"

namespace {

// All three marks are required, so headings and the selection line are passed over. run_selftest()
// relies on the ",err=" test when it searches for that mark without checking the outcome.
bool is_candidate_line(const std::string &line) {
    return line.find(",map=") != std::string::npos && line.find("]\tt=") != std::string::npos &&
           line.find(",err=") != std::string::npos;
}

// n & (n - 1) clears the lowest set bit: 16 & 15 is 0, but 12 & 11 is 8.
bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

std::string formatted(const char *fmt, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// "bound n*1e-8 = 1.0e-05", or the rounding bound where it is the larger.
std::string bound_text(int n) {
    // For 1024 points the first bound is 1024 * 1e-8, printed as 1.0e-05.
    const double size = selftest_size_bound(n), rounding = selftest_rounding_bound(n);
    if (rounding <= size) return "bound n*1e-8 = " + formatted("%.1e", size);
    return "bound " + formatted("%.1e", rounding) + " (rounding, above n*1e-8 = " +
           formatted("%.1e", size) + ")";
}

}  // namespace

std::vector<std::string> candidate_lines(const std::string &printed) {
    std::vector<std::string> lines;
    std::istringstream text(printed);
    for (std::string line; std::getline(text, line);)
        if (is_candidate_line(line)) lines.push_back(line);
    return lines;
}

selftest_result run_selftest(int n, int sign, int flags) {
    selftest_result r;
    r.n = n;
    r.sign = sign;
    // Unsupported lengths get one-element arrays: the library refuses them
    // before touching either.
    const int alloc_n = n >= 1 && n <= (1 << 26) ? n : 1;
    aligned_array in(alloc_n), out(alloc_n);
    if (!in.p || !out.p) return r;
    // The lambda writes the failure count straight into r, while capture_stdout() returns what the
    // test printed.
    r.printed =
        capture_stdout([&] { r.failures = kavix_test_dft_1d(n, in.p, out.p, sign, flags); });
    for (const std::string &line : candidate_lines(r.printed)) {
        ++r.candidates;
        // The 5 skips the characters of ",err="; strtod() stops by itself where the number ends.
        const double e = std::strtod(line.c_str() + line.find(",err=") + 5, nullptr);
        // A NaN error must show, not vanish in the comparison.
        if (!(e <= r.largest_error)) r.largest_error = e;
    }
    std::istringstream text(r.printed);
    for (std::string line; std::getline(text, line);) {
        // The phrase is 12 characters long, so the sum equals the line length only when the line
        // ends with it. With several such lines the last one wins.
        const std::size_t sel = line.rfind(" is selected");
        if (sel != std::string::npos && sel + 12 == line.size()) r.fastest = line.substr(0, sel);
    }
    return r;
}

std::string verdict_line(const selftest_result &r) {
    char head[64];
    std::snprintf(head, sizeof head, "self-test %8d %-8s ", r.n,
                  r.sign == KAVIX_FORWARD ? "forward" : "backward");
    std::string line = head;
    // A negative count means the test did not run. It is handled first, because there are then no
    // candidates or errors to report.
    if (r.failures < 0)
        return line + "FAILED: " +
               (is_power_of_two(r.n) ? "could not run (out of memory)"
                                     : "not a supported length (powers of two only)");
    // Without this case a run with no candidates would be praised for a largest error nobody
    // measured.
    if (r.candidates == 0 && r.failures == 0)
        return line + "ok: nothing to compare (below 4 points there are no kernel passes)";
    const std::string err = "largest err " + formatted("%.1e", r.largest_error) + ", " +
                            bound_text(r.n);
    if (r.failures == 0)
        return line + "ok: " + std::to_string(r.candidates) + " candidates, " + err +
               (r.fastest.empty() ? "" : ", fastest " + r.fastest);
    return line + "FAILED: " + std::to_string(r.failures) + " of " +
           std::to_string(r.candidates) + " candidates over the bound, " + err;
}

std::string summary_line(int runs, int failed) {
    if (failed == 0)
        return "self-test: all " + std::to_string(runs) +
               (runs == 1 ? " length and direction ok" : " lengths and directions ok");
    return "self-test: " + std::to_string(failed) + " of " + std::to_string(runs) +
           " lengths and directions FAILED";
}
