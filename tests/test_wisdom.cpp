// Wisdom: plans from stored choices, the text round trip, what is ignored,
// and the parser against hostile text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "core/planner.h"
#include "test_util.h"
#include "wisdom/wisdom.h"

namespace {

// Plans are made, exported, forgotten and imported again through the library's calls, and two
// signals show whether a stored choice was used: the number of planner clock reads, where zero
// means nothing was timed, and the verbose text. Comparing the exported text before and after a
// step stands in for comparing the whole store. The wisdom, the clock and the processor features
// are process-wide, so the fixture clears them around each test, and the helpers must be called
// with their side effects in mind. The last test leaves the store aside and compares one table
// built on one thread and on four.
int tick_reads = 0;
// Each read is one more than the last, so time seen through this clock is the number of reads and
// never stands still or depends on the machine's load.
std::int64_t counting_ticks() { return ++tick_reads; }

std::string exported() {
    // The string belongs to the caller and is released with the library's own kavix_free once it
    // is copied. A null result becomes an empty string.
    char *s = kavix_export_wisdom_to_string();
    std::string text = s ? s : "";
    kavix_free(s);
    return text;
}

// This process's header (the text of an empty wisdom without "end").
std::string header() {
    // Forgetting is a side effect the callers must allow for: whatever wisdom a test still needs
    // has to be exported before header() is called, or imported after it.
    kavix_forget_wisdom();
    std::string text = exported();
    // The four characters dropped are "end" and its newline, so a test can append entry lines and
    // then close the text itself with "end\n".
    return text.substr(0, text.size() - 4);
}

// The table ends at a row whose name is null. The result is an index into variant_table, or -1
// when no row has that name.
int row_named(const char *name) {
    for (int i = 0; variant_table[i].name; ++i)
        if (std::string(variant_table[i].name) == name) return i;
    return -1;
}

class Wisdom : public testing::Test {
  protected:
    void SetUp() override { kavix_forget_wisdom(); }
    // A failed ASSERT leaves the test body at once, so the overrides are undone here, where they
    // are reached on that path too and cannot carry over into the next test.
    void TearDown() override {
        kavix_forget_wisdom();
        kavix_set_cpu_features_for_test(-1);
        kavix_set_tick_source_for_test(nullptr);
        kavix_set_system_wisdom_path_for_test(nullptr);
    }
    // Plans n points, counting the planner's clock reads in tick_reads.
    static kavix_plan *plan_counted(int n, kavix_complex *in, kavix_complex *out, int sign,
                                    int flags) {
        // The count starts at zero for each call and the counting clock is installed only around
        // the planning, so tick_reads afterwards belongs to this one plan. It holds until the next
        // call, and the caller destroys the plan.
        tick_reads = 0;
        kavix_set_tick_source_for_test(counting_ticks);
        kavix_plan *h = kavix_plan_dft_1d(n, in, out, sign, flags);
        kavix_set_tick_source_for_test(nullptr);
        return h;
    }
};

// Measured plans, exported, forgotten and imported: the same choices with no
// timing, and the same bits.
TEST_F(Wisdom, RoundTripGivesTheSameChoiceAndBitIdenticalResults) {
    struct shape {
        int n, sign, flags;
        bool same_array;
    };
    // The shapes differ in length, direction, placement and flags, so each one needs an entry of
    // its own in the wisdom.
    const shape shapes[] = {{64, KAVIX_FORWARD, 0, false},
                            {1024, KAVIX_BACKWARD, 0, true},
                            {4096, KAVIX_FORWARD, KAVIX_KEEP_INPUT, false},
                            {256, KAVIX_FORWARD, KAVIX_SCALAR_ONLY, false}};
    std::vector<candidate> first;
    for (const shape &s : shapes) {
        kt::buffer in(s.n), out(s.n);
        kavix_plan *h = kavix_plan_dft_1d(s.n, in.data(), s.same_array ? in.data() : out.data(),
                                          s.sign, s.flags);
        ASSERT_TRUE(h);
        // Only the row and map are kept. The plan and its buffers go at the end of the pass, which
        // leaves the wisdom as the sole carrier of the choice.
        first.push_back({h->axis0->variant, h->axis0->map});
        kavix_destroy_plan(h);
    }
    const std::string text = exported();
    kavix_forget_wisdom();
    ASSERT_EQ(kavix_import_wisdom_from_string(text.c_str()), 1);
    // Equal text after the import means that no entry was lost or altered, and that the export
    // writes the same entries in the same order.
    EXPECT_EQ(exported(), text);
    for (size_t i = 0; i < std::size(shapes); ++i) {
        const shape &s = shapes[i];
        // The plan from wisdom works on in and out, the directly planned one on x and y, so that
        // neither transform can overwrite the other's input or result.
        kt::buffer in(s.n), out(s.n), x(s.n), y(s.n);
        kavix_complex *o = s.same_array ? in.data() : out.data();
        kavix_plan *h = plan_counted(s.n, in.data(), o, s.sign, s.flags);
        ASSERT_TRUE(h);
        EXPECT_EQ(tick_reads, 0) << "n " << s.n;
        EXPECT_EQ(h->axis0->variant, first[i].row) << "n " << s.n;
        EXPECT_EQ(h->axis0->map, first[i].map) << "n " << s.n;
        // The same choice planned directly computes the same bits.
        kavix_plan *g = kavix_plan_dft_1d_with(s.n, x.data(), s.same_array ? x.data() : y.data(),
                                               s.sign, s.flags, first[i].row, first[i].map);
        ASSERT_TRUE(g);
        // The arrays are filled after both plans exist, so nothing planning does to them matters.
        // The shared seed 7 gives both plans the same input.
        kt::fill_random(in.data(), s.n, 7);
        kt::fill_random(x.data(), s.n, 7);
        kavix_execute(h);
        kavix_execute(g);
        // For the shape with one array the result lies in the input array, so o and x.data() are
        // compared there instead of out and y.
        EXPECT_TRUE(kt::bit_equal(o, s.same_array ? x.data() : y.data(), s.n)) << "n " << s.n;
        kavix_destroy_plan(h);
        kavix_destroy_plan(g);
    }
}

TEST_F(Wisdom, FileAndSystemRoundTrips) {
    kt::buffer in(128), out(128);
    // The plan is made only for the choice it leaves behind: the wisdom outlives the plan that
    // stored it.
    kavix_destroy_plan(kavix_plan_dft_1d(128, in.data(), out.data(), KAVIX_FORWARD, 0));
    const std::string text = exported();
    const std::string path = testing::TempDir() + "kavix_wisdom_test.txt";
    ASSERT_EQ(kavix_export_wisdom_to_filename(path.c_str()), 1);
    // The store is emptied before each import, so the matching export that follows can only come
    // from the file.
    kavix_forget_wisdom();
    EXPECT_EQ(kavix_import_wisdom_from_filename(path.c_str()), 1);
    EXPECT_EQ(exported(), text);
    kavix_forget_wisdom();
    kavix_set_system_wisdom_path_for_test(path.c_str());
    EXPECT_EQ(kavix_import_system_wisdom(), 1);
    EXPECT_EQ(exported(), text);
    // With the file gone, the same two imports must now report 0, as must a null name and a null
    // string.
    std::remove(path.c_str());
    EXPECT_EQ(kavix_import_system_wisdom(), 0);
    EXPECT_EQ(kavix_import_wisdom_from_filename(path.c_str()), 0);
    EXPECT_EQ(kavix_import_wisdom_from_filename(nullptr), 0);
    EXPECT_EQ(kavix_import_wisdom_from_string(nullptr), 0);
}

// An imported choice that the estimate rule would not make: estimated and
// measured plans take it, with the one extra verbose line.
TEST_F(Wisdom, EstimateAndMeasureTakeTheStoredChoice) {
    const std::string entry =
        "1d n=256 sign=forward place=out-of-place align=16 rows=all threads=1 "
        "row=\"normal\" map=2\n";
    // The entry is wrapped in this process's own header, as the import passes over entries made by
    // another library or processor.
    ASSERT_EQ(kavix_import_wisdom_from_string((header() + entry + "end\n").c_str()), 1);
    kt::buffer in(256), out(256);
    for (int flags : {KAVIX_ESTIMATE, KAVIX_MEASURE}) {
        std::string text;
        kavix_plan *h;
        {
            kt::stdout_capture cap;
            h = plan_counted(256, in.data(), out.data(), KAVIX_FORWARD, flags | KAVIX_VERBOSE);
            text = cap.text();
        }
        ASSERT_TRUE(h);
        EXPECT_EQ(tick_reads, 0);
        EXPECT_EQ(h->axis0->variant, row_named("normal"));
        EXPECT_EQ(h->axis0->map, 2);
        // The text is compared only up to "Using shared", since what follows is not part of this
        // test. If the phrase is absent, find returns npos and the whole text is compared.
        EXPECT_EQ(text.substr(0, text.find("Using shared")),
                  "Planning 256-point forward transform....\n"
                  "Choice taken from wisdom.\n"
                  "normal (map 2) is selected\n");
        kavix_destroy_plan(h);
    }
    // Other keys are untouched: the backward estimate keeps its rule.
    kavix_plan *h = kavix_plan_dft_1d(256, in.data(), out.data(), KAVIX_BACKWARD, KAVIX_ESTIMATE);
    candidate rule;
    // The estimate rule is asked directly for the row it would pick for this plan, so the
    // expectation holds on any processor. The stored forward entry must not have influenced it.
    ASSERT_TRUE(kavix_plan_dft_1d_estimate(h->axis0, rule));
    EXPECT_EQ(h->axis0->variant, rule.row);
    EXPECT_EQ(h->axis0->map, 0);
    kavix_destroy_plan(h);
}

TEST_F(Wisdom, ForgetWisdomMakesPlansMeasureAgain) {
    kt::buffer in(512), out(512);
    // This plan times its candidates on the normal clock and stores the winner, so the second plan
    // of the same key reads the clock zero times.
    kavix_destroy_plan(kavix_plan_dft_1d(512, in.data(), out.data(), KAVIX_FORWARD, 0));
    kavix_plan *h = plan_counted(512, in.data(), out.data(), KAVIX_FORWARD, 0);
    EXPECT_EQ(tick_reads, 0);
    kavix_destroy_plan(h);
    kavix_forget_wisdom();
    EXPECT_EQ(exported(), header() + "end\n");
    h = plan_counted(512, in.data(), out.data(), KAVIX_FORWARD, 0);
    EXPECT_GT(tick_reads, 0);
    kavix_destroy_plan(h);
}

// Entries a plan cannot take: planning measures instead, and never runs a
// row the processor or the arrays exclude.
TEST_F(Wisdom, ForeignAndIneligibleEntriesAreIgnored) {
    const std::string e256 =
        "1d n=256 sign=forward place=out-of-place align=16 rows=all threads=1 row=\"normal\" "
        "map=2\n";
    std::string h = header();
    // Both offsets are found in h and stay valid in the two copies, because each copy has just one
    // line replaced.
    const size_t lib = h.find("library "), proc = h.find("processor ");
    std::string other_library = h, other_processor = h;
    // The replacement runs from the line's first word up to, but not including, its newline, so
    // the header keeps its line structure and only the identity differs.
    other_library.replace(lib, h.find('\n', lib) - lib, "library version=1 label=\"OTHER\"");
    other_processor.replace(proc, h.find('\n', proc) - proc,
                            "processor vendor=\"Elsewhere\" family=1 model=2 caps=0x1");
    struct row {
        const char *what;
        std::string text;
        int flags;  // of the plan
    };
    const row table[] = {
        {"another library", other_library + e256 + "end\n", 0},
        {"another processor", other_processor + e256 + "end\n", 0},
        {"unknown row", h + "1d n=256 sign=forward place=out-of-place align=16 rows=all "
                            "threads=1 row=\"MMX\" map=2\nend\n", 0},
        {"map declining at 256", h + "1d n=256 sign=forward place=out-of-place align=16 "
                                     "rows=all threads=1 row=\"normal\" map=1\nend\n", 0},
        {"vector row, scalar-only key", h + "1d n=256 sign=forward place=out-of-place "
                                            "align=16 rows=scalar threads=1 row=\"SSE2 (1)\" "
                                            "map=0\nend\n", KAVIX_SCALAR_ONLY},
        {"two threads", h + "1d n=256 sign=forward place=out-of-place align=16 rows=all "
                            "threads=2 row=\"normal\" map=2\nend\n", 0},
    };
    kt::buffer in(256), out(256);
    for (const row &r : table) {
        kavix_forget_wisdom();
        // The import returns 1 because the text is well formed: an entry of no use here is passed
        // over, unlike a syntax error, which refuses the whole text with 0.
        EXPECT_EQ(kavix_import_wisdom_from_string(r.text.c_str()), 1) << r.what;
        EXPECT_EQ(exported(), header() + "end\n") << r.what;
        kavix_plan *p = plan_counted(256, in.data(), out.data(), KAVIX_FORWARD, r.flags);
        ASSERT_TRUE(p);
        EXPECT_GT(tick_reads, 0) << r.what;
        kavix_destroy_plan(p);
    }
    // Imported on this processor, then the processor loses the row's
    // capability: the entry is not taken.
    const int avx2 = row_named("AVX2");
    // The row must be both built into the library and supported by the processor, or there would
    // be no capability to take away below.
    if (!variant_table[avx2].enabled || !(kavix_cpu_features() & cpu_avx2))
        GTEST_SKIP() << "no AVX2 row here";
    kavix_forget_wisdom();
    ASSERT_EQ(kavix_import_wisdom_from_string(
                  (header() + "1d n=256 sign=forward place=out-of-place align=16 rows=all "
                              "threads=1 row=\"AVX2\" map=0\nend\n")
                      .c_str()),
              1);
    // The features are cleared only after the import, so it is planning that has to check the row
    // against the processor. TearDown lifts the override.
    kavix_set_cpu_features_for_test(kavix_cpu_features() & ~(cpu_avx2 | cpu_fma3));
    kavix_plan *p = plan_counted(256, in.data(), out.data(), KAVIX_FORWARD, 0);
    ASSERT_TRUE(p);
    EXPECT_GT(tick_reads, 0);
    EXPECT_NE(p->axis0->variant, avx2);
    kavix_destroy_plan(p);
}

// Two- and three-dimensional plans store their order of work; a second plan
// times nothing (no contest lines) and computes the same bits.
TEST_F(Wisdom, MultidimensionalPlansTakeTheStoredOrder) {
    const int n0 = 16, n1 = 32, n2 = 8;
    for (int dims : {2, 3}) {
        // Two dimensions give 16 * 32 = 512 elements, three give 512 * 8 = 4096.
        const int total = n0 * n1 * (dims == 3 ? n2 : 1);
        kt::buffer in(total), out(total), x(total), y(total);
        // The arrays are packed without gaps: the first pitch is n0 = 16 and the plane pitch is n0
        // * n1 = 512, which is the "ld=16,512" looked for in the exported text.
        auto plan = [&](kavix_complex *a, kavix_complex *b, int flags) {
            return dims == 2 ? kavix_plan_dft_2d(n0, n1, n0, a, b, KAVIX_FORWARD, flags)
                             : kavix_plan_dft_3d(n0, n1, n2, n0, n0 * n1, a, b, KAVIX_FORWARD,
                                                 flags);
        };
        kavix_plan *first = plan(in.data(), out.data(), 0);
        ASSERT_TRUE(first);
        const std::string text = exported();
        EXPECT_NE(text.find(dims == 2 ? "2d n=16x32 ld=16 " : "3d n=16x32x8 ld=16,512 "),
                  std::string::npos)
            << text;
        std::string said;
        kavix_plan *second;
        {
            kt::stdout_capture cap;
            second = plan(x.data(), y.data(), KAVIX_VERBOSE);
            said = cap.text();
        }
        ASSERT_TRUE(second);
        // An equal run member shows that the second plan settled on the same order of work as the
        // first.
        EXPECT_EQ(second->run, first->run);
        EXPECT_EQ(said.find(" : "), std::string::npos) << said;
        size_t from_wisdom = 0;
        // Stepping at past the start of each match lets the next find move on. Without the
        // increment the loop would find the same line forever.
        for (size_t at = 0; (at = said.find("Choice taken from wisdom.", at)) != std::string::npos; ++at)
            ++from_wisdom;
        EXPECT_EQ(from_wisdom, dims == 2 ? 3u : 4u) << said;  // each axis and the order
        kt::fill_random(in.data(), total, 5);
        kt::fill_random(x.data(), total, 5);
        kavix_execute(first);
        kavix_execute(second);
        EXPECT_TRUE(kt::bit_equal(out.data(), y.data(), total));
        kavix_destroy_plan(first);
        kavix_destroy_plan(second);
        // The three-dimensional pass must start from an empty store, or it would find the axis
        // choices of the two-dimensional one.
        kavix_forget_wisdom();
    }
}

// Imports text that must be refused: 0, one line, wisdom as it was.
void expect_refused(const std::string &text, const std::string &what) {
    const std::string before = exported();
    std::string said;
    int result;
    {
        kt::stdout_capture cap;
        result = kavix_import_wisdom_from_string(text.c_str());
        said = cap.text();
    }
    EXPECT_EQ(result, 0) << what;
    // rfind with position 0 can match only at the start, so this tests for the prefix without
    // searching the rest of the text.
    EXPECT_EQ(said.rfind("kavix_import_wisdom: ", 0), 0u) << what << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << what << ": " << said;
    EXPECT_EQ(exported(), before) << what;
}

// One pair of 1024-point buffers serves all three lengths. The entries are added to whatever
// wisdom is present, so the text holds just these three when the store starts empty.
std::string valid_wisdom() {
    kt::buffer in(1024), out(1024);
    for (int n : {16, 64, 1024})
        kavix_destroy_plan(kavix_plan_dft_1d(n, in.data(), out.data(), KAVIX_FORWARD, 0));
    return exported();
}

TEST_F(Wisdom, HostileTextIsRefusedAndLeavesTheWisdomAsItWas) {
    const std::string good = valid_wisdom();
    const std::string h = header();
    // header() has just emptied the store, so the good text is imported again. Otherwise a refusal
    // that wiped the wisdom would go unnoticed.
    ASSERT_EQ(kavix_import_wisdom_from_string(good.c_str()), 1);
    // A valid entry that ends in a one-digit map, so cases below can cut the last character and
    // append another number.
    const std::string line =
        "1d n=64 sign=forward place=out-of-place align=16 rows=all threads=1 row=\"normal\" "
        "map=0";
    auto with = [&](const std::string &entry) { return h + entry + "\nend\n"; };
    // Each text breaks one rule. 134217728 is 2^27, one doubling past the limit. 4294967296 is
    // 2^32, which would become the valid map 0 if cut to 32 bits. A pitch of 32 is below a length
    // of 64, and a plane pitch of 32 is below 8 * 8 = 64. Cutting 4 characters from the good text
    // removes exactly "end\n", while cutting 10 reaches into the last entry.
    const std::pair<const char *, std::string> table[] = {
        {"empty", ""},
        {"not wisdom", "hello\n"},
        {"future format", "kavix-wisdom 2\n" + h.substr(h.find('\n') + 1) + "end\n"},
        {"no end line", good.substr(0, good.size() - 4)},
        {"cut mid-line", good.substr(0, good.size() - 10)},
        {"header only, cut", h.substr(0, 20)},
        {"text after end", good + "1d\n"},
        {"huge length", with("1d n=99999999999999999999 sign=forward place=out-of-place align=16 "
                             "rows=all threads=1 row=\"normal\" map=0")},
        {"length not a power of two", with("1d n=96 sign=forward place=out-of-place align=16 "
                                           "rows=all threads=1 row=\"normal\" map=0")},
        {"length beyond 2^26", with("1d n=134217728 sign=forward place=out-of-place align=16 "
                                    "rows=all threads=1 row=\"normal\" map=0")},
        {"huge map", with(line.substr(0, line.size() - 1) + "4294967296")},
        {"negative map", with(line.substr(0, line.size() - 1) + "-1")},
        {"unknown sign", with("1d n=64 sign=sideways place=out-of-place align=16 rows=all "
                              "threads=1 row=\"normal\" map=0")},
        {"missing field", with("1d n=64 sign=forward align=16 rows=all threads=1 row=\"normal\" "
                               "map=0")},
        {"extra field", with(line + " x=1")},
        {"open quote", with("1d n=64 sign=forward place=out-of-place align=16 rows=all "
                            "threads=1 row=\"normal map=0")},
        {"double space", with("1d  n=64 sign=forward place=out-of-place align=16 rows=all "
                              "threads=1 row=\"normal\" map=0")},
        {"zero threads", with("1d n=64 sign=forward place=out-of-place align=16 rows=all "
                              "threads=0 row=\"normal\" map=0")},
        {"long line", with(line + " " + std::string(300, 'a'))},
        {"binary byte", with(line.substr(0, 10) + "\x01" + line.substr(10))},
        {"high byte", with(line.substr(0, 10) + "\xff" + line.substr(10))},
        {"tab", with(line.substr(0, 2) + "\t" + line.substr(3))},
        {"pitch below length", with("2d n=64x64 ld=32 sign=forward place=out-of-place align=16 "
                                    "rows=all threads=1 order=\"x\"")},
        {"3d plane pitch too small", with("3d n=8x8x8 ld=8,32 sign=forward place=out-of-place "
                                          "align=16 rows=all threads=1 order=\"x\"")},
        {"long label", with("2d n=8x8 ld=8 sign=forward place=out-of-place align=16 rows=all "
                            "threads=1 order=\"" + std::string(40, 'b') + "\"")},
        {"too long input", h + std::string(5 << 20, '\n')},
    };
    for (const auto &[what, text] : table) expect_refused(text, what);
}

// Random mutations of valid text: never a crash; refused text leaves the
// wisdom as it was, and accepted text exports as text that imports again.
TEST_F(Wisdom, RandomlyMutatedTextNeverBreaksTheWisdom) {
    const std::string good = valid_wisdom();
    // The fixed seed makes the generator's draws repeat from run to run. The text they act on
    // still depends on which choices were measured.
    std::mt19937 rng(20240611);
    // The mix favours characters the format itself uses, plus control, zero and high bytes. The
    // picks use sizeof alphabet - 1 to leave out the literal's terminator, while the zero byte
    // inside it stays, and one placed in the text ends it early for c_str().
    const char alphabet[] = "0123456789x=\" \n\r-ad1234end\x7f\x00\x80";
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An erase or a cut can leave nothing, and the remainder by text.size() is undefined for a
        // size of zero, so the edits stop there.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            // The edits overwrite, insert, erase up to 8 characters, repeat a piece of up to 40,
            // insert up to 24 nines, or cut the text off. Twenty nines already exceed a 64-bit
            // integer, so the longer runs test number overflow.
            switch (rng() % 6) {
                case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                case 2: text.erase(at, 1 + rng() % 8); break;
                case 3: text.insert(at, text.substr(at, 1 + rng() % 40)); break;
                case 4: text.insert(at, std::string(1 + rng() % 24, '9')); break;
                default: text.resize(at); break;
            }
        }
        // An accepted mutation may have changed the store, so every round begins again from the
        // good text alone.
        kavix_forget_wisdom();
        ASSERT_EQ(kavix_import_wisdom_from_string(good.c_str()), 1);
        const std::string before = exported();
        int result;
        std::string said;
        {
            kt::stdout_capture cap;
            result = kavix_import_wisdom_from_string(text.c_str());
            said = cap.text();
        }
        // A mutation may happen to leave valid text, so both outcomes are allowed and each has its
        // own conditions: a refusal prints one line and changes nothing, an acceptance prints
        // nothing.
        if (result == 0) {
            ASSERT_EQ(exported(), before) << "iteration " << iteration;
            ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        } else {
            ASSERT_EQ(said, "");
            const std::string after = exported();
            kavix_forget_wisdom();
            // The store is emptied first, so this shows that what the mutated text put into it is
            // written out in a form the parser takes back.
            ASSERT_EQ(kavix_import_wisdom_from_string(after.c_str()), 1) << after;
        }
    }
}

}  // namespace

namespace {

// The AVX2 Table of n points built by the builder as planning calls it.
std::vector<double> avx2_table_of(int n) {
    const twiddle_builder &b = twiddle_builders[table_avx2];
    // The builder states how many doubles it needs. The vector starts as zeros, so an entry the
    // builder skipped would read as cosine 0 and sine 0, a pair no angle has.
    std::vector<double> t(static_cast<size_t>(b.doubles(n)));
    // The builder gets a bare plan with just the length and the table set and every other field
    // zero. The plan only borrows the vector's storage.
    plan_1d p{};
    p.n = n;
    p.table = t.data();
    b.build(&p);
    return t;
}

// A plan from wisdom costs its table build, which spreads its angles over
// the threads when they are set, in chunks: the bits are those of one
// thread at lengths below, at and above one chunk, and no chunk edge
// leaves an entry unbuilt.
TEST(WisdomTable, AvxTwoTableOnThreadsHasTheBitsOfOneThread) {
    const int before = kavix_planner_nthreads();
    for (int n : {1 << 4, 1 << 16, 1 << 17, 1 << 20}) {
        SCOPED_TRACE(n);
        kavix_plan_with_nthreads(1);
        const std::vector<double> one = avx2_table_of(n);
        kavix_plan_with_nthreads(4);
        const std::vector<double> four = avx2_table_of(n);
        // This compares every double of the table, including those beyond the n pairs checked
        // against the cosine and sine below.
        EXPECT_EQ(std::memcmp(one.data(), four.data(), 8 * one.size()), 0);
        for (int j = 0; j < n; ++j) {
            // Entry j holds the cosine and sine of 2 pi j / n as neighbours: for n = 16 and j = 4
            // the angle is pi / 2, so doubles 8 and 9 are about 0 and 1.
            const long double a = 6.283185307179586476925286766559L * j / n;
            // Doubles from 0.5 up to 1 lie about 1.1e-16 apart, so the tolerance admits a
            // neighbour of the rounded value there but not the one after it.
            ASSERT_NEAR(four[2 * j], static_cast<double>(std::cos(a)), 1.4e-16) << j;
            ASSERT_NEAR(four[2 * j + 1], static_cast<double>(std::sin(a)), 1.4e-16) << j;
        }
    }
    kavix_plan_with_nthreads(before);
}

}  // namespace
