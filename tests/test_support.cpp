// Timer, version and multiply-add probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>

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
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("normal: ([0-9]+\\.[0-9]{6}) sec\\.\tfma: "
                                            "([0-9]+\\.[0-9]{6}) sec\\.\n"
                                            "FMA instructions are (available|not available)\\.\n")))
        << text;
    const double t_normal = std::stod(m[1]), t_fma = std::stod(m[2]);
    EXPECT_EQ(m[3] == "available", verdict == 1);
    // The printed times are rounded to microseconds; judge only clear cases.
    if (std::fabs(t_normal - 1.5 * t_fma) > 3e-6) {
        EXPECT_EQ(verdict, t_normal > 1.5 * t_fma);
    }
}

}  // namespace
