// One-dimensional plans through the public entry points: results, pass
// tables, edge lengths, messages, rebinding and failure paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "core/alloc_internal.h"
#include "core/plan_1d.h"
#include "core/table_registry.h"
#include "test_util.h"

namespace {

using kt::buffer;

// Plans transforms, runs them and compares the output with a reference, while reading the stages,
// work buffer, table and flags of the plan through its axis0 record. The usual path is to plan,
// put known values into the input, keep a separate copy, execute and compare, because a run
// without KAVIX_KEEP_INPUT may overwrite its input. Two parameterised suites cover where results
// land and which rebindings are refused, and printed messages are matched to the letter through a
// scoped capture. Shared tables and the allocation list outlive a plan, so tests that count them
// destroy their plans first.
int nstages_of(kavix_plan *h) { return h->axis0->nstages; }

#if !defined(__SANITIZE_ADDRESS__)
// The largest supported length, through the public planner.
TEST(Plan1d, LargestLengthRoundTrip) {
    // Each buffer takes 2^26 * 16 bytes, which is 1 GiB. The double count 2 * n = 2^27 still fits
    // an int.
    const int n = 1 << 26;
    buffer a(n), b(n);
    // The step is odd, so the positions set fall on changing offsets modulo powers of two; the
    // values run from 1 to 7.
    for (int i = 0; i < n; i += 4099) a[i][0] = 1.0 + (i % 7);
    // Saved now because the backward plan writes its result over a.
    std::vector<double> x = kt::copy_of(a.data(), n);
    kavix_plan *fwd = kavix_plan_dft_1d(n, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
    kavix_plan *bwd = kavix_plan_dft_1d(n, b.data(), a.data(), KAVIX_BACKWARD,
                                        KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
    ASSERT_TRUE(fwd && bwd);
    kavix_execute(fwd);
    kavix_execute(bwd);
    double worst = 0;
    // The pair of transforms is not normalised, so it returns n times the input. The bound grows
    // with n too: 1e-6 * 2^26 is about 67, or 1e-6 in units of the input.
    for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(a.doubles()[i] - n * x[i]));
    EXPECT_LT(worst, 1e-6 * n);
    kavix_destroy_plan(fwd);
    kavix_destroy_plan(bwd);
}
#endif

// Exact comparison is possible because length 4 needs only sums, differences and multiplication by
// i, and these small integers stay exact in double.
TEST(Plan1d, FourPointTransformIsExact) {
    buffer in(4), out(4);
    kavix_plan *h = kavix_plan_dft_1d(4, in.data(), out.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
    ASSERT_TRUE(h);
    const double x[4][2] = {{1, 2}, {3, 5}, {7, 11}, {13, 17}};
    std::memcpy(in.data(), x, sizeof x);
    kavix_execute(h);
    // out_1 = x0 - i*x1 - x2 + i*x3.
    EXPECT_EQ(out[1][0], 1 + 5 - 7 - 17);
    // With x1 = 3 + 5i and x3 = 13 + 17i, -i*x1 = 5 - 3i and i*x3 = -17 + 13i, which makes output
    // 1 equal to -18 + i.
    EXPECT_EQ(out[1][1], 2 - 3 - 11 + 13);
    EXPECT_EQ(out[0][0], 24);
    // Output 2 takes the inputs with alternating signs: 1 - 3 + 7 - 13 = -8.
    EXPECT_EQ(out[2][0], 1 - 3 + 7 - 13);
    kavix_destroy_plan(h);
}

TEST(Plan1d, LengthsOneAndTwo) {
    // The roots for these lengths are only 1 and -1, so both directions must give the same
    // numbers.
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        buffer in(2), out(2);
        kavix_plan *one = kavix_plan_dft_1d(1, in.data(), out.data(), sign, 0);
        kavix_plan *two = kavix_plan_dft_1d(2, in.data(), out.data(), sign, 0);
        ASSERT_TRUE(one && two);
        // Length 1 has no pass to run and length 2 needs no table, so these pointers stay null and
        // code reading them must allow for that.
        EXPECT_EQ(one->axis0->stages, nullptr);
        EXPECT_EQ(two->axis0->table, nullptr);
        in[0][0] = 3;
        in[0][1] = 4;
        in[1][0] = 5;
        in[1][1] = -1;
        kavix_execute(one);
        EXPECT_EQ(out[0][0], 3);
        EXPECT_EQ(out[0][1], 4);
        // The inputs 3 + 4i and 5 - i give the sum 8 + 3i and the difference -2 + 5i. Output 0
        // still held the length 1 result and is overwritten.
        kavix_execute(two);
        EXPECT_EQ(out[0][0], 8);
        EXPECT_EQ(out[0][1], 3);
        EXPECT_EQ(out[1][0], -2);
        EXPECT_EQ(out[1][1], 5);
        kavix_destroy_plan(one);
        kavix_destroy_plan(two);

        // In place: n = 1 leaves the element, n = 2 forms sum and difference.
        kavix_plan *one_in = kavix_plan_dft_1d(1, in.data(), in.data(), sign, 0);
        kavix_plan *two_in = kavix_plan_dft_1d(2, in.data(), in.data(), sign, 0);
        // The array still has to hold 3 + 4i and 5 - i here, so this part also relies on the
        // out-of-place runs and the planning having left it unchanged.
        kavix_execute(one_in);
        EXPECT_EQ(in[0][0], 3);
        kavix_execute(two_in);
        EXPECT_EQ(in[0][0], 8);
        EXPECT_EQ(in[1][1], 5);
        kavix_destroy_plan(one_in);
        kavix_destroy_plan(two_in);
    }
}

TEST(Plan1d, UnsupportedLengthsPrintAndReturnNull) {
    buffer in(16), out(16);
    // The list length is compared after all refusals, so a refused length may not leave an
    // allocation behind.
    const int before = kavix_alloc_list_length();
    // Zero, a negative number, two lengths that are not powers of two, and two powers of two above
    // the largest length 2^26.
    for (int n : {0, -4, 12, 3, 1 << 27, 1 << 30}) {
        kt::stdout_capture cap;
        kavix_plan *h = kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, 0);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(cap.text(), "n=" + std::to_string(n) + ": not supported.\n");
    }
    EXPECT_EQ(kavix_alloc_list_length(), before);
}

// Which array holds the result and which keeps its contents.
struct pass_case {
    const char *what;
    int n;
    // Handed to the planner as its last argument. Together with n it fixes the number of stages
    // that the case expects.
    int map;
    int flags;
    bool same_array;
    int stages;
    // True when the result is read from the first array: with KAVIX_INPLACE, or when both arrays
    // are the same.
    bool result_in_in;
    // Checked only when there are two arrays.
    bool in_kept;
    // Whether the plan must own a work buffer of its own; a false value requires the pointer to be
    // null.
    bool has_work;
};

class PassTables : public testing::TestWithParam<pass_case> {};

TEST_P(PassTables, ResultLandsWhereItBelongs) {
    const pass_case &c = GetParam();
    buffer a(c.n), b(c.n), x(c.n);
    kavix_complex *in = a.data();
    kavix_complex *out = c.same_array ? a.data() : b.data();
    // The 0 before the map asks for the scalar kernels, so no case depends on vector support.
    kavix_plan *h = kavix_plan_dft_1d_with(c.n, in, out, KAVIX_FORWARD, c.flags, 0, c.map);
    ASSERT_TRUE(h);
    EXPECT_EQ(nstages_of(h), c.stages);
    EXPECT_EQ(h->axis0->work != nullptr, c.has_work);
    kt::fill_random(x.data(), c.n, 3);
    // Written after planning; x stays untouched as the source for both the reference and the
    // kept-input check.
    std::memcpy(in, x.data(), 16 * c.n);
    // Clearing the output means that a result which lands in the wrong array shows up as a
    // mismatch instead of matching old contents.
    if (!c.same_array) std::memset(out, 0, 16 * c.n);
    kavix_execute(h);
    const kavix_complex *result = c.result_in_in ? in : out;
    EXPECT_LT(kt::relative_rms(result, kt::reference_dft(x.data(), c.n, KAVIX_FORWARD)),
              kt::error_bound(c.n));
    if (!c.same_array) {
        // This is checked in both directions: a case with in_kept false fails if the input comes
        // through unchanged.
        EXPECT_EQ(kt::bit_equal(in, x.data(), c.n), c.in_kept);
    }
    kavix_destroy_plan(h);
}

// A work buffer is expected when one array serves as both, or when KAVIX_KEEP_INPUT meets more
// than one stage. A single stage goes straight from in to out, so it keeps its input with neither
// flag nor buffer. KAVIX_INPLACE with two arrays needs no buffer unless KAVIX_KEEP_INPUT is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassTables,
    testing::Values(
        // what                      n   map flags                             same  st in?  kept  work
        pass_case{"one_stage_oop", 4, 0, 0, false, 1, false, true, false},
        pass_case{"even_oop", 16, 0, 0, false, 2, false, false, false},
        pass_case{"odd_oop", 64, 0, 0, false, 3, false, false, false},
        pass_case{"even_keep", 16, 0, KAVIX_KEEP_INPUT, false, 2, false, true, true},
        pass_case{"odd_keep", 64, 0, KAVIX_KEEP_INPUT, false, 3, false, true, true},
        pass_case{"four_stage_keep", 256, 0, KAVIX_KEEP_INPUT, false, 4, false, true, true},
        pass_case{"even_inplace_flag", 16, 0, KAVIX_INPLACE, false, 2, true, false, false},
        pass_case{"odd_inplace_flag", 64, 0, KAVIX_INPLACE, false, 3, true, false, false},
        pass_case{"inplace_keep", 64, 0, KAVIX_INPLACE | KAVIX_KEEP_INPUT, false, 3, true,
                  false, true},
        pass_case{"same_array_one_stage", 8, 0, 0, true, 1, true, false, true},
        pass_case{"same_array_even", 16, 0, 0, true, 2, true, false, true},
        pass_case{"same_array_odd", 512, 2, 0, true, 3, true, false, true}),
    [](const testing::TestParamInfo<pass_case> &i) { return std::string(i.param.what); });

// The work buffer alternates with out (in, in place) through the chain; it
// starts half a page from it, whatever the caller's arrays.
TEST(Plan1d, WorkBufferStartsHalfAPageFromTheResultArray) {
    const int n = 1024;
    // The 8 extra elements leave room for the largest shift.
    buffer a(n + 8), b(n + 8);
    for (int shift : {0, 4, 8}) {  // complex values: 0, 64 and 128 bytes
        kavix_complex *in = a.data() + shift, *out = b.data() + shift;
        for (bool in_place : {true, false}) {
            kavix_complex *result = in_place ? in : out;
            // KAVIX_KEEP_INPUT makes the out-of-place plan own a work buffer too, so both
            // placements have one to measure.
            kavix_plan *h = kavix_plan_dft_1d_with(n, in, result, KAVIX_FORWARD,
                                                   KAVIX_KEEP_INPUT, 0, 0);
            ASSERT_TRUE(h && h->axis0->work);
            // The unsigned difference may wrap when the buffer lies below the result, but 4096
            // divides the wrap, so the remainder holds: a distance of -2048 also gives 2048.
            const auto distance = (reinterpret_cast<std::uintptr_t>(h->axis0->work) -
                                   reinterpret_cast<std::uintptr_t>(result)) % 4096;
            EXPECT_EQ(distance, 2048u) << "shift " << shift << " in place " << in_place;
            kavix_destroy_plan(h);
        }
    }
}

// Whether [a, a + a_bytes) and [b, b + b_bytes) share an address modulo 4 KiB.
bool meet_modulo_a_page(const void *a, std::size_t a_bytes, const void *b, std::size_t b_bytes) {
    const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a) % 4096,
                         y = reinterpret_cast<std::uintptr_t>(b) % 4096;
    // The ranges meet if either start lies within the other range, measured forward around the
    // page. With a at 4000 for 200 bytes and b at 50, the forward distance is 146, which is below
    // 200, so they meet across the page end.
    return (y + 4096 - x) % 4096 < a_bytes || (x + 4096 - y) % 4096 < b_bytes;
}

// The plan record and the stages, read on every run, miss arrays shorter
// than a page modulo 4 KiB (where a run's stores would hold their loads
// back), wherever the arrays sit.
TEST(Plan1d, RecordsMissSmallArraysModuloAPage) {
    buffer a(512), b(512);
    for (int n : {16, 32, 64})
        for (int shift : {0, 4, 12, 36, 100}) {  // complex values of 16 bytes
            // The two arrays get different offsets, for example 100 and 150 elements. The furthest
            // use is 150 + 64 = 214, well inside 512.
            kavix_complex *in = a.data() + shift, *out = b.data() + 3 * shift / 2;
            kavix_plan *h = kavix_plan_dft_1d(n, in, out, KAVIX_FORWARD, KAVIX_ESTIMATE);
            ASSERT_TRUE(h);
            const plan_1d *p = h->axis0;
            const std::size_t bytes = 16 * static_cast<std::size_t>(n);
            for (const kavix_complex *array : {in, out}) {
                EXPECT_FALSE(meet_modulo_a_page(p, sizeof(plan_1d), array, bytes))
                    << "record, n " << n << " shift " << shift;
                // The extent is log2n records, not just the nstages in use, so the whole of that
                // range must stay clear of the arrays.
                EXPECT_FALSE(meet_modulo_a_page(p->stages, sizeof(stage) * p->log2n, array, bytes))
                    << "stages, n " << n << " shift " << shift;
            }
            kavix_destroy_plan(h);
        }
}

TEST(Plan1d, ResultsAreReproducibleBitForBit) {
    const int n = 2048;
    buffer a(n), b(n), x(n);
    std::vector<double> first;
    for (int round = 0; round < 2; ++round) {
        // Kernels and map are given explicitly, so both rounds ask for the same passes.
        kavix_plan *h = kavix_plan_dft_1d_with(n, a.data(), b.data(), KAVIX_FORWARD, 0, 0, 3);
        ASSERT_TRUE(h);
        kt::fill_random(a.data(), n, 5);
        kavix_execute(h);
        // The first round is stored as the pattern and the second must repeat it exactly, although
        // its plan was built afresh.
        if (round == 0) first = kt::copy_of(b.data(), n);
        else EXPECT_TRUE(kt::bit_equal(b.data(), first));
        kavix_destroy_plan(h);
    }
}

TEST(Plan1d, AlignmentWarningAndFlag) {
    const int n = 64;
    // The second argument moves the array off its alignment. A shift of 8 sets KAVIX_UNALIGNED
    // silently, while 4 also brings the warning, and one such array is enough because d is not
    // shifted.
    buffer a(n, 8), b(n, 8), c(n, 4), d(n);
    {
        kt::stdout_capture cap;
        kavix_plan *h = kavix_plan_dft_1d(n, a.data(), b.data(), KAVIX_FORWARD, 0);
        EXPECT_EQ(cap.text(), "");
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->axis0->flags & KAVIX_UNALIGNED);
        kavix_destroy_plan(h);
    }
    {
        kt::stdout_capture cap;
        kavix_plan *h = kavix_plan_dft_1d(n, c.data(), d.data(), KAVIX_FORWARD, 0);
        EXPECT_EQ(cap.text(),
                  "Warning: input/output array should be aligned \nto at least 8byte boundary.\n");
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->axis0->flags & KAVIX_UNALIGNED);
        kt::fill_random(c.data(), n);
        std::vector<double> xs = kt::copy_of(c.data(), n);
        buffer x(n);
        // The reference works from an unshifted copy taken before the run, which may overwrite c.
        std::memcpy(x.data(), xs.data(), 16 * n);
        kavix_execute(h);
        EXPECT_LT(kt::relative_rms(d.data(), kt::reference_dft(x.data(), n, KAVIX_FORWARD)),
                  kt::error_bound(n));
        kavix_destroy_plan(h);
    }
    {
        kavix_plan *h = kavix_plan_dft_1d(n, d.data(), d.data(), KAVIX_FORWARD, 0);
        EXPECT_FALSE(h->axis0->flags & KAVIX_UNALIGNED);
        kavix_destroy_plan(h);
    }
}

TEST(Plan1d, MeasuredPlanningWithKeepInputLeavesInputIntact) {
    const int n = 1024;
    buffer in(n), out(n);
    kt::fill_random(in.data(), n, 9);
    std::vector<double> x = kt::copy_of(in.data(), n);
    kavix_plan *h = kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, KAVIX_KEEP_INPUT);
    ASSERT_TRUE(h);
    // Compared once before execution, because planning without KAVIX_ESTIMATE must not leave the
    // input changed either, and again after the run.
    EXPECT_TRUE(kt::bit_equal(in.data(), x));
    kavix_execute(h);
    EXPECT_TRUE(kt::bit_equal(in.data(), x));
    kavix_destroy_plan(h);
}

TEST(Plan1d, TablesAreSharedAndReleasedWithTheLastPlan) {
    const int n = 256;
    buffer a(n), b(n), c(n), d(n);
    kavix_plan *p1 = kavix_plan_dft_1d(n, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
    const int kind = p1->axis0->table_kind;
    // Exact counts only hold if no other plan of this length and kind is alive when the test
    // starts.
    EXPECT_EQ(kavix_table_refs(n, kind), 1);
    std::string text;
    kavix_plan *p2;
    {
        kt::stdout_capture cap;
        p2 = kavix_plan_dft_1d(n, c.data(), d.data(), KAVIX_BACKWARD,
                               KAVIX_ESTIMATE | KAVIX_VERBOSE);
        text = cap.text();
    }
    EXPECT_NE(text.find("Using shared table.\n"), std::string::npos) << text;
    // One table serves both directions, so the backward plan must point at the very table the
    // forward plan brought in.
    EXPECT_EQ(p1->axis0->table, p2->axis0->table);
    EXPECT_EQ(kavix_table_refs(n, kind), 2);
    // The plan that created the table goes first; the execution below then shows that the table
    // outlives it.
    kavix_destroy_plan(p1);
    EXPECT_EQ(kavix_table_refs(n, kind), 1);
    kt::fill_random(c.data(), n, 2);
    buffer x(n);
    std::memcpy(x.data(), c.data(), 16 * n);
    kavix_execute(p2);
    EXPECT_LT(kt::relative_rms(d.data(), kt::reference_dft(x.data(), n, KAVIX_BACKWARD)),
              kt::error_bound(n));
    kavix_destroy_plan(p2);
    EXPECT_EQ(kavix_table_refs(n, kind), 0);
}

// A table registered by another thread between a lookup and the insert:
// the later one is handed the first and frees its own, so one entry holds
// every reference and the last release frees it.
TEST(Plan1d, ARaceToRegisterATableEndsWithOneEntry) {
    const int n = 1 << 14, kind = 0;
    // An existing entry for this key would make the first insert return a different pointer and
    // spoil the counts.
    ASSERT_EQ(kavix_table_refs(n, kind), 0);
    auto *first = static_cast<double *>(kavix_malloc(16 * n));
    auto *second = static_cast<double *>(kavix_malloc(16 * n));
    ASSERT_EQ(kavix_table_insert_or_share(n, kind, first), first);
    EXPECT_EQ(kavix_table_insert_or_share(n, kind, second), first);
    kavix_free(second);
    EXPECT_EQ(kavix_table_refs(n, kind), 2);
    // The first table is not freed here by hand: the registry holds it after the insert, and the
    // second release gives it up.
    kavix_table_release(n, kind);
    EXPECT_EQ(kavix_table_refs(n, kind), 1);
    kavix_table_release(n, kind);
    EXPECT_EQ(kavix_table_refs(n, kind), 0);
}

TEST(Plan1d, NullHandlesAreIgnored) {
    // There is nothing to compare: the test passes if none of these calls crashes.
    kavix_execute(nullptr);
    kavix_set(nullptr, nullptr, nullptr);
    kavix_destroy_plan(nullptr);
}

TEST(Plan1d, SetRebindsToArraysThatFit) {
    const int n = 64;
    buffer a(n), b(n), c(n), d(n), x(n);
    kavix_plan *h = kavix_plan_dft_1d(n, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
    kt::fill_random(x.data(), n, 4);
    std::memcpy(c.data(), x.data(), 16 * n);
    {
        kt::stdout_capture cap;
        kavix_set(h, c.data(), d.data());
        // A refused rebinding prints its reason, so silence means the new arrays were accepted;
        // the run below then has to write to d.
        EXPECT_EQ(cap.text(), "");
    }
    kavix_execute(h);
    EXPECT_LT(kt::relative_rms(d.data(), kt::reference_dft(x.data(), n, KAVIX_FORWARD)),
              kt::error_bound(n));
    kavix_destroy_plan(h);
}

// One kavix_set call that must be turned down, the plan it is tried on, and the exact text it
// prints.
struct refusal_case {
    const char *what;
    int n;
    bool plan_same;  // plan made with in == out
    int flags;
    bool set_same;   // kavix_set with in == out
    const char *message;
};

class SetRefusals : public testing::TestWithParam<refusal_case> {};

TEST_P(SetRefusals, KeepOldArraysAndSayWhy) {
    const refusal_case &c = GetParam();
    buffer a(c.n), b(c.n), e(c.n), f(c.n), x(c.n);
    kavix_plan *h = kavix_plan_dft_1d(c.n, a.data(), c.plan_same ? a.data() : b.data(),
                                      KAVIX_FORWARD, KAVIX_ESTIMATE | c.flags);
    ASSERT_TRUE(h);
    {
        kt::stdout_capture cap;
        kavix_set(h, e.data(), c.set_same ? e.data() : f.data());
        EXPECT_EQ(cap.text(), c.message);
    }
    // The plan still runs on the arrays it was made for.
    kt::fill_random(x.data(), c.n, 8);
    // The data goes into a and never into e or f, so the result is only right if the plan kept its
    // old arrays.
    std::memcpy(a.data(), x.data(), 16 * c.n);
    kavix_execute(h);
    const kavix_complex *result = (c.plan_same || (c.flags & KAVIX_INPLACE)) ? a.data() : b.data();
    EXPECT_LT(kt::relative_rms(result, kt::reference_dft(x.data(), c.n, KAVIX_FORWARD)),
              kt::error_bound(c.n));
    kavix_destroy_plan(h);
}

// The first two plans were made for two arrays, with and without a table. The third was made with
// KAVIX_INPLACE and two arrays, so it owns no work buffer and cannot run on one array alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRefusals,
    testing::Values(
        refusal_case{"out_of_place_given_one_array", 64, false, 0, true,
                     "kavix_set: this plan runs out of place and needs two distinct arrays; "
                     "the plan keeps its arrays.\n"},
        refusal_case{"length_two_out_of_place_given_one_array", 2, false, 0, true,
                     "kavix_set: this plan runs out of place and needs two distinct arrays; "
                     "the plan keeps its arrays.\n"},
        refusal_case{"inplace_without_work_given_one_array", 64, false, KAVIX_INPLACE, true,
                     "kavix_set: in == out needs a plan made with in == out (it owns the "
                     "scratch); the plan keeps its arrays.\n"}),
    [](const testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.what); });

TEST(Plan1d, SetAcceptsOneArrayForAPlanMadeWithOne) {
    const int n = 128;
    buffer a(n), e(n), x(n);
    kavix_plan *h = kavix_plan_dft_1d(n, a.data(), a.data(), KAVIX_BACKWARD, KAVIX_ESTIMATE);
    // This is accepted because a plan made with one array owns a work buffer and does not need a
    // second array as scratch.
    kavix_set(h, e.data(), e.data());
    kt::fill_random(x.data(), n, 6);
    std::memcpy(e.data(), x.data(), 16 * n);
    kavix_execute(h);
    EXPECT_LT(kt::relative_rms(e.data(), kt::reference_dft(x.data(), n, KAVIX_BACKWARD)),
              kt::error_bound(n));
    kavix_destroy_plan(h);
}

// A plan running vector kernels refuses arrays off a 16-byte boundary.
TEST(Plan1d, SetRefusesMisalignedArraysForVectorKernels) {
    const int n = 256;
    buffer a(n), b(n), e(n, 8), f(n, 8);
    // The 1 asks for the SSE2 kernels where the scalar plan below passes 0. A null plan means they
    // are unavailable, so the test is skipped rather than failed.
    kavix_plan *h = kavix_plan_dft_1d_with(n, a.data(), b.data(), KAVIX_FORWARD, 0, 1, 0);
    if (!h) GTEST_SKIP() << "the SSE2 row cannot run here";
    {
        kt::stdout_capture cap;
        kavix_set(h, e.data(), f.data());
        EXPECT_EQ(cap.text(), "kavix_set: the kernels of this plan need 16-byte aligned arrays; "
                              "the plan keeps its arrays.\n");
    }
    // The stored pointer shows that the refusal left the binding alone, not only that it printed.
    EXPECT_EQ(h->axis0->in, a.data());
    kavix_destroy_plan(h);
    // A scalar plan takes them.
    kavix_plan *s = kavix_plan_dft_1d_with(n, a.data(), b.data(), KAVIX_FORWARD, 0, 0, 0);
    kavix_set(s, e.data(), f.data());
    EXPECT_EQ(s->axis0->in, e.data());
    kavix_destroy_plan(s);
}

// Every allocation of planning may fail: the result is a null plan and
// nothing stays allocated (the sanitizer build checks the heap).
TEST(Plan1d, AllocationFailureAtEveryPointReleasesEverything) {
    // The three flag sets plan in different ways, so failures are tried along different paths.
    for (int flags : {0, KAVIX_KEEP_INPUT, KAVIX_ESTIMATE}) {
        const int n = 64;
        buffer a(n), b(n);
        const int list_before = kavix_alloc_list_length();
        bool succeeded = false;
        // Each round lets one more allocation succeed than the last, until a plan is completed.
        // The cap of 20 stops the loop if that never happens, and the check after the loop then
        // reports it.
        for (int successes = 0; successes < 20 && !succeeded; ++successes) {
            kavix_fail_heap_after(successes);
            kavix_plan *h = kavix_plan_dft_1d(n, a.data(), b.data(), KAVIX_FORWARD, flags);
            // Switches the forced failure off before anything else runs, so it cannot reach the
            // cleanup or the next round.
            kavix_fail_heap_after(-1);
            if (h) {
                succeeded = true;
                kavix_destroy_plan(h);
            }
            // Both table kinds are checked after each round, including the successful one, whose
            // plan has been destroyed by then.
            EXPECT_EQ(kavix_table_refs(n, 0), 0);
            EXPECT_EQ(kavix_table_refs(n, 1), 0);
            EXPECT_EQ(kavix_alloc_list_length(), list_before);
        }
        EXPECT_TRUE(succeeded);
    }
}

}  // namespace
