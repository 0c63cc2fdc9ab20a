// Two- and three-dimensional candidates with batched line phases: results
// against a long-double transform in every placement, threads against one
// thread bit for bit, the wisdom round trip of their labels, and that the
// estimate never takes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "multidim/multidim.h"
#include "test_util.h"
#include "wisdom/wisdom.h"

namespace {

// Places a grid in strided arrays, runs batched candidates on it, and checks the values against a
// directly summed transform, the words between the points, and agreement between repeated runs.
// Grid values travel as flat vectors of doubles with x fastest, so input, reference and gathered
// output share one order whatever the strides are. A test lists its candidates from a plan with
// batched_candidates, then either calls the run function itself or plants its label in the wisdom
// and plans again. The wisdom and the thread count outlive a single plan, so the tests clear or
// reset them around their use.
struct layout {
    int dims, n0, n1, n2, ld1, ld2;
    // The 2D rows of the tables carry n2 = 0; taking the depth as 1 keeps points() from becoming 0
    // and lets loops over z run once.
    int planes() const { return dims == 3 ? n2 : 1; }
    int points() const { return n0 * n1 * planes(); }
    // Index in complex values; the strides are widened first so the products are not formed in
    // int. With ld1 = 18 and ld2 = 150, point (1, 2, 3) is at 1 + 36 + 450 = 487.
    std::ptrdiff_t at(int x, int y, int z) const {
        return x + std::ptrdiff_t{y} * ld1 + std::ptrdiff_t{z} * ld2;
    }
    // Ends at the last point, so the gap after the last row is not part of the array: 32 x 16 with
    // ld1 = 37 gives 31 + 15 * 37 + 1 = 587, not 16 * 37 = 592.
    int span() const { return static_cast<int>(at(n0 - 1, n1 - 1, planes() - 1) + 1); }
    std::string text() const {
        std::string s = std::to_string(n0);
        s.append("x").append(std::to_string(n1));
        if (dims == 3) s.append("x").append(std::to_string(n2)).append(" ld2=").append(std::to_string(ld2));
        return s.append(" ld1=").append(std::to_string(ld1));
    }
};

kavix_plan *plan_for(const layout &s, kavix_complex *in, kavix_complex *out, int sign,
                     int flags) {
    return s.dims == 3 ? kavix_plan_dft_3d(s.n0, s.n1, s.n2, s.ld1, s.ld2, in, out, sign, flags)
                       : kavix_plan_dft_2d(s.n0, s.n1, s.ld1, in, out, sign, flags);
}

constexpr std::uint64_t padding_word = 0x7ff4dead0000beefull;

// Overwrites the whole span, points included, so it has to run before set_points.
void fill_padding(kavix_complex *a, int span) {
    for (int i = 0; i < span; ++i) {
        // Copied as bytes, so the double holds exactly these 64 bits and padding_intact can
        // compare them as integers.
        std::memcpy(&a[i][0], &padding_word, 8);
        std::memcpy(&a[i][1], &padding_word, 8);
    }
}

// Passes array indices with x fastest, then y, then z. The k-th call is for the point with x + n0
// * (y + n1 * z) = k, the order on which points_of, set_points and reference agree.
template <typename F>
void for_each_point(const layout &s, F f) {
    for (int z = 0; z < s.planes(); ++z)
        for (int y = 0; y < s.n1; ++y)
            for (int x = 0; x < s.n0; ++x) f(s.at(x, y, z));
}

// Marks the points, then requires the fill word in both halves of each unmarked element. It needs
// an earlier fill_padding over the same span. With ld1 = 3 and n0 = 2, elements 2, 5, 8 and so on
// are checked; a packed layout has no gaps and passes trivially.
bool padding_intact(const layout &s, const kavix_complex *a) {
    std::vector<bool> point(s.span(), false);
    for_each_point(s, [&](std::ptrdiff_t i) { point[i] = true; });
    for (int i = 0; i < s.span(); ++i) {
        std::uint64_t w[2];
        std::memcpy(w, a[i], 16);
        if (!point[i] && (w[0] != padding_word || w[1] != padding_word)) return false;
    }
    return true;
}

// Gathers real and imaginary parts into 2 * points() doubles and drops the padding, so comparing
// two such vectors says nothing about the gaps.
std::vector<double> points_of(const layout &s, const kavix_complex *a) {
    std::vector<double> v;
    for_each_point(s, [&](std::ptrdiff_t i) {
        v.push_back(a[i][0]);
        v.push_back(a[i][1]);
    });
    return v;
}

// Inverse of points_of: v must hold 2 * points() doubles, and the elements between the points keep
// what they had.
void set_points(const layout &s, kavix_complex *a, const std::vector<double> &v) {
    std::size_t k = 0;
    for_each_point(s, [&](std::ptrdiff_t i) {
        a[i][0] = v[k++];
        a[i][1] = v[k++];
    });
}

// Draws into a packed array, so the values are assigned by point number and not by array position;
// ld1 and ld2 have no influence on them.
std::vector<double> random_points(const layout &s, unsigned seed) {
    std::vector<kavix_complex> values(s.points());
    kt::fill_random(values.data(), s.points(), seed);
    return std::vector<double>(&values[0][0], &values[0][0] + 2 * s.points());
}

// The transform axis by axis in long double (points x fastest, as points_of).
std::vector<long double> reference(const layout &s, const std::vector<double> &x, int sign) {
    std::vector<long double> y(x.begin(), x.end());
    const int len[3] = {s.n0, s.n1, s.planes()};
    // Strides within the packed vector, not ld1 and ld2: for 16 x 8 x 4 they are 1, 16 and 128.
    const long step[3] = {1, s.n0, long{s.n0} * s.n1};
    const long double two_pi = 6.283185307179586476925286766559L;
    for (int axis = 0; axis < 3; ++axis) {
        const int n = len[axis];
        // A transform of length 1 changes nothing; this also skips the depth axis of a 2D layout.
        if (n == 1) continue;
        std::vector<long double> line(2 * n), out(2 * n), roots(2 * n);
        for (int j = 0; j < n; ++j) {
            // Entry j is exp(sign * 2 pi i * j / n), so the direction enters the calculation only
            // here.
            roots[2 * j] = cosl(sign * two_pi * j / n);
            roots[2 * j + 1] = sinl(sign * two_pi * j / n);
        }
        for (long start = 0; start < s.points(); ++start) {
            // Keeps the indices whose coordinate along this axis is 0. For 8 x 4 x 4 and the y
            // axis (step 8, n 4), starts 0 to 7 pass, 8 to 31 do not, and 32 passes again because
            // 32 / 8 = 4.
            if ((start / step[axis]) % n != 0) continue;  // not the first point of a line
            // The line is copied out first because each output sums over all of its inputs.
            for (int j = 0; j < n; ++j) {
                line[2 * j] = y[2 * (start + j * step[axis])];
                line[2 * j + 1] = y[2 * (start + j * step[axis]) + 1];
            }
            for (int k = 0; k < n; ++k) {
                long double re = 0, im = 0;
                for (int j = 0; j < n; ++j) {
                    // The roots repeat with period n, so the exponent can be reduced exactly. For
                    // n = 8192 and j = k = 8191 the product 67092481 reduces to entry 1.
                    const long double *w = &roots[2 * ((long{j} * k) % n)];
                    const long double c = w[0], sn = w[1];
                    re += line[2 * j] * c - line[2 * j + 1] * sn;
                    im += line[2 * j] * sn + line[2 * j + 1] * c;
                }
                out[2 * k] = re;
                out[2 * k + 1] = im;
            }
            for (int j = 0; j < n; ++j) {
                // Written back to the same places, so the next axis works on the result of this
                // one.
                y[2 * (start + j * step[axis])] = out[2 * j];
                y[2 * (start + j * step[axis]) + 1] = out[2 * j + 1];
            }
        }
    }
    return y;
}

// The points are gathered first so that padding cannot enter the error; the flat doubles are then
// read as real and imaginary pairs.
double error_of(const layout &s, const kavix_complex *out, const std::vector<long double> &ref) {
    const std::vector<double> got = points_of(s, out);
    return kt::relative_rms(reinterpret_cast<const kavix_complex *>(got.data()), ref);
}

// A batched candidate: its label, run function and whether it reads `in` only.
struct candidate_case {
    // Only the pointer is held. It comes from a string literal or from batched_2d, not from the
    // plan, so it may be used after the plan is destroyed.
    const char *label;
    run_nd_fn run;
    // When true, an out-of-place run must leave the points of its input exactly as they were set.
    bool reads_input_only;
};

// The batched candidates that apply to a plan.
std::vector<candidate_case> batched_candidates(const kavix_plan *plan) {
    std::vector<candidate_case> v;
    // A nonzero n2 marks a 3D plan; such a plan never reaches the 2D table below.
    if (plan->n2) {
        const multidim_state *md = plan->md;
        const bool fit = batched_columns_stay_in_l1(plan);
        // Both 3D candidates need all three batched functions. The first also needs fit.
        if (md->batched_rows.fn && md->batched_columns.fn && md->batched_depth.fn) {
            if (fit) v.push_back({"batched", execute_dft_3d_batched, true});
            // This reduces to: a column kernel is present, or fit holds and a depth kernel is
            // present.
            if ((md->columns.kernel || fit) && (md->columns.kernel || md->depth.kernel))
                v.push_back({"batched-stages", execute_dft_3d_batched_stages, true});
        }
        return v;
    }
    // Each entry decides for itself whether it applies. The last entry of batched_2d is recognised
    // by its run function and is the one not required to keep its input, so reordering the table
    // moves that exemption.
    for (const batched_candidate &c : batched_2d)
        if (c.applies(plan))
            v.push_back({c.label, c.run, c.run != batched_2d[batched_2d_count - 1].run});
    return v;
}

// Shapes where the candidates apply: packed rows (with column and depth
// stages), padded rows and planes (batched members only), long thin ones.
const layout shapes[] = {
    {2, 8, 8, 0, 8, 0},      {2, 16, 16, 0, 16, 0},     {2, 32, 16, 0, 37, 0},
    {2, 16, 64, 0, 16, 0},   {2, 2, 32, 0, 3, 0},       {2, 64, 4, 0, 64, 0},
    {2, 2, 8192, 0, 2, 0},   {2, 8192, 2, 0, 8192, 0},  {3, 8, 8, 8, 8, 64},
    {3, 8, 4, 4, 8, 32},     {3, 16, 8, 4, 18, 150},    {3, 4, 8, 32, 4, 32},
    {3, 2, 4, 8, 3, 13},     {3, 32, 16, 8, 32, 512},
};

// Each applicable candidate called directly, out of place and in place, in
// both directions: the transform, the padding never written, and the input
// left alone by the candidates that only read it.
TEST(BatchedCandidates, EveryCandidateMatchesTheReference) {
    for (const layout &s : shapes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            kt::buffer a(s.span()), b(s.span());
            // The plan's own choice does not matter here, since each candidate is called directly
            // with its arrays as arguments; that is also why one plan serves both placements.
            kavix_plan *plan = plan_for(s, a.data(), b.data(), sign, KAVIX_ESTIMATE);
            ASSERT_NE(plan, nullptr);
            const std::vector<double> input = random_points(s, 11);
            const auto ref = reference(s, input, sign);
            const auto candidates = batched_candidates(plan);
            // Without this, a shape to which no candidate applies would pass without testing
            // anything.
            EXPECT_FALSE(candidates.empty()) << s.text();
            for (const candidate_case &c : candidates)
                for (bool same_array : {false, true}) {
                    SCOPED_TRACE(s.text() + " " + c.label + " " + kt::direction_name(sign) +
                                 (same_array ? " in place" : " out of place"));
                    // Both arrays are refilled for each run, because the run before has
                    // overwritten points in one or both of them.
                    fill_padding(a.data(), s.span());
                    fill_padding(b.data(), s.span());
                    set_points(s, a.data(), input);
                    kavix_complex *out = same_array ? a.data() : b.data();
                    c.run(plan, a.data(), out);
                    EXPECT_LE(error_of(s, out, ref), kt::error_bound(s.points()));
                    EXPECT_TRUE(padding_intact(s, a.data()));
                    EXPECT_TRUE(padding_intact(s, b.data()));
                    // In place, the input array holds the result, so there is no input left to
                    // compare.
                    if (!same_array && c.reads_input_only) {
                        EXPECT_EQ(points_of(s, a.data()), input);
                    }
                }
            kavix_destroy_plan(plan);
        }
}

// A candidate forced through the wisdom, planned with `flags` and run by
// kavix_execute: its label sticks and the result is the transform.
TEST(BatchedCandidates, ChosenThroughTheWisdomInEveryPlacement) {
    struct placement {
        const char *name;
        int flags;
        // Passes a as both arrays. KAVIX_INPLACE is a different case: two arrays are given and the
        // result is expected in the first.
        bool same_array;
    };
    const placement placements[] = {
        {"out of place", 0, false},
        {"KAVIX_INPLACE", KAVIX_INPLACE, false},
        {"in == out", 0, true},
        {"keep input", KAVIX_KEEP_INPUT, false},
    };
    for (const layout &s : shapes) {
        // Leaves out 2 x 8192 and 8192 x 2, which have 16384 points each.
        if (s.points() >= (1 << 14)) continue;
        for (const placement &p : placements) {
            if (s.dims == 2 && (p.flags & KAVIX_KEEP_INPUT)) continue;  // 2D keep-input is untimed
            kt::buffer a(s.span()), b(s.span());
            kavix_complex *out = p.same_array ? a.data() : b.data();
            kavix_plan *probe = plan_for(s, a.data(), out, KAVIX_FORWARD, KAVIX_ESTIMATE);
            ASSERT_NE(probe, nullptr);
            const auto candidates = batched_candidates(probe);
            kavix_destroy_plan(probe);
            for (const candidate_case &c : candidates) {
                SCOPED_TRACE(s.text() + " " + c.label + " " + p.name);
                // Clears the label of the previous candidate, which could otherwise decide the
                // next plan.
                kavix_forget_wisdom();
                // This plan only identifies the problem for the wisdom entry; the label takes
                // effect in the second planning, which must use the same flags.
                kavix_plan *first = plan_for(s, a.data(), out, KAVIX_FORWARD, p.flags);
                ASSERT_NE(first, nullptr);
                kavix_wisdom_remember_order(first, p.flags, c.label);
                kavix_destroy_plan(first);
                // Filled before the second planning, so the padding checks below cover planning as
                // well as execution. The points are set only after planning, whatever it leaves in
                // the arrays.
                fill_padding(a.data(), s.span());
                fill_padding(b.data(), s.span());
                kavix_plan *plan = plan_for(s, a.data(), out, KAVIX_FORWARD, p.flags);
                ASSERT_NE(plan, nullptr);
                EXPECT_EQ(plan->run, c.run);
                EXPECT_EQ(kavix_wisdom_order(plan, p.flags), c.label);
                const std::vector<double> input = random_points(s, 5);
                set_points(s, a.data(), input);
                kavix_execute(plan);
                const bool result_in_a = p.same_array || (p.flags & KAVIX_INPLACE);
                EXPECT_LE(error_of(s, result_in_a ? a.data() : b.data(),
                                   reference(s, input, KAVIX_FORWARD)),
                          kt::error_bound(s.points()));
                EXPECT_TRUE(padding_intact(s, a.data()));
                EXPECT_TRUE(padding_intact(s, b.data()));
                if (p.flags & KAVIX_KEEP_INPUT) {
                    EXPECT_EQ(points_of(s, a.data()), input);
                }
                // Only the points are compared, since the padding of these new arrays was never
                // filled.
                if (!result_in_a) {  // on other arrays: the same bits
                    kt::buffer c2(s.span()), d2(s.span());
                    set_points(s, c2.data(), input);
                    kavix_execute_dft(plan, c2.data(), d2.data());
                    EXPECT_EQ(points_of(s, d2.data()), points_of(s, b.data()));
                }
                kavix_destroy_plan(plan);
            }
        }
    }
    // Leaves no forced label behind for the tests that follow.
    kavix_forget_wisdom();
}

// Output bits of `run` on a plan made with `threads` threads.
std::vector<double> bits_of(const layout &s, int flags, int threads, run_nd_fn run) {
    // The count must be set before planning, and it goes back to 1 at once so that later plans are
    // not threaded.
    kavix_plan_with_nthreads(threads);
    kt::buffer a(s.span()), b(s.span());
    const bool inplace = flags & KAVIX_INPLACE;
    kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, flags);
    kavix_plan_with_nthreads(1);
    EXPECT_NE(plan, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty vector is returned.
    if (!plan) return {};
    // If the plan held fewer threads than asked for, the comparison of bits would prove nothing.
    EXPECT_EQ(plan->md->threads, threads);
    // Fills the whole span after planning, padding included, and the copy below covers the same
    // span, so gaps are compared too.
    kt::fill_random(a.data(), s.span(), 9);
    run(plan, a.data(), inplace ? a.data() : b.data());
    const kavix_complex *result = inplace ? a.data() : b.data();
    std::vector<double> bits(&result[0][0], &result[0][0] + 2 * s.span());
    kavix_destroy_plan(plan);
    return bits;
}

// Shapes whose rows, columns, planes and depth lines split into several
// tasks (padded and packed): every candidate's bits are those of one thread.
TEST(BatchedCandidates, ThreadsGiveTheOneThreadBits) {
    const layout layouts[] = {
        {2, 64, 256, 0, 64, 0},   {2, 64, 256, 0, 68, 0},  {2, 128, 64, 0, 131, 0},
        {2, 8, 4096, 0, 8, 0},
        {2, 4096, 8, 0, 4096, 0}, {3, 32, 32, 16, 32, 1024}, {3, 16, 8, 64, 17, 140},
    };
    for (const layout &s : layouts)
        for (int flags : {KAVIX_ESTIMATE, KAVIX_ESTIMATE | KAVIX_INPLACE}) {
            kt::buffer a(s.span()), b(s.span());
            kavix_plan *probe = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
            ASSERT_NE(probe, nullptr);
            const auto candidates = batched_candidates(probe);
            kavix_destroy_plan(probe);
            EXPECT_FALSE(candidates.empty()) << s.text();
            for (const candidate_case &c : candidates) {
                SCOPED_TRACE(s.text() + " " + c.label + (flags & KAVIX_INPLACE ? " in place" : ""));
                const auto one = bits_of(s, flags, 1, c.run);
                // Four divides each extent of these layouts and three divides none of them, so
                // uneven shares are covered as well.
                EXPECT_EQ(bits_of(s, flags, 4, c.run), one);
                EXPECT_EQ(bits_of(s, flags, 3, c.run), one);
            }
        }
}

// Exported, forgotten and imported, the wisdom rebuilds the same choice and
// the same bits, for a measured choice and for each batched label.
TEST(BatchedCandidates, WisdomRoundTripRebuildsTheSameBits) {
    const layout layouts[] = {{2, 16, 16, 0, 16, 0}, {2, 32, 8, 0, 35, 0}, {3, 8, 8, 8, 8, 64},
                              {3, 8, 4, 4, 9, 40}};
    // Sets the same input after each planning, so plans made before and after the import can be
    // compared by their output.
    auto run_once = [](const layout &s, kavix_plan *plan, kavix_complex *in,
                       kavix_complex *out) {
        set_points(s, in, random_points(s, 3));
        kavix_execute(plan);
        return points_of(s, out);
    };
    for (const layout &s : layouts) {
        kt::buffer a(s.span()), b(s.span());
        kavix_plan *probe = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
        ASSERT_NE(probe, nullptr);
        // The null entry keeps whatever order planning with flags 0 chooses; the others replace
        // that choice.
        std::vector<const char *> labels = {nullptr};  // null: the measured choice
        for (const candidate_case &c : batched_candidates(probe)) labels.push_back(c.label);
        kavix_destroy_plan(probe);
        for (const char *label : labels) {
            SCOPED_TRACE(s.text() + " " + (label ? label : "measured"));
            kavix_forget_wisdom();
            kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
            ASSERT_NE(plan, nullptr);
            if (label) {
                // The label does not change the existing plan, so it is destroyed and the problem
                // is planned again to pick the label up.
                kavix_wisdom_remember_order(plan, 0, label);
                kavix_destroy_plan(plan);
                plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
                ASSERT_NE(plan, nullptr);
            }
            // Kept as values because the plan they come from is destroyed before the comparison.
            const run_nd_fn run = plan->run;
            const std::string order = kavix_wisdom_order(plan, 0);
            const auto bits = run_once(s, plan, a.data(), b.data());
            kavix_destroy_plan(plan);
            char *text = kavix_export_wisdom_to_string();
            ASSERT_NE(text, nullptr);
            // Forgetting between export and import means the next plan can only draw on what the
            // text carried.
            kavix_forget_wisdom();
            EXPECT_EQ(kavix_import_wisdom_from_string(text), 1);
            kavix_free(text);
            kt::stdout_capture capture;
            // The entry was stored under flags 0, so this also needs KAVIX_VERBOSE to leave the
            // lookup unaffected.
            plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, KAVIX_VERBOSE);
            const std::string said = capture.text();
            ASSERT_NE(plan, nullptr);
            EXPECT_NE(said.find("Choice taken from wisdom."), std::string::npos) << said;
            EXPECT_EQ(plan->run, run);
            EXPECT_EQ(kavix_wisdom_order(plan, 0), order);
            EXPECT_EQ(run_once(s, plan, a.data(), b.data()), bits);
            kavix_destroy_plan(plan);
        }
    }
    kavix_forget_wisdom();
}

// Without wisdom the estimate keeps its fixed rule: never a batched candidate.
TEST(BatchedCandidates, TheEstimateNeverTakesThem) {
    kavix_forget_wisdom();
    for (const layout &s : shapes)
        for (int flags : {KAVIX_ESTIMATE, KAVIX_ESTIMATE | KAVIX_INPLACE,
                          KAVIX_ESTIMATE | KAVIX_KEEP_INPUT}) {
            SCOPED_TRACE(s.text() + " flags " + std::to_string(flags));
            kt::buffer a(s.span()), b(s.span());
            kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, flags);
            ASSERT_NE(plan, nullptr);
            // An empty list would check nothing; EveryCandidateMatchesTheReference requires
            // candidates for these same shapes.
            for (const candidate_case &c : batched_candidates(plan)) EXPECT_NE(plan->run, c.run);
            kavix_destroy_plan(plan);
        }
}

}  // namespace
