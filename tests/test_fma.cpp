// The "FMA" variant: its cotangent-and-sine table, its passes against the
// scalar passes of the same slot, and its plans' shared table. Whole plans
// of every map are in test_transform_table.cpp.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/plan_1d.h"
#include "core/table_registry.h"
#include "kavix.h"
#include "kernels/kernels.h"
#include "test_util.h"

namespace {

// Index of the row in variant_table that the plan test passes to kavix_plan_dft_1d_with. It has to
// move with the table if rows are inserted before it.
constexpr int fma_row = 5;
constexpr double eps = std::numeric_limits<double>::epsilon();
const double two_pow_256 = std::ldexp(1.0, 256);
const double two_pow_minus_256 = std::ldexp(1.0, -256);

// Comparing representations instead of values tells 0.0 from -0.0 and leaves no room for rounding.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A complex array held as doubles, two per element.
class carray {
public:
    // Elements start at zero; the overflow test relies on this to feed a single nonzero component.
    explicit carray(int n) : v_(2 * static_cast<size_t>(n), 0.0) {}
    kavix_complex *data() { return reinterpret_cast<kavix_complex *>(v_.data()); }
    int size() const { return static_cast<int>(v_.size() / 2); }
    std::complex<double> at(int i) const { return {v_[2 * i], v_[2 * i + 1]}; }
    double &re(int i) { return v_[2 * i]; }
    double &im(int i) { return v_[2 * i + 1]; }
    const std::vector<double> &doubles() const { return v_; }

private:
    std::vector<double> v_;
};

// A fixed seed repeats the same values on every run, and both parts of each element lie in [-1,
// 1).
carray random_array(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    carray a(n);
    for (int i = 0; i < n; ++i) {
        a.re(i) = u(gen);
        a.im(i) = u(gen);
    }
    return a;
}

// Real ramp 1, 2, ..., n.
carray ramp(int n) {
    carray a(n);
    for (int i = 0; i < n; ++i) a.re(i) = i + 1;
    return a;
}

// Runs the builder of the given kind on a bare plan record in which only n and table are set, the
// rest being zero. The builder writes straight into t, two doubles per entry and n entries, so t
// must have its full size beforehand.
std::vector<double> build_table(int kind, int n) {
    std::vector<double> t(2 * static_cast<size_t>(n));
    plan_1d p{};
    p.n = n;
    p.table = t.data();
    twiddle_builders[kind].build(&p);
    return t;
}

// Angle j of n on the circle, 2*pi*j/n. The lengths used here are powers of two, so the division
// is exact and only the product with j rounds.
double angle(int j, int n) { return (static_cast<double>(j) * 6.283185307179586) / n; }

void expect_entry_bits(const std::vector<double> &t, int j, double c, double s) {
    EXPECT_EQ(bits(t[2 * j]), bits(c)) << "c of entry " << j;
    EXPECT_EQ(bits(t[2 * j + 1]), bits(s)) << "s of entry " << j;
}

// An ordinary entry holds the cotangent as the quotient of the two library results, then the sine
// itself. Their product gives back the cosine.
void expect_direct_entry(const std::vector<double> &t, int j, int n) {
    double a = angle(j, n);
    expect_entry_bits(t, j, kt::library_cos(a) / kt::library_sin(a), kt::library_sin(a));
}

TEST(FmaTable, EntriesForFourPoints) {
    std::vector<double> t = build_table(table_fma, 4);
    // Exponent field 0x4FF is 1279, and 1279 - 1023 = 256, so this is 2^256. In the same way 0x2FF
    // gives 2^-256, and 0xCFF is 0x4FF with the sign bit set, -2^256.
    EXPECT_EQ(bits(t[0]), 0x4FF0000000000000u);
    EXPECT_EQ(bits(t[1]), 0x2FF0000000000000u);
    expect_direct_entry(t, 1, 4);
    // The cotangent of the double nearest pi/2; its last bits are the math
    // library's (the entry's bits are checked above).
    EXPECT_NEAR(t[2], 6.1e-17, 0.1e-17);
    EXPECT_EQ(t[3], 1.0);
    EXPECT_EQ(bits(t[4]), 0xCFF0000000000000u);
    EXPECT_EQ(bits(t[5]), 0x2FF0000000000000u);
    // Entry 3 is 3n/4 for n = 4, where the last quarter of the table starts. Its second number is
    // a ratio of two sines, which is 1 at angle zero.
    EXPECT_EQ(bits(t[6]), 0x4FF0000000000000u);
    EXPECT_EQ(t[7], 1.0);
}

TEST(FmaTable, EntriesForEightPoints) {
    std::vector<double> t = build_table(table_fma, 8);
    expect_entry_bits(t, 0, two_pow_256, two_pow_minus_256);
    for (int j : {1, 2, 3, 5}) expect_direct_entry(t, j, 8);
    expect_entry_bits(t, 4, -two_pow_256, two_pow_minus_256);
    expect_entry_bits(t, 6, two_pow_256, 1.0);
    // Entry 7 is 6 + 1, so it belongs to j = 1 of the last quarter: the cotangent of entry 3, and
    // the sine of entry 3 divided by that of entry 1. With angles 3*pi/4 and pi/4 these come to
    // about -1 and 1.
    expect_entry_bits(t, 7, t[2 * 3], t[2 * 3 + 1] / t[2 * 1 + 1]);
    EXPECT_NEAR(t[14], -1.0, 4 * eps);
    EXPECT_NEAR(t[15], 1.0, 4 * eps);
}

TEST(FmaTable, InvariantsHoldForEveryEntry) {
    for (int n : {4, 8, 16, 32, 128, 1024, 1 << 16}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<double> t = build_table(table_fma, n);
        // Entries below base are cotangent and sine of their own angle. From base on, entry base +
        // j serves the tripled angle 3j.
        const int base = 3 * n / 4;
        EXPECT_EQ(t[0] * t[1], 1.0);
        EXPECT_EQ(t[n] * t[n + 1], -1.0);
        EXPECT_EQ(t[2 * base] * t[2 * base + 1] * t[1], 1.0);
        // Failures are counted and reported once per length, since the longest table would
        // otherwise print thousands of lines. One entry can add more than one to a count.
        int bad_products = 0, bad_triples = 0;
        for (int j = 1; j < base; ++j) {
            // Entry n/2 holds the sentinel pair for cosine -1, checked above, and its 2^-256 is
            // not the library's sine of that angle.
            if (j == n / 2) continue;
            double c = t[2 * j], s = t[2 * j + 1];
            if (bits(s) != bits(std::sin(angle(j, n)))) ++bad_products;
            if (std::abs(c * s - std::cos(angle(j, n))) > 2 * eps) ++bad_products;
        }
        // With j below n/4, 3j stays below base, and it cannot equal n/2 because a power of two
        // has no factor 3. Entry 3j is therefore an ordinary one, never a sentinel.
        for (int j = 1; j < n / 4; ++j) {
            const double *e = &t[2 * (base + j)];
            if (bits(e[0]) != bits(t[2 * 3 * j])) ++bad_triples;
            if (bits(e[1]) != bits(t[2 * 3 * j + 1] / t[2 * j + 1])) ++bad_triples;
            // Multiplying the stored ratio by the sine of j must give the sine of 3j again, within
            // rounding.
            if (std::abs(t[2 * j + 1] * e[1] - std::sin(3 * angle(j, n))) > 4 * eps)
                ++bad_triples;
        }
        EXPECT_EQ(bad_products, 0);
        EXPECT_EQ(bad_triples, 0);
    }
}

const slot_table &fma_slots(int radix, bool forward) {
    if (radix == 4) return forward ? fma_r4_fwd_slots : fma_r4_bwd_slots;
    return forward ? fma_r8_fwd_slots : fma_r8_bwd_slots;
}

const slot_table &normal_slots(int radix, bool forward) {
    if (radix == 4) return forward ? normal_r4_fwd_slots : normal_r4_bwd_slots;
    return forward ? normal_r8_fwd_slots : normal_r8_bwd_slots;
}

// One pass of `kernel` over a copy of src, out of place.
carray run_pass(kernel_fn kernel, const carray &src, const std::vector<double> &table, int l,
                int m) {
    // The kernel gets a copy, so src stays unchanged for the next pass that reads it.
    carray in = src, out(src.size());
    kernel(in.data(), out.data(), table.data(), l, m);
    return out;
}

// The same pass with src == dst.
carray run_pass_in_place(kernel_fn kernel, const carray &src, const std::vector<double> &table,
                         int l, int m) {
    carray data = src;
    kernel(data.data(), data.data(), table.data(), l, m);
    return data;
}

// One pass over radix * l * m points: m rows of butterflies, each with l columns.
struct pass_case {
    int radix;
    slot_index slot;
    int l, m;
};

std::string slot_name(slot_index s) {
    // Indexed by the slot's value, so the order of the names must follow slot_index.
    static const char *names[] = {"general", "long", "last", "len4", "len8"};
    return names[s];
}

class FmaPass : public testing::TestWithParam<pass_case> {};

// Sum of |x_q| over the butterfly inputs behind output element o: the scale
// that rounding errors of that output are measured against.
double butterfly_input_size(const carray &src, int radix, int l, int m, int o) {
    // Output legs are l * m apart, input legs l apart. For radix 4, l = 16, m = 4 and o = 85: rem
    // = 21, row i = 1, column k = 5, and the inputs are elements 69, 85, 101 and 117.
    int rem = o % (l * m), i = rem / l, k = rem % l;
    double sum = 0;
    for (int q = 0; q < radix; ++q) sum += std::abs(src.at(i * radix * l + q * l + k));
    return sum;
}

TEST_P(FmaPass, MatchesScalarMemberOfSameSlot) {
    const pass_case c = GetParam();
    const int n = c.radix * c.l * c.m;
    const std::vector<double> fma_table = build_table(table_fma, n);
    const std::vector<double> normal_table = build_table(table_normal, n);
    const carray src = random_array(n, 1234u + n);
    // One table serves both directions; only the kernel changes.
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        kernel_fn fma = fma_slots(c.radix, forward).slot[c.slot];
        kernel_fn normal = normal_slots(c.radix, forward).slot[c.slot];
        carray got = run_pass(fma, src, fma_table, c.l, c.m);
        carray want = run_pass(normal, src, normal_table, c.l, c.m);
        double worst = 0;
        // The error is divided by the size of the butterfly's inputs, not of the output, so an
        // output that nearly cancels to zero does not inflate it.
        for (int o = 0; o < n; ++o)
            worst = std::max(worst, std::abs(got.at(o) - want.at(o)) /
                                        butterfly_input_size(src, c.radix, c.l, c.m, o));
        EXPECT_LE(worst, 4 * eps);
        // With m = 1 a butterfly writes to the same positions it reads. With more rows its outputs
        // land on inputs that other rows still need, so src == dst is tried only here.
        if (c.m == 1) {
            carray in_place = run_pass_in_place(fma, src, fma_table, c.l, c.m);
            EXPECT_EQ(in_place.doubles(), got.doubles()) << "src == dst differs";
        }
    }
}

// The last, len4 and len8 slots are tied to l = 1, 4 and 8, while general and long are run at two
// values of l each.
std::vector<pass_case> pass_cases() {
    std::vector<pass_case> cases;
    auto add = [&](int radix, slot_index slot, int l, std::initializer_list<int> ms) {
        for (int m : ms) cases.push_back({radix, slot, l, m});
    };
    for (int radix : {4, 8}) {
        add(radix, slot_general, 16, {1, 4});
        add(radix, slot_general, 2, {1, 8});
        add(radix, slot_long, 32, {1, 4});
        add(radix, slot_long, 256, {1, 2});
        add(radix, slot_last, 1, {1, 2, 64});
        add(radix, slot_len4, 4, {1, 16});
        add(radix, slot_len8, 8, {1, 16});
    }
    return cases;
}

// Gives names such as r4_long_l256_m2. GoogleTest needs them unique and made of letters, digits
// and underscores, which radix, slot, l and m together provide.
std::string case_name(const pass_case &c) {
    std::ostringstream s;
    s << "r" << c.radix << "_" << slot_name(c.slot) << "_l" << c.l << "_m" << c.m;
    return s.str();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// pass_case; without it a failing parameter prints as raw bytes.
void PrintTo(const pass_case &c, std::ostream *os) { *os << case_name(c); }

INSTANTIATE_TEST_SUITE_P(AllSlots, FmaPass, testing::ValuesIn(pass_cases()),
                         [](const testing::TestParamInfo<pass_case> &info) {
                             return case_name(info.param);
                         });

// Members built from the same operation tree agree bit for bit: last is the
// general member at l = 1, len4 the general member at l = 4, and the long
// member differs from the general one in row 0 only.
TEST(FmaPassShapes, MembersSharingTheirTreeAgreeBitForBit) {
    for (int radix : {4, 8}) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE("radix " + std::to_string(radix) + (forward ? " forward" : " backward"));
            const slot_table &slots = fma_slots(radix, forward);
            const int m = 8;
            for (int l : {1, 4}) {
                const int n = radix * l * m;
                const std::vector<double> table = build_table(table_fma, n);
                const carray src = random_array(n, 99u + n);
                slot_index fixed = l == 1 ? slot_last : slot_len4;
                if (radix == 8 && l == 4) continue;  // radix-8 len4 is the long member
                EXPECT_EQ(run_pass(slots.slot[fixed], src, table, l, m).doubles(),
                          run_pass(slots.slot[slot_general], src, table, l, m).doubles())
                    << slot_name(fixed) << " vs general";
            }
            const int l = 32, n = radix * l * m;
            const std::vector<double> table = build_table(table_fma, n);
            const carray src = random_array(n, 7u);
            carray lng = run_pass(slots.slot[slot_long], src, table, l, m);
            carray gen = run_pass(slots.slot[slot_general], src, table, l, m);
            int differing = 0;
            for (int o = 0; o < n; ++o) {
                // Row 0 appears once in each output leg. With l = 32 and m = 8 that is elements 0
                // to 31, 256 to 287, and so on.
                bool row0 = (o % (l * m)) < l;
                if (!row0 && lng.at(o) != gen.at(o)) ++differing;
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// Row 0 through the angle-zero sentinels leaves 2^-256-sized traces where
// the long member's plain sums give exact zeros.
TEST(FmaPassRowZero, RampGivesExactValues) {
    struct expected {
        int radix;
        double re, im_units;  // y0 of column 0 = re + im_units * 2^-256 * i, forward
    };
    // Column 0 of the ramp reads 1, 17, 33, 49 for radix 4, with sum 100; the 99 is that sum
    // without leg 0. For radix 8 the sum is 456, but the trace of 649 exceeds 455, so it is not
    // simply one unit per leg.
    for (expected e : {expected{4, 100.0, -99.0}, expected{8, 456.0, -649.0}}) {
        const int l = 16, n = e.radix * l;
        SCOPED_TRACE("radix " + std::to_string(e.radix));
        const std::vector<double> table = build_table(table_fma, n);
        const carray src = ramp(n);
        for (bool forward : {true, false}) {
            const slot_table &slots = fma_slots(e.radix, forward);
            // The backward pass uses the conjugate twiddles, which flips the sign of the trace.
            const double im = (forward ? 1 : -1) * e.im_units * two_pow_minus_256;
            std::complex<double> general = run_pass(slots.slot[slot_general], src, table, l, 1).at(0);
            std::complex<double> plain = run_pass(slots.slot[slot_long], src, table, l, 1).at(0);
            EXPECT_EQ(general.real(), e.re);
            EXPECT_EQ(general.imag(), im);
            EXPECT_EQ(plain.real(), e.re);
            EXPECT_EQ(plain.imag(), 0.0);
        }
    }
}

bool all_finite(const carray &a) {
    for (double x : a.doubles())
        if (!std::isfinite(x)) return false;
    return true;
}

// The product with 2^256 in row 0 overflows from 2^768 on; the long member
// never multiplies there and stays finite.
TEST(FmaPassRowZero, OverflowEdgeAtTwoPow768) {
    for (int radix : {4, 8}) {
        const int l = 16, n = radix * l;
        const std::vector<double> table = build_table(table_fma, n);
        for (bool forward : {true, false}) {
            const slot_table &slots = fma_slots(radix, forward);
            // Leg 0 is left out; each other leg is tried alone, real and imaginary part in turn.
            for (int leg = 1; leg < radix; ++leg) {
                for (int part = 0; part < 2; ++part) {
                    SCOPED_TRACE("radix " + std::to_string(radix) + " leg " +
                                 std::to_string(leg) + (part ? " im" : " re") +
                                 (forward ? " forward" : " backward"));
                    carray src(n);
                    // A reference into src, so the later assignment changes the input of the next
                    // pass without rebuilding the array.
                    double &x = part ? src.im(leg * l + 3) : src.re(leg * l + 3);
                    // 2^768 * 2^256 = 2^1024 is just past the largest double, while 2^767 gives
                    // 2^1023, which still fits. With m = 1 row 0 is the only row, so every
                    // butterfly uses the sentinels.
                    x = std::ldexp(1.0, 768);
                    EXPECT_FALSE(all_finite(run_pass(slots.slot[slot_general], src, table, l, 1)));
                    EXPECT_TRUE(all_finite(run_pass(slots.slot[slot_long], src, table, l, 1)));
                    x = std::ldexp(1.0, 767);
                    EXPECT_TRUE(all_finite(run_pass(slots.slot[slot_general], src, table, l, 1)));
                }
            }
        }
    }
}

// Whole plans of the FMA row.

struct plan_deleter {
    void operator()(kavix_plan *p) const { kavix_destroy_plan(p); }
};
using plan_ptr = std::unique_ptr<kavix_plan, plan_deleter>;

// Memory from kavix_malloc goes back through kavix_free, not through delete.
struct aligned_deleter {
    void operator()(kavix_complex *p) const { kavix_free(p); }
};
using buffer_ptr = std::unique_ptr<kavix_complex, aligned_deleter>;

// An element is two doubles, 16 bytes.
buffer_ptr allocate(int n) { return buffer_ptr(static_cast<kavix_complex *>(kavix_malloc(16 * n))); }

TEST(FmaPlan, PlansOfEqualLengthShareOneTable) {
    const int n = 256;
    buffer_ptr a = allocate(n), b = allocate(n);
    // The count covers the whole process, so this needs every earlier plan of this length and
    // table kind to be destroyed already.
    EXPECT_EQ(kavix_table_refs(n, table_fma), 0);
    {
        // The two plans differ in direction, stage map and arrays, so only the length and the
        // table kind are left for the sharing to depend on. The inner scope destroys both before
        // the last count, while the arrays outlive them.
        plan_ptr first(kavix_plan_dft_1d_with(n, a.get(), b.get(), KAVIX_FORWARD, 0, fma_row, 0));
        plan_ptr second(kavix_plan_dft_1d_with(n, b.get(), a.get(), KAVIX_BACKWARD, 0, fma_row, 2));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(kavix_table_refs(n, table_fma), 2);
        EXPECT_EQ(first->axis0->table, second->axis0->table);
    }
    EXPECT_EQ(kavix_table_refs(n, table_fma), 0);
}

}  // namespace
