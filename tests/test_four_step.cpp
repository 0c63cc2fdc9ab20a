// Stage map 6, the four-step chains of the "AVX2" variant for 2^19..2^24
// points: whole plans against the plain radix-4/8 chain of map 0 in both
// directions, in place against out of place bit for bit, round trips, the
// split and its declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "kavix.h"
#include "test_util.h"

namespace {

constexpr int avx2_row = 6;
constexpr int four_step_map = 6;

bool runs_avx2() {
    const int c = kavix_cpu_features();
    return variant_table[avx2_row].enabled && variant_table[avx2_row].fwd_r8 && (c & cpu_avx2) &&
           (c & cpu_fma3);
}

#define SKIP_UNLESS_AVX2()                                                                \
    do {                                                                                  \
        if (!runs_avx2()) GTEST_SKIP() << "no AVX2 row or host: map 6 is NOT tested here"; \
    } while (0)

// The transform of x by the AVX2 row through `map`, run on the arrays in and
// out (in place on in where flags ask for it). Empty when the map declines.
std::vector<double> transform(const kavix_complex *x, kt::buffer &in, kt::buffer &out, int sign,
                              int map, int flags) {
    const int n = in.size();
    const bool in_place = flags & KAVIX_INPLACE;
    kavix_plan *h = kavix_plan_dft_1d_with(n, in.data(), in_place ? in.data() : out.data(), sign,
                                           flags, avx2_row, map);
    if (!h) return {};
    std::copy_n(&x[0][0], 2 * n, in.doubles());
    kavix_execute(h);
    kavix_destroy_plan(h);
    return kt::copy_of(in_place ? in.data() : out.data(), n);
}

const kavix_complex *as_complex(const std::vector<double> &v) {
    return reinterpret_cast<const kavix_complex *>(v.data());
}

// Every length of the map (each has its own head and tail members): both
// directions against map 0 within a few rounding errors of either; at two
// lengths also in place bit for bit what out of place gives (the head runs
// in place in the one, out of place in the other), and forward then
// backward n times the input.
TEST(FourStepMap, WholePlansAgreeWithPlainChain) {
    SKIP_UNLESS_AVX2();
    for (int k = 19; k <= 24; ++k) {
        const int n = 1 << k;
        kt::buffer x(n), scaled(n);
        kt::fill_random(x.data(), n, 4100u + k);
        for (int i = 0; i < 2 * n; ++i) scaled.doubles()[i] = x.doubles()[i] * n;
        // Holds the table of this length in the registry, so that the plans
        // below share it instead of each building its own.
        kt::buffer in(n), out(n);
        kavix_plan *keeper =
            kavix_plan_dft_1d_with(n, in.data(), out.data(), KAVIX_FORWARD, 0, avx2_row, 0);
        ASSERT_NE(keeper, nullptr);
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE("n 2^" + std::to_string(k) + " " + kt::direction_name(sign));
            const std::vector<double> y = transform(x.data(), in, out, sign, four_step_map, 0);
            ASSERT_FALSE(y.empty());
            const std::vector<double> plain = transform(x.data(), in, out, sign, 0, 0);
            EXPECT_LE(kt::relative_rms(as_complex(y), as_complex(plain), n), kt::error_bound(n));
            if (k != 19 && k != 23) continue;  // a chain of two stages and one of three
            EXPECT_TRUE(kt::bit_equal(
                as_complex(transform(x.data(), in, out, sign, four_step_map, KAVIX_INPLACE)), y));
            if (sign == KAVIX_BACKWARD) continue;
            const std::vector<double> back =
                transform(as_complex(y), in, out, KAVIX_BACKWARD, four_step_map, KAVIX_INPLACE);
            EXPECT_LE(kt::relative_rms(as_complex(back), scaled.data(), n), 2 * kt::error_bound(n));
        }
        kavix_destroy_plan(keeper);
    }
}

struct record {
    plan_1d p{};
    stage stages[32];
    explicit record(int k) {
        p.n = 1 << k;
        p.log2n = k;
        p.stages = stages;
    }
};

// A head of 2^a-point columns and a tail of 2^b-point blocks, with one
// radix-4 or radix-8 stage between them from 2^23 on; from 2^19 to 2^24 only.
TEST(FourStepMap, SplitsIntoHeadAndTail) {
    const struct {
        int k;
        std::vector<int> radices;  // empty: the map declines
    } cases[] = {{2, {}},
                 {18, {}},
                 {19, {128, 4096}},
                 {20, {256, 4096}},
                 {21, {512, 4096}},
                 {22, {512, 8192}},
                 {23, {256, 4, 8192}},
                 {24, {256, 8, 8192}},
                 {25, {}}};
    for (const auto &c : cases) {
        record rec(c.k);
        const int result = stage_maps[four_step_map](&rec.p, c.k);
        EXPECT_EQ(result, c.radices.empty() ? -1 : 0) << "k=" << c.k;
        if (c.radices.empty()) continue;
        std::vector<int> radices;
        for (int i = 0; i < rec.p.nstages; ++i) radices.push_back(rec.stages[i].radix);
        EXPECT_EQ(radices, c.radices) << "k=" << c.k;
    }
}

// Only the "AVX2" row has four-step members; a row that declines the map
// must leave the record fit for the next map (the mark of a four-step stage
// lasts only for the build that follows it), and a row that builds it gets
// the same record back for map 4's own head and tail.
TEST(FourStepMap, OnlyTheAvx2RowBuildsItAndTheMarkDoesNotLinger) {
    for (int i = 0; variant_table[i].name; ++i) {
        const kernel_variant &row = variant_table[i];
        if (!row.enabled) continue;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE(std::string(row.name) + " " + kt::direction_name(sign));
            const slot_table *r4 = row_r4(row, sign), *r8 = row_r8(row, sign);
            record rec(19);
            ASSERT_EQ(stage_maps[four_step_map](&rec.p, 19), 0);
            const bool built = kavix_build_stages(&rec.p, r4, r8);
            EXPECT_EQ(built, i == avx2_row);
            if (built) {
                EXPECT_EQ(rec.stages[0].kernel, r8->four_step_head[7]);
                EXPECT_EQ(rec.stages[1].kernel, r8->four_step_tail[12]);
            }
            ASSERT_EQ(stage_maps[0](&rec.p, 19), 0);
            EXPECT_TRUE(kavix_build_stages(&rec.p, r4, r8));
            if (i != avx2_row) continue;
            ASSERT_EQ(stage_maps[4](&rec.p, 19), 0);
            ASSERT_TRUE(kavix_build_stages(&rec.p, r4, r8));
            EXPECT_EQ(rec.stages[0].kernel, r8->head[9]);
        }
    }
}

}  // namespace
