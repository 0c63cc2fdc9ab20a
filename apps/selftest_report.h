// Runs of the library's self-test (kavix_test_dft_1d) with what it printed
// reduced to a verdict: one line per length and direction.
#ifndef KAVIX_APPS_SELFTEST_REPORT_H
#define KAVIX_APPS_SELFTEST_REPORT_H

#include <string>
#include <vector>

struct selftest_result {
    int n = 0;
    int sign = -1;
    int failures = -1;  // kavix_test_dft_1d's count; -1: it could not run
    int candidates = 0; // lines "<row> [table=..,code=..,map=..]\tt=..,err=.."
    double largest_error = 0;
    std::string fastest;  // "AVX2 (map 5)", from the closing "... is selected" line
    std::string printed;  // everything the library printed
};

// The self-test of one length and direction on fresh arrays, its output
// captured, not shown.
selftest_result run_selftest(int n, int sign, int flags);

// The candidate lines of a self-test's output, in order.
std::vector<std::string> candidate_lines(const std::string &printed);

// "self-test     1024 forward  ok: 23 candidates, largest err ..., bound ...".
std::string verdict_line(const selftest_result &r);

// "self-test: all 4 lengths and directions ok", or "... 1 of 4 ... FAILED".
std::string summary_line(int runs, int failed);

#endif
