// The platform layer on Windows: kavix_get_wtime reads the performance
// counter, the capability word agrees with what the system itself says about
// the processor, and measured planning runs on the real counter.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/cpu.h"
#include "core/planner.h"
#include "kavix.h"
#include "test_util.h"

namespace {

std::int64_t performance_counter() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

double counter_seconds(std::int64_t ticks) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

TEST(WindowsTimer, WtimeIsThePerformanceCounterInSeconds) {
    // Dividing by one frequency keeps order, so a reading taken between two
    // counter reads lies between their conversions exactly.
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t before = performance_counter();
        const double t = kavix_get_wtime();
        const std::int64_t after = performance_counter();
        ASSERT_LE(counter_seconds(before), t);
        ASSERT_LE(t, counter_seconds(after));
    }
}

TEST(WindowsTimer, WtimeAdvancesAcrossASleepInSeconds) {
    // Loose bounds: this tells seconds from ticks or milliseconds, it does
    // not time the sleep.
    const double t0 = kavix_get_wtime();
    Sleep(20);
    const double elapsed = kavix_get_wtime() - t0;
    EXPECT_GT(elapsed, 0.01);
    EXPECT_LT(elapsed, 10.0);
}

std::string processor_vendor_from_registry() {
    char value[64] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     "VendorIdentifier", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return {};
    return value;
}

TEST(WindowsCpu, CapabilityWordAgreesWithTheSystem) {
    kavix_set_cpu_features_for_test(-1);  // detect afresh
    const int word = kavix_cpu_features();
    EXPECT_EQ((word & cpu_mmx) != 0,
              IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((word & cpu_sse) != 0,
              IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((word & cpu_sse2) != 0,
              IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((word & cpu_sse3) != 0,
              IsProcessorFeaturePresent(PF_SSE3_INSTRUCTIONS_AVAILABLE) != 0);

    const std::string vendor = processor_vendor_from_registry();
    if (vendor.empty()) GTEST_SKIP() << "no VendorIdentifier in the registry";
    EXPECT_EQ((word & cpu_vendor_g) != 0, vendor[0] == 'G') << vendor;
    EXPECT_EQ((word & cpu_vendor_other) != 0, vendor[0] != 'G') << vendor;
}

// Whatever the counter's timings pick, it is a row the plan may run, and
// the transform is right.
TEST(WindowsPlanner, MeasuredPlansOnThePerformanceCounterAreEligibleAndCorrect) {
    kavix_set_tick_source_for_test(nullptr);
    kavix_set_cpu_features_for_test(-1);
    for (int k = 0; k <= 11; ++k) {
        const int n = 1 << k;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            for (bool in_place : {false, true}) {
                SCOPED_TRACE(testing::Message() << "n=" << n << " sign=" << sign
                                                << (in_place ? " in place" : ""));
                kt::buffer in(n), out(n);
                kavix_complex *dst = in_place ? in.data() : out.data();
                kavix_plan *plan = kavix_plan_dft_1d(n, in.data(), dst, sign, KAVIX_MEASURE);
                ASSERT_NE(plan, nullptr);
                const plan_1d *p = plan->axis0;
                ASSERT_GE(p->variant, 0);
                ASSERT_LT(p->variant, variant_rows);
                EXPECT_TRUE(is_eligible(variant_table[p->variant], p->flags,
                                        plan_capabilities(p->flags)))
                    << variant_table[p->variant].name;
                EXPECT_GE(p->map, 0);
                EXPECT_LT(p->map, stage_map_count);

                kt::fill_random(in.data(), n, 7u * n + (sign > 0));
                const std::vector<long double> ref = kt::reference_dft(in.data(), n, sign);
                kavix_execute(plan);
                EXPECT_LE(kt::relative_rms(dst, ref), kt::error_bound(n))
                    << variant_table[p->variant].name << " map " << p->map;
                kavix_destroy_plan(plan);
            }
        }
    }
}

}  // namespace
