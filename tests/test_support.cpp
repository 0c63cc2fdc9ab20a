// Timer, version and multiply-add probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "test_util.h"

namespace {

TEST(Version, NumberAndLabel) {
    EXPECT_EQ(kavix_version(nullptr), 20071031);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kavix_version(buf), 20071031);
    EXPECT_STREQ(buf, "ZIRPEL");
    EXPECT_EQ(buf[7], 'x');  // nothing written past the terminator
}

TEST(Wtime, NeverDecreasesAndAdvances) {
    double prev = kavix_get_wtime();
    const double start = prev;
    for (int i = 0; i < 100000; ++i) {
        double t = kavix_get_wtime();
        ASSERT_GE(t, prev);
        prev = t;
    }
    EXPECT_GT(prev, start);
}

TEST(FmaProbe, PrintsTwoLinesAndAConsistentVerdict) {
    kt::stdout_capture cap;
    int verdict = kavix_test_fma();
    std::string text = cap.text();
    double t_normal = -1, t_fma = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "normal: %lf sec.\tfma: %lf sec.\n", &t_normal, &t_fma), 2)
        << text;
    // Rebuilding the text from the parsed values checks the exact format.
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "normal: %lf sec.\tfma: %lf sec.\nFMA instructions are %s.\n", t_normal, t_fma,
                  verdict ? "available" : "not available");
    EXPECT_EQ(text, expected);
    // The printed times are rounded to microseconds; judge only clear cases.
    if (std::fabs(t_normal - 1.5 * t_fma) > 3e-6) {
        EXPECT_EQ(verdict, t_normal > 1.5 * t_fma);
    }
}

}  // namespace
