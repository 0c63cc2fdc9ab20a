// The advanced interface at the public API: bad arguments, results against a
// long-double reference over a table of layouts, elements outside the layout
// never written, new-array execution (refusals, threads, other handles).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "advanced/advanced.h"
#include "core/alloc_internal.h"
#include "core/cpu.h"
#include "test_util.h"

namespace {

// A layout as kavix_plan_many_dft takes it; empty embeds mean null.
struct many_layout {
    const char *label;
    int rank;
    // Row-major, so the last of the first rank entries is the contiguous axis. Entries from rank
    // on are not read.
    std::array<int, 3> n;
    int howmany;
    std::vector<int> inembed;
    int istride, idist;
    std::vector<int> onembed;
    int ostride, odist;
    // When set, the input array is also the output array. The output fields must then repeat the
    // input ones, since the planner refuses in == out with two different layouts.
    bool inplace;
};

// Element offsets of every point of transform b, row-major.
std::vector<std::int64_t> offsets(const many_layout &l, bool output, int b) {
    // One function serves both sides: output chooses between the embed, stride and distance of the
    // two arrays.
    const std::vector<int> &embed = output ? l.onembed : l.inembed;
    const std::int64_t stride = output ? l.ostride : l.istride;
    const std::int64_t dist = output ? l.odist : l.idist;
    std::int64_t pitch[3];
    std::int64_t p = stride;
    // Works from the contiguous axis outwards, each pitch being the one inside it times that
    // axis's embedded length. For embed {4, 9, 3} and stride 2 the pitches are 2, then 2 * 3 = 6,
    // then 6 * 9 = 54. embed[0] enters only the product after the last pitch, so it moves no
    // element.
    for (int k = l.rank - 1; k >= 0; --k) {
        pitch[k] = p;
        p *= embed.empty() ? l.n[k] : embed[k];
    }
    // Starts from the transform's first element and replaces every offset by one per point of the
    // next axis. The last axis therefore varies fastest, the same order in which reference() takes
    // and returns its values.
    std::vector<std::int64_t> at{b * dist};
    for (int k = 0; k < l.rank; ++k) {
        std::vector<std::int64_t> next;
        for (std::int64_t base : at)
            for (int j = 0; j < l.n[k]; ++j) next.push_back(base + j * pitch[k]);
        at = next;
    }
    return at;
}

// Takes the largest offset over all transforms, plus one. For 3 transforms of 32 points with
// stride 2 and distance 70 that is 2 * 70 + 31 * 2 + 1 = 203. Trailing padding after the last used
// element is not counted.
std::int64_t array_length(const many_layout &l, bool output) {
    std::int64_t largest = 0;
    for (int b = 0; b < l.howmany; ++b)
        for (std::int64_t o : offsets(l, output, b)) largest = std::max(largest, o);
    return largest + 1;
}

// Row-major multi-dimensional DFT in long double, axis by axis, from a
// table of the n-th roots of unity.
std::vector<long double> reference(std::vector<long double> x, int rank, const int *lengths,
                                   int sign) {
    // x holds real and imaginary parts in turn, so a transform of total points has 2 * total
    // values. No scaling is applied in either direction.
    const long double two_pi = 6.283185307179586476925286766559L;
    int total = 1;
    for (int k = 0; k < rank; ++k) total *= lengths[k];
    // inner is the number of elements that one step along the current axis spans. For lengths {8,
    // 16} axis 0 has inner 16 and one outer block, and axis 1 has inner 1 and 8 outer blocks.
    int inner = total;
    for (int k = 0; k < rank; ++k) {
        const int n = lengths[k];
        inner /= n;
        std::vector<long double> c(n), s(n);
        for (int t = 0; t < n; ++t) {
            c[t] = cosl(two_pi * t / n);
            // A sign of -1 gives the negative exponent and anything else the positive one.
            s[t] = (sign == -1 ? -1 : 1) * sinl(two_pi * t / n);
        }
        // Each output needs all n inputs of its line, so results go to a fresh array and x is
        // replaced only once the whole axis is finished.
        std::vector<long double> y(x.size(), 0.0L);
        for (int outer = 0; outer < total / (n * inner); ++outer)
            for (int i = 0; i < inner; ++i)
                for (int f = 0; f < n; ++f) {
                    long double re = 0, im = 0;
                    for (int t = 0; t < n; ++t) {
                        // The roots repeat after n, so the exponent is reduced to an index into
                        // the table: for n = 4096 and f = t = 4095 it is 1. The product is formed
                        // in long long because it can pass the range of int for long lines.
                        const int ft = static_cast<int>((static_cast<long long>(f) * t) % n);
                        const std::size_t at = 2 * ((outer * n + t) * inner + i);
                        re += x[at] * c[ft] - x[at + 1] * s[ft];
                        im += x[at] * s[ft] + x[at + 1] * c[ft];
                    }
                    const std::size_t to = 2 * ((outer * n + f) * inner + i);
                    y[to] = re;
                    y[to + 1] = im;
                }
        x = y;
    }
    return x;
}

// Only a view: it is good as long as v exists and is not resized, and v must hold an even number
// of doubles, real part first.
const kavix_complex *as_complex(const std::vector<double> &v) {
    return reinterpret_cast<const kavix_complex *>(v.data());
}

// A signalling-NaN pattern no transform produces.
constexpr std::uint64_t sentinel = 0x7ff4dead0000beefULL;

// The pattern is copied as bytes. Passing a signalling NaN through a floating-point assignment may
// turn it into a quiet one on some processors, and the bits would no longer match.
void fill_sentinel(kavix_complex *a, std::int64_t length) {
    for (std::int64_t i = 0; i < length; ++i) {
        std::memcpy(&a[i][0], &sentinel, 8);
        std::memcpy(&a[i][1], &sentinel, 8);
    }
}

// Looks at bits, as a NaN does not compare equal even to itself. Both halves must be intact, so an
// element with only one part overwritten counts as written.
bool is_sentinel(const kavix_complex &e) {
    std::uint64_t w[2];
    std::memcpy(w, &e, 16);
    return w[0] == sentinel && w[1] == sentinel;
}

// Elements of an array that lie in no transform of the layout and were written.
int written_gaps(const kavix_complex *a, std::int64_t length, const many_layout &l, bool output) {
    // Marks what the layout uses and then looks for changed elements among the rest. length has to
    // reach past the layout's largest offset, or the marking would leave the vector. A layout with
    // howmany 0 marks nothing, so each written element counts.
    std::vector<bool> used(static_cast<std::size_t>(length), false);
    for (int b = 0; b < l.howmany; ++b)
        for (std::int64_t o : offsets(l, output, b)) used[static_cast<std::size_t>(o)] = true;
    int written = 0;
    for (std::int64_t i = 0; i < length; ++i)
        if (!used[static_cast<std::size_t>(i)] && !is_sentinel(a[i])) ++written;
    return written;
}

// Turns an empty embed into a null pointer explicitly, because data() of an empty vector need not
// be null.
kavix_plan *plan_layout(const many_layout &l, kavix_complex *in, kavix_complex *out, int sign,
                        int flags) {
    return kavix_plan_many_dft(l.rank, l.n.data(), l.howmany, in,
                               l.inembed.empty() ? nullptr : l.inembed.data(), l.istride, l.idist,
                               out, l.onembed.empty() ? nullptr : l.onembed.data(), l.ostride,
                               l.odist, sign, flags);
}

// Distances are chosen so that transforms do not overlap. In the 3D embedded case the input of one
// transform ends at 3 * 54 + 7 * 6 + 2 = 206, below its distance of 220, and the output at 3 * 32
// + 7 * 4 + 1 = 125, below 163. What lies between is checked as gaps.
const many_layout layouts[] = {
    {"contiguous", 1, {16, 1, 1}, 5, {}, 1, 16, {}, 1, 16, false},
    {"contiguous, n = 4", 1, {4, 1, 1}, 1000, {}, 1, 4, {}, 1, 4, false},
    {"interleaved", 1, {64, 1, 1}, 6, {}, 6, 1, {}, 6, 1, false},
    {"stride 2 and 3, gaps between transforms", 1, {32, 1, 1}, 3, {}, 2, 70, {}, 3, 100, false},
    {"odd stride in, packed out", 1, {8, 1, 1}, 9, {}, 3, 25, {}, 1, 8, false},
    {"in place with gaps", 1, {128, 1, 1}, 4, {}, 1, 130, {}, 1, 130, true},
    {"in place interleaved", 1, {1024, 1, 1}, 3, {}, 3, 1, {}, 3, 1, true},
    {"strided, longer than the stack scratch", 1, {4096, 1, 1}, 2, {}, 2, 1, {}, 3, 1, false},
    {"two points with gaps", 1, {2, 1, 1}, 5, {}, 1, 3, {}, 2, 5, false},
    {"one point", 1, {1, 1, 1}, 3, {}, 1, 2, {}, 1, 1, false},
    {"2D, padded input rows", 2, {8, 16, 1}, 3, {8, 20}, 1, 165, {}, 1, 128, false},
    {"2D in place", 2, {16, 4, 1}, 1, {}, 1, 64, {}, 1, 64, true},
    {"2D of length 1 and 8", 2, {1, 8, 1}, 2, {}, 1, 9, {}, 1, 8, false},
    {"3D, embedded both sides", 3, {4, 8, 2}, 2, {4, 9, 3}, 2, 220, {5, 8, 4}, 1, 163, false},
    {"3D interleaved in place", 3, {2, 4, 8}, 3, {}, 3, 1, {}, 3, 1, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// many_layout. Without it a failing case would be shown as raw bytes.
void PrintTo(const many_layout &l, std::ostream *os) { *os << l.label; }

class many_results : public testing::TestWithParam<many_layout> {};

// Planned with each chooser; KAVIX_SCALAR_ONLY keeps the batched members out,
// KAVIX_ESTIMATE takes them for every strided or short line.
TEST_P(many_results, match_the_reference_and_leave_gaps_alone) {
    const many_layout &l = GetParam();
    const std::int64_t in_len = array_length(l, false);
    const std::int64_t out_len = l.inplace ? in_len : array_length(l, true);
    kt::buffer in(static_cast<int>(in_len));
    kt::buffer out_storage(static_cast<int>(out_len));
    kavix_complex *out = l.inplace ? in.data() : out_storage.data();
    // The points of one transform over all its axes; the error bound grows from this number and
    // not from howmany.
    int total = 1;
    for (int k = 0; k < l.rank; ++k) total *= l.n[k];

    for (int flags : {KAVIX_MEASURE, KAVIX_ESTIMATE, KAVIX_SCALAR_ONLY, KAVIX_KEEP_INPUT})
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE(testing::Message() << l.label << ", flags " << flags << ", "
                                            << kt::direction_name(sign));
            // Both arrays are marked before planning, because planning may run transforms on them
            // and has to respect the gaps as well. The marks in the gaps must then also last
            // through the execution.
            fill_sentinel(in.data(), in_len);
            fill_sentinel(out, out_len);
            kavix_plan *plan = plan_layout(l, in.data(), out, sign, flags);
            ASSERT_NE(plan, nullptr);
            EXPECT_EQ(written_gaps(in.data(), in_len, l, false), 0) << "planning, input";
            EXPECT_EQ(written_gaps(out, out_len, l, true), 0) << "planning, output";

            std::vector<std::vector<long double>> inputs(l.howmany);
            // The seed restarts for each combination of flags and sign and moves on by one for
            // each point. All plans of a layout thus get the same input, and no two points share a
            // seed.
            unsigned seed = 7;
            for (int b = 0; b < l.howmany; ++b)
                for (std::int64_t o : offsets(l, false, b)) {
                    // Filled one element at a time, so the gaps between the used elements keep
                    // their marks.
                    kt::fill_random(in.data() + o, 1, ++seed);
                    // Kept in long double before the run, since an execution in place or without
                    // KAVIX_KEEP_INPUT may destroy the input.
                    inputs[b].push_back(in[static_cast<int>(o)][0]);
                    inputs[b].push_back(in[static_cast<int>(o)][1]);
                }
            const std::vector<double> input_copy = kt::copy_of(in.data(), static_cast<int>(in_len));
            kavix_execute(plan);
            // The plan can go before the results are checked, as they lie in the test's own
            // buffers.
            kavix_destroy_plan(plan);

            EXPECT_EQ(written_gaps(in.data(), in_len, l, false), 0) << "execution, input";
            EXPECT_EQ(written_gaps(out, out_len, l, true), 0) << "execution, output";
            // In place the input is overwritten by the result whatever the flag says, so the
            // promise can be checked only with two arrays.
            if ((flags & KAVIX_KEEP_INPUT) && !l.inplace) {
                EXPECT_TRUE(kt::bit_equal(in.data(), input_copy)) << "KAVIX_KEEP_INPUT";
            }
            for (int b = 0; b < l.howmany; ++b) {
                // Each transform is compared with a reference made from its own input, so a result
                // stored under another transform's index fails.
                const std::vector<long double> want = reference(inputs[b], l.rank, l.n.data(), sign);
                std::vector<double> got;
                for (std::int64_t o : offsets(l, true, b)) {
                    got.push_back(out[o][0]);
                    got.push_back(out[o][1]);
                }
                EXPECT_LT(kt::relative_rms(as_complex(got), want), kt::error_bound(total))
                    << "transform " << b;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(layouts, many_results, testing::ValuesIn(layouts));

// kavix_plan_dft is row-major; kavix_plan_dft_2d/3d take the contiguous
// length first: one array planned both ways gives one transform (lengths
// all different, so that an order mixed up shows).
TEST(plan_dft, row_major_lengths_are_the_reverse_of_the_2d_and_3d_planners) {
    // With these lengths the 2D case treats the array as 256 rows of 4, and the 3D case as 8
    // planes of 32 rows of 4, over the same 1024 elements.
    const int z = 8, y = 32, x = 4;  // x contiguous
    const int total = z * y * x;
    kt::buffer in(total), a(total), b(total), data(total);
    kt::fill_random(data.data(), total, 3);
    for (int dims : {2, 3}) {
        SCOPED_TRACE(dims);
        const int row_major_2d[2] = {z * y, x}, row_major_3d[3] = {z, y, x};
        kavix_plan *advanced =
            kavix_plan_dft(dims, dims == 2 ? row_major_2d : row_major_3d, in.data(), a.data(),
                           KAVIX_FORWARD, 0);
        // The same shape with the contiguous length first, so the order is x, y, z here and z, y,
        // x above. The leading dimensions x and x * y = 128 describe rows and planes without
        // padding.
        kavix_plan *classic =
            dims == 2 ? kavix_plan_dft_2d(x, z * y, x, in.data(), b.data(), KAVIX_FORWARD, 0)
                      : kavix_plan_dft_3d(x, y, z, x, x * y, in.data(), b.data(), KAVIX_FORWARD, 0);
        ASSERT_NE(advanced, nullptr);
        ASSERT_NE(classic, nullptr);
        // Loaded anew before each run: planning may have used in, and without KAVIX_KEEP_INPUT the
        // first execution may have overwritten it. An element is 16 bytes.
        std::memcpy(in.data(), data.data(), 16 * total);
        kavix_execute(advanced);
        std::memcpy(in.data(), data.data(), 16 * total);
        kavix_execute(classic);
        // Compared within a rounding bound and not bit for bit, as the two plans may order their
        // arithmetic differently.
        EXPECT_LT(kt::relative_rms(a.data(), b.data(), total), kt::error_bound(total));
        kavix_destroy_plan(advanced);
        kavix_destroy_plan(classic);
    }
}

struct bad_call {
    int rank;
    std::vector<int> n;  // empty: null
    int howmany;
    std::vector<int> inembed;
    int istride, idist, ostride, odist;
    // When set, the call gets in for both arrays, which brings up the rule that an in-place plan
    // has one layout for both sides.
    bool same_arrays;
    const char *message;
};

// Each call gets a null plan and exactly its line; the arrays are not touched.
TEST(plan_many_dft, bad_arguments_give_a_null_plan_and_one_line) {
    // The largest length that is accepted. Three such axes pass the check of the lengths, but the
    // outermost pitch alone is 2^52 and its offset close to 2^78, far beyond 64 bits.
    const int big = 1 << 26;
    const bad_call calls[] = {
        {0, {8}, 1, {}, 1, 8, 1, 8, false, "rank=0: the rank must be 1, 2 or 3."},
        {4, {2, 2, 2, 2}, 1, {}, 1, 8, 1, 8, false, "rank=4: the rank must be 1, 2 or 3."},
        {1, {}, 1, {}, 1, 8, 1, 8, false, "n is null."},
        {2, {8, 12}, 1, {}, 1, 96, 1, 96, false,
         "n[1]=12: lengths must be powers of two from 1 to 2^26."},
        {1, {0}, 1, {}, 1, 8, 1, 8, false, "n[0]=0: lengths must be powers of two from 1 to 2^26."},
        {1, {1 << 27}, 1, {}, 1, 8, 1, 8, false,
         "n[0]=134217728: lengths must be powers of two from 1 to 2^26."},
        {1, {8}, 0, {}, 1, 8, 1, 8, false, "howmany=0: it must be at least 1."},
        {1, {8}, -3, {}, 1, 8, 1, 8, false, "howmany=-3: it must be at least 1."},
        {1, {8}, 2, {}, 0, 8, 1, 8, false, "istride=0, ostride=1: strides must be positive."},
        {1, {8}, 2, {}, 1, 8, -1, 8, false, "istride=1, ostride=-1: strides must be positive."},
        {1, {8}, 2, {}, 1, -4, 1, 16, false, "idist=-4, odist=16: distances must be positive."},
        {1, {8}, 2, {}, 1, 8, 1, 0, false, "idist=8, odist=0: distances must be positive."},
        {2, {4, 8}, 1, {4, 4}, 1, 32, 1, 32, false, "inembed[1]=4 is smaller than n[1]=8."},
        {2, {4, 8}, 1, {2, 8}, 1, 32, 1, 32, false, "inembed[0]=2 is smaller than n[0]=4."},
        {3, {big, big, big}, 1, {}, 1, 1, 1, 1, false,
         "the largest input offset overflows 64-bit arithmetic."},
        {1, {big}, 2147483647, {}, 1 << 30, 2147483647, 1, 1, false,
         "the largest input offset overflows 64-bit arithmetic."},
        {1, {8}, 2, {}, 1, 8, 1, 9, true, "in == out needs the same input and output layout."},
        {1, {8}, 2, {}, 2, 1, 1, 8, true, "in == out needs the same input and output layout."},
    };
    kt::buffer in(64), out(64);
    for (const bad_call &c : calls) {
        SCOPED_TRACE(c.message);
        fill_sentinel(in.data(), 64);
        fill_sentinel(out.data(), 64);
        kavix_plan *plan;
        std::string text;
        {
            // The capture is confined to this block, so messages from the checks below are not
            // swallowed by it.
            kt::stdout_capture capture;
            plan = kavix_plan_many_dft(c.rank, c.n.empty() ? nullptr : c.n.data(), c.howmany,
                                       in.data(), c.inembed.empty() ? nullptr : c.inembed.data(),
                                       c.istride, c.idist, c.same_arrays ? in.data() : out.data(),
                                       nullptr, c.ostride, c.odist, KAVIX_FORWARD, 0);
            text = capture.text();
        }
        EXPECT_EQ(plan, nullptr);
        // Also shows that destroying the null plan of a failed call is harmless, so callers need
        // no test of their own.
        kavix_destroy_plan(plan);
        // Comparing the whole text, newline included, also rules out a second line after the
        // first.
        EXPECT_EQ(text, std::string("kavix_plan_many_dft: ") + c.message + "\n");
        // With howmany 0 the layout claims no element, so all 64 count as gaps and a single write
        // anywhere in the array is found.
        EXPECT_EQ(written_gaps(in.data(), 64, {"", 1, {1, 1, 1}, 0, {}, 1, 1, {}, 1, 1, false},
                               false),
                  0);
        EXPECT_EQ(written_gaps(out.data(), 64, {"", 1, {1, 1, 1}, 0, {}, 1, 1, {}, 1, 1, false},
                               false),
                  0);
    }
    // kavix_plan_dft names itself, and refuses null arrays.
    const int n[2] = {8, 8};
    // The first call has good arrays and a bad rank, the second a good rank and a null output, so
    // each reaches just one of the two refusals.
    for (auto [rank, a, b, message] :
         {std::tuple{0, in.data(), out.data(), "rank=0: the rank must be 1, 2 or 3."},
          std::tuple{2, in.data(), static_cast<kavix_complex *>(nullptr),
                     "the arrays must not be null."}}) {
        kt::stdout_capture capture;
        EXPECT_EQ(kavix_plan_dft(rank, n, a, b, KAVIX_FORWARD, 0), nullptr);
        EXPECT_EQ(capture.text(), std::string("kavix_plan_dft: ") + message + "\n");
    }
}

// A plan made on aligned arrays with the batched members (KAVIX_ESTIMATE
// takes them for short lines where the processor has them).
kavix_plan *batched_plan(kavix_complex *in, kavix_complex *out) {
    // Four packed transforms of 16 points use the first 64 elements of each array; the callers'
    // buffers of 80 leave a tail that a stray write would change.
    const int n = 16;
    return kavix_plan_many_dft(1, &n, 4, in, nullptr, 1, 16, out, nullptr, 1, 16, KAVIX_FORWARD,
                               KAVIX_ESTIMATE);
}

TEST(execute_dft, refuses_arrays_that_do_not_fit_and_writes_nothing) {
    // shifted has to start off a 16-byte boundary, or the alignment refusal further down would not
    // come.
    kt::buffer a(80, 0), b(80, 0), shifted(80, 8);
    kavix_plan *out_of_place = batched_plan(a.data(), b.data());
    // Planned with the same array twice, which makes it an in-place plan. It shares a with the
    // other plan, which is fine because neither is meant to run here.
    kavix_plan *in_place = batched_plan(a.data(), a.data());
    ASSERT_NE(out_of_place, nullptr);
    ASSERT_NE(in_place, nullptr);
    struct refusal {
        kavix_plan *plan;
        kavix_complex *in, *out;
        const char *why;
    };
    std::vector<refusal> refusals = {
        {out_of_place, b.data(), b.data(), "this plan runs out of place and needs two distinct arrays"},
        {in_place, a.data(), b.data(), "this plan runs in place and needs in == out"},
        {out_of_place, nullptr, b.data(), "a null array"},
        {out_of_place, a.data(), nullptr, "a null array"},
    };
    // Where the processor has the batched members this plan uses them, and
    // they need 16-byte alignment.
    if (out_of_place->advanced->needs_alignment)
        refusals.push_back({out_of_place, shifted.data(), b.data(),
                            "the kernels of this plan need 16-byte aligned arrays"});
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.why);
        // Only a gets new values. b and shifted are compared with whatever they hold, which works
        // because the comparison is of bits.
        kt::fill_random(a.data(), 80, 1);
        const std::vector<double> a0 = kt::copy_of(a.data(), 80), b0 = kt::copy_of(b.data(), 80),
                                  s0 = kt::copy_of(shifted.data(), 80);
        kt::stdout_capture capture;
        kavix_execute_dft(r.plan, r.in, r.out);
        const std::string text = capture.text();
        // The text must match as a whole, so the reason and the promise that nothing was written
        // are both part of the checked behaviour. The array checks after it then hold the library
        // to that promise.
        EXPECT_EQ(text, std::string("kavix_execute_dft: ") + r.why + "; nothing was written.\n");
        EXPECT_TRUE(kt::bit_equal(a.data(), a0));
        EXPECT_TRUE(kt::bit_equal(b.data(), b0));
        EXPECT_TRUE(kt::bit_equal(shifted.data(), s0));
    }
    // kavix_set refuses the same arrays with its own ending.
    {
        kt::stdout_capture capture;
        kavix_set(in_place, a.data(), b.data());
        EXPECT_EQ(capture.text(), "kavix_set: this plan runs in place and needs in == out; "
                                  "the plan keeps its arrays.\n");
    }
    // The list above only borrows the plans, so each is destroyed once here, after its last use.
    kavix_destroy_plan(out_of_place);
    kavix_destroy_plan(in_place);
    kavix_execute_dft(nullptr, a.data(), b.data());  // does nothing
}

// Many threads execute one plan on arrays of their own at once; every result
// is bit for bit the single-threaded one.
TEST(execute_dft, one_plan_on_several_threads_at_once) {
    const int n = 256, howmany = 64, total = n * howmany, threads = 4, rounds = 20;
    kt::buffer plan_in(total), plan_out(total), x(total), want(total);
    for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "contiguous");
        const int stride = interleaved ? howmany : 1, dist = interleaved ? 1 : n;
        // KAVIX_KEEP_INPUT is essential: all threads read the same x at the same time, and a plan
        // free to use its input as work space would spoil it for the others.
        kavix_plan *plan = kavix_plan_many_dft(1, &n, howmany, plan_in.data(), nullptr, stride,
                                               dist, plan_out.data(), nullptr, stride, dist,
                                               KAVIX_FORWARD, KAVIX_KEEP_INPUT);
        ASSERT_NE(plan, nullptr);
        kt::fill_random(x.data(), total, 11);
        // The single-threaded result is made first, through the same function and on the same
        // input, so a difference later can only come from running concurrently.
        kavix_execute_dft(plan, x.data(), want.data());
        std::vector<std::unique_ptr<kt::buffer>> outs;
        // The buffers all exist before the first thread starts, so the vector does not move while
        // threads look into it. Each thread writes only to its own buffer.
        for (int t = 0; t < threads; ++t) outs.push_back(std::make_unique<kt::buffer>(total));
        std::vector<std::thread> pool;
        // t is captured by value because the loop changes it while earlier threads may still be
        // starting. The rest is captured by reference and outlives the threads, which are joined
        // below.
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int r = 0; r < rounds; ++r) kavix_execute_dft(plan, x.data(), outs[t]->data());
            });
        // Joining comes before the comparison and before the plan is destroyed, since until then a
        // thread may still be using both.
        for (std::thread &t : pool) t.join();
        for (int t = 0; t < threads; ++t)
            EXPECT_TRUE(kt::bit_equal(outs[t]->data(), want.data(), total)) << "thread " << t;
        kavix_destroy_plan(plan);
    }
}

// A one-dimensional plan, in place (its own scratch would be shared), on
// several threads at once through kavix_execute_dft.
TEST(execute_dft, in_place_1d_plan_on_several_threads_at_once) {
    const int n = 4096, threads = 4;
    kt::buffer a(n), x(n), want(n);
    kavix_plan *plan = kavix_plan_dft_1d(n, a.data(), a.data(), KAVIX_BACKWARD, 0);
    ASSERT_NE(plan, nullptr);
    kt::fill_random(x.data(), n, 5);
    // x is copied in after planning, which may have run on a. The run then replaces a by its
    // result, so that result is saved in want.
    std::memcpy(a.data(), x.data(), 16 * n);
    kavix_execute(plan);
    std::memcpy(want.data(), a.data(), 16 * n);
    std::vector<std::unique_ptr<kt::buffer>> own;
    for (int t = 0; t < threads; ++t) own.push_back(std::make_unique<kt::buffer>(n));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each round reloads the input, because the transform in place has replaced it.
            // Without the copy the second round would transform the first round's result.
            for (int r = 0; r < 20; ++r) {
                std::memcpy(own[t]->data(), x.data(), 16 * n);
                kavix_execute_dft(plan, own[t]->data(), own[t]->data());
            }
        });
    for (std::thread &t : pool) t.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(kt::bit_equal(own[t]->data(), want.data(), n)) << "thread " << t;
    kavix_destroy_plan(plan);
}

// New-array execution of the older handles gives what kavix_execute gives
// after kavix_set, bit for bit, and leaves the plan's own arrays bound.
TEST(execute_dft, plans_of_the_1d_2d_and_3d_planners) {
    // The same 1024 elements serve each shape: 1024 in one dimension, 32 * 32 in two and 16 * 8 *
    // 8 in three, where the planes lie 16 * 8 = 128 apart.
    const int total = 1024;
    kt::buffer in(total), out(total), other_in(total), other_out(total), x(total);
    kt::fill_random(x.data(), total, 9);
    for (int dims = 1; dims <= 3; ++dims)
        for (int flags : {0, KAVIX_KEEP_INPUT}) {
            SCOPED_TRACE(testing::Message() << dims << "D, flags " << flags);
            kavix_plan *plan =
                dims == 1   ? kavix_plan_dft_1d(total, in.data(), out.data(), KAVIX_FORWARD, flags)
                : dims == 2 ? kavix_plan_dft_2d(32, 32, 32, in.data(), out.data(), KAVIX_FORWARD, flags)
                            : kavix_plan_dft_3d(16, 8, 8, 16, 128, in.data(), out.data(),
                                                KAVIX_FORWARD, flags);
            ASSERT_NE(plan, nullptr);
            std::memcpy(other_in.data(), x.data(), 16 * total);
            // Runs on the other arrays before the plan's own. Had this call rebound the plan,
            // kavix_execute would work on the other arrays and out would not receive the result.
            kavix_execute_dft(plan, other_in.data(), other_out.data());
            std::memcpy(in.data(), x.data(), 16 * total);
            kavix_execute(plan);  // still bound to in and out
            EXPECT_TRUE(kt::bit_equal(out.data(), other_out.data(), total));
            kavix_destroy_plan(plan);
        }
}

// A 2D plan's new-array execution allocates its first set of work rows;
// a heap failure at any of those allocations prints one line and writes
// neither array, and the first call that gets its rows gives the bits of
// kavix_execute.
TEST(execute_dft, multi_dimensional_plan_without_memory_for_work_rows_writes_nothing) {
    const int n0 = 32, n1 = 16, total = n0 * n1;
    kt::buffer in(total), out(total), x(total), y(total), want(total), untouched(total);
    // Despite its name, want holds the input: x is refilled with the same seed in each pass and
    // compared with it afterwards, to show that the call left its input alone.
    kt::fill_random(want.data(), total, 4);
    // in is loaded once, before any plan exists. The test therefore depends on planning with
    // KAVIX_ESTIMATE and running with KAVIX_KEEP_INPUT leaving it unchanged from pass to pass.
    std::memcpy(in.data(), want.data(), 16 * total);
    int failures = 0;
    // Each pass lets one more allocation succeed than the pass before, so the failure moves
    // through the allocations one by one until the call gets all it needs. There is no other end
    // condition in the loop header.
    for (int successes = 0;; ++successes) {
        SCOPED_TRACE(testing::Message() << "heap fails after " << successes << " allocations");
        // A new plan for each pass, because a plan that already had its work rows would not need
        // to allocate them again and the failure would not be reached.
        kavix_plan *plan = kavix_plan_dft_2d(n0, n1, n0, in.data(), out.data(), KAVIX_FORWARD,
                                             KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
        ASSERT_NE(plan, nullptr);
        // Runs while the heap still works, and leaves in out the result that the first successful
        // kavix_execute_dft has to match.
        kavix_execute(plan);
        kt::fill_random(x.data(), total, 4);
        kt::fill_random(y.data(), total, 8);
        std::memcpy(untouched.data(), y.data(), 16 * total);
        std::string said;
        {
            kt::stdout_capture capture;
            // The limit is set just before the call and lifted with -1 just after it, so that
            // reading the text and the checks can allocate normally.
            kavix_fail_heap_after(successes);
            kavix_execute_dft(plan, x.data(), y.data());
            kavix_fail_heap_after(-1);
            said = capture.text();
        }
        kavix_destroy_plan(plan);
        EXPECT_TRUE(kt::bit_equal(x.data(), want.data(), total));
        // Silence means that the call had its memory and ran, so y must now hold the result and
        // the search is over.
        if (said.empty()) {
            EXPECT_TRUE(kt::bit_equal(y.data(), out.data(), total));
            break;
        }
        EXPECT_EQ(said, "kavix_execute_dft: out of memory for the work rows; nothing was written.\n");
        EXPECT_TRUE(kt::bit_equal(y.data(), untouched.data(), total));
        // Ends the test if the call goes on failing, as the loop would otherwise not stop.
        ASSERT_LT(++failures, 20);
    }
    EXPECT_GE(failures, 4);  // the set, its list of rows, a tile and a scratch row
}

// The batched members of each family against the reference, for every
// length they serve, on odd and even batches, adjacent and distant lanes.
TEST(batched_members, match_the_reference) {
    const int caps = plan_capabilities(0);
    int tested = 0;
    // The table ends with a row whose name is null.
    for (int row = 0; variant_table[row].name; ++row) {
        const kernel_variant &v = variant_table[row];
        // Rows without a family are passed over, and so are those that this processor cannot run,
        // since calling their kernels would execute instructions it may not have.
        if (!v.family || !is_eligible(v, 0, caps)) continue;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
            for (int log2n = 1; log2n <= limits_of(v).batched_log2_max; ++log2n) {
                // The members are indexed by the base-2 logarithm of the length, so entry 4 serves
                // 16 points. Index 0 is not tested, as the loop starts at two points.
                const batched_fn member = members_of(v, sign).batched[log2n];
                ASSERT_NE(member, nullptr);
                const int n = 1 << log2n;
                // Contiguous pairs and a last single transform, adjacent lanes four
                // and two at a time, paired lanes at an odd stride.
                for (auto [count, stride, dist] : {std::tuple{3, 1, n + 1}, std::tuple{7, 1, n},
                                                   std::tuple{4, 4, 1}, std::tuple{6, 7, 1},
                                                   std::tuple{5, 3, 3 * n + 1}}) {
                    SCOPED_TRACE(testing::Message() << v.name << " n=" << n << " count=" << count
                                                    << " stride=" << stride);
                    // One more than the offset of the last point of the last transform. For n =
                    // 16, count 3, stride 1 and distance 17 it is 2 * 17 + 15 + 1 = 50.
                    const int length = (count - 1) * dist + (n - 1) * stride + 1;
                    kt::buffer in(length), out(length);
                    kt::fill_random(in.data(), length, log2n);
                    // The table has 2 * n doubles and stays owned by this vector; shape only
                    // points to it. The other fields of shape are zero, and the builder gets just
                    // the length and the place to write to.
                    std::vector<double> table(2 * n);
                    plan_1d shape{};
                    shape.n = n;
                    shape.table = table.data();
                    build_normal_table(&shape);
                    member(in.data(), stride, dist, out.data(), stride, dist, count, table.data());
                    // Each transform alone gives the bits it got in the batch, so a
                    // batch cut anywhere (threads, ranks) computes the same.
                    kt::buffer alone(length);
                    // Runs each transform as a batch of one, at the same offsets and strides as
                    // before, so that only the grouping differs.
                    for (int b = 0; b < count; ++b)
                        member(in.data() + b * dist, stride, dist, alone.data() + b * dist, stride,
                               dist, 1, table.data());
                    for (int b = 0; b < count; ++b) {
                        for (int j = 0; j < n; ++j)
                            ASSERT_EQ(std::memcmp(alone[b * dist + j * stride],
                                                  out[b * dist + j * stride], 16),
                                      0)
                                << "transform " << b << " element " << j;
                        // Gathers one strided transform into packed arrays for the reference. The
                        // input is read from in after the runs, so the check also depends on the
                        // members leaving it unchanged.
                        std::vector<double> line(2 * n), result(2 * n);
                        for (int j = 0; j < n; ++j) {
                            std::memcpy(&line[2 * j], in[b * dist + j * stride], 16);
                            std::memcpy(&result[2 * j], out[b * dist + j * stride], 16);
                        }
                        EXPECT_LT(kt::relative_rms(
                                      as_complex(result),
                                      reference({line.begin(), line.end()}, 1, &n, sign)),
                                  kt::error_bound(n));
                    }
                }
            }
        // Counts table rows, not lengths or directions. If it stays 0 the test reports itself as
        // skipped, so that a processor without these kernels does not look like a pass.
        ++tested;
    }
    if (!tested) GTEST_SKIP() << "no family with batched members runs here";
}

}  // namespace
