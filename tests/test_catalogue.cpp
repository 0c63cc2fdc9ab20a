// Stage maps, stage filling, the Normal Table, the registry and the scalar
// kernels against the pass definition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/catalogue.h"
#include "core/table_registry.h"
#include "kernels/kernels.h"
#include "test_util.h"

namespace {

// The radices a map lays out for 2^k, first stage first, or "-" when it
// declines (for a family of radix-4/8 passes only).
std::string split_of(int map, int k) {
    stage_layout layout;
    // A false return means the map declines, and the layout is then not read.
    if (!stage_maps[map](k, no_family_limits, layout)) return "-";
    std::string s;
    for (int i = 0; i < layout.count; ++i) {
        if (i) s.push_back(' ');
        s.append(std::to_string(layout.stages[i].radix));
    }
    return s;
}

// A bare record of 2^k points with room for its stages.
struct record {
    plan_1d p{};
    stage stages[32]{};
    explicit record(int k, int sign) {
        // The shift is done in int, so k has to stay below 31; the 32 stages are then more than
        // enough, as a radix of 4 or 8 uses up at least two bits of k.
        p.n = 1 << k;
        p.log2n = k;
        p.sign = sign;
        // Points into this same object, so a copied record would still refer to the stages of the
        // one it was copied from.
        p.stages = stages;
    }
};

// The radices of a row multiply to 2^k: for k = 8, "4 8 8" gives 256. In these rows map 0 uses
// radix 4 and ends with one 8 when k is odd; map 1 puts that 8 first and declines even k. Map 2
// uses as many 8s as it can with the 4s in front; map 3 puts the 4s behind and declines when the
// split would not mix both radices.
TEST(StageMaps, SplitsAndDeclines) {
    struct row {
        int k;
        const char *map[4];  // "-" where the map declines
    };
    const row table[] = {
        {2, {"4", "-", "4", "-"}},
        {3, {"8", "-", "8", "-"}},
        {4, {"4 4", "-", "4 4", "-"}},
        {5, {"4 8", "8 4", "4 8", "8 4"}},
        {6, {"4 4 4", "-", "8 8", "-"}},
        {7, {"4 4 8", "8 4 4", "4 4 8", "8 4 4"}},
        {8, {"4 4 4 4", "-", "4 8 8", "8 8 4"}},
        {9, {"4 4 4 8", "8 4 4 4", "8 8 8", "-"}},
        {10, {"4 4 4 4 4", "-", "4 4 8 8", "8 8 4 4"}},
        {11, {"4 4 4 4 8", "8 4 4 4 4", "4 8 8 8", "8 8 8 4"}},
        {12, {"4 4 4 4 4 4", "-", "8 8 8 8", "-"}},
        {26, {"4 4 4 4 4 4 4 4 4 4 4 4 4", "-", "4 8 8 8 8 8 8 8 8", "8 8 8 8 8 8 8 8 4"}},
    };
    for (const row &r : table)
        for (int map = 0; map < 4; ++map)
            EXPECT_EQ(split_of(map, r.k), r.map[map]) << "k=" << r.k << " map=" << map;
}

TEST(StageMaps, EveryMapCoversTheLength) {
    for (int k = 2; k <= 26; ++k) {
        for (int map = 0; map < stage_map_count; ++map) {
            // The table ends at the row whose name is null. Each row brings its own limits, so a
            // map may accept a length for one row and decline it for another.
            for (const kernel_variant *row = variant_table; row->name; ++row) {
                stage_layout layout;
                // Declining is allowed here and is not counted as a failure; the table in the test
                // above pins down which lengths decline.
                if (!stage_maps[map](k, limits_of(*row), layout)) continue;
                long product = 1;
                for (int i = 0; i < layout.count; ++i) product *= layout.stages[i].radix;
                EXPECT_EQ(product, 1L << k) << "k=" << k << " map=" << map << " " << row->name;
                EXPECT_LE(layout.count, k);
            }
        }
    }
}

// A stage's l is the length left after it, n / (m * radix), and picks the kernel slot. For k = 9
// with map 2 the radices 8 8 8 leave 64, 8 and 1, which select the long, len8 and last slots,
// while m grows as 1, 8, 64.
TEST(BuildStages, RemainingLengthsPickTheirSlots) {
    struct expect {
        int k, map;
        int l[4];
        int slot[4];
    };
    const expect cases[] = {
        {2, 0, {1}, {slot_last}},
        {3, 0, {1}, {slot_last}},
        {4, 0, {4, 1}, {slot_len4, slot_last}},
        {6, 0, {16, 4, 1}, {slot_general, slot_len4, slot_last}},
        {6, 2, {8, 1}, {slot_len8, slot_last}},
        {9, 2, {64, 8, 1}, {slot_long, slot_len8, slot_last}},
        {8, 3, {32, 4, 1}, {slot_long, slot_len4, slot_last}},
    };
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        const kernel_variant &row = variant_table[0];
        const slot_table *r4 = row_r4(row, sign), *r8 = row_r8(row, sign);
        for (const expect &c : cases) {
            record rec(c.k, sign);
            // Binds row 0 of the variant table with the map under test, matching the row whose
            // slots are looked up above. A refusal ends the test, since the stages would not be
            // worth reading.
            ASSERT_TRUE(kavix_bind_candidate(&rec.p, {0, c.map}));
            int m = 1;
            for (int i = 0; i < rec.p.nstages; ++i) {
                const stage &st = rec.stages[i];
                const slot_table *slots = st.radix == 4 ? r4 : r8;
                EXPECT_EQ(st.l, c.l[i]) << "k=" << c.k << " stage " << i;
                EXPECT_EQ(st.m, m);
                EXPECT_EQ(st.kernel, slots->slot[c.slot[i]]) << "k=" << c.k << " stage " << i;
                m *= st.radix;
            }
        }
    }
}

TEST(NormalTable, FourPointEntries) {
    record rec(2, KAVIX_FORWARD);
    double table[8];
    rec.p.table = table;
    // Entry t is a pair, the cosine at 2t and the sine at 2t + 1, so four points fill all eight
    // doubles.
    build_normal_table(&rec.p);
    EXPECT_EQ(table[0], 1.0);
    EXPECT_EQ(table[1], 0.0);
    // cos(pi/2) and sin(pi) as double arithmetic gives them: tiny, not zero.
    EXPECT_NE(table[2], 0.0);
    EXPECT_LT(std::fabs(table[2]), 1e-15);
    // Plus one although the record is a forward one: the table holds positive angles for both
    // directions, and a forward pass conjugates what it reads.
    EXPECT_EQ(table[3], 1.0);
    EXPECT_EQ(table[4], -1.0);
    EXPECT_NE(table[5], 0.0);
    EXPECT_LT(std::fabs(table[5]), 1e-15);
    EXPECT_NE(table[6], 0.0);
    EXPECT_LT(std::fabs(table[6]), 1e-15);
    EXPECT_EQ(table[7], -1.0);
    // The angle is (t * 2pi) / n with 2pi rounded to double.
    EXPECT_EQ(table[2], kt::library_cos((1.0 * 6.283185307179586) / 4.0));
}

TEST(NormalTable, EntriesAreTheUnitRoots) {
    const int k = 12, n = 1 << k;
    record rec(k, KAVIX_FORWARD);
    std::vector<double> table(2 * n);
    rec.p.table = table.data();
    build_normal_table(&rec.p);
    for (int t = 0; t < n; ++t) {
        // The angle is formed afresh in long double, so where that type is wider than double the
        // reference error is far below the bound. The bound is absolute because many entries lie
        // near zero.
        long double a = 6.283185307179586476925286766559L * t / n;
        EXPECT_NEAR(table[2 * t], cosl(a), 1e-15);
        EXPECT_NEAR(table[2 * t + 1], sinl(a), 1e-15);
    }
}

TEST(Registry, LookupInsertReleaseAndSharing) {
    const int n = 1 << 9;
    // Sixteen bytes hold one cosine and sine pair. The memory comes from kavix_malloc because the
    // registry frees it on the last release.
    auto *t0 = static_cast<double *>(kavix_malloc(16 * n));
    auto *t1 = static_cast<double *>(kavix_malloc(16 * n));
    // A miss takes no reference. It also requires that nothing run earlier in this program left a
    // table registered for this length.
    EXPECT_EQ(kavix_table_lookup(n, 0), nullptr);
    ASSERT_TRUE(kavix_table_insert(n, 0, t0));
    ASSERT_TRUE(kavix_table_insert(n, 1, t1));
    EXPECT_EQ(kavix_table_lookup(n, 0), t0);
    EXPECT_EQ(kavix_table_lookup(n, 1), t1);
    // One reference from the insert and one from the successful lookup, so two releases are needed
    // before the table goes.
    EXPECT_EQ(kavix_table_refs(n, 0), 2);
    EXPECT_EQ(kavix_table_lookup(2 * n, 0), nullptr);
    kavix_table_release(n, 0);
    EXPECT_EQ(kavix_table_refs(n, 0), 1);
    kavix_table_release(n, 0);  // frees t0 (the sanitizer build checks it is freed once)
    EXPECT_EQ(kavix_table_refs(n, 0), 0);
    EXPECT_EQ(kavix_table_lookup(n, 0), nullptr);
    kavix_table_release(n, 0);  // unregistered: nothing happens
    // The releases under key 0 left the table under key 1 untouched, although both have the same
    // length.
    EXPECT_EQ(kavix_table_refs(n, 1), 2);
    kavix_table_release(n, 1);
    kavix_table_release(n, 1);
    EXPECT_EQ(kavix_table_refs(n, 1), 0);
}

// One pass of radix r straight from its definition, in long double.
std::vector<long double> reference_pass(const kavix_complex *src, const double *T, int r, int l,
                                        int m, int sign) {
    const int n = r * l * m;
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<long double> dst(2 * n);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < l; ++k)
            for (int j = 0; j < r; ++j) {
                long double re = 0, im = 0;
                for (int q = 0; q < r; ++q) {
                    // Input leg q of block i lies l points after the previous leg. With m = 1
                    // input and output indices are both leg * l + k, so each column writes back to
                    // the places it read, which is why the in-place check is limited to that case.
                    const kavix_complex &x = src[i * r * l + q * l + k];
                    // The index stays inside the table: its largest value is (r - 1) * l * (m -
                    // 1), below n. For r = 4, l = 4, m = 8 that is 84 of 128.
                    long t = static_cast<long>(q) * l * i;
                    long double wr = T[2 * t], wi = sign == -1 ? -T[2 * t + 1] : T[2 * t + 1];
                    long double yr = x[0] * wr - x[1] * wi, yi = x[0] * wi + x[1] * wr;
                    // Whole turns are dropped before the angle is formed, which keeps it small: j
                    // = q = 3 with r = 4 gives 9 % 4 = 1, a quarter turn.
                    long double a = (sign == -1 ? -two_pi : two_pi) * ((j * q) % r) / r;
                    re += yr * cosl(a) - yi * sinl(a);
                    im += yr * sinl(a) + yi * cosl(a);
                }
                dst[2 * (j * l * m + i * l + k)] = re;
                dst[2 * (j * l * m + i * l + k) + 1] = im;
            }
    return dst;
}

// Every scalar member against the pass definition, and in place for m = 1.
TEST(ScalarKernels, EveryMemberComputesItsPass) {
    struct shape {
        int l, m;
    };
    const shape shapes[] = {{1, 1}, {1, 4}, {1, 32}, {4, 1}, {4, 8}, {8, 1}, {8, 8},
                            {16, 1}, {16, 4}, {32, 1}, {32, 8}, {64, 2}};
    for (int r : {4, 8}) {
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            const slot_table &slots = r == 4 ? (sign == -1 ? normal_r4_fwd_slots : normal_r4_bwd_slots)
                                             : (sign == -1 ? normal_r8_fwd_slots : normal_r8_bwd_slots);
            for (int slot = 0; slot < 5; ++slot) {
                for (const shape &s : shapes) {
                    // A member only has to serve the remaining lengths its slot receives.
                    if (slot == slot_last && s.l != 1) continue;
                    if (slot == slot_len4 && r == 4 && s.l != 4) continue;
                    // With a single column only the last and general members apply; the others are
                    // written for longer remaining lengths.
                    if (s.l == 1 && slot != slot_last && slot != slot_general) continue;
                    const int n = r * s.l * s.m;
                    kt::buffer src(n), dst(n), same(n);
                    std::vector<double> T(2 * n);
                    plan_1d p{};
                    // Only the length and the table pointer are set. The other fields stay zero,
                    // so this relies on build_normal_table needing nothing more.
                    p.n = n;
                    p.table = T.data();
                    build_normal_table(&p);
                    kt::fill_random(src.data(), n, 100 + slot);
                    // Copied before any kernel runs, so the in-place call starts from the same
                    // input as the call with separate arrays.
                    std::memcpy(same.data(), src.data(), 16 * n);
                    slots.slot[slot](src.data(), dst.data(), T.data(), s.l, s.m);
                    auto ref = reference_pass(src.data(), T.data(), r, s.l, s.m, sign);
                    EXPECT_LT(kt::relative_rms(dst.data(), ref), 1e-15)
                        << "r=" << r << " sign=" << sign << " slot=" << slot << " l=" << s.l
                        << " m=" << s.m;
                    if (s.m == 1) {
                        slots.slot[slot](same.data(), same.data(), T.data(), s.l, s.m);
                        // Bits are compared rather than a tolerance: running in place must do the
                        // same arithmetic, and a value overwritten before it was read would show
                        // up.
                        EXPECT_TRUE(kt::bit_equal(same.data(), dst.data(), n))
                            << "in place: r=" << r << " slot=" << slot << " l=" << s.l;
                    }
                }
            }
        }
    }
}

// The forward radix-8 last member is the general member with l = 1, bit for bit.
TEST(ScalarKernels, RadixEightLastEqualsGeneralWithOneColumn) {
    for (int m : {1, 8, 64}) {
        const int n = 8 * m;
        kt::buffer src(n), a(n), b(n);
        std::vector<double> T(2 * n);
        plan_1d p{};
        p.n = n;
        p.table = T.data();
        build_normal_table(&p);
        kt::fill_random(src.data(), n, m);
        // Exact equality holds only while both members do their operations in the same order, so a
        // reordering in one of them has to be made in the other too.
        normal_r8_fwd_slots.slot[slot_last](src.data(), a.data(), T.data(), 1, m);
        normal_r8_fwd_slots.slot[slot_general](src.data(), b.data(), T.data(), 1, m);
        EXPECT_TRUE(kt::bit_equal(a.data(), b.data(), n)) << "m=" << m;
    }
}

// Block 0 of the twiddled members multiplies by T[0]: an infinity there
// becomes NaN, while the peeled block 0 of the long member passes it on.
TEST(ScalarKernels, PeeledBlockZeroPassesInfinities) {
    const int l = 32, n = 4 * l;
    kt::buffer src(n), a(n), b(n);
    std::vector<double> T(2 * n);
    plan_1d p{};
    p.n = n;
    p.table = T.data();
    build_normal_table(&p);
    // With m = 1 block 0 is the only block, so its handling alone decides the result. T[0] is the
    // pair (1, 0), and multiplying by it forms infinity * 0, which is NaN.
    src[l][0] = INFINITY;  // leg 1, column 0
    normal_r4_fwd_slots.slot[slot_long](src.data(), a.data(), T.data(), l, 1);
    normal_r4_fwd_slots.slot[slot_general](src.data(), b.data(), T.data(), l, 1);
    EXPECT_TRUE(std::isinf(a[0][0]));
    // Either part may carry the NaN, so the test does not fix which one.
    EXPECT_TRUE(std::isnan(b[0][1]) || std::isnan(b[0][0]));
}

}  // namespace
