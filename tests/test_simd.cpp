// Vector kernel families ("SSE2 (1)", "SSE2 (2)", "SSE3", "SSE3 (H)"): every
// member against the scalar member of its slot, first passes in place, block 0
// handling, and when those rows may run. Whole plans of every map are in
// test_transform_table.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "kernels/kernels.h"
#include "test_util.h"

namespace {

constexpr int row_normal = 0, row_sse2_1 = 1, row_sse2_2 = 2, row_sse3 = 3, row_sse3h = 4;
constexpr int vector_rows[] = {row_sse2_1, row_sse2_2, row_sse3, row_sse3h};
constexpr double eps = 2.220446049250313e-16;

// Replaces the detected capability word for one scope.
class simulated_cpu {
  public:
    explicit simulated_cpu(int word) { kavix_set_cpu_features_for_test(word); }
    ~simulated_cpu() { kavix_set_cpu_features_for_test(-1); }
    simulated_cpu(const simulated_cpu &) = delete;
    simulated_cpu &operator=(const simulated_cpu &) = delete;
};

bool host_runs(int row) { return is_eligible(variant_table[row], 0, plan_capabilities(0)); }

std::string row_label(int row) {
    std::string s = variant_table[row].name;
    std::string out;
    for (char ch : s)
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
    return out;
}

}  // namespace

#if KAVIX_HAVE_X86_KERNELS

namespace {

// ---------------------------------------------------------------------------
// Single passes, member by member.

struct member_case {
    int row, radix, slot, sign, l, m;
};

kernel_fn member(int row, int radix, int slot, int sign) {
    const kernel_variant &r = variant_table[row];
    return (radix == 4 ? row_r4(r, sign) : row_r8(r, sign))->slot[slot];
}

// Remaining lengths each slot receives: plans give l = 16 to the general slot,
// and its members must also take l = 2.
std::vector<int> lengths_for(int slot) {
    switch (slot) {
    case slot_general: return {2, 16};
    case slot_long: return {32, 128};
    case slot_last: return {1};
    case slot_len4: return {4};
    default: return {8};
    }
}

std::vector<member_case> member_cases(std::vector<int> block_counts, bool last_r4_only = false) {
    std::vector<member_case> cases;
    for (int row : vector_rows)
        for (int radix : {4, 8})
            for (int slot = 0; slot < 5; ++slot)
                for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
                    for (int l : lengths_for(slot))
                        for (int m : block_counts)
                            if (!last_r4_only || (radix == 4 && slot == slot_last))
                                cases.push_back({row, radix, slot, sign, l, m});
    return cases;
}

std::string describe(const member_case &c) {
    static const char *const slot_names[] = {"general", "long", "last", "len4", "len8"};
    return row_label(c.row) + "_r" + std::to_string(c.radix) + "_" + slot_names[c.slot] + "_" +
           (c.sign == KAVIX_FORWARD ? "fwd" : "bwd") + "_l" + std::to_string(c.l) + "_m" +
           std::to_string(c.m);
}

std::string member_case_name(const testing::TestParamInfo<member_case> &info) {
    return describe(info.param);
}

void PrintTo(const member_case &c, std::ostream *os) { *os << describe(c); }

// Mantissas spread over 2^-24..2^24, so that any change in the grouping of a
// sum shows in the rounding. No component is zero.
void fill_wide_range(kavix_complex *a, int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    std::uniform_int_distribution<int> exponent(-24, 24);
    std::bernoulli_distribution negative(0.5);
    for (int i = 0; i < 2 * n; ++i) {
        double v = std::ldexp(mantissa(gen), exponent(gen));
        a[i / 2][i % 2] = negative(gen) ? -v : v;
    }
}

// One pass of n = radix·l·m on fixed input, with the Normal Table of n.
class pass_bench {
  public:
    explicit pass_bench(const member_case &c)
        : c_(c), n_(c.radix * c.l * c.m), table_(n_), src_(n_), dst_(n_) {
        plan_1d p{};
        p.n = n_;
        p.table = table_.doubles();
        build_normal_table(&p);
        fill_wide_range(src_.data(), n_, 17u * static_cast<unsigned>(n_) + c.slot);
    }

    std::vector<double> run(int row) { return run(member(row, c_.radix, c_.slot, c_.sign)); }

    std::vector<double> run(kernel_fn k) {
        std::vector<double> keep = kt::copy_of(src_.data(), n_);
        k(src_.data(), dst_.data(), table_.doubles(), c_.l, c_.m);
        EXPECT_TRUE(kt::bit_equal(src_.data(), keep)) << "the pass wrote its source";
        return kt::copy_of(dst_.data(), n_);
    }

    // The same pass with src == dst.
    std::vector<double> run_in_place(int row) {
        kt::buffer data(n_);
        std::memcpy(data.data(), src_.data(), 16 * static_cast<size_t>(n_));
        member(row, c_.radix, c_.slot, c_.sign)(data.data(), data.data(), table_.doubles(), c_.l,
                                                c_.m);
        return kt::copy_of(data.data(), n_);
    }

    kavix_complex *src() { return src_.data(); }
    int n() const { return n_; }

    // Largest input component of the butterfly that writes output `element`.
    double butterfly_scale(int element) const {
        const int lm = c_.l * c_.m, i = (element % lm) / c_.l, k = element % c_.l;
        const kavix_complex *x = src_.data() + c_.radix * c_.l * i + k;
        double big = 0;
        for (int q = 0; q < c_.radix; ++q)
            big = std::fmax(big, std::fmax(std::fabs(x[q * c_.l][0]), std::fabs(x[q * c_.l][1])));
        return big;
    }

  private:
    member_case c_;
    int n_;
    kt::buffer table_, src_, dst_;
};

// Where a vector member and the scalar member of its slot may differ in the
// last bits for finite inputs without zeros; they agree bit for bit elsewhere.
bool may_differ_from_scalar(const member_case &c, int element) {
    // The scalar last member derives T[2i] and T[3i]; the vector ones read them.
    if (c.radix == 4) return c.slot == slot_last;
    // Where the scalar radix-8 family peels block 0 (l = 4, 8 and above 16)
    // it turns the differences by Re T[n/8] on both components; the vector
    // members multiply them by the full entries T[n/8] and T[3n/8]. That
    // reaches the odd outputs of block 0 only.
    bool scalar_peels = c.l == 4 || c.l == 8 || c.l > 16;
    int lm = c.l * c.m;
    int j = element / lm, block = (element % lm) / c.l;
    return scalar_peels && block == 0 && j % 2 == 1;
}

// Whether the member in this slot runs block 0 without multiplying it.
bool peels_block0(const member_case &c) {
    if (c.radix == 8) return c.slot == slot_long;
    switch (c.row) {
    case row_sse2_1: return c.slot != slot_last && c.slot != slot_len4;  // its long member
    case row_sse2_2: return false;  // one member for every slot, block 0 multiplied
    case row_sse3: return c.slot == slot_long || c.slot == slot_len8;
    default: return c.slot == slot_long;
    }
}

class VectorMember : public testing::TestWithParam<member_case> {
  protected:
    void SetUp() override {
        if (!host_runs(GetParam().row))
            GTEST_SKIP() << variant_table[GetParam().row].name << " cannot run on this processor";
    }
};

TEST_P(VectorMember, AgreesWithTheScalarMemberOfItsSlot) {
    const member_case &c = GetParam();
    pass_bench bench(c);
    std::vector<double> got = bench.run(c.row), want = bench.run(row_normal);
    // A few ulps of the butterfly's largest input, since an output may be a
    // cancellation of much larger inputs.
    int bit_mismatches = 0, beyond_tolerance = 0, first_bad = -1;
    for (size_t i = 0; i < got.size(); ++i) {
        const int element = static_cast<int>(i / 2);
        bool bad;
        if (may_differ_from_scalar(c, element)) {
            bad = !(std::fabs(got[i] - want[i]) <= 8 * eps * bench.butterfly_scale(element));
            beyond_tolerance += bad;
        } else {
            bad = std::memcmp(&got[i], &want[i], sizeof(double)) != 0;
            bit_mismatches += bad;
        }
        if (bad && first_bad < 0) first_bad = static_cast<int>(i);
    }
    EXPECT_EQ(bit_mismatches, 0) << "first at double " << first_bad;
    EXPECT_EQ(beyond_tolerance, 0) << "first at double " << first_bad;
}

TEST_P(VectorMember, BlockZeroIsPeeledExactlyWhereTheMemberSaysSo) {
    const member_case &c = GetParam();
    pass_bench bench(c);
    // An infinity on a leg that a multiplied block 0 turns by T[0] = (1, 0):
    // inf·0 makes a NaN there, a peeled block passes the infinity through.
    bench.src()[(c.radix == 4 ? 1 : 4) * c.l][0] = INFINITY;
    std::vector<double> out = bench.run(c.row);
    bool nan_in_block0 = false;
    for (int j = 0; j < c.radix; ++j)
        for (int k = 0; k < c.l; ++k) {
            size_t e = static_cast<size_t>(j) * c.l * c.m + k;
            nan_in_block0 |= std::isnan(out[2 * e]) || std::isnan(out[2 * e + 1]);
        }
    EXPECT_EQ(nan_in_block0, !peels_block0(c));
}

INSTANTIATE_TEST_SUITE_P(EverySlot, VectorMember, testing::ValuesIn(member_cases({1, 2, 5, 16})),
                         member_case_name);

// All vector last members read T[i], T[2i], T[3i] and so agree exactly with
// each other, "SSE3"'s forward one with its rearranged butterfly included.
class VectorLastMember : public VectorMember {};

TEST_P(VectorLastMember, AgreesWithSse2OneBitForBit) {
    const member_case &c = GetParam();
    pass_bench bench(c);
    std::vector<double> got = bench.run(c.row), want = bench.run(row_sse2_1);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), 8 * got.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, VectorLastMember,
                         testing::ValuesIn(member_cases({1, 2, 5, 16}, true)), member_case_name);

class VectorFirstPass : public VectorMember {};

TEST_P(VectorFirstPass, InPlaceGivesExactlyTheOutOfPlaceResult) {
    const member_case &c = GetParam();
    pass_bench bench(c);
    std::vector<double> apart = bench.run(c.row), together = bench.run_in_place(c.row);
    EXPECT_EQ(std::memcmp(apart.data(), together.data(), 8 * apart.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(EverySlot, VectorFirstPass, testing::ValuesIn(member_cases({1})),
                         member_case_name);

// ---------------------------------------------------------------------------
// When the vector rows may run.

struct eligibility_case {
    const char *what;
    int features_removed;  // capability bits taken from the detected word
    int shift;             // byte offset of both arrays from a 16-byte boundary
    int flags;
    bool sse2_rows, sse3_rows;  // whether rows 1-2 and rows 3-4 can be planned
};

TEST(VectorRowEligibility, ForcedPlansNeedTheInstructionsAndAlignedArrays) {
    const int detected = kavix_cpu_features();
    if ((detected & (cpu_sse2 | cpu_sse3)) != (cpu_sse2 | cpu_sse3))
        GTEST_SKIP() << "this processor lacks SSE2 or SSE3";
    const eligibility_case cases[] = {
        {"aligned arrays", 0, 0, 0, true, true},
        {"no SSE3", cpu_sse3, 0, 0, true, false},
        {"no SSE2 and no SSE3", cpu_sse2 | cpu_sse3, 0, 0, false, false},
        {"arrays 8 bytes off", 0, 8, 0, false, false},
        {"KAVIX_UNALIGNED", 0, 0, KAVIX_UNALIGNED, false, false},
        {"KAVIX_SCALAR_ONLY", 0, 0, KAVIX_SCALAR_ONLY, false, false},
    };
    for (const eligibility_case &c : cases) {
        SCOPED_TRACE(c.what);
        simulated_cpu cpu(detected & ~c.features_removed);
        kt::buffer in(64, c.shift), out(64, c.shift);
        for (int row = row_normal; row <= row_sse3h; ++row) {
            bool expected = row == row_normal  ? true
                            : row <= row_sse2_2 ? c.sse2_rows
                                                : c.sse3_rows;
            kavix_plan *p = kavix_plan_dft_1d_with(64, in.data(), out.data(), KAVIX_FORWARD,
                                                   c.flags, row, 0);
            EXPECT_EQ(p != nullptr, expected) << variant_table[row].name;
            kavix_destroy_plan(p);
        }
    }
}

}  // namespace

#else  // no vector kernels for this target

TEST(VectorRowEligibility, RowsStandDisabledWithoutVectorKernels) {
    kt::buffer in(64), out(64);
    for (int row = 1; row <= 4; ++row) {
        EXPECT_FALSE(host_runs(row)) << variant_table[row].name;
        EXPECT_EQ(kavix_plan_dft_1d_with(64, in.data(), out.data(), KAVIX_FORWARD, 0, row, 0),
                  nullptr);
    }
}

#endif
