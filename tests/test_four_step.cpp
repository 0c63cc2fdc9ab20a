// Stage maps 6, 7 and 8, the four-step chains of the "AVX2" variant for
// 2^19..2^24 points (7: with a middle stage, 2^23 and 2^24 only; 8: with
// the tail that keeps its result in cache, 2^19 and 2^20): map 8 against
// map 6 bit for bit, the split and its declines, and the head and tail
// members on their own. Whole plans of every map are in
// test_transform_table.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
constexpr int middle_map = 7;
constexpr int cached_tail_map = 8;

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

// Map 8 differs from map 6 only in how its tail stores: the same bits, out
// of place and in place, in both directions.
TEST(FourStepMap, CachedTailGivesTheBitsOfMapSix) {
    SKIP_UNLESS_AVX2();
    for (int k : {19, 20}) {
        const int n = 1 << k;
        kt::buffer x(n), in(n), out(n);
        kt::fill_random(x.data(), n, 4200u + k);
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            for (int flags : {0, KAVIX_INPLACE}) {
                SCOPED_TRACE("n 2^" + std::to_string(k) + " " + kt::direction_name(sign) +
                             (flags ? " in place" : ""));
                const std::vector<double> y =
                    transform(x.data(), in, out, sign, cached_tail_map, flags);
                ASSERT_FALSE(y.empty());
                EXPECT_TRUE(kt::bit_equal(
                    as_complex(transform(x.data(), in, out, sign, four_step_map, flags)), y));
            }
        }
    }
}

// Each head member on its own (every a it has, two-buffer and transposing kinds,
// including lengths no split uses yet), out of place and in place (src ==
// dst), both directions: column k of dst must be the 2^a-point transform of
// column k of src (the contract with m = 1), here against the plain chain
// of map 0 on each column copied out; in place bit for bit out of place.
TEST(FourStepMap, HeadMembersTransformTheirColumns) {
    SKIP_UNLESS_AVX2();
    constexpr int k = 19, n = 1 << k;
    kt::buffer x(n), in(n), out(n), column(1 << 11), column_out(1 << 11);
    kt::fill_random(x.data(), n, 77u);
    kavix_plan *table_plan =
        kavix_plan_dft_1d_with(n, in.data(), out.data(), KAVIX_FORWARD, 0, avx2_row, 0);
    ASSERT_NE(table_plan, nullptr);
    const double *table = table_plan->axis0->table;
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        const kernel_fn *heads = members_of(variant_table[avx2_row], sign).four_step_head;
        for (int a = 7; a <= 11; ++a) {
            SCOPED_TRACE("2^" + std::to_string(a) + " rows " + kt::direction_name(sign));
            ASSERT_NE(heads[a], nullptr);
            const int rows = 1 << a, columns = n / rows;
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            heads[a](in.data(), out.data(), table, columns, 1);
            const std::vector<double> y = kt::copy_of(out.data(), n);
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            heads[a](in.data(), in.data(), table, columns, 1);
            EXPECT_TRUE(kt::bit_equal(in.data(), y));
            kavix_plan *plain = kavix_plan_dft_1d_with(rows, column.data(), column_out.data(),
                                                       sign, 0, avx2_row, 0);
            ASSERT_NE(plain, nullptr);
            double worst = 0;
            for (int c = 0; c < columns; c += columns / 8 + 3) {
                for (int r = 0; r < rows; ++r) {
                    column[r][0] = x[r * columns + c][0];
                    column[r][1] = x[r * columns + c][1];
                }
                kavix_execute(plain);
                std::vector<double> got(2 * rows);
                for (int r = 0; r < rows; ++r) {
                    got[2 * r] = y[2 * (r * columns + c)];
                    got[2 * r + 1] = y[2 * (r * columns + c) + 1];
                }
                worst = std::max(worst, kt::relative_rms(as_complex(got), column_out.data(), rows));
            }
            EXPECT_LE(worst, kt::error_bound(rows));
            kavix_destroy_plan(plain);
        }
    }
    kavix_destroy_plan(table_plan);
}

// Each tail member on its own (every b it has, including lengths no split
// uses: whole transforms up to 4096 points, the stage chain at 8192), both
// directions: for blocks i of 2^b points, dst[j*m + i] must be output j of
// the transform of block i times the twiddles T[k*i] of the whole length
// (conjugated forward; the contract with l = 1), here against those
// products formed in long double and transformed by the plain chain of
// map 0; the cached form of each member gives the same bits.
TEST(FourStepMap, TailMembersTransformTheirTwiddledBlocks) {
    SKIP_UNLESS_AVX2();
    constexpr int k = 19, n = 1 << k;
    kt::buffer x(n), in(n), out(n), block(1 << 13), block_out(1 << 13);
    kt::fill_random(x.data(), n, 78u);
    kavix_plan *table_plan =
        kavix_plan_dft_1d_with(n, in.data(), out.data(), KAVIX_FORWARD, 0, avx2_row, 0);
    ASSERT_NE(table_plan, nullptr);
    const double *table = table_plan->axis0->table;
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        const family_members &members = members_of(variant_table[avx2_row], sign);
        const kernel_fn *tails = members.four_step_tail;
        for (int b = 10; b <= 13; ++b) {
            SCOPED_TRACE("2^" + std::to_string(b) + "-point blocks " + kt::direction_name(sign));
            ASSERT_NE(tails[b], nullptr);
            const int size = 1 << b, m = n / size;
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            members.cached_tail[b](in.data(), out.data(), table, 1, m);
            const std::vector<double> cached = kt::copy_of(out.data(), n);
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            tails[b](in.data(), out.data(), table, 1, m);
            EXPECT_TRUE(kt::bit_equal(out.data(), cached));
            kavix_plan *plain =
                kavix_plan_dft_1d_with(size, block.data(), block_out.data(), sign, 0, avx2_row, 0);
            ASSERT_NE(plain, nullptr);
            double worst = 0;
            for (int i = 0; i < m; i += m / 8 + 3) {
                for (int p = 0; p < size; ++p) {
                    const long double angle = -sign * 6.283185307179586476925286766559L *
                                              (static_cast<long>(p) * i % n) / n;
                    const long double c = std::cos(angle), s = -std::sin(angle);
                    const long double re = x[i * size + p][0], im = x[i * size + p][1];
                    block[p][0] = static_cast<double>(re * c - im * s);
                    block[p][1] = static_cast<double>(re * s + im * c);
                }
                kavix_execute(plain);
                std::vector<double> got(2 * size);
                for (int j = 0; j < size; ++j) {
                    got[2 * j] = out[j * m + i][0];
                    got[2 * j + 1] = out[j * m + i][1];
                }
                worst = std::max(worst, kt::relative_rms(as_complex(got), block_out.data(), size));
            }
            EXPECT_LE(worst, kt::error_bound(size));
            kavix_destroy_plan(plain);
        }
    }
    kavix_destroy_plan(table_plan);
}

struct record {
    plan_1d p{};
    stage stages[32];
    record(int k, int sign) {
        p.n = 1 << k;
        p.log2n = k;
        p.sign = sign;
        p.stages = stages;
    }
};

// A head of 2^a-point columns and a tail of 2^b-point blocks, from 2^19
// to 2^24 only; map 7 with one radix-8 stage between them, at 2^23 and 2^24;
// map 8 the splits of map 6 at 2^19 and 2^20.
TEST(FourStepMap, SplitsIntoHeadAndTail) {
    const struct {
        int map, k;
        std::vector<int> radices;  // empty: the map declines
    } cases[] = {{four_step_map, 2, {}},
                 {four_step_map, 18, {}},
                 {four_step_map, 19, {128, 4096}},
                 {four_step_map, 20, {256, 4096}},
                 {four_step_map, 21, {512, 4096}},
                 {four_step_map, 22, {1024, 4096}},
                 {four_step_map, 23, {2048, 4096}},
                 {four_step_map, 24, {2048, 8192}},
                 {four_step_map, 25, {}},
                 {middle_map, 19, {}},
                 {middle_map, 22, {}},
                 {middle_map, 23, {256, 8, 4096}},
                 {middle_map, 24, {512, 8, 4096}},
                 {middle_map, 25, {}},
                 {cached_tail_map, 18, {}},
                 {cached_tail_map, 19, {128, 4096}},
                 {cached_tail_map, 20, {256, 4096}},
                 {cached_tail_map, 21, {}}};
    for (const auto &c : cases) {
        stage_layout layout;
        const bool laid_out = stage_maps[c.map](c.k, limits_of(variant_table[avx2_row]), layout);
        EXPECT_EQ(laid_out, !c.radices.empty()) << "map " << c.map << " k=" << c.k;
        if (!laid_out) continue;
        std::vector<int> radices;
        for (int i = 0; i < layout.count; ++i) radices.push_back(layout.stages[i].radix);
        EXPECT_EQ(radices, c.radices) << "map " << c.map << " k=" << c.k;
    }
}

// Only the "AVX2" row has four-step members; each stage of its chains gets
// the member of its role, the cached tail only in map 8.
TEST(FourStepMap, OnlyTheAvx2RowBindsItWithTheMembersOfEachRole) {
    for (int i = 0; variant_table[i].name; ++i) {
        const kernel_variant &row = variant_table[i];
        if (!row.enabled) continue;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE(std::string(row.name) + " " + kt::direction_name(sign));
            const family_members &f = members_of(row, sign);
            record rec(19, sign);
            EXPECT_EQ(kavix_bind_candidate(&rec.p, {i, four_step_map}), i == avx2_row);
            if (i == avx2_row) {
                EXPECT_EQ(rec.stages[0].role, stage_role::four_step_head);
                EXPECT_EQ(rec.stages[1].role, stage_role::four_step_tail);
                EXPECT_EQ(rec.stages[0].kernel, f.four_step_head[7]);
                EXPECT_EQ(rec.stages[1].kernel, f.four_step_tail[12]);
            }
            EXPECT_EQ(kavix_bind_candidate(&rec.p, {i, cached_tail_map}), i == avx2_row);
            if (i == avx2_row) {
                EXPECT_EQ(rec.stages[1].role, stage_role::cached_tail);
                EXPECT_EQ(rec.stages[1].kernel, f.cached_tail[12]);
                EXPECT_NE(f.cached_tail[12], f.four_step_tail[12]);
            }
            record chain(23, sign);
            EXPECT_EQ(kavix_bind_candidate(&chain.p, {i, middle_map}), i == avx2_row);
            if (i == avx2_row) {
                EXPECT_EQ(chain.p.nstages, 3);
                EXPECT_EQ(chain.stages[1].role, stage_role::radix_pass);
                EXPECT_EQ(chain.stages[1].kernel, row_r8(row, sign)->slot[slot_long]);
                EXPECT_EQ(chain.stages[2].kernel, f.four_step_tail[12]);
            }
        }
    }
}

}  // namespace
