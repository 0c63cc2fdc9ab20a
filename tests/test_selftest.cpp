// The self-test's return values, line formats and array handling.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "core/cpu.h"
#include "test_util.h"

namespace {

// Runs kavix_test_dft_1d with standard output captured and checks its return value together with
// the lines it prints. run_selftest splits the text into lines, parse_combination takes a result
// line apart, and rows_and_maps collects the maps tested for each row, which the tests compare
// with the eligible rows. A full run prints a heading, the result lines and a closing selection
// line, and the helpers rely on that order. The last test checks the tolerance function directly
// against a spectrum it computes itself.
struct run_result {
    int failures;
    std::vector<std::string> lines;
};

run_result run_selftest(int n, kavix_complex *in, kavix_complex *out, int sign, int flags) {
    kt::stdout_capture cap;
    int r = kavix_test_dft_1d(n, in, out, sign, flags);
    std::string text = cap.text();
    std::vector<std::string> lines;
    std::istringstream s(text);
    // getline drops the newline and adds no empty entry after the final one, so lines.back() is
    // the last printed line.
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return {r, lines};
}

struct combination {
    std::string name;
    int table, code, map;
    double t, err;
};

// Parses "%16s [table=%ld,code=%ld,map=%ld]\tt=%lf,err=%le" and checks that
// printing the parsed values gives the line back exactly.
bool parse_combination(const std::string &line, combination &c) {
    // Searches for the whole " [table=" because names contain spaces and parentheses themselves,
    // as in "SSE2 (1)".
    const size_t bracket = line.find(" [table=");
    // A position below 16 means the name was not padded to its full width.
    if (bracket == std::string::npos || bracket < 16) return false;
    const std::string padded = line.substr(0, bracket);
    c.name = padded.substr(padded.find_first_not_of(' '));
    if (std::sscanf(line.c_str() + bracket, " [table=%d,code=%d,map=%d]\tt=%lf,err=%le", &c.table,
                    &c.code, &c.map, &c.t, &c.err) != 5)
        return false;
    char rebuilt[256];
    // sscanf is lenient about spacing and digits and ignores trailing text; printing the values
    // again is not. "t=1" would parse, but comes back as "t=1.000000" and fails the comparison.
    std::snprintf(rebuilt, sizeof rebuilt, "%16s [table=%ld,code=%ld,map=%ld]\tt=%lf,err=%le",
                  c.name.c_str(), long{c.table}, long{c.code}, long{c.map}, c.t, c.err);
    return line == rebuilt;
}

bool ends_with(const std::string &s, const std::string &tail) {
    // The size test comes first because the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SelfTest, UnsupportedAndTrivialLengths) {
    kt::buffer in(4), out(4);
    auto r3 = run_selftest(3, in.data(), out.data(), KAVIX_FORWARD, 0);
    // -1 marks an unsupported length and cannot be mistaken for a count of failures.
    EXPECT_EQ(r3.failures, -1);
    EXPECT_EQ(r3.lines, (std::vector<std::string>{"Testing 3-point forward transform....",
                                                  "n=3: not supported."}));
    // These lengths print the heading alone: no combinations and no selection line.
    for (int n : {1, 2}) {
        auto r = run_selftest(n, in.data(), out.data(), KAVIX_BACKWARD, 0);
        EXPECT_EQ(r.failures, 0);
        EXPECT_EQ(r.lines, (std::vector<std::string>{"Testing " + std::to_string(n) +
                                                     "-point backward transform...."}));
    }
}

// Rows shown by a run, and per row the maps.
std::map<std::string, std::set<int>> rows_and_maps(const run_result &r) {
    std::map<std::string, std::set<int>> seen;
    // Skips the heading and the selection line. Written as i + 1 < size because size - 1 would
    // wrap for an empty list.
    for (size_t i = 1; i + 1 < r.lines.size(); ++i) {
        combination c;
        EXPECT_TRUE(parse_combination(r.lines[i], c)) << r.lines[i];
        seen[c.name].insert(c.map);
    }
    return seen;
}

TEST(SelfTest, FourPointsTestsMapsZeroAndTwoOfEveryEligibleRow) {
    kt::buffer in(4), out(4);
    auto r = run_selftest(4, in.data(), out.data(), KAVIX_FORWARD, 0);
    EXPECT_EQ(r.failures, 0);
    // Heading, two maps of at least one row, and the selection line make four.
    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_EQ(r.lines.front(), "Testing 4-point forward transform....");
    EXPECT_TRUE(ends_with(r.lines.back(), " is selected")) << r.lines.back();
    const int caps = plan_capabilities(0);
    size_t eligible = 0;
    for (int i = 0; variant_table[i].name; ++i) {
        if (!is_eligible(variant_table[i], 0, caps)) continue;
        ++eligible;
        // A missing row yields an empty set from operator[] and fails here. The map is rebuilt on
        // each call, so that insertion cannot distort the size check below.
        EXPECT_EQ(rows_and_maps(r)[variant_table[i].name], (std::set<int>{0, 2}));
    }
    EXPECT_EQ(rows_and_maps(r).size(), eligible);
}

TEST(SelfTest, ScalarMapZeroLineReportsExactlyZero) {
    kt::buffer in(1024), out(1024);
    auto r = run_selftest(1024, in.data(), out.data(), KAVIX_FORWARD, 0);
    EXPECT_EQ(r.failures, 0);
    ASSERT_GE(r.lines.size(), 2u);
    combination c;
    ASSERT_TRUE(parse_combination(r.lines[1], c)) << r.lines[1];
    EXPECT_EQ(c.name, "normal");
    EXPECT_EQ(c.map, 0);
    // Compared as text: %le would print even 1e-20 as 1.000000e-20, so just a true zero gives this
    // ending. Row 0 with map 0 is the combination the reference itself comes from.
    EXPECT_TRUE(ends_with(r.lines[1], ",err=0.000000e+00")) << r.lines[1];
}

struct flag_case {
    const char *what;
    int n;
    int flags;
    bool same_array;
    int shift;
    bool scalar_rows_only;
};

class SelfTestFlags : public testing::TestWithParam<flag_case> {};

TEST_P(SelfTestFlags, CorrectLibraryPasses) {
    const flag_case &c = GetParam();
    kt::buffer a(c.n, c.shift), b(c.n, c.shift);
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        auto r = run_selftest(c.n, a.data(), c.same_array ? a.data() : b.data(), sign, c.flags);
        EXPECT_EQ(r.failures, 0);
        for (const std::string &line : r.lines) EXPECT_EQ(line.find("tests failed"), std::string::npos);
        // Also checks the format of the result lines, since rows_and_maps parses them.
        for (auto &[name, maps] : rows_and_maps(r)) {
            if (c.scalar_rows_only) {
                EXPECT_TRUE(name == "normal" || name == "FMA") << name;
            }
            EXPECT_FALSE(maps.empty());
        }
    }
}

// "unaligned" passes no flag: the 8-byte shift alone must keep the vector rows out. The names
// become part of the test names, so they are limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTestFlags,
    testing::Values(flag_case{"plain16", 16, 0, false, 0, false},
                    flag_case{"plain_odd", 2048, 0, false, 0, false},
                    flag_case{"inplace_flag", 1024, KAVIX_INPLACE, false, 0, false},
                    flag_case{"same_array", 1024, 0, true, 0, false},
                    flag_case{"keep_input", 512, KAVIX_KEEP_INPUT, false, 0, false},
                    flag_case{"unaligned", 256, 0, false, 8, true},
                    flag_case{"scalar_only", 256, KAVIX_SCALAR_ONLY, false, 0, true},
                    flag_case{"large", 1 << 16, 0, false, 0, false}),
    [](const testing::TestParamInfo<flag_case> &i) { return std::string(i.param.what); });

}  // namespace

namespace {

// The tool's default sweep: every length from 4 to 2^20, both directions.
TEST(SelfTest, EveryLengthUpToTwoToTheTwentyPasses) {
    const int largest = 1 << 20;
    // Allocated once at the largest size and reused by the shorter lengths.
    kt::buffer a(largest), b(largest);
    for (int n = 4; n <= largest; n *= 2) {
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            // A new capture per run, so a failure shows the output of that length and direction
            // alone.
            kt::stdout_capture cap;
            int failures = kavix_test_dft_1d(n, a.data(), b.data(), sign, 0);
            std::string text = cap.text();
            EXPECT_EQ(failures, 0) << text;
        }
    }
}

}  // namespace

#include "core/plan_1d.h"
#include "support/selftest.h"

namespace {

// The reference of the test pattern, as the self-test computes it.
std::vector<double> pattern_reference(int n) {
    kt::buffer in(n), out(n);
    kavix_plan *h = kavix_plan_dft_1d_with(n, in.data(), out.data(), KAVIX_FORWARD, 0, 0, 0);
    for (int j = 0; j < n; ++j) {
        // Filled after planning. For n = 4 the input is (1,4), (2,3), (3,2), (4,1).
        in[j][0] = j + 1;
        in[j][1] = n - j;
    }
    kavix_execute(h);
    kavix_destroy_plan(h);
    return kt::copy_of(out.data(), n);
}

TEST(SelfTest, ToleranceIsNTimesTenToMinusEightUntilRoundingNeedsMore) {
    for (int k : {2, 10, 14, 16, 18, 20, 22}) {
        const int n = 1 << k;
        std::vector<double> ref = pattern_reference(n);
        // The sum of the absolute values of all 2n components, to which the bounds for long
        // lengths are scaled.
        double l1 = 0;
        for (double v : ref) l1 += std::fabs(v);
        const double tol =
            kavix_selftest_tolerance(n, reinterpret_cast<const kavix_complex *>(ref.data()));
        if (k <= 16) {
            // Exact equality, so the function must form the same product: 4e-8 for n = 4, and
            // about 6.55e-4 at 2^16, the last length under this rule.
            EXPECT_EQ(tol, n * 1e-8) << k;
        } else {
            // Above the errors correct kernels make there (about 0.02 at 2^20),
            // far below what a wrong one makes.
            EXPECT_GT(tol, 0.45 * 2.220446049250313e-16 * k * l1) << k;
            EXPECT_LT(tol, 1e-12 * l1) << k;
        }
    }
}

}  // namespace
