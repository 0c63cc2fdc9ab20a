// Measured and estimated planning with the capability word and the tick
// source injected, so that every case runs the same on every machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/plan_1d.h"
#include "core/planner.h"
#include "multidim/multidim.h"
#include "test_util.h"

namespace {

// Drives the planner with a forced capability word and a scripted tick source, then checks which
// row and map end up in the plan. candidates_for and intervals_for rebuild the order in which
// measured planning times its candidates and how many intervals each one takes, so a script of
// elapsed ticks can steer the choice to a given candidate. Other tests compare captured standard
// output with the expected text, or hand a table straight to the estimate. The capability word,
// the tick source and the script counters outlive a call, so they have to be set before planning
// starts.
constexpr int caps_g_sse3 = cpu_vendor_g | cpu_mmx | cpu_sse | cpu_sse2 | cpu_sse3;
constexpr int caps_amd_sse3 = cpu_vendor_other | cpu_mmx | cpu_sse | cpu_sse2 | cpu_sse3;
constexpr int caps_g_sse2 = cpu_vendor_g | cpu_mmx | cpu_sse | cpu_sse2;
constexpr int caps_g_none = cpu_vendor_g;

// Restores detection and the real tick source after each test.
// Forgets the wisdom around each test, so that every planning measures.
class Planner : public testing::Test {
  protected:
    void SetUp() override { kavix_forget_wisdom(); }
    void TearDown() override {
        kavix_forget_wisdom();
        kavix_set_cpu_features_for_test(-1);
        kavix_set_tick_source_for_test(nullptr);
    }
};

TEST_F(Planner, EligibilityTable) {
    // The four rows differ in name, third and fourth value alone. Zero in the third asks nothing
    // of the processor; zero in the fourth keeps the row out whatever the flags and the processor.
    const kernel_variant scalar{0, "s", 0, 1, nullptr, nullptr, nullptr, nullptr};
    const kernel_variant sse2{0, "v2", 0x100040, 1, nullptr, nullptr, nullptr, nullptr};
    const kernel_variant sse3{0, "v3", 0x1000c0, 1, nullptr, nullptr, nullptr, nullptr};
    const kernel_variant disabled{0, "d", 0, 0, nullptr, nullptr, nullptr, nullptr};
    struct row {
        int flags;
        int cpu;
        bool scalar, sse2, sse3, disabled;
    };
    const row table[] = {
        {0, caps_g_sse3, true, true, true, false},
        {0, caps_amd_sse3, true, true, true, false},
        {0, caps_g_sse2, true, true, false, false},
        {0, caps_g_none, true, false, false, false},
        {KAVIX_UNALIGNED, caps_g_sse3, true, false, false, false},
        {KAVIX_SCALAR_ONLY, caps_g_sse3, true, false, false, false},
        {KAVIX_SCALAR_ONLY | KAVIX_UNALIGNED, caps_g_none, true, false, false, false},
        {KAVIX_ESTIMATE | KAVIX_KEEP_INPUT, caps_amd_sse3, true, true, true, false},
    };
    for (const row &r : table) {
        kavix_set_cpu_features_for_test(r.cpu);
        // Needs the forced word in place first: the result combines the processor's bits with an
        // alignment bit that depends on the flags.
        const int caps = plan_capabilities(r.flags);
        // Both sides are reduced to 0 or 1, so the comparison does not depend on which bit
        // kavix_caps_aligned is.
        EXPECT_EQ(caps & kavix_caps_aligned ? 1 : 0, r.flags & KAVIX_UNALIGNED ? 0 : 1);
        EXPECT_EQ(is_eligible(scalar, r.flags, caps), r.scalar) << r.flags << " " << r.cpu;
        EXPECT_EQ(is_eligible(sse2, r.flags, caps), r.sse2) << r.flags << " " << r.cpu;
        EXPECT_EQ(is_eligible(sse3, r.flags, caps), r.sse3) << r.flags << " " << r.cpu;
        EXPECT_EQ(is_eligible(disabled, r.flags, caps), r.disabled) << r.flags << " " << r.cpu;
    }
}

TEST_F(Planner, DetectionSetsOneVendorBitAndTheBaseline) {
    kavix_set_cpu_features_for_test(-1);
    kavix_detect_cpu();
    const int c = cpu_features;
    // Adding the two comparisons gives 0, 1 or 2, so 1 rules out both a missing vendor and two at
    // once.
    EXPECT_EQ(((c & cpu_vendor_g) != 0) + ((c & cpu_vendor_other) != 0), 1);
#if defined(__x86_64__)
    EXPECT_TRUE(c & cpu_sse2);  // every x86-64 processor has it
#endif
    // Alignment is a property of a plan's arrays, not of the processor; plan_capabilities adds
    // that bit later.
    EXPECT_EQ(c & kavix_caps_aligned, 0);
}

TEST_F(Planner, TimerKeepsTheFirstStrictlyFastest) {
    // Static, because the tick source is a plain function pointer and a lambda converts to one
    // only if it captures nothing.
    static std::vector<std::int64_t> ticks;
    static size_t next;
    // Pairs of start and stop readings: 0 to 10, 100 to 110, 200 to 205, 300 to 305 and 400 to
    // 401. Only the differences count, so the gaps between pairs are arbitrary.
    ticks = {0, 10, 100, 110, 200, 205, 300, 305, 400, 401};
    next = 0;
    kavix_set_tick_source_for_test([] { return ticks[next++]; });
    // Forgets any best time left by earlier planning; otherwise the first interval of 10 might not
    // count as the fastest.
    kavix_timer_reset();
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) {
        kavix_timer_start();
        results.push_back(kavix_timer_stop());
    }
    // 10 (first), 10 (tie), 5 (faster), 5 (tie), 1 (faster).
    EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 0, 1}));
}

// The candidates a measured planning of length n times, in order.
std::vector<candidate> candidates_for(int n, int flags) {
    std::vector<candidate> list;
    const int caps = plan_capabilities(flags);
    plan_1d p{};
    stage st[32];
    p.n = n;
    p.log2n = supported_log2(n);
    p.sign = KAVIX_FORWARD;
    p.stages = st;
    for (int i = 0; variant_table[i].name; ++i) {
        if (!is_eligible(variant_table[i], flags, caps)) continue;
        for (int map = 0; map < stage_map_count; ++map)
            if (kavix_bind_candidate(&p, {i, map})) list.push_back({i, map});
    }
    return list;
}

// Scripted timings: an interval of candidate c takes cost(c, k) ticks, k
// counting c's earlier intervals; `timed` records the interval sequence.
std::int64_t (*scripted_cost)(candidate c, int k);
std::vector<candidate> timed;
std::int64_t scripted_clock;
size_t tick_reads;
std::int64_t scripted_ticks() {
    if (tick_reads++ % 2 == 0) return scripted_clock;
    const candidate c = kavix_candidate_under_timing;
    int k = 0;
    for (const candidate &t : timed) k += t.row == c.row && t.map == c.map;
    timed.push_back(c);
    scripted_clock += scripted_cost(c, k) + 1000;
    return scripted_clock - 1000;
}

int intervals_of(candidate c) {
    int k = 0;
    for (const candidate &t : timed) k += t.row == c.row && t.map == c.map;
    return k;
}

// Plans length n forward under the scripted costs; null on failure.
kavix_plan *plan_scripted(kt::buffer &in, kt::buffer &out, int n) {
    timed.clear();
    scripted_clock = 0;
    tick_reads = 0;
    kavix_forget_wisdom();
    kavix_set_tick_source_for_test(scripted_ticks);
    kavix_plan *h = kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, 0);
    kavix_set_tick_source_for_test(nullptr);
    return h;
}

std::vector<candidate> scripted_list;
size_t scripted_winner;
std::int64_t cost_winner_then_ties(candidate c, int) {
    for (size_t i = 0; i < scripted_list.size(); ++i)
        if (scripted_list[i].row == c.row && scripted_list[i].map == c.map)
            return i >= scripted_winner ? 10 : 12;  // 12: slower, but timed
    ADD_FAILURE() << "timed a candidate outside the walk: row " << c.row << " map " << c.map;
    return 0;
}

TEST_F(Planner, MeasuredPlanningChoosesTheScriptedWinnerAndBuildsItsTable) {
    const int n = 32;  // every map is timed at this length
    scripted_list = candidates_for(n, 0);
    ASSERT_GE(scripted_list.size(), 4u);
    scripted_cost = cost_winner_then_ties;
    for (scripted_winner = 0; scripted_winner < scripted_list.size(); ++scripted_winner) {
        // Later candidates tie with the winner: ties keep the earliest in the walk.
        kt::buffer in(n), out(n), x(n);
        kavix_plan *h = plan_scripted(in, out, n);
        ASSERT_TRUE(h);
        EXPECT_EQ(tick_reads, 2 * timed.size());
        for (const candidate &c : scripted_list)
            EXPECT_GE(intervals_of(c), 1) << "row " << c.row << " map " << c.map;
        const candidate w = scripted_list[scripted_winner];
        EXPECT_EQ(h->axis0->variant, w.row);
        EXPECT_EQ(h->axis0->map, w.map);
        EXPECT_EQ(h->axis0->table_kind, variant_table[w.row].table_kind);
        // The final table is of the chosen kind, whatever was built last.
        kt::fill_random(x.data(), n, 1);
        std::memcpy(in.data(), x.data(), 16 * n);
        kavix_execute(h);
        EXPECT_LT(kt::relative_rms(out.data(), kt::reference_dft(x.data(), n, KAVIX_FORWARD)),
                  kt::error_bound(n))
            << "row " << w.row << " map " << w.map;
        kavix_destroy_plan(h);
    }
}

// From 2^13 on every row is timed on one table: the commit still runs the
// winner on its own kind, bit for bit as a plan built for that row and map.
TEST_F(Planner, OneTableForTimingFromTwoToTheThirteenAndTheWinnersKindCommitted) {
    const int n = 1 << 13;
    scripted_list = candidates_for(n, 0);
    scripted_cost = cost_winner_then_ties;
    kt::buffer in(n), out(n), x(n), expected(n);
    kt::fill_random(x.data(), n, 3);
    int previous_row = -1;
    for (scripted_winner = 0; scripted_winner < scripted_list.size(); ++scripted_winner) {
        const candidate w = scripted_list[scripted_winner];
        if (w.row == previous_row) continue;  // the first map of each row
        previous_row = w.row;
        kavix_plan *h = plan_scripted(in, out, n);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->axis0->variant, w.row);
        EXPECT_EQ(h->axis0->map, w.map);
        EXPECT_EQ(h->axis0->table_kind, variant_table[w.row].table_kind);
        std::memcpy(in.data(), x.data(), 16 * n);
        kavix_execute(h);
        kavix_destroy_plan(h);  // the direct plan then builds its own table
        kavix_plan *direct =
            kavix_plan_dft_1d_with(n, in.data(), expected.data(), KAVIX_FORWARD, 0, w.row, w.map);
        ASSERT_TRUE(direct);
        std::memcpy(in.data(), x.data(), 16 * n);
        kavix_execute(direct);
        EXPECT_TRUE(kt::bit_equal(out.data(), expected.data(), n)) << "row " << w.row;
        kavix_destroy_plan(direct);
    }
}

// The last row is fast, every other row three times slower: those rows
// (radix-4/8 passes only) are screened on their first map only.
std::int64_t cost_last_row_fast(candidate c, int) {
    return c.row == scripted_list.back().row ? 100 : 300;
}

TEST_F(Planner, HopelessRowsAreScreenedOnceOnTheirFirstMap) {
    const int n = 64;
    scripted_list = candidates_for(n, 0);
    scripted_cost = cost_last_row_fast;
    kt::buffer in(n), out(n);
    kavix_plan *h = plan_scripted(in, out, n);
    ASSERT_TRUE(h);
    int previous_row = -1;
    for (const candidate &c : scripted_list) {
        const bool fast = c.row == scripted_list.back().row;
        const bool first_of_row = c.row != previous_row;
        previous_row = c.row;
        const int k = intervals_of(c);
        if (fast) EXPECT_GE(k, 3) << "map " << c.map;  // screen and two timings
        else EXPECT_EQ(k, first_of_row ? 1 : 0) << "row " << c.row << " map " << c.map;
    }
    EXPECT_EQ(h->axis0->variant, scripted_list.back().row);
    kavix_destroy_plan(h);
}

// Two candidates near the best: B looks slower in its first timings but is
// faster in the interleaved re-timing, which decides.
candidate finalist_a, finalist_b;
std::int64_t cost_b_faster_later(candidate c, int k) {
    if (c.row == finalist_a.row && c.map == finalist_a.map) return 100;
    if (c.row == finalist_b.row && c.map == finalist_b.map) return k < 3 ? 105 : 95;
    return 200;  // out of the final, but not so slow that a row is dropped
}

TEST_F(Planner, FinalistsAreRetimedInterleavedAndTheRetimingDecides) {
    const int n = 32;
    scripted_list = candidates_for(n, 0);
    ASSERT_GE(scripted_list.size(), 3u);
    finalist_a = scripted_list[1];
    finalist_b = scripted_list.back();
    scripted_cost = cost_b_faster_later;
    kt::buffer in(n), out(n);
    kavix_plan *h = plan_scripted(in, out, n);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->axis0->variant, finalist_b.row);
    EXPECT_EQ(h->axis0->map, finalist_b.map);
    // The re-timing closes the sequence: A B A B ..., in walk order.
    ASSERT_GE(timed.size(), 6u);
    for (size_t i = timed.size() - 6; i < timed.size(); ++i) {
        const candidate want = (timed.size() - i) % 2 == 0 ? finalist_a : finalist_b;
        EXPECT_EQ(timed[i].row, want.row) << i;
        EXPECT_EQ(timed[i].map, want.map) << i;
    }
    kavix_destroy_plan(h);
}

// Map 5 (a whole 16-point stage) only for rows that carry whole transforms.
TEST_F(Planner, SixteenPointsTimesMapsZeroAndTwoOnly) {
    for (const candidate &c : candidates_for(16, 0)) {
        const bool has_whole = members_of(variant_table[c.row], KAVIX_FORWARD).whole != nullptr;
        EXPECT_TRUE(c.map == 0 || c.map == 2 || (c.map == 5 && has_whole))
            << "row " << c.row << " map " << c.map;
    }
}

// The line printed for a row that is being timed. The name is right-aligned in 16 columns, so
// "FMA" gets 13 leading spaces, and code is the row's index in variant_table.
std::string verbose_row_line(int row) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%16s [table=%d,code=%d]\t\n", variant_table[row].name,
                  variant_table[row].table_kind, row);
    return buf;
}

TEST_F(Planner, VerboseMeasuredPlanningPrintsItsSequence) {
    const int n = 1024;
    kt::buffer a(n), b(n), c(n), d(n);
    std::string text, second;
    kavix_plan *h1, *h2;
    {
        // The inner block ends the capture before the checks, so a failure message does not land
        // in the captured text.
        kt::stdout_capture cap;
        h1 = kavix_plan_dft_1d(n, a.data(), b.data(), KAVIX_FORWARD, KAVIX_VERBOSE);
        text = cap.text();
    }
    ASSERT_TRUE(h1);
    std::string expected = "Planning 1024-point forward transform....\n";
    const int caps = plan_capabilities(0);
    // A row gets one line however many of its maps are timed, and the lines follow table order.
    for (int i = 0; variant_table[i].name; ++i)
        if (is_eligible(variant_table[i], 0, caps)) expected += verbose_row_line(i);
    expected += std::string(variant_table[h1->axis0->variant].name) + " (map " +
                std::to_string(h1->axis0->map) + ") is selected\n";
    EXPECT_EQ(text, expected);
    {
        kt::stdout_capture cap;
        h2 = kavix_plan_dft_1d(n, c.data(), d.data(), KAVIX_BACKWARD,
                               KAVIX_VERBOSE | KAVIX_ESTIMATE);
        second = cap.text();
    }
    // The estimate times nothing: no row lines.
    std::string expected2 = "Planning 1024-point backward transform....\n" +
                            std::string(variant_table[h2->axis0->variant].name) +
                            " (map 0) is selected\n";
    // Both plans have length 1024 and h1 is still alive, so a table of the same kind can be shared
    // even though the directions differ. Destroying h1 earlier would change the expected text.
    if (h2->axis0->table_kind == h1->axis0->table_kind) expected2 += "Using shared table.\n";
    EXPECT_EQ(second, expected2);
    kavix_destroy_plan(h1);
    kavix_destroy_plan(h2);
}

TEST_F(Planner, QuietPlanningPrintsNothing) {
    kt::buffer a(64), b(64);
    kt::stdout_capture cap;
    kavix_plan *h = kavix_plan_dft_1d(64, a.data(), b.data(), KAVIX_FORWARD, 0);
    EXPECT_EQ(cap.text(), "");
    kavix_destroy_plan(h);
}

TEST_F(Planner, UnalignedOrScalarOnlyTimesOnlyScalarRows) {
    const int n = 256;
    kt::buffer a(n, 8), b(n, 8), c(n), d(n);
    for (int variant_case = 0; variant_case < 3; ++variant_case) {
        kavix_complex *in = variant_case == 0 ? a.data() : c.data();
        kavix_complex *out = variant_case == 0 ? b.data() : d.data();
        int flags = KAVIX_VERBOSE | (variant_case == 1 ? KAVIX_UNALIGNED : 0) |
                    (variant_case == 2 ? KAVIX_SCALAR_ONLY : 0);
        std::string text;
        kavix_forget_wisdom();  // cases 0 and 1 share a key
        {
            kt::stdout_capture cap;
            kavix_plan *h = kavix_plan_dft_1d(n, in, out, KAVIX_FORWARD, flags);
            text = cap.text();
            kavix_destroy_plan(h);
        }
        for (int i = 0; variant_table[i].name; ++i) {
            const std::string name = variant_table[i].name;
            bool scalar = name == "normal" || name == "FMA";
            bool shown = text.find(verbose_row_line(i).substr(0, 30)) != std::string::npos;
            EXPECT_EQ(shown, scalar && variant_table[i].enabled != 0)
                << variant_table[i].name << " case " << variant_case;
        }
    }
}

// Returns -1 for an unknown name. Callers index variant_table with the result at once, so they
// must ask for names the table contains.
int row_named(const char *name) {
    for (int i = 0; variant_table[i].name; ++i)
        if (std::string(variant_table[i].name) == name) return i;
    return -1;
}

// The estimate's choice on the full table; it runs nothing and touches no array.
TEST_F(Planner, EstimateByVendorArraysAndFlags) {
    const int sse3 = row_named("SSE3"), fma = row_named("FMA");
    if (!variant_table[sse3].enabled || !variant_table[fma].enabled)
        GTEST_SKIP() << "the vector and multiply-add rows are not built in";
    struct row {
        int cpu;
        int shift;  // array offset in bytes
        int flags;
        int expect_row;
    };
    // The first two rows differ in vendor alone: with the same instructions the choice moves from
    // SSE3 to FMA.
    const row table[] = {
        {caps_g_sse3, 0, 0, sse3},
        {caps_amd_sse3, 0, 0, fma},
        {caps_g_sse3, 8, 0, fma},                  // SSE3 needs aligned arrays
        {caps_g_sse3, 0, KAVIX_UNALIGNED, fma},
        {caps_g_sse3, 0, KAVIX_SCALAR_ONLY, fma},
        {caps_g_sse2, 0, 0, fma},                  // no SSE3 on the processor
    };
    for (const row &r : table) {
        kavix_set_cpu_features_for_test(r.cpu);
        const int n = 64;
        kt::buffer in(n, r.shift), out(n, r.shift);
        kt::fill_random(in.data(), n, 3);
        // A different seed from the input's, so that copying one array onto the other would also
        // show up in the comparisons below.
        kt::fill_random(out.data(), n, 4);
        auto in0 = kt::copy_of(in.data(), n), out0 = kt::copy_of(out.data(), n);
        kavix_plan *h =
            kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, KAVIX_ESTIMATE | r.flags);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->axis0->variant, r.expect_row) << r.cpu << " " << r.shift << " " << r.flags;
        EXPECT_EQ(h->axis0->map, 0);
        EXPECT_EQ(h->axis0->table_kind, variant_table[r.expect_row].table_kind);
        EXPECT_TRUE(kt::bit_equal(in.data(), in0));
        EXPECT_TRUE(kt::bit_equal(out.data(), out0));
        kavix_destroy_plan(h);
    }
}

TEST_F(Planner, EstimateOnThisMachine) {
    const int fma = row_named("FMA");
    if (!variant_table[fma].enabled) GTEST_SKIP() << "the multiply-add row is not built in";
    kavix_set_cpu_features_for_test(-1);
    kt::buffer in(64), out(64);
    kavix_plan *h = kavix_plan_dft_1d(64, in.data(), out.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
    ASSERT_TRUE(h);
    // For the other vendor the estimate is FMA whatever the instructions. For the first vendor it
    // also depends on SSE3, so there only the map is checked.
    if (kavix_cpu_features() & cpu_vendor_other) {
        EXPECT_EQ(h->axis0->variant, fma);
        EXPECT_EQ(h->axis0->table_kind, 1);
    }
    EXPECT_EQ(h->axis0->map, 0);
    kavix_destroy_plan(h);
}

// A table naming neither target: the message, and planning fails cleanly.
TEST_F(Planner, EstimateWithoutANameableRowFails) {
    const kernel_variant table[] = {
        {0, "other", 0, 1, nullptr, nullptr, nullptr, nullptr},
        {-1, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
    };
    plan_1d p{};
    candidate choice{-7, -7};
    kt::stdout_capture cap;
    EXPECT_FALSE(kavix_plan_dft_1d_estimate_from(table, &p, choice));
    EXPECT_EQ(cap.text(), "Internal Error in kavix_plan_dft_1d_estimate()\n");
    EXPECT_EQ(choice.row, -7);
}

TEST_F(Planner, NoSse2MeansNoVectorRowsInMeasuredPlanning) {
    kavix_set_cpu_features_for_test(caps_g_none);
    // candidates_for reads the forced word through plan_capabilities, so the word has to be set
    // first.
    for (const candidate &c : candidates_for(64, 0))
        EXPECT_EQ(variant_table[c.row].required & (cpu_sse2 | cpu_sse3), 0);
}

}  // namespace

namespace {

// On a processor with SSE3, aligned arrays put every row of the table in the
// contest.
TEST_F(Planner, AlignedArraysTimeEveryRowOnAnSse3Processor) {
    // The detected word is used instead of a forced one because the rows are really run, and the
    // processor must have their instructions.
    kavix_set_cpu_features_for_test(-1);
    if (!(kavix_cpu_features() & cpu_sse3)) GTEST_SKIP() << "no SSE3 on this processor";
    kt::buffer a(128), b(128);
    std::string text;
    {
        kt::stdout_capture cap;
        kavix_plan *h = kavix_plan_dft_1d(128, a.data(), b.data(), KAVIX_FORWARD, KAVIX_VERBOSE);
        text = cap.text();
        kavix_destroy_plan(h);
    }
    for (const char *name : {"normal", "SSE2 (1)", "SSE2 (2)", "SSE3", "SSE3 (H)", "FMA"}) {
        char line[64];
        // The text " [table=" right after the name keeps "SSE3" from matching the line of "SSE3
        // (H)".
        std::snprintf(line, sizeof line, "%16s [table=", name);
        EXPECT_NE(text.find(line), std::string::npos) << name << "\n" << text;
    }
}

}  // namespace

namespace {

TEST_F(Planner, ShortTransformsAreTimedOverSeveralRuns) {
    // The values follow 8192 / n with a floor of 1: 8192 / 16 = 512, while 2^20 would give 0 and
    // is raised to 1.
    EXPECT_EQ(kavix_measure_repeats(4), 2048);
    EXPECT_EQ(kavix_measure_repeats(16), 512);
    EXPECT_EQ(kavix_measure_repeats(4096), 2);
    EXPECT_EQ(kavix_measure_repeats(8192), 1);
    EXPECT_EQ(kavix_measure_repeats(1 << 20), 1);
}

}  // namespace

namespace {

// The order the wisdom holds for the forward 2D plan of `shape` ("" if none).
std::string stored_order(const std::string &shape) {
    char *w = kavix_export_wisdom_to_string();
    const std::string text = w;
    kavix_free(w);
    const std::size_t at = text.find("2d n=" + shape + " ");
    if (at == std::string::npos) return "";
    const std::size_t line_end = text.find('\n', at);
    const std::size_t label = text.find("order=\"", at);
    if (label == std::string::npos || label > line_end) return "";
    return text.substr(label + 7, text.find('"', label + 7) - label - 7);
}

// Large arrays time the rows once and each way of moving the columns once:
// the two orders of one movement print the same time, the rows-first one
// wins that tie, and the plan computes what every other candidate does.
TEST_F(Planner, LargeTwoDimensionalContestTimesEachPhaseOnce) {
    constexpr int n0 = 2048, n1 = 1024, points = n0 * n1;
    kt::buffer in(points), out(points);
    std::string text;
    kavix_plan *measured;
    {
        kt::stdout_capture cap;
        measured = kavix_plan_dft_2d(n0, n1, n0, in.data(), out.data(), KAVIX_FORWARD,
                                     KAVIX_VERBOSE);
        text = cap.text();
    }
    ASSERT_NE(measured, nullptr);
    const char *labels[] = {"Block-Block", "Block-Cyclic", "Cyclic-Block", "Cyclic-Cyclic"};
    std::vector<std::string> lines;
    for (const char *label : labels) {
        const std::size_t at = text.find(std::string(label) + " : ");
        ASSERT_NE(at, std::string::npos) << text;
        lines.push_back(text.substr(at + std::strlen(label) + 3,
                                    text.find('\n', at) - at - std::strlen(label) - 3));
    }
    EXPECT_EQ(lines[0], lines[2]) << text;  // both move the columns in tiles of 16
    const bool stage = measured->md->columns.kernel != nullptr;
    if (stage) {
        EXPECT_EQ(lines[1], lines[3]) << text;  // both run the column stage
    }
    const std::string order = stored_order("2048x1024");
    EXPECT_NE(order, "Cyclic-Block");
    if (stage) {
        EXPECT_NE(order, "Cyclic-Cyclic");
    }

    kavix_plan *estimated = kavix_plan_dft_2d(n0, n1, n0, in.data(), out.data(), KAVIX_FORWARD,
                                              KAVIX_ESTIMATE);
    ASSERT_NE(estimated, nullptr);
    kt::fill_random(in.data(), points, 21);
    const std::vector<double> x = kt::copy_of(in.data(), points);
    kavix_execute(measured);
    const std::vector<double> y = kt::copy_of(out.data(), points);
    std::memcpy(in.data(), x.data(), 16 * static_cast<std::size_t>(points));
    kavix_execute(estimated);
    EXPECT_TRUE(kt::bit_equal(out.data(), y));
    kavix_destroy_plan(estimated);
    kavix_destroy_plan(measured);
}

}  // namespace
