// The "AVX2" variant: its members against the scalar members of the same
// slot, its head and tail groups, radix-16 members and whole transforms
// against a direct evaluation of their stage, stage maps 4 and 5, and its
// eligibility. Whole plans of every map are in test_transform_table.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "core/table_registry.h"
#include "kavix.h"
#include "test_util.h"

namespace {

constexpr int avx2_row = 6;
constexpr double eps = 2.220446049250313e-16;

bool row_built() {
    return variant_table[avx2_row].enabled && variant_table[avx2_row].fwd_r8;
}
bool host_runs_avx2() {
    const int c = kavix_cpu_features();
    return (c & cpu_avx2) && (c & cpu_fma3);
}

// Every test that executes AVX2 code starts with this.
#define SKIP_UNLESS_AVX2()                                                                  \
    do {                                                                                    \
        if (!row_built()) GTEST_SKIP() << "the AVX2 row is not built for this target";     \
        if (!host_runs_avx2())                                                              \
            GTEST_SKIP() << "this host lacks AVX2/FMA3 (or the OS does not save YMM state): " \
                            "the AVX2 kernels are NOT tested here";                       \
    } while (0)

// The table of the row's kind ("AVX2 Table"): its first n entries have the
// Normal Table's layout, so the scalar members read it as well.
std::vector<double> row_table(int n) {
    const twiddle_builder &b = twiddle_builders[variant_table[avx2_row].table_kind];
    std::vector<double> t(static_cast<size_t>(b.doubles(n)));
    plan_1d p{};
    p.n = n;
    p.table = t.data();
    b.build(&p);
    return t;
}

const family_members &avx2_members(bool forward) {
    return members_of(variant_table[avx2_row], forward ? KAVIX_FORWARD : KAVIX_BACKWARD);
}

const slot_table &slots_of(int row, int radix, bool forward) {
    const kernel_variant &v = variant_table[row];
    return radix == 4 ? *(forward ? v.fwd_r4 : v.bwd_r4) : *(forward ? v.fwd_r8 : v.bwd_r8);
}

std::vector<double> run_kernel(kernel_fn k, const kt::buffer &src, const std::vector<double> &t,
                               int l, int m) {
    const int n = src.size();
    kt::buffer in(n), out(n);
    std::copy_n(&src.data()[0][0], 2 * n, in.doubles());
    k(in.data(), out.data(), t.data(), l, m);
    return kt::copy_of(out.data(), n);
}

// Members: every slot of both radices and directions against the scalar
// member of the same slot. They differ by the multiply-adds and the order
// of the butterfly's sums, so they agree within a few ulps of the inputs.
struct member_case {
    int radix;
    slot_index slot;
    int l, m;
};

class Avx2Member : public testing::TestWithParam<member_case> {};

TEST_P(Avx2Member, MatchesScalarMemberOfSameSlot) {
    SKIP_UNLESS_AVX2();
    const member_case c = GetParam();
    const int n = c.radix * c.l * c.m;
    const std::vector<double> t = row_table(n);
    kt::buffer x(n);
    kt::fill_random(x.data(), n, 17u + n);
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        auto want = run_kernel(slots_of(0, c.radix, forward).slot[c.slot], x, t, c.l, c.m);
        auto got = run_kernel(slots_of(avx2_row, c.radix, forward).slot[c.slot], x, t, c.l, c.m);
        // Each output sums radix inputs of size <= 1 through two levels of
        // twiddle products: a few ulps of radix.
        const double tol = 8 * eps * c.radix;
        for (size_t d = 0; d < want.size(); ++d)
            ASSERT_NEAR(got[d], want[d], tol) << "double " << d;
    }
}

std::vector<member_case> member_cases() {
    std::vector<member_case> cases;
    for (int radix : {4, 8}) {
        for (int m : {1, 2, 3, 8}) {
            cases.push_back({radix, slot_general, 16, m});
            cases.push_back({radix, slot_long, 32, m});
            cases.push_back({radix, slot_long, 128, m});
            cases.push_back({radix, slot_last, 1, m});
            cases.push_back({radix, slot_len4, 4, m});
            cases.push_back({radix, slot_len8, 8, m});
        }
        cases.push_back({radix, slot_last, 1, 64});
    }
    return cases;
}

std::string slot_name(slot_index s) {
    static const char *names[] = {"general", "long", "last", "len4", "len8"};
    return names[s];
}

INSTANTIATE_TEST_SUITE_P(AllSlots, Avx2Member, testing::ValuesIn(member_cases()),
                         [](const testing::TestParamInfo<member_case> &i) {
                             const member_case &c = i.param;
                             char name[64];
                             std::snprintf(name, sizeof name, "r%d_%s_l%d_m%d", c.radix,
                                           slot_name(c.slot).c_str(), c.l, c.m);
                             return std::string(name);
                         });

// A first pass (m = 1) in place computes exactly what it computes between
// two arrays: for the plain members and for the head groups.
TEST(Avx2InPlace, FirstPassInPlaceIsBitIdentical) {
    SKIP_UNLESS_AVX2();
    struct shape {
        int radix, l;
    };
    for (bool forward : {true, false}) {
        std::vector<std::pair<kernel_fn, shape>> members;
        for (int radix : {4, 8})
            for (slot_index s : {slot_general, slot_long, slot_last, slot_len4, slot_len8}) {
                const int l = s == slot_general ? 16 : s == slot_long ? 64 : s == slot_last ? 1
                              : s == slot_len4  ? 4
                                                : 8;
                members.push_back({slots_of(avx2_row, radix, forward).slot[s], {radix, l}});
            }
        const kernel_fn *heads = avx2_members(forward).head_group;
        for (int a : {5, 7, 9}) members.push_back({heads[a], {1 << a, 8}});
        members.push_back({heads[8], {256, 32}});  // sixteen columns at a time
        members.push_back({heads[6], {64, 64}});   // thirty-two columns at a time
        for (auto &[kernel, sh] : members) {
            SCOPED_TRACE("radix " + std::to_string(sh.radix) + " l " + std::to_string(sh.l));
            const int n = sh.radix * sh.l;
            const std::vector<double> t = row_table(n);
            kt::buffer x(n), apart(n), same(n);
            kt::fill_random(x.data(), n, 5u + n);
            std::copy_n(x.doubles(), 2 * n, same.doubles());
            kernel(x.data(), apart.data(), t.data(), sh.l, 1);
            kernel(same.data(), same.data(), t.data(), sh.l, 1);
            EXPECT_TRUE(kt::bit_equal(apart.data(), same.data(), n));
        }
    }
}

// Head and tail groups against their stage evaluated directly: a stage of
// radix R computes, for block i and column k, y_j = sum_q x_q w(q*l*i)
// e^(-+2 pi i j q / R) with x_q = src[i*R*l + q*l + k], into
// dst[j*l*m + i*l + k].
std::vector<long double> direct_stage(const kavix_complex *src, int radix, int l, int m,
                                      int sign) {
    const long n = static_cast<long>(radix) * l * m;
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<long double> y(2 * n);
    for (long i = 0; i < m; ++i)
        for (long k = 0; k < l; ++k)
            for (long j = 0; j < radix; ++j) {
                long double re = 0, im = 0;
                for (long q = 0; q < radix; ++q) {
                    // Twiddle angle q*l*i/n and butterfly angle j*q/radix, in turns.
                    long double turn = static_cast<long double>(q * l * i % n) / n +
                                       static_cast<long double>(j * q % radix) / radix;
                    long double a = (sign == -1 ? -two_pi : two_pi) * turn;
                    const double *x = src[i * radix * l + q * l + k];
                    re += x[0] * cosl(a) - x[1] * sinl(a);
                    im += x[0] * sinl(a) + x[1] * cosl(a);
                }
                y[2 * (j * l * m + i * l + k)] = re;
                y[2 * (j * l * m + i * l + k) + 1] = im;
            }
    return y;
}

TEST(Avx2Groups, HeadAndTailComputeTheirStage) {
    SKIP_UNLESS_AVX2();
    struct group_case {
        bool head;
        int a, other;  // the stage's l (head) or m (tail)
    };
    // Heads four, eight, sixteen and (up to 2^7 points) thirty-two columns at
    // a time, the widest once and in several groups. Tails up to 2^8
    // points as columns, four, eight and sixteen blocks at a time, once
    // and in several groups; longer tails as contiguous blocks, with fewer
    // blocks than a scatter takes and with several scatters.
    const group_case cases[] = {
        {true, 5, 4},   {true, 6, 8},   {true, 7, 16},  {true, 9, 4},   {true, 8, 64},
        {true, 6, 32},  {true, 7, 128}, {true, 5, 64},
        {false, 5, 4},  {false, 6, 8},  {false, 7, 4},  {false, 6, 16}, {false, 7, 64},
        {false, 5, 64}, {false, 8, 4},  {false, 8, 32}, {false, 9, 8},  {false, 10, 4},
        {false, 9, 32}};
    for (const group_case &c : cases) {
        const int radix = 1 << c.a, l = c.head ? c.other : 1, m = c.head ? 1 : c.other;
        const int n = radix * l * m;
        const std::vector<double> t = row_table(n);
        kt::buffer x(n), y(n);
        kt::fill_random(x.data(), n, 23u + n);
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE(std::string(c.head ? "head" : "tail") + " a " + std::to_string(c.a) +
                         " " + kt::direction_name(sign));
            const family_members &f = avx2_members(sign == KAVIX_FORWARD);
            kernel_fn k = (c.head ? f.head_group : f.tail_group)[c.a];
            ASSERT_NE(k, nullptr);
            kt::buffer in(n);
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            k(in.data(), y.data(), t.data(), l, m);
            EXPECT_LE(kt::relative_rms(y.data(), direct_stage(x.data(), radix, l, m, sign)),
                      4 * eps * c.a);
        }
    }
}

// Map 4 itself: its split, and its decline for rows without head and tail
// members (every row but "AVX2").
struct blocked_record {
    plan_1d p{};
    stage stages[32];
    blocked_record(int k, int sign) {
        p.n = 1 << k;
        p.log2n = k;
        p.sign = sign;
        p.stages = stages;
    }
    std::vector<int> radices() const {
        std::vector<int> r;
        for (int i = 0; i < p.nstages; ++i) r.push_back(stages[i].radix);
        return r;
    }
};

struct split_case {
    int k;
    std::vector<int> radices;  // empty: the map declines
};

// Map `map` on n = 2^k for every case: its radices, first stage first.
template <size_t count>
void expect_splits(int map, const split_case (&cases)[count]) {
    for (const split_case &c : cases) {
        stage_layout layout;
        const bool laid_out = stage_maps[map](c.k, limits_of(variant_table[avx2_row]), layout);
        EXPECT_EQ(laid_out, !c.radices.empty()) << "k=" << c.k;
        if (!laid_out) continue;
        std::vector<int> radices;
        for (int i = 0; i < layout.count; ++i) radices.push_back(layout.stages[i].radix);
        EXPECT_EQ(radices, c.radices) << "k=" << c.k;
    }
}

TEST(BlockedMap, SplitsIntoHeadMiddleAndTail) {
    const split_case cases[] = {
        {2, {}},
        {9, {}},
        {10, {32, 32}},
        {11, {32, 64}},
        {16, {256, 256}},
        {17, {128, 4, 256}},
        {18, {128, 8, 256}},
        {19, {512, 1024}},
        {20, {256, 4, 1024}},
        {21, {512, 4, 1024}},
        {22, {512, 8, 1024}},
        {24, {512, 4, 8, 1024}},
        {26, {512, 4, 4, 8, 1024}},
    };
    expect_splits(4, cases);
}

TEST(BlockedMap, OnlyRowsWithGroupMembersCanBuildIt) {
    for (int i = 0; variant_table[i].name; ++i) {
        const kernel_variant &row = variant_table[i];
        if (!row.enabled) continue;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            blocked_record rec(19, sign);
            const bool built = kavix_bind_candidate(&rec.p, {i, 4});
            EXPECT_EQ(built, i == avx2_row) << row.name;
            if (!built) continue;
            // Head m = 1, tail l = 1, each served by the member for its radix.
            EXPECT_EQ(rec.stages[0].m, 1);
            EXPECT_EQ(rec.stages[0].l, 1024);
            EXPECT_EQ(rec.stages[1].l, 1);
            EXPECT_EQ(rec.stages[1].m, 512);
            EXPECT_EQ(rec.stages[0].role, stage_role::head_group);
            EXPECT_EQ(rec.stages[1].role, stage_role::tail_group);
            EXPECT_EQ(rec.stages[0].kernel, members_of(row, sign).head_group[9]);
            EXPECT_EQ(rec.stages[1].kernel, members_of(row, sign).tail_group[10]);
        }
    }
}

// The len4 and len8 members unroll the general member's column loop: the
// same arithmetic, so bit for bit the general member's result, which is
// the stage to rounding.
TEST(Avx2ShortMembers, EqualGeneralMemberBitForBitAndComputeTheirStage) {
    SKIP_UNLESS_AVX2();
    for (int radix : {4, 8})
        for (int l : {4, 8})
            for (int m : {1, 2, 3, 16, 64}) {
                const int n = radix * l * m;
                const std::vector<double> t = row_table(n);
                kt::buffer x(n);
                kt::fill_random(x.data(), n, 29u + n + m);
                for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
                    SCOPED_TRACE("radix " + std::to_string(radix) + " l " + std::to_string(l) +
                                 " m " + std::to_string(m) + " " + kt::direction_name(sign));
                    const slot_table &s = slots_of(avx2_row, radix, sign == KAVIX_FORWARD);
                    const kernel_fn member = s.slot[l == 4 ? slot_len4 : slot_len8];
                    ASSERT_NE(member, s.slot[slot_general]);
                    const std::vector<double> y = run_kernel(member, x, t, l, m);
                    EXPECT_EQ(y, run_kernel(s.slot[slot_general], x, t, l, m));
                    EXPECT_LE(kt::relative_rms(reinterpret_cast<const kavix_complex *>(y.data()),
                                               direct_stage(x.data(), radix, l, m, sign)),
                              4 * radix * eps);
                }
            }
}

// Radix-16 members against their stage evaluated directly; a first stage
// (m = 1) in place gives bit for bit what it gives between two arrays.
TEST(Avx2Radix16, MembersComputeTheirStage) {
    SKIP_UNLESS_AVX2();
    struct shape {
        int l, m;
    };
    const shape shapes[] = {{4, 1},  {8, 1}, {16, 1}, {64, 1}, {256, 1}, {4, 2},
                            {8, 16}, {32, 4}, {1, 2}, {1, 4},  {1, 16},  {1, 64}};
    for (const shape &c : shapes) {
        const int n = 16 * c.l * c.m;
        const std::vector<double> t = row_table(n);
        kt::buffer x(n);
        kt::fill_random(x.data(), n, 41u + n + c.m);
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE("l " + std::to_string(c.l) + " m " + std::to_string(c.m) + " " +
                         kt::direction_name(sign));
            const slot_table *r16 = avx2_members(sign == KAVIX_FORWARD).radix16;
            ASSERT_NE(r16, nullptr);
            const kernel_fn k = r16->slot[c.l == 1 ? slot_last : slot_general];
            const std::vector<double> y = run_kernel(k, x, t, c.l, c.m);
            EXPECT_LE(kt::relative_rms(reinterpret_cast<const kavix_complex *>(y.data()),
                                       direct_stage(x.data(), 16, c.l, c.m, sign)),
                      16 * eps);
            if (c.m != 1) continue;
            kt::buffer in(n);
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            k(in.data(), in.data(), t.data(), c.l, c.m);
            EXPECT_TRUE(kt::bit_equal(in.data(), y));
        }
    }
}

// Whole transforms of 16 .. 4096 points (those from 128 on run their
// chain on split data, with a buffer of their own) against a long-double
// DFT, and in place bit for bit as between two arrays.
TEST(Avx2Radix16, WholeTransformsMatchDirectDft) {
    SKIP_UNLESS_AVX2();
    for (int a = 4; a <= 12; ++a) {
        const int n = 1 << a;
        const std::vector<double> t = row_table(n);
        kt::buffer x(n);
        kt::fill_random(x.data(), n, 77u + n);
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE("n " + std::to_string(n) + " " + kt::direction_name(sign));
            const kernel_fn k = avx2_members(sign == KAVIX_FORWARD).whole[a];
            ASSERT_NE(k, nullptr);
            const std::vector<double> y = run_kernel(k, x, t, 1, 1);
            EXPECT_LE(kt::relative_rms(reinterpret_cast<const kavix_complex *>(y.data()),
                                       kt::reference_dft(x.data(), n, sign)),
                      kt::error_bound(n));
            kt::buffer in(n);
            std::copy_n(x.doubles(), 2 * n, in.doubles());
            k(in.data(), in.data(), t.data(), 1, 1);
            EXPECT_TRUE(kt::bit_equal(in.data(), y));
        }
    }
}

// Map 5: its split, and its decline for rows without radix-16 and whole
// members (every row but "AVX2").
TEST(SixteensMap, SplitsIntoSixteensAndOneShortStage) {
    const split_case cases[] = {
        {2, {}},          {3, {}},           {4, {16}},           {5, {32}},
        {6, {64}},        {7, {128}},        {8, {256}},          {9, {512}},
        {10, {1024}},     {11, {2048}},      {12, {4096}},        {13, {16, 16, 4, 8}},
        {14, {16, 16, 16, 4}}, {15, {16, 16, 16, 8}}, {17, {16, 16, 16, 4, 8}},
        {18, {16, 16, 16, 16, 4}},
    };
    expect_splits(5, cases);
}

TEST(SixteensMap, OnlyRowsWithRadix16MembersCanBuildIt) {
    for (int i = 0; variant_table[i].name; ++i) {
        const kernel_variant &row = variant_table[i];
        if (!row.enabled) continue;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            for (int k : {4, 6, 7, 11, 12, 14, 16}) {
                blocked_record rec(k, sign);
                const bool built = kavix_bind_candidate(&rec.p, {i, 5});
                EXPECT_EQ(built, i == avx2_row) << row.name << " k=" << k;
                if (!built) continue;
                const slot_table *r4 = row_r4(row, sign);
                const slot_table *r16 = members_of(row, sign).radix16;
                if (k <= 12) {
                    EXPECT_EQ(rec.stages[0].role, stage_role::whole);
                    EXPECT_EQ(rec.stages[0].kernel, members_of(row, sign).whole[k]);
                    continue;
                }
                // The radix-16 stages by slot, the short last stage from its own table.
                EXPECT_EQ(rec.stages[0].kernel, r16->slot[slot_long]);
                EXPECT_EQ(rec.stages[1].kernel,
                          r16->slot[slot_for_remaining_length(rec.stages[1].l)]);
                EXPECT_EQ(rec.stages[rec.p.nstages - 1].kernel,
                          (k == 14 ? r4 : r16)->slot[slot_last]);
            }
        }
    }
}

// The "AVX2 Table": entries within half an ulp (plus the extended
// sine's own error) of the exact twiddles, the axes exact, and for the
// lengths that carry them the last passes' regions holding exactly those
// entries in register form. Built on any host (the builder is generic code).
TEST(Avx2Table, EntriesAreNearlyCorrectlyRoundedAndRegionsRepeatThem) {
    const twiddle_builder &b = twiddle_builders[table_avx2];
    EXPECT_STREQ(b.name, "AVX2 Table");
    struct size_case {
        int n;
        long doubles;  // 2n, then 24 per pair of radix-4 blocks and 56 per pair of radix-8 blocks
                       // (up to 512), or 24 per group of four blocks of the whole transform's
                       // passes after the first (1024 .. 4096: 85 groups for each 1024 points)
    };
    for (size_case c : {size_case{4, 8 + 24}, {8, 16 + 24 + 56}, {16, 32 + 48 + 56},
                        {512, 1024 + 64 * 24 + 32 * 56}, {1024, 2048 + 85 * 24},
                        {2048, 4096 + 170 * 24}, {4096, 8192 + 341 * 24},
                        {8192, 16384}, {1 << 20, 2 << 20}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(b.doubles(c.n), c.doubles);
        EXPECT_GE(table_buffer_bytes(c.n), 8 * c.doubles);
        EXPECT_GE(table_buffer_bytes(c.n), 16 * c.n);
    }
    for (int n : {4, 8, 32, 512, 4096}) {
        SCOPED_TRACE(n);
        const std::vector<double> t = row_table(n);
        for (int j = 0; j < n; ++j) {
            const long double a = 6.283185307179586476925286766559L * j / n;
            EXPECT_NEAR(t[2 * j], static_cast<double>(std::cos(a)), 0.6 * eps) << j;
            EXPECT_NEAR(t[2 * j + 1], static_cast<double>(std::sin(a)), 0.6 * eps) << j;
        }
        for (int q = 0; q < 4; ++q) {  // exact points on the axes
            EXPECT_EQ(t[2 * (q * n / 4)], q == 0 ? 1.0 : q == 2 ? -1.0 : 0.0);
            EXPECT_EQ(t[2 * (q * n / 4) + 1], q == 1 ? 1.0 : q == 3 ? -1.0 : 0.0);
        }
        if (n > 512) continue;
        long offset = 2L * n;
        for (int radix : {4, 8}) {
            const int m = n / radix;
            for (int i = 0; i < m; i += 2) {
                const int i1 = i + 1 < m ? i + 1 : i;
                for (int q = 1; q < radix; ++q) {
                    const double *v = t.data() + offset + (i / 2) * 8 * (radix - 1) + 8 * (q - 1);
                    const int t0 = q * i % n, t1 = q * i1 % n;
                    const double want[8] = {t[2 * t0],     t[2 * t0],     t[2 * t1],     t[2 * t1],
                                            t[2 * t0 + 1], t[2 * t0 + 1], t[2 * t1 + 1], t[2 * t1 + 1]};
                    for (int d = 0; d < 8; ++d)
                        ASSERT_EQ(v[d], want[d]) << "radix " << radix << " block " << i << " leg " << q;
                }
            }
            offset += (m + 1) / 2 * 8L * (radix - 1);
        }
    }
}

// The whole transforms' region at 1024 .. 4096 points: the pass of the
// one group of four blocks of each part, from the first pass's parts (one,
// or two at 2048) level by level (each of four times as many
// parts) down to parts of 256 points, then for each of those their passes
// of m = 4, 16, 64 blocks. A pass of m blocks of part h of `parts` and
// remaining length l = n/(4*m*parts) has for each group of the transform's
// blocks 4*(parts*g + h) + 0, 2, 1, 3 and leg q = 1 .. 3 the real parts of
// T[q*l*i] over the four blocks i, then the imaginary parts.
TEST(Avx2Table, WholeRegionHoldsTheEntriesOfEachPass) {
    for (int n : {1024, 2048, 4096}) {
        SCOPED_TRACE(n);
        const std::vector<double> t = row_table(n);
        long offset = 2L * n;
        auto expect_pass = [&](int parts, int h, int m) {
            const int l = n / (4 * m * parts);
            for (int g = 0; g < m / 4; ++g)
                for (int q = 1; q < 4; ++q) {
                    const double *v = t.data() + offset + 24 * g + 8 * (q - 1);
                    const int b = 4 * (parts * g + h);
                    const int blocks[4] = {b, b + 2, b + 1, b + 3};
                    for (int c = 0; c < 4; ++c) {
                        const int e = q * l * blocks[c];
                        SCOPED_TRACE("part " + std::to_string(h) + " of " +
                                     std::to_string(parts) + " m " + std::to_string(m));
                        ASSERT_EQ(v[c], t[2 * e]);
                        ASSERT_EQ(v[4 + c], t[2 * e + 1]);
                    }
                }
            offset += 24L * (m / 4);
        };
        int parts = n == 2048 ? 2 : 1;
        for (; n / parts > 256; parts *= 4)
            for (int h = 0; h < parts; ++h) expect_pass(parts, h, 4);
        for (int h = 0; h < parts; ++h)
            for (int m = 4; m <= 64; m *= 4) expect_pass(parts, h, m);
        EXPECT_EQ(offset, static_cast<long>(t.size()));
    }
}

// Two AVX2 plans of one length share one table of kind 2 through the
// registry; destroying both drops its references to 0.
TEST(Avx2Table, PlansOfOneLengthShareItThroughTheRegistry) {
    SKIP_UNLESS_AVX2();
    for (int n : {256, 4096}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(kavix_table_refs(n, table_avx2), 0);
        kt::buffer a(n), b(n), c(n), d(n);
        kavix_plan *p = kavix_plan_dft_1d_with(n, a.data(), b.data(), KAVIX_FORWARD, 0, avx2_row, 0);
        kavix_plan *q = kavix_plan_dft_1d_with(n, c.data(), d.data(), KAVIX_BACKWARD, 0, avx2_row, 2);
        ASSERT_TRUE(p && q);
        EXPECT_EQ(p->axis0->table_kind, table_avx2);
        EXPECT_EQ(p->axis0->table, q->axis0->table);
        EXPECT_EQ(kavix_table_refs(n, table_avx2), 2);
        EXPECT_EQ(kavix_table_refs(n, table_normal), 0);
        // Both still transform correctly: a round trip through the two plans.
        kt::fill_random(a.data(), n, 11u + n);
        std::vector<double> x = kt::copy_of(a.data(), n);
        kavix_execute(p);
        std::copy_n(b.doubles(), 2 * n, c.doubles());
        kavix_execute(q);
        for (int j = 0; j < 2 * n; ++j) ASSERT_NEAR(d.doubles()[j], n * x[j], 1e-12 * n) << j;
        kavix_destroy_plan(p);
        EXPECT_EQ(kavix_table_refs(n, table_avx2), 1);
        kavix_destroy_plan(q);
        EXPECT_EQ(kavix_table_refs(n, table_avx2), 0);
    }
}

// Eligibility, with the capability word injected (nothing AVX2 is executed
// here, so these run on any host).
class Avx2Eligibility : public testing::Test {
  protected:
    void TearDown() override { kavix_set_cpu_features_for_test(-1); }
};

TEST_F(Avx2Eligibility, NeedsBothBitsAlignedArraysAndNoScalarOnly) {
    const kernel_variant &row = variant_table[avx2_row];
    EXPECT_STREQ(row.name, "AVX2");
    EXPECT_EQ(row.table_kind, table_avx2);
    EXPECT_EQ(row.required, caps_avx2 | caps_fma3 | kavix_caps_aligned);
    if (!row.enabled) GTEST_SKIP() << "the AVX2 row is not built for this target";
    const int base = cpu_vendor_other | cpu_mmx | cpu_sse | cpu_sse2 | cpu_sse3;
    struct eligibility_case {
        int word, flags;
        bool eligible;
    };
    const eligibility_case cases[] = {
        {base | cpu_avx2 | cpu_fma3, 0, true},
        {base | cpu_avx2, 0, false},
        {base | cpu_fma3, 0, false},
        {base, 0, false},
        {base | cpu_avx2 | cpu_fma3, KAVIX_UNALIGNED, false},
        {base | cpu_avx2 | cpu_fma3, KAVIX_SCALAR_ONLY, false},
    };
    for (const eligibility_case &c : cases) {
        kavix_set_cpu_features_for_test(c.word);
        EXPECT_EQ(is_eligible(row, c.flags, plan_capabilities(c.flags)), c.eligible)
            << "word " << std::hex << c.word << " flags " << c.flags;
    }
}

TEST_F(Avx2Eligibility, PlansWithoutTheBitsNeverUseTheRow) {
    if (!variant_table[avx2_row].enabled) GTEST_SKIP() << "the AVX2 row is not built";
    const int n = 1 << 12;
    kt::buffer in(n), out(n);
    kavix_set_cpu_features_for_test(kavix_cpu_features() & ~(cpu_avx2 | cpu_fma3));
    EXPECT_EQ(kavix_plan_dft_1d_with(n, in.data(), out.data(), KAVIX_FORWARD, 0, avx2_row, 0),
              nullptr);
    kavix_plan *h = kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, 0);
    ASSERT_TRUE(h);
    EXPECT_NE(h->axis0->variant, avx2_row);
    kavix_destroy_plan(h);
    // Even with the bits, KAVIX_SCALAR_ONLY keeps the planner off the row.
    kavix_set_cpu_features_for_test(-1);
    h = kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, KAVIX_SCALAR_ONLY);
    ASSERT_TRUE(h);
    EXPECT_NE(h->axis0->variant, avx2_row);
    kavix_destroy_plan(h);
}

}  // namespace
