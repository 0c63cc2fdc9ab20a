// Real-data plans made with several threads: every shape, rank, batch,
// placement and direction gives the bits of the same plan on one thread,
// through kavix_execute and new-array execution; the pair pass by ranges
// gives the whole pass's bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "kavix.h"
#include "real/real_pass.h"
#include "real/real_plan.h"
#include "test_util.h"

namespace {

// Turns each request into array strides, distances and lengths, allocates one or two buffers for
// the placement, plans on them, then fills the input and executes. The plan tests run the same
// request at several thread counts with the same seeds, so any difference in the output comes from
// the way the work was split. The planner's thread count and the thread floor are process-wide
// settings, so they are set just before the plans that need them and put back afterwards. The
// pair-pass test at the end skips plans and calls the kernels directly.
struct request {
    const char *name;
    int rank;
    int n[3];
    int howmany;
    bool interleaved;  // batch members interleaved (stride howmany): strided lines
    long total() const {
        long t = 1;
        for (int d = 0; d < rank; ++d) t *= n[d];
        return t;
    }
    // A real line of n values has n / 2 + 1 independent complex outputs, since the rest are their
    // conjugates; 128 gives 65.
    int half() const { return n[rank - 1] / 2 + 1; }
    long rows() const { return total() / n[rank - 1]; }
};

enum class placement { out_of_place, in_place, keep_input, misaligned };
const char *name_of(placement p) {
    switch (p) {
        case placement::out_of_place: return "out of place";
        case placement::in_place: return "in place";
        case placement::keep_input: return "keep input";
        case placement::misaligned: return "misaligned";
    }
    return "";
}

// The layout of both arrays: distances and strides as kavix_plan_many_dft_* takes them.
struct geometry {
    // The one stride serves both arrays. real_dist counts doubles and complex_dist counts complex
    // elements, so the two differ even where they span the same bytes.
    int stride, real_dist, complex_dist;
    long real_doubles, complex_elements;  // array lengths
};

geometry geometry_of(const request &r, placement pl) {
    const long cper = r.rows() * r.half();
    // In place each real row is padded to 2 * half() doubles so that its complex output fits. For
    // 64x128, cper is 64 * 65 = 4160 and rper is 8320, against 8192 unpadded doubles. This branch
    // ignores r.interleaved, so callers must not combine the two.
    if (pl == placement::in_place) {
        const long rper = 2 * cper;
        return {1, static_cast<int>(rper), static_cast<int>(cper), rper * r.howmany,
                cper * r.howmany};
    }
    // Element i of member k sits at i * howmany + k. For 2^15 x3 that makes 98304 doubles and 3 *
    // 16385 = 49155 complex elements.
    if (r.interleaved)
        return {r.howmany, 1, 1, r.total() * r.howmany, cper * r.howmany};
    return {1, static_cast<int>(r.total()), static_cast<int>(cper), r.total() * r.howmany,
            cper * r.howmany};
}

// The two arrays of one run (a single array in place).
struct run_arrays {
    // Buffers are sized in complex elements, so the count of doubles is halved and rounded up. In
    // place, complex_buf is a one-element placeholder. The initialisers test pl because inplace is
    // declared last and is not yet set while the buffers are built.
    run_arrays(const geometry &g, placement pl)
        : real_buf(static_cast<int>((g.real_doubles + 1) / 2), shift(pl)),
          complex_buf(pl == placement::in_place ? 1 : static_cast<int>(g.complex_elements),
                      shift(pl)),
          inplace(pl == placement::in_place) {}
    static int shift(placement pl) { return pl == placement::misaligned ? 8 : 0; }
    double *real() { return real_buf.doubles(); }
    // In place both accessors return the same memory, which is how the plan gets equal input and
    // output pointers.
    kavix_complex *cplx() { return inplace ? real_buf.data() : complex_buf.data(); }
    kt::buffer real_buf, complex_buf;
    bool inplace;
};

// The plan is bound to the arrays of a, which must outlive its use through kavix_execute. The c2r
// call takes the complex side first, so the distances swap along with the pointers. The caller
// destroys the plan.
kavix_plan *plan_for(const request &r, const geometry &g, run_arrays &a, bool forward,
                     int flags) {
    if (forward)
        return kavix_plan_many_dft_r2c(r.rank, r.n, r.howmany, a.real(), nullptr, g.stride,
                                       g.real_dist, a.cplx(), nullptr, g.stride, g.complex_dist,
                                       flags);
    return kavix_plan_many_dft_c2r(r.rank, r.n, r.howmany, a.cplx(), nullptr, g.stride,
                                   g.complex_dist, a.real(), nullptr, g.stride, g.real_dist,
                                   flags);
}

// The fixed seeds give both array pairs, and runs at every thread count, identical input, without
// which comparing bits would mean nothing.
void fill_input(const geometry &g, run_arrays &a, bool forward) {
    if (forward) {
        kt::fill_random(reinterpret_cast<kavix_complex *>(a.real()),
                        static_cast<int>(g.real_doubles / 2), 3);
        // The fill above writes whole pairs, so an odd length would leave its last double unset.
        if (g.real_doubles % 2) a.real()[g.real_doubles - 1] = 0.25;
    } else {
        // Nothing here gives the values the symmetry of a real signal's transform; the test
        // compares runs with each other, not with a known inverse.
        kt::fill_random(a.cplx(), static_cast<int>(g.complex_elements), 4);
    }
}

// In place, real_doubles includes the row padding, so a c2r comparison covers the padding's bits
// too.
std::vector<double> bits_of_output(const geometry &g, run_arrays &a, bool forward) {
    if (forward) {
        const double *c = &a.cplx()[0][0];
        return {c, c + 2 * g.complex_elements};
    }
    return {a.real(), a.real() + g.real_doubles};
}

struct outcome {
    std::vector<double> by_execute, by_new_arrays;
    // Only a keep_input run can clear this; for other placements it stays true without a check.
    bool input_kept = true;
};

// One plan made at `threads` threads: its output through kavix_execute and
// through new-array execution on a second pair of arrays. `tiles` takes
// the column members away so that the columns go through the tiles.
outcome run_at(const request &r, placement pl, bool forward, bool tiles, int threads) {
    const geometry g = geometry_of(r, pl);
    run_arrays a(g, pl), b(g, pl);
    const int flags = KAVIX_ESTIMATE | (pl == placement::keep_input ? KAVIX_KEEP_INPUT : 0);
    kavix_plan_with_nthreads(threads);
    kavix_plan *p = plan_for(r, g, a, forward, flags);
    // The count matters while the plan is being made, so it goes back to 1 at once and later plans
    // start from one thread.
    kavix_plan_with_nthreads(1);
    outcome o;
    EXPECT_NE(p, nullptr);
    if (!p) return o;
    // Without this, a plan that fell back to one thread would match the reference trivially.
    EXPECT_EQ(p->real->threads, threads);
    // This has to come after planning and before the first execution. Plans of rank 1 have no
    // columns, and the test skips them.
    if (tiles) p->real->column_batch[0] = p->real->column_batch[1] = nullptr;
    fill_input(g, a, forward);
    fill_input(g, b, forward);
    // For c2r the input is the complex array, so the helper is called with forward set to true to
    // copy that side. The copy must be taken before execution.
    const std::vector<double> input = forward ? std::vector<double>(a.real(), a.real() + g.real_doubles)
                                              : bits_of_output(g, a, true);
    kavix_execute(p);
    o.by_execute = bits_of_output(g, a, forward);
    if (pl == placement::keep_input)
        o.input_kept = std::memcmp(input.data(), &a.cplx()[0][0], 8 * input.size()) == 0;
    // The plan was made on a but runs on b, which has the same geometry and the same alignment
    // shift.
    if (forward)
        kavix_execute_dft_r2c(p, b.real(), b.cplx());
    else
        kavix_execute_dft_c2r(p, b.cplx(), b.real());
    o.by_new_arrays = bits_of_output(g, b, forward);
    kavix_destroy_plan(p);
    return o;
}

// Short and long lines (long enough for the pair pass and the row record to
// split), few and many rows and planes (fewer planes than threads too),
// batches whole on workers and one after another, strided lines.
const request requests[] = {
    {"1D 2^15", 1, {1 << 15}, 1, false},
    {"1D 2^17", 1, {1 << 17}, 1, false},
    {"1D 512 x5", 1, {512}, 5, false},
    {"1D 2^16 x2", 1, {1 << 16}, 2, false},
    {"1D 2^15 x3 interleaved", 1, {1 << 15}, 3, true},
    {"2D 64x128", 2, {64, 128}, 1, false},
    {"2D 256x16", 2, {256, 16}, 1, false},
    {"2D 2x64", 2, {2, 64}, 1, false},
    {"2D 4x2^16", 2, {4, 1 << 16}, 1, false},
    {"2D 16x32 x3", 2, {16, 32}, 3, false},
    {"2D 32x64 x2 interleaved", 2, {32, 64}, 2, true},
    {"3D 16x8x32", 3, {16, 8, 32}, 1, false},
    {"3D 2x16x64", 3, {2, 16, 64}, 1, false},
    {"3D 4x16x128", 3, {4, 16, 128}, 1, false},
    {"3D 8x8x8 x4", 3, {8, 8, 8}, 4, false},
};

TEST(ThreadedRealPlans, GiveTheOneThreadBits) {
    kavix_set_real_thread_floor_for_test(0);  // small arrays, threaded paths
    for (const request &r : requests)
        for (placement pl : {placement::out_of_place, placement::in_place, placement::keep_input,
                             placement::misaligned})
            for (bool forward : {true, false})
                for (bool tiles : {false, true}) {
                    if (pl == placement::in_place && r.interleaved) continue;
                    if (pl == placement::keep_input && forward) continue;  // r2c always keeps it
                    if (tiles && r.rank == 1) continue;
                    SCOPED_TRACE(std::string(r.name) + ", " + name_of(pl) +
                                 (forward ? ", r2c" : ", c2r") + (tiles ? ", tiles" : ""));
                    const outcome one = run_at(r, pl, forward, tiles, 1);
                    // An empty result would make the comparisons below cover zero bytes and pass,
                    // so a failed reference plan stops the test here.
                    ASSERT_FALSE(one.by_execute.empty());
                    EXPECT_TRUE(one.input_kept);
                    // Three threads cannot divide the power-of-two row counts evenly, so uneven
                    // shares are covered too.
                    for (int threads : {2, 3, 4}) {
                        const outcome many = run_at(r, pl, forward, tiles, threads);
                        // Comparing bytes also tells -0.0 from 0.0, which == on doubles would not.
                        EXPECT_EQ(std::memcmp(one.by_execute.data(), many.by_execute.data(),
                                              8 * one.by_execute.size()),
                                  0)
                            << threads << " threads";
                        EXPECT_EQ(std::memcmp(one.by_execute.data(), many.by_new_arrays.data(),
                                              8 * one.by_execute.size()),
                                  0)
                            << threads << " threads, new arrays";
                        EXPECT_TRUE(many.input_kept) << threads << " threads";
                    }
                }
    // The setting outlives this test, and the next one needs plan size to decide the thread count
    // again.
    kavix_set_real_thread_floor_for_test(-1);
}

// Plans too small for the pool to pay run on the caller's thread.
TEST(ThreadedRealPlans, SmallPlansStayOnTheCallersThread) {
    struct size_case {
        request r;
        bool threaded;
    };
    // In total points the one-thread cases have 4096, 65536 and 32768, and the threaded ones
    // 131072 each. The batch case reaches that only by counting both of its 2^16 members.
    const size_case cases[] = {
        {request{"2D 64x64", 2, {64, 64}, 1, false}, false},
        {request{"2D 256x256", 2, {256, 256}, 1, false}, false},
        {request{"2D 256x512", 2, {256, 512}, 1, false}, true},
        {request{"1D 2^16 x2", 1, {1 << 16}, 2, false}, true},
        {request{"3D 32x32x32", 3, {32, 32, 32}, 1, false}, false},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.r.name);
        const geometry g = geometry_of(c.r, placement::out_of_place);
        run_arrays a(g, placement::out_of_place);
        kavix_plan_with_nthreads(3);
        kavix_plan *p = plan_for(c.r, g, a, true, KAVIX_ESTIMATE);
        kavix_plan_with_nthreads(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->real->threads, c.threaded ? 3 : 1);
        kavix_destroy_plan(p);
    }
}

// Measured planning of a threaded plan times its column phases over its
// threads (on buffers of its own): the plans still transform correctly.
TEST(ThreadedRealPlans, MeasuredPlansAgreeWithOneThreadToRounding) {
    kavix_set_real_thread_floor_for_test(0);
    for (const request &r : {request{"2D 64x128", 2, {64, 128}, 1, false},
                             request{"3D 16x8x32", 3, {16, 8, 32}, 1, false}}) {
        SCOPED_TRACE(r.name);
        const geometry g = geometry_of(r, placement::out_of_place);
        run_arrays a(g, placement::out_of_place), b(g, placement::out_of_place);
        kavix_plan *one = plan_for(r, g, a, true, KAVIX_ESTIMATE);
        kavix_plan_with_nthreads(3);
        kavix_plan *measured = plan_for(r, g, b, true, 0);
        kavix_plan_with_nthreads(1);
        ASSERT_TRUE(one && measured);
        fill_input(g, a, true);
        fill_input(g, b, true);
        kavix_execute(one);
        kavix_execute(measured);
        for (long i = 0; i < g.complex_elements; ++i)
            for (int part = 0; part < 2; ++part)
                ASSERT_NEAR(a.cplx()[i][part], b.cplx()[i][part], 1e-11) << i;
        kavix_destroy_plan(one);
        kavix_destroy_plan(measured);
    }
    kavix_set_real_thread_floor_for_test(-1);
}

// Pieces of the pair pass over arbitrary cuts (single pairs, odd starts,
// the vector rounds' edges) give the whole pass's bits, in place and not.
TEST(RealPairRanges, PiecesGiveTheWholePass) {
    struct member {
        const char *name;
        real_pair_pass_fn whole;
        real_pair_range_fn range;
    };
    std::vector<member> members = {
        {"scalar", real_pair_pass_scalar, real_pair_pass_scalar_range}};
#if defined(KAVIX_HAVE_AVX2_KERNELS)
    // Both bits are required, so the mask is compared with the full pair; a plain non-zero test
    // would accept a processor with just one of them.
    if ((kavix_cpu_features() & (cpu_avx2 | cpu_fma3)) == (cpu_avx2 | cpu_fma3))
        members.push_back({"AVX2", real_pair_pass_avx2, real_pair_pass_avx2_range});
#endif
    for (const member &m : members)
        for (int h : {4, 8, 16, 64, 1024})
            for (bool inplace : {true, false}) {
                SCOPED_TRACE(std::string(m.name) + " h=" + std::to_string(h) +
                             (inplace ? " in place" : ""));
                std::vector<double> w(h + 2);
                build_real_twiddles(w.data(), h, true);
                kt::buffer src(h + 1), whole(h + 1), pieces(h + 1);
                kt::fill_random(src.data(), h + 1, h);
                // Both outputs start as copies of the source. In place that copy is the input, and
                // otherwise it gives both arrays the same contents beforehand.
                std::memcpy(whole.data(), src.data(), 16 * (h + 1));
                std::memcpy(pieces.data(), src.data(), 16 * (h + 1));
                m.whole(inplace ? whole.data() : src.data(), whole.data(), w.data(), h, 0.5);
                const int end = h / 2;
                std::vector<int> cuts = {1, 2, 3, 7, 8, 13, end - 3, end - 1, end};
                int from = 1;
                for (int cut : cuts) {
                    // One list serves every h: cuts that do not advance or that pass the end are
                    // dropped. For h = 8 the end is 4 and the pieces run 1 to 2, 2 to 3 and 3 to
                    // 4. The list finishes with end itself, so the pieces reach the end for every
                    // h.
                    if (cut <= from || cut > end) continue;
                    m.range(from, cut, inplace ? pieces.data() : src.data(), pieces.data(),
                            w.data(), h, 0.5);
                    from = cut;
                }
                EXPECT_TRUE(kt::bit_equal(whole.data(), pieces.data(), h + 1));
            }
}

}  // namespace
