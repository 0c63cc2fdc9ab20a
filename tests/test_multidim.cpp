// Two- and three-dimensional plans: results against a direct long-double
// transform and FFTW, the run functions one by one, axis sharing and
// release, flags, the contest lines, kavix_set, and failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(KAVIX_TEST_HAVE_FFTW)
#include <fftw3.h>
#endif

#include "core/alloc_internal.h"
#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "core/table_registry.h"
#include "multidim/multidim.h"
#include "test_util.h"

namespace {

// Lengths and pitches of a 2D or 3D layout (n2 and ld2 unused in 2D).
struct shape {
    int dims, n0, n1, n2, ld1, ld2;

    bool is_3d() const { return dims == 3; }
    int planes() const { return is_3d() ? n2 : 1; }
    int points() const { return n0 * n1 * planes(); }
    std::ptrdiff_t at(int x, int y, int z) const {
        return x + static_cast<std::ptrdiff_t>(y) * ld1 + static_cast<std::ptrdiff_t>(z) * ld2;
    }
    // Elements from the first point to one past the last.
    int span() const { return static_cast<int>(at(n0 - 1, n1 - 1, planes() - 1) + 1); }
    std::string text() const {
        std::ostringstream s;
        s << n0 << "x" << n1;
        if (is_3d()) s << "x" << n2;
        s << " ld1=" << ld1;
        if (is_3d()) s << " ld2=" << ld2;
        return s.str();
    }
};

shape shape_2d(int n0, int n1, int ld1) { return {2, n0, n1, 0, ld1, 0}; }
shape shape_3d(int n0, int n1, int n2, int ld1, int ld2) { return {3, n0, n1, n2, ld1, ld2}; }

kavix_plan *plan_for(const shape &s, kavix_complex *in, kavix_complex *out, int sign,
                     int flags) {
    return s.is_3d() ? kavix_plan_dft_3d(s.n0, s.n1, s.n2, s.ld1, s.ld2, in, out, sign, flags)
                     : kavix_plan_dft_2d(s.n0, s.n1, s.ld1, in, out, sign, flags);
}

template <typename F>
void for_each_point(const shape &s, F f) {
    for (int z = 0; z < s.planes(); ++z)
        for (int y = 0; y < s.n1; ++y)
            for (int x = 0; x < s.n0; ++x) f(s.at(x, y, z));
}

// Padding between rows and planes carries this signalling-NaN pattern, so
// that any write to it shows bit for bit.
constexpr std::uint64_t padding_word = 0x7ff4dead0000beefull;

void set_words(kavix_complex &e, std::uint64_t re, std::uint64_t im) {
    std::memcpy(&e[0], &re, 8);
    std::memcpy(&e[1], &im, 8);
}

void fill_padding(kavix_complex *a, int span) {
    for (int i = 0; i < span; ++i) set_words(a[i], padding_word, padding_word);
}

// Bit patterns a floating-point copy could alter: signalling NaNs with
// payloads, a negative quiet NaN, negative zero, a subnormal.
void fill_special(kavix_complex *a, int count) {
    for (int k = 0; k < count; ++k) {
        switch (k % 3) {
        case 0: set_words(a[k], 0x7ff0000000000001ull + k, 0xfff8000000000000ull | (k << 8)); break;
        case 1: set_words(a[k], 0x8000000000000000ull, 0x0000000000000001ull + k); break;
        default: set_words(a[k], 0x7ff7ffffffff0000ull + k, 0x7ff0000000000000ull); break;
        }
    }
}

bool is_padding(const kavix_complex &e) {
    std::uint64_t w[2];
    std::memcpy(w, e, 16);
    return w[0] == padding_word && w[1] == padding_word;
}

// Indices in [0, span) that are not points of the layout still hold the
// padding pattern.
bool padding_intact(const shape &s, const kavix_complex *a) {
    std::vector<bool> point(s.span(), false);
    for_each_point(s, [&](std::ptrdiff_t i) { point[i] = true; });
    for (int i = 0; i < s.span(); ++i)
        if (!point[i] && !is_padding(a[i])) return false;
    return true;
}

void fill_points(const shape &s, kavix_complex *a, unsigned seed) {
    std::vector<kavix_complex> values(s.points());
    kt::fill_random(values.data(), s.points(), seed);
    int k = 0;
    for_each_point(s, [&](std::ptrdiff_t i) {
        a[i][0] = values[k][0];
        a[i][1] = values[k][1];
        ++k;
    });
}

std::vector<double> points_of(const shape &s, const kavix_complex *a) {
    std::vector<double> v;
    for_each_point(s, [&](std::ptrdiff_t i) {
        v.push_back(a[i][0]);
        v.push_back(a[i][1]);
    });
    return v;
}

// exp(sign*2*pi*i*j/n) for j < n, in long double.
std::vector<long double> unit_roots(int n, int sign) {
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<long double> w(2 * n);
    for (int j = 0; j < n; ++j) {
        long double a = (sign == -1 ? -two_pi : two_pi) * j / n;
        w[2 * j] = cosl(a);
        w[2 * j + 1] = sinl(a);
    }
    return w;
}

// The direct multi-dimensional sum over every point, points in x-fastest
// order (the order of points_of).
std::vector<long double> reference_nd(const shape &s, const kavix_complex *in, int sign) {
    const auto w0 = unit_roots(s.n0, sign), w1 = unit_roots(s.n1, sign),
               w2 = unit_roots(s.planes(), sign);
    std::vector<long double> y;
    for (int z = 0; z < s.planes(); ++z)
        for (int v = 0; v < s.n1; ++v)
            for (int u = 0; u < s.n0; ++u) {
                long double re = 0, im = 0;
                for (int zz = 0; zz < s.planes(); ++zz)
                    for (int vv = 0; vv < s.n1; ++vv) {
                        const long double *b = &w1[2 * ((v * vv) % s.n1)];
                        const long double *c = &w2[2 * ((z * zz) % s.planes())];
                        long double br = b[0] * c[0] - b[1] * c[1], bi = b[0] * c[1] + b[1] * c[0];
                        for (int uu = 0; uu < s.n0; ++uu) {
                            const long double *a = &w0[2 * ((u * uu) % s.n0)];
                            long double tr = a[0] * br - a[1] * bi, ti = a[0] * bi + a[1] * br;
                            const double *x = in[s.at(uu, vv, zz)];
                            re += x[0] * tr - x[1] * ti;
                            im += x[0] * ti + x[1] * tr;
                        }
                    }
                y.push_back(re);
                y.push_back(im);
            }
    return y;
}

double error_at_points(const shape &s, const kavix_complex *out,
                       const std::vector<long double> &ref) {
    std::vector<double> got = points_of(s, out);
    return kt::relative_rms(reinterpret_cast<const kavix_complex *>(got.data()), ref);
}

double bound_for(const shape &s) { return kt::error_bound(s.points()); }

// Distinct axis records of a plan.
std::vector<plan_1d *> distinct_axes(const kavix_plan *p) {
    std::vector<plan_1d *> v;
    for (plan_1d *a : {p->axis0, p->axis1, p->axis2})
        if (a && std::find(v.begin(), v.end(), a) == v.end()) v.push_back(a);
    return v;
}

// How the arrays are handed over and which flags go with them.
struct mode {
    const char *name;
    int flags;
    bool same_array;  // in == out
};
constexpr mode modes[] = {
    {"measured", 0, false},
    {"keep input", KAVIX_KEEP_INPUT, false},
    {"KAVIX_INPLACE", KAVIX_INPLACE, false},
    {"estimate", KAVIX_ESTIMATE, false},
    {"in == out", 0, true},
    {"scalar only", KAVIX_SCALAR_ONLY, false},
};

// Plans on padded arrays, fills the points afterwards (planning overwrites
// them), runs once and checks the result, the padding and what the mode
// promises about the arrays.
void check_plan(const shape &s, int sign, const mode &m, int shift = 0) {
    SCOPED_TRACE(s.text() + " " + kt::direction_name(sign) + " " + m.name +
                 (shift ? " misaligned" : ""));
    kt::buffer a(s.span(), shift), b(s.span(), shift);
    kavix_complex *in = a.data();
    kavix_complex *out = m.same_array ? in : b.data();
    fill_padding(a.data(), s.span());
    fill_padding(b.data(), s.span());
    kavix_plan *plan = plan_for(s, in, out, sign, m.flags);
    ASSERT_NE(plan, nullptr);
    fill_points(s, in, 7);
    const auto input = points_of(s, in);
    const auto ref = reference_nd(s, in, sign);
    kavix_execute(plan);

    const bool result_in_in = m.same_array || (m.flags & KAVIX_INPLACE);
    EXPECT_LE(error_at_points(s, result_in_in ? in : out, ref), bound_for(s));
    EXPECT_TRUE(padding_intact(s, a.data()));
    EXPECT_TRUE(padding_intact(s, b.data()));
    if (m.flags & KAVIX_KEEP_INPUT) {
        EXPECT_EQ(points_of(s, in), input);
    }
    if (m.flags & KAVIX_INPLACE) {  // the caller's `out` is never used
        kt::buffer untouched(s.span());
        fill_padding(untouched.data(), s.span());
        EXPECT_TRUE(kt::bit_equal(b.data(), untouched.data(), s.span()));
    }
    if (shift) {
        for (plan_1d *axis : distinct_axes(plan)) EXPECT_TRUE(axis->flags & KAVIX_UNALIGNED);
    }
    kavix_destroy_plan(plan);
}

const std::vector<shape> small_2d = {
    shape_2d(1, 1, 1),  shape_2d(2, 1, 3),  shape_2d(1, 2, 1),  shape_2d(4, 2, 5),
    shape_2d(2, 4, 2),  shape_2d(8, 4, 11), shape_2d(4, 8, 4),  shape_2d(16, 16, 17),
    shape_2d(32, 2, 33), shape_2d(1, 16, 1), shape_2d(16, 1, 16),
};

const std::vector<shape> small_3d = {
    shape_3d(1, 1, 1, 1, 1),   shape_3d(2, 2, 2, 3, 7),   shape_3d(4, 2, 8, 5, 12),
    shape_3d(8, 4, 2, 8, 40),  shape_3d(2, 8, 4, 2, 17),  shape_3d(4, 4, 4, 6, 30),
    shape_3d(1, 1, 8, 1, 2),   shape_3d(8, 1, 1, 8, 8),   shape_3d(1, 8, 1, 3, 24),
    shape_3d(8, 8, 4, 8, 64),
};

TEST(MultiDim, TwoDimensionalPlansMatchTheDirectTransform) {
    for (const shape &s : small_2d)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
            for (const mode &m : modes) check_plan(s, sign, m);
}

TEST(MultiDim, ThreeDimensionalPlansMatchTheDirectTransform) {
    for (const shape &s : small_3d)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
            for (const mode &m : modes) check_plan(s, sign, m);
}

// Arrays 8 bytes off a 16-byte boundary: the sub-plans must all be marked
// unaligned without the caller asking.
TEST(MultiDim, MisalignedArraysGiveUnalignedSubPlans) {
    for (const shape &s : {shape_2d(8, 4, 9), shape_2d(16, 16, 16), shape_3d(4, 8, 2, 5, 41),
                           shape_3d(8, 8, 8, 8, 64)})
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) check_plan(s, sign, modes[0], 8);
}

TEST(MultiDim, AlignedArraysLeaveTheSubPlansFreeToVectorise) {
    kt::buffer a(64), b(64);
    kavix_plan *plan = kavix_plan_dft_2d(8, 8, 8, a.data(), b.data(), KAVIX_FORWARD, 0);
    ASSERT_NE(plan, nullptr);
    EXPECT_FALSE(plan->axis0->flags & KAVIX_UNALIGNED);
    kavix_destroy_plan(plan);
}

struct run_case {
    const char *name;
    run_nd_fn run;
    bool keeps_input;
};

// Calls each run function directly on one plan; every one must produce the
// transform, and the orders that do the same arithmetic agree bit for bit.
void check_run_functions(const shape &s, const std::vector<run_case> &runs, int sign) {
    kt::buffer a(s.span()), b(s.span());
    fill_padding(a.data(), s.span());
    fill_padding(b.data(), s.span());
    kavix_plan *plan = plan_for(s, a.data(), b.data(), sign, 0);
    ASSERT_NE(plan, nullptr);
    fill_points(s, a.data(), 3);
    const auto input = points_of(s, a.data());
    const auto ref = reference_nd(s, a.data(), sign);
    std::vector<std::vector<double>> results;
    for (const run_case &r : runs) {
        SCOPED_TRACE(s.text() + " " + r.name + " " + kt::direction_name(sign));
        int k = 0;
        for_each_point(s, [&](std::ptrdiff_t i) {
            a[i][0] = input[k++];
            a[i][1] = input[k++];
        });
        fill_padding(b.data(), s.span());
        r.run(plan, a.data(), b.data());
        EXPECT_LE(error_at_points(s, b.data(), ref), bound_for(s));
        EXPECT_TRUE(padding_intact(s, a.data()));
        EXPECT_TRUE(padding_intact(s, b.data()));
        if (r.keeps_input)
            EXPECT_EQ(points_of(s, a.data()), input);
        else
            EXPECT_NE(points_of(s, a.data()), input);  // rows transformed in place
        results.push_back(points_of(s, b.data()));
    }
    kavix_destroy_plan(plan);
    if (runs.size() == 4) {  // the two 3D orders of each pair agree exactly
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[2], results[3]);
    }
}

TEST(MultiDim, BothTwoDimensionalRunFunctionsTransform) {
    const std::vector<run_case> runs = {{"execute_dft_2d", execute_dft_2d, false},
                                        {"execute_dft_2d_keep_input", execute_dft_2d_keep_input,
                                         true}};
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        check_run_functions(shape_2d(8, 4, 10), runs, sign);
        check_run_functions(shape_2d(4, 16, 7), runs, sign);
    }
}

TEST(MultiDim, AllFourThreeDimensionalRunFunctionsTransform) {
    const std::vector<run_case> runs = {
        {"execute_dft_3d_by_phase", execute_dft_3d_by_phase, false},
        {"execute_dft_3d_by_plane", execute_dft_3d_by_plane, false},
        {"execute_dft_3d_keep_input_by_phase", execute_dft_3d_keep_input_by_phase, true},
        {"execute_dft_3d_keep_input_by_plane", execute_dft_3d_keep_input_by_plane, true},
    };
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        check_run_functions(shape_3d(4, 8, 2, 5, 41), runs, sign);
        check_run_functions(shape_3d(8, 2, 4, 9, 19), runs, sign);
    }
}

// The run functions' arithmetic done the plainest way: every row, column
// and depth line gathered alone with gather_strided into a buffer of the
// test's own, transformed there with the plan's sub-plan and scattered back
// with scatter_strided. Rows of `in` in place, then columns into `out`, or,
// keeping the input, columns first and then rows of `out`; depth lines last.
void run_line_by_line(const shape &s, const kavix_plan *plan, kavix_complex *in,
                      kavix_complex *out, bool keep_input) {
    const int longest = std::max({s.n0, s.n1, s.planes()});
    kt::buffer line(longest), scratch(longest);
    auto one_line = [&](plan_1d *axis, const kavix_complex *from, kavix_complex *to, int stride,
                        int count) {
        gather_strided(line.data(), from, stride, count);
        kavix_execute_inplace_dft_1d(axis, line.data(), scratch.data());
        scatter_strided(to, line.data(), stride, count);
    };
    auto rows = [&](kavix_complex *a) {
        for (int z = 0; z < s.planes(); ++z)
            for (int y = 0; y < s.n1; ++y)
                one_line(plan->axis0, a + s.at(0, y, z), a + s.at(0, y, z), 1, s.n0);
    };
    auto columns = [&](const kavix_complex *from, kavix_complex *to) {
        for (int z = 0; z < s.planes(); ++z)
            for (int x = 0; x < s.n0; ++x)
                one_line(plan->axis1, from + s.at(x, 0, z), to + s.at(x, 0, z), s.ld1, s.n1);
    };
    if (keep_input) {
        columns(in, out);
        rows(out);
    } else {
        rows(in);
        columns(in, out);
    }
    if (s.is_3d())
        for (int y = 0; y < s.n1; ++y)
            for (int x = 0; x < s.n0; ++x)
                one_line(plan->axis2, out + s.at(x, y, 0), out + s.at(x, y, 0), s.ld2, s.n2);
}

// Every run function a plan can hold: the four contest candidates and the
// keep-input one in 2D, the orders in 3D. Those that move lines through the
// sub-plans one at a time (tiles) must match the line-by-line order bit for
// bit; a whole-array line stage or a tiny straight-line transform does
// other arithmetic and is held to the reference instead.
struct plan_run {
    const char *name;
    run_nd_fn run;
    bool keeps_input;  // columns first: `in` is only read
    bool line_by_line;
};

std::vector<plan_run> every_run_function(const shape &s, const kavix_plan *plan) {
    const multidim_state &md = *plan->md;
    const bool small = md.small_rows_first != nullptr;
    if (s.is_3d()) {
        const bool stages = md.columns.kernel || md.depth.kernel;
        std::vector<plan_run> runs = {
            {"execute_dft_3d_by_phase", execute_dft_3d_by_phase, false, true},
            {"execute_dft_3d_by_plane", execute_dft_3d_by_plane, false, true},
            {"execute_dft_3d_keep_input_by_phase", execute_dft_3d_keep_input_by_phase, true, true},
            {"execute_dft_3d_keep_input_by_plane", execute_dft_3d_keep_input_by_plane, true, true},
            {"execute_dft_3d_stages", execute_dft_3d_stages, false, !stages},
            {"execute_dft_3d_keep_input_stages", execute_dft_3d_keep_input_stages, true, !stages}};
        if (small) runs.push_back({"execute_small", execute_small, true, false});
        return runs;
    }
    std::vector<plan_run> runs;
    for (const contest_candidate &c : contest_2d)
        runs.push_back({c.label, c.run, c.columns_first, candidate_runs_sub_plans(plan, c)});
    runs.push_back({"execute_dft_2d_keep_input", execute_dft_2d_keep_input, true,
                    !small && !md.columns.kernel});
    return runs;
}

// Each run function, on distinct arrays and on one array, against the line
// by line version of the same order: `out` (and `in` where it holds the row
// transforms) bit for bit, padding untouched, a kept input untouched.
void check_runs_match_line_by_line(const shape &s, int sign) {
    kt::buffer a(s.span()), b(s.span()), want_in(s.span()), want_out(s.span());
    kavix_plan *plan = plan_for(s, a.data(), b.data(), sign, 0);
    ASSERT_NE(plan, nullptr);
    kt::buffer input(s.span());
    fill_padding(input.data(), s.span());
    fill_points(s, input.data(), 12);
    std::vector<long double> ref;  // the direct transform is slow: only when needed
    for (const plan_run &r : every_run_function(s, plan))
        for (bool same_array : {false, true}) {
            SCOPED_TRACE(s.text() + " " + r.name + " " + kt::direction_name(sign) +
                         (same_array ? " in == out" : ""));
            for (kt::buffer *x : {&a, &want_in}) std::memcpy(x->data(), input.data(), 16 * s.span());
            for (kt::buffer *x : {&b, &want_out}) fill_padding(x->data(), s.span());
            kavix_complex *out = same_array ? a.data() : b.data();
            kavix_complex *want = same_array ? want_in.data() : want_out.data();
            run_line_by_line(s, plan, want_in.data(), want, r.keeps_input);
            r.run(plan, a.data(), out);
            if (r.line_by_line)
                EXPECT_EQ(points_of(s, out), points_of(s, want));
            else {
                if (ref.empty()) ref = reference_nd(s, input.data(), sign);
                EXPECT_LE(error_at_points(s, out, ref), bound_for(s));
            }
            EXPECT_TRUE(padding_intact(s, a.data()));
            EXPECT_TRUE(padding_intact(s, b.data()));
            if (same_array) {
                EXPECT_TRUE(kt::bit_equal(b.data(), want_out.data(), s.span()));  // untouched
            } else if (r.keeps_input) {
                EXPECT_TRUE(kt::bit_equal(a.data(), input.data(), s.span()));
            } else if (r.line_by_line) {
                EXPECT_EQ(points_of(s, a.data()), points_of(s, want_in.data()));
            }
        }
    kavix_destroy_plan(plan);
}

// Widths below, at and above every block width, lines shorter than a step
// of four and long enough for padded tile lines, pitched rows and planes,
// several blocks per row, and packed rows whose depth blocks span rows.
TEST(MultiDim, EveryRunFunctionMatchesTheLineByLineOrderBitForBit) {
    const shape shapes[] = {
        shape_2d(1, 8, 3),      shape_2d(2, 2, 3),       shape_2d(2, 32, 5),
        shape_2d(4, 16, 7),     shape_2d(8, 1, 9),       shape_2d(8, 64, 11),
        shape_2d(16, 4, 19),    shape_2d(32, 32, 33),    shape_2d(64, 16, 67),
        shape_2d(128, 8, 128),  shape_3d(2, 4, 8, 3, 13), shape_3d(4, 8, 4, 4, 40),
        shape_3d(4, 8, 4, 4, 32), shape_3d(8, 2, 16, 11, 25), shape_3d(16, 4, 2, 16, 64),
        shape_3d(64, 2, 4, 70, 150), shape_3d(1, 4, 32, 1, 4), shape_3d(2, 16, 2, 2, 32),
        shape_3d(32, 8, 16, 33, 270),
    };
    for (const shape &s : shapes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) check_runs_match_line_by_line(s, sign);
}

// Tiny arrays: a family's straight-line member (where the processor has
// one) and the generic code give the same bits in both orders, at any
// pitch, and leave the padding alone.
TEST(MultiDim, TinyTransformsGiveTheSameBitsOnEveryPath) {
    const shape shapes[] = {shape_2d(8, 8, 8),  shape_2d(8, 8, 11), shape_2d(4, 8, 5),
                            shape_2d(8, 2, 9),  shape_2d(2, 8, 2),  shape_3d(4, 4, 4, 4, 16),
                            shape_3d(4, 4, 4, 5, 23), shape_3d(2, 4, 4, 3, 13)};
    for (const shape &s : shapes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
            for (bool columns_first : {false, true}) {
                SCOPED_TRACE(s.text() + " " + kt::direction_name(sign) +
                             (columns_first ? " columns first" : " rows first"));
                kt::buffer a(s.span()), b(s.span()), c(s.span());
                kavix_plan *fast = plan_for(s, a.data(), b.data(), sign, KAVIX_ESTIMATE);
                kavix_plan *plain =
                    plan_for(s, a.data(), c.data(), sign, KAVIX_ESTIMATE | KAVIX_SCALAR_ONLY);
                ASSERT_TRUE(fast && plain);
                ASSERT_TRUE(fast->md->small_rows_first && plain->md->small_rows_first);
                EXPECT_EQ(plain->md->small_member[0], nullptr);
                fill_padding(a.data(), s.span());
                fill_points(s, a.data(), 4);
                fill_padding(b.data(), s.span());
                fill_padding(c.data(), s.span());
                const run_nd_fn run = columns_first ? execute_small_columns_first : execute_small;
                run(fast, a.data(), b.data());
                run(plain, a.data(), c.data());
                EXPECT_TRUE(kt::bit_equal(b.data(), c.data(), s.span()));
                EXPECT_TRUE(padding_intact(s, b.data()));
                EXPECT_LE(error_at_points(s, b.data(), reference_nd(s, a.data(), sign)),
                          bound_for(s));
                kavix_destroy_plan(fast);
                kavix_destroy_plan(plain);
            }
}

// The column and depth stages run on sparse tables (the entries of a table
// of `radix` points at stride `lines`); every row a processor may take for
// them gives the bits the chain's whole table gives, radix passes and head
// groups alike.
TEST(MultiDim, LineStagesGiveTheBitsOfTheWholeTable) {
    const int all = kavix_cpu_features();
    struct processor {
        const char *name;
        int word, flags;
    };
    const processor processors[] = {
        {"this processor", all, 0},
        {"without AVX2", all & ~cpu_avx2, 0},
        {"without AVX2 and FMA", all & ~(cpu_avx2 | cpu_fma3), 0},
        {"SSE2 only", all & ~(cpu_avx2 | cpu_fma3 | cpu_sse3), 0},
        {"scalar only", all, KAVIX_SCALAR_ONLY},
    };
    int radix_passes = 0, head_groups = 0;
    const shape shapes[] = {shape_2d(4, 8, 4),     shape_2d(16, 16, 16), shape_2d(8, 64, 8),
                            shape_2d(32, 512, 32), shape_3d(4, 4, 32, 4, 16),
                            shape_3d(8, 4, 128, 8, 32)};
    for (const processor &pr : processors)
        for (const shape &s : shapes)
            for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
                SCOPED_TRACE(std::string(pr.name) + " " + s.text() + " " +
                             kt::direction_name(sign));
                kavix_set_cpu_features_for_test(pr.word);
                kt::buffer a(s.span()), b(s.span()), c(s.span());
                kavix_plan *plan = plan_for(s, a.data(), b.data(), sign, pr.flags);
                ASSERT_NE(plan, nullptr);
                fill_points(s, a.data(), 5);
                for (const line_stage *st : {&plan->md->columns, &plan->md->depth}) {
                    if (!st->kernel || !st->table) continue;
                    const int radix = st == &plan->md->columns ? s.n1 : s.n2;
                    (radix > 16 ? head_groups : radix_passes) += 1;
                    const int n = st->l * radix;
                    plan_1d *record = kavix_new_plan_record(n, nullptr, nullptr, sign, 0, false);
                    ASSERT_NE(record, nullptr);
                    record->log2n = 0;
                    while ((1 << record->log2n) < n) ++record->log2n;
                    record->table = static_cast<double *>(
                        kavix_malloc(static_cast<int>(8 * twiddle_builders[st->table_kind].doubles(n))));
                    ASSERT_NE(record->table, nullptr);
                    twiddle_builders[st->table_kind].build(record);
                    line_stage whole = *st;
                    whole.table = record->table;
                    run_line_stage(*st, a.data(), b.data());
                    run_line_stage(whole, a.data(), c.data());
                    EXPECT_TRUE(kt::bit_equal(b.data(), c.data(), s.span()));
                    kavix_discard_plan_record(record);
                }
                kavix_destroy_plan(plan);
            }
    kavix_set_cpu_features_for_test(-1);
    EXPECT_GT(radix_passes, 0);
    // Head groups are the AVX2 family's (measured plans take it where it runs).
    bool avx2 = false;
    for (int r = 0; r < variant_rows; ++r)
        avx2 |= !std::strcmp(variant_table[r].name, "AVX2") &&
                is_eligible(variant_table[r], 0, plan_capabilities(0));
    if (avx2) {
        EXPECT_GT(head_groups, 0);
    }
}

// Columns of 32768 elements: a tile of 32 of them would pass the tile's
// byte limit, so the blocks narrow and the first work row stays within it.
TEST(MultiDim, LongColumnsNarrowTheBlocksAndStillMatch) {
    const shape s = shape_2d(32, 32768, 32);
    kt::buffer a(s.span()), b(s.span());
    kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
    ASSERT_NE(plan, nullptr);
    ASSERT_LT(tile_capacity(plan), widest_contest_block);
    EXPECT_LE(first_work_row_length(plan) * 16, std::int64_t{16} << 20);
    kavix_destroy_plan(plan);
    check_runs_match_line_by_line(s, KAVIX_FORWARD);
}

// Columns of one element make the column phase a pure copy, whatever width
// is asked for: every bit pattern arrives and nothing else is written.
TEST(MultiDim, BlockedCopiesCarryEveryBitPatternAtAnyWidth) {
    for (const shape &s : {shape_2d(64, 1, 64), shape_2d(8, 1, 8), shape_2d(1, 1, 1)}) {
        kt::buffer a(s.span()), b(s.span());
        kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, KAVIX_ESTIMATE);
        ASSERT_NE(plan, nullptr);
        for (int width : {-1, 0, 1, 3, 5, 16, 31, 32, 33, 1000}) {
            SCOPED_TRACE(s.text() + " width " + std::to_string(width));
            fill_special(a.data(), s.span());
            fill_padding(b.data(), s.span());
            transform_column_blocks(plan, a.data(), b.data(), 0, width);
            EXPECT_TRUE(kt::bit_equal(a.data(), b.data(), s.span()));
        }
        kavix_destroy_plan(plan);
    }
}

// Any width asked for, rounded into range, gives the same columns as one
// column at a time.
TEST(MultiDim, ColumnBlocksOfAnyWidthMatchSingleColumns) {
    const shape s = shape_2d(64, 8, 70);
    kt::buffer a(s.span()), b(s.span()), c(s.span());
    kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_BACKWARD, 0);
    ASSERT_NE(plan, nullptr);
    fill_padding(a.data(), s.span());
    fill_points(s, a.data(), 8);
    fill_padding(c.data(), s.span());
    transform_columns(plan, a.data(), c.data(), 0);
    for (int width : {-1, 0, 1, 3, 5, 16, 31, 32, 33, 1000}) {
        SCOPED_TRACE("width " + std::to_string(width));
        fill_padding(b.data(), s.span());
        transform_column_blocks(plan, a.data(), b.data(), 0, width);
        EXPECT_TRUE(kt::bit_equal(b.data(), c.data(), s.span()));
    }
    kavix_destroy_plan(plan);
}

#if defined(KAVIX_TEST_HAVE_FFTW)
// FFTW's row-major transform of the points (last index fastest, so the
// dimensions go in reverse).
std::vector<double> fftw_of(const shape &s, const std::vector<double> &points, int sign) {
    const int n = s.points();
    auto *x = static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * n));
    std::memcpy(x, points.data(), sizeof(fftw_complex) * n);
    fftw_plan p = s.is_3d() ? fftw_plan_dft_3d(s.n2, s.n1, s.n0, x, x, sign, FFTW_ESTIMATE)
                            : fftw_plan_dft_2d(s.n1, s.n0, x, x, sign, FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    std::vector<double> y(&x[0][0], &x[0][0] + 2 * n);
    fftw_free(x);
    return y;
}
#endif

// Larger shapes: forward then backward gives N times the input, and the
// forward result agrees with FFTW where it is installed.
TEST(MultiDim, LargerShapesRoundTripAndAgreeWithFftw) {
    for (const shape &s : {shape_2d(64, 64, 64), shape_2d(256, 32, 260), shape_2d(128, 512, 128),
                           shape_3d(16, 16, 16, 16, 256), shape_3d(32, 8, 64, 34, 275),
                           shape_3d(64, 32, 16, 64, 2048)}) {
        SCOPED_TRACE(s.text());
        kt::buffer a(s.span()), b(s.span()), c(s.span());
        kavix_plan *fwd = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
        kavix_plan *bwd = plan_for(s, b.data(), c.data(), KAVIX_BACKWARD, 0);
        ASSERT_NE(fwd, nullptr);
        ASSERT_NE(bwd, nullptr);
        fill_points(s, a.data(), 11);
        const auto input = points_of(s, a.data());
        kavix_execute(fwd);
        const auto spectrum = points_of(s, b.data());
        kavix_execute(bwd);
        std::vector<long double> scaled(input.begin(), input.end());
        for (auto &v : scaled) v *= s.points();
        EXPECT_LE(error_at_points(s, c.data(), scaled), 2 * bound_for(s));
#if defined(KAVIX_TEST_HAVE_FFTW)
        const auto theirs = fftw_of(s, input, FFTW_FORWARD);
        EXPECT_LE(kt::relative_rms(reinterpret_cast<const kavix_complex *>(spectrum.data()),
                                   std::vector<long double>(theirs.begin(), theirs.end())),
                  2 * bound_for(s));
#endif
        kavix_destroy_plan(fwd);
        kavix_destroy_plan(bwd);
    }
#if !defined(KAVIX_TEST_HAVE_FFTW)
    GTEST_SKIP() << "FFTW not installed: round trips checked, comparison skipped";
#endif
}

// Which axis records a shape shares, how many distinct ones it has, and that
// each holds exactly one table reference until destruction drops it.
TEST(MultiDim, EqualLengthsShareOneRecordReleasedOnce) {
    struct sharing_case {
        shape s;
        bool axis1_is_axis0, axis2_is_axis0, axis2_is_axis1;
        int distinct;
    };
    const sharing_case cases[] = {
        {shape_2d(8, 8, 8), true, false, false, 1},
        {shape_2d(8, 16, 8), false, false, false, 2},
        {shape_3d(8, 8, 8, 8, 64), true, true, true, 1},
        {shape_3d(4, 8, 8, 4, 32), false, false, true, 2},
        {shape_3d(8, 4, 8, 8, 32), false, true, false, 2},
        {shape_3d(8, 8, 4, 8, 64), true, false, false, 2},
        {shape_3d(4, 8, 16, 4, 32), false, false, false, 3},
    };
    const int listed_before = kavix_alloc_list_length();
    for (const sharing_case &c : cases) {
        const shape &s = c.s;
        SCOPED_TRACE(s.text());
        kt::buffer a(s.span()), b(s.span());
        kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->axis1 == plan->axis0, c.axis1_is_axis0);
        if (s.is_3d()) {
            EXPECT_EQ(plan->axis2 == plan->axis0, c.axis2_is_axis0);
            EXPECT_EQ(plan->axis2 == plan->axis1, c.axis2_is_axis1);
        } else {
            EXPECT_EQ(plan->axis2, nullptr);
        }
        const auto axes = distinct_axes(plan);
        EXPECT_EQ(static_cast<int>(axes.size()), c.distinct);
        EXPECT_EQ(plan->axis0->n, s.n0);
        EXPECT_EQ(plan->axis1->n, s.n1);
        if (s.is_3d()) {
            EXPECT_EQ(plan->axis2->n, s.n2);
        }
        std::vector<std::pair<int, int>> tables;
        for (plan_1d *axis : axes) {
            EXPECT_EQ(kavix_table_refs(axis->n, axis->table_kind), 1) << "length " << axis->n;
            tables.emplace_back(axis->n, axis->table_kind);
        }
        kavix_destroy_plan(plan);
        for (auto [n, kind] : tables) EXPECT_EQ(kavix_table_refs(n, kind), 0) << "length " << n;
    }
    EXPECT_EQ(kavix_alloc_list_length(), listed_before);
}

// Lines that look like contest lines (anything with " : ").
std::vector<std::string> contest_lines(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(" : ") != std::string::npos) found.push_back(l);
    return found;
}

// "%s : %lf.": the label, " : ", digits, a point, six digits, a full stop.
bool is_contest_line(const std::string &l, const std::string &label) {
    const std::string head = label + " : ";
    if (l.rfind(head, 0) != 0) return false;
    const std::string t = l.substr(head.size());
    const std::size_t point = t.find('.');
    if (point == 0 || point == std::string::npos || t.size() != point + 8 || t.back() != '.')
        return false;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (i != point && !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

TEST(MultiDim, VerboseTwoDimensionalPlanningPrintsTheContestInOrder) {
    kavix_forget_wisdom();  // an earlier plan of the shape would have settled the order
    kt::buffer a(64), b(64);
    kt::stdout_capture capture;
    kavix_plan *plan = kavix_plan_dft_2d(8, 8, 8, a.data(), b.data(), KAVIX_FORWARD,
                                         KAVIX_VERBOSE);
    const std::string text = capture.text();
    ASSERT_NE(plan, nullptr);
    const auto lines = contest_lines(text);
    // The four orders, then the batched candidates that apply to the plan.
    std::vector<std::string> labels = {"Block-Block", "Block-Cyclic", "Cyclic-Block",
                                       "Cyclic-Cyclic"};
    for (const batched_candidate &c : batched_2d)
        if (c.applies(plan)) labels.push_back(c.label);
    ASSERT_EQ(lines.size(), labels.size()) << text;
    std::string tail;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(is_contest_line(lines[i], labels[i])) << lines[i];
        tail += lines[i] + "\n";
    }
    // The contest comes after the sub-plans' own reports.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    kavix_destroy_plan(plan);
}

// Whether two records run the same stages on the same table kind.
bool same_program(const plan_1d *a, const plan_1d *b) {
    if (a->table_kind != b->table_kind || a->nstages != b->nstages) return false;
    for (int i = 0; i < a->nstages; ++i) {
        const stage &x = a->stages[i], &y = b->stages[i];
        if (x.kernel != y.kernel || x.l != y.l || x.m != y.m || x.radix != y.radix ||
            x.role != y.role || x.ranged != y.ranged)
            return false;
    }
    return true;
}

// Measured short axes time each distinct program once, the earliest
// candidate in walk order (rows in table order, maps in number order)
// standing for its copies: no earlier eligible candidate runs the chosen
// program, so the wisdom names one candidate per program.
TEST(MultiDim, MeasuredShortAxesTakeTheFirstCopyOfTheirProgram) {
    for (const shape &s : {shape_2d(8, 32, 8), shape_3d(4, 16, 64, 4, 64), shape_2d(128, 1024, 128)})
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            SCOPED_TRACE(s.text() + " " + kt::direction_name(sign));
            kavix_forget_wisdom();
            kt::buffer a(s.span()), b(s.span()), line(1024);
            kavix_plan *plan = plan_for(s, a.data(), b.data(), sign, KAVIX_MEASURE);
            ASSERT_NE(plan, nullptr);
            for (const plan_1d *axis : distinct_axes(plan)) {
                SCOPED_TRACE(axis->n);
                for (int row = 0; row <= axis->variant; ++row)
                    for (int map = 0; map < (row == axis->variant ? axis->map : stage_map_count);
                         ++map) {
                        kavix_plan *h = kavix_plan_dft_1d_with(axis->n, line.data(), line.data(),
                                                               sign, axis->flags, row, map);
                        if (!h) continue;
                        EXPECT_FALSE(same_program(h->axis0, axis))
                            << variant_table[row].name << "/" << map << " before "
                            << variant_table[axis->variant].name << "/" << axis->map;
                        kavix_destroy_plan(h);
                    }
            }
            kavix_destroy_plan(plan);
        }
    kavix_forget_wisdom();
}

// The lines of a report.
std::vector<std::string> report_lines(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) found.push_back(l);
    return found;
}

// A measured short axis reports as the one-dimensional planner does: its
// heading, one line per eligible row, then the choice.
TEST(MultiDim, VerboseShortAxesReportAsTheOneDimensionalPlanner) {
    kt::buffer a(32 * 64), b(32 * 64);
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        kavix_forget_wisdom();
        std::string alone;
        {
            kt::stdout_capture capture;
            kavix_destroy_plan(kavix_plan_dft_1d(32, a.data(), a.data(), sign,
                                                 KAVIX_INPLACE | KAVIX_VERBOSE));
            alone = capture.text();
        }
        kavix_forget_wisdom();
        std::string text;
        kavix_plan *plan;
        {
            kt::stdout_capture capture;
            plan = kavix_plan_dft_2d(32, 32, 32, a.data(), b.data(), sign, KAVIX_VERBOSE);
            text = capture.text();
        }
        ASSERT_NE(plan, nullptr);
        std::vector<std::string> expected = report_lines(alone), got = report_lines(text);
        while (!expected.empty() && expected.back().find(" is selected") == std::string::npos)
            expected.pop_back();  // a shared-table line after the choice
        ASSERT_FALSE(expected.empty()) << alone;
        expected.back() = std::string(variant_table[plan->axis0->variant].name) + " (map " +
                          std::to_string(plan->axis0->map) + ") is selected";
        ASSERT_GE(got.size(), expected.size()) << text;
        got.resize(expected.size());
        EXPECT_EQ(got, expected) << text << "\n--- alone:\n" << alone;
        kavix_destroy_plan(plan);
    }
    kavix_forget_wisdom();
}

TEST(MultiDim, NoContestLinesWithoutVerboseOrInThreeDimensions) {
    kt::buffer a(512), b(512);
    struct quiet_case {
        const char *name;
        shape s;
        int flags;
    };
    const quiet_case cases[] = {
        {"2D not verbose", shape_2d(8, 8, 8), 0},
        {"2D keep input", shape_2d(8, 8, 8), KAVIX_VERBOSE | KAVIX_KEEP_INPUT},
        {"3D verbose", shape_3d(8, 8, 8, 8, 64), KAVIX_VERBOSE},
        {"3D verbose keep input", shape_3d(8, 8, 8, 8, 64), KAVIX_VERBOSE | KAVIX_KEEP_INPUT},
    };
    for (const quiet_case &c : cases) {
        SCOPED_TRACE(c.name);
        kt::stdout_capture capture;
        kavix_plan *plan = plan_for(c.s, a.data(), b.data(), KAVIX_FORWARD, c.flags);
        const std::string text = capture.text();
        ASSERT_NE(plan, nullptr);
        EXPECT_TRUE(contest_lines(text).empty()) << text;
        kavix_destroy_plan(plan);
    }
}

// Input filled before planning survives planning and every execution, bit
// for bit, padding included.
TEST(MultiDim, KeepInputLeavesTheInputUntouched) {
    for (const shape &s : {shape_2d(16, 8, 20), shape_2d(2, 32, 3), shape_3d(8, 4, 4, 9, 40),
                           shape_3d(4, 4, 4, 4, 16)}) {
        SCOPED_TRACE(s.text());
        kt::buffer a(s.span()), b(s.span());
        kt::fill_random(a.data(), s.span(), 5);
        const auto before = kt::copy_of(a.data(), s.span());
        kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_BACKWARD, KAVIX_KEEP_INPUT);
        ASSERT_NE(plan, nullptr);
        EXPECT_TRUE(kt::bit_equal(a.data(), before));
        const auto ref = reference_nd(s, a.data(), KAVIX_BACKWARD);
        kavix_execute(plan);
        kavix_execute(plan);
        EXPECT_TRUE(kt::bit_equal(a.data(), before));
        EXPECT_LE(error_at_points(s, b.data(), ref), bound_for(s));
        kavix_destroy_plan(plan);
    }
}

// Counts 0 to 9 take the single-element loop alone (below 4), one or two
// steps of four, and the remainder; nothing outside the line is written.
TEST(MultiDim, GatherAndScatterCopyEveryBitPattern) {
    for (int stride : {1, 3, 16})
        for (int count = 0; count <= 9; ++count) {
            SCOPED_TRACE("stride " + std::to_string(stride) + " count " + std::to_string(count));
            const int wide = count * stride + 1;
            std::vector<kavix_complex> src(count + 1), strided(wide), line(count + 1);
            fill_special(src.data(), count);

            // gather: line[k] = strided[k*stride]; line[count] is not written
            fill_padding(strided.data(), wide);
            for (int k = 0; k < count; ++k) std::memcpy(strided[k * stride], src[k], 16);
            fill_padding(line.data(), count + 1);
            gather_strided(line.data(), strided.data(), stride, count);
            EXPECT_TRUE(kt::bit_equal(line.data(), src.data(), count));
            EXPECT_TRUE(is_padding(line[count]));

            // scatter: only the positions k*stride change
            fill_padding(strided.data(), wide);
            scatter_strided(strided.data(), src.data(), stride, count);
            for (int i = 0; i < wide; ++i) {
                if (i % stride == 0 && i / stride < count)
                    EXPECT_TRUE(kt::bit_equal(&strided[i], &src[i / stride], 1)) << i;
                else
                    EXPECT_TRUE(is_padding(strided[i])) << i;
            }
        }
}

// A 1x1 (1x1x1) transform is a gather and scatter with no arithmetic, so the
// element arrives bit for bit.
TEST(MultiDim, SinglePointPlansCarryBitPatternsThrough) {
    for (const shape &s : {shape_2d(1, 1, 1), shape_3d(1, 1, 1, 1, 1)})
        for (int flags : {0, KAVIX_KEEP_INPUT}) {
            SCOPED_TRACE(s.text() + (flags ? " keep input" : ""));
            kt::buffer a(1), b(1);
            kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, flags);
            ASSERT_NE(plan, nullptr);
            fill_special(a.data(), 1);
            kavix_execute(plan);
            EXPECT_TRUE(kt::bit_equal(a.data(), b.data(), 1));
            kavix_destroy_plan(plan);
        }
}

// A length below 1, not a power of two, or above 2^26: null, the
// one-dimensional planner's message for it, arrays untouched, nothing left.
TEST(MultiDim, UnsupportedLengthsGiveNullAndLeaveNothing) {
    struct bad_case {
        shape s;
        int bad;
    };
    const bad_case cases[] = {
        {shape_2d(12, 4, 12), 12},         {shape_2d(4, 12, 4), 12},
        {shape_2d(0, 4, 4), 0},            {shape_2d(4, 0, 4), 0},
        {shape_2d(-4, 8, 8), -4},          {shape_2d(8, -4, 8), -4},
        {shape_2d(-4, -8, 8), -4},         {shape_2d(3, 3, 3), 3},
        {shape_2d(1 << 27, 1, 1 << 27), 1 << 27},
        {shape_3d(4, 4, 12, 4, 16), 12},   {shape_3d(12, 4, 4, 12, 48), 12},
        {shape_3d(0, 1, 1, 1, 1), 0},      {shape_3d(4, -8, 4, 4, 32), -8},
        {shape_3d(4, 4, 0, 4, 16), 0},     {shape_3d(4, 4, 1 << 27, 4, 16), 1 << 27},
        {shape_3d(-1, -1, -1, 1, 1), -1},
    };
    kt::buffer a(64), b(64);
    const int listed_before = kavix_alloc_list_length();
    for (const bad_case &c : cases)
        for (int flags : {0, KAVIX_KEEP_INPUT, KAVIX_VERBOSE}) {
            SCOPED_TRACE(c.s.text() + " flags " + std::to_string(flags));
            kt::fill_random(a.data(), 64, 2);
            kt::fill_random(b.data(), 64, 3);
            const auto a0 = kt::copy_of(a.data(), 64), b0 = kt::copy_of(b.data(), 64);
            kt::stdout_capture capture;
            kavix_plan *plan = plan_for(c.s, a.data(), b.data(), KAVIX_FORWARD, flags);
            const std::string text = capture.text();
            EXPECT_EQ(plan, nullptr);
            kavix_destroy_plan(plan);
            const std::string message = "n=" + std::to_string(c.bad) + ": not supported.\n";
            EXPECT_NE(text.find(message), std::string::npos) << text;
            EXPECT_TRUE(kt::bit_equal(a.data(), a0));
            EXPECT_TRUE(kt::bit_equal(b.data(), b0));
            for (int n : {c.s.n0, c.s.n1, c.s.n2})
                if (n >= 4 && n <= 64) {
                    EXPECT_EQ(kavix_table_refs(n, table_normal), 0);
                    EXPECT_EQ(kavix_table_refs(n, table_fma), 0);
                }
        }
    EXPECT_EQ(kavix_alloc_list_length(), listed_before);
}

// Rebinding runs the plan on the new arrays and leaves the old ones alone;
// the pair may also be one array.
TEST(MultiDim, SetRebindsToOtherArrays) {
    for (const shape &s : {shape_2d(8, 16, 9), shape_3d(4, 8, 4, 5, 41)})
        for (bool same : {false, true}) {
            SCOPED_TRACE(s.text() + (same ? " in == out" : ""));
            kt::buffer a(s.span()), b(s.span()), c(s.span()), d(s.span());
            kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
            ASSERT_NE(plan, nullptr);
            kavix_complex *out = same ? c.data() : d.data();
            kavix_set(plan, c.data(), out);
            EXPECT_EQ(plan->in, c.data());
            EXPECT_EQ(plan->out, out);
            fill_padding(c.data(), s.span());
            fill_padding(d.data(), s.span());
            fill_points(s, c.data(), 9);
            const auto ref = reference_nd(s, c.data(), KAVIX_FORWARD);
            const auto a0 = kt::copy_of(a.data(), s.span()), b0 = kt::copy_of(b.data(), s.span());
            kavix_execute(plan);
            EXPECT_LE(error_at_points(s, out, ref), bound_for(s));
            EXPECT_TRUE(padding_intact(s, out));
            EXPECT_TRUE(kt::bit_equal(a.data(), a0));
            EXPECT_TRUE(kt::bit_equal(b.data(), b0));
            kavix_destroy_plan(plan);
        }
}

// A row plan whose kernels need 16-byte alignment refuses misaligned arrays
// and keeps its own; a scalar row plan takes them. The chosen row is set by
// hand so that the rule is checked whichever kernels this machine offers.
TEST(MultiDim, SetRefusesArraysTheRowKernelsCannotRun) {
    int aligned_row = -1;
    for (int v = 0; v < variant_rows && aligned_row < 0; ++v)
        if (variant_table[v].required & kavix_caps_aligned) aligned_row = v;
    ASSERT_GE(aligned_row, 0);
    const std::string refusal =
        "kavix_set: the kernels of this plan need 16-byte aligned arrays; "
        "the plan keeps its arrays.\n";
    for (const shape &s : {shape_2d(8, 8, 8), shape_3d(8, 4, 4, 8, 32)}) {
        SCOPED_TRACE(s.text());
        kt::buffer a(s.span()), b(s.span()), c(s.span(), 8), d(s.span());
        kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
        ASSERT_NE(plan, nullptr);
        const int chosen = plan->axis0->variant;
        plan->axis0->variant = aligned_row;
        for (auto [in, out] : {std::pair{c.data(), d.data()}, std::pair{d.data(), c.data()}}) {
            kt::stdout_capture capture;
            kavix_set(plan, in, out);
            EXPECT_EQ(capture.text(), refusal);
            EXPECT_EQ(plan->in, a.data());
            EXPECT_EQ(plan->out, b.data());
        }
        {
            kt::stdout_capture capture;
            kavix_set(plan, d.data(), a.data());
            EXPECT_EQ(capture.text(), "");
            EXPECT_EQ(plan->in, d.data());
        }
        plan->axis0->variant = 0;  // "normal" runs anywhere
        {
            kt::stdout_capture capture;
            kavix_set(plan, c.data(), d.data());
            EXPECT_EQ(capture.text(), "");
            EXPECT_EQ(plan->in, c.data());
            EXPECT_EQ(plan->out, d.data());
        }
        plan->axis0->variant = chosen;
        kavix_destroy_plan(plan);
    }
}

// Keeps kavix_malloc on its over-allocation path (every block listed) while
// it lives.
struct misaligned_heap {
    misaligned_heap() { kavix_misalign_heap_for_test(true); }
    ~misaligned_heap() { kavix_misalign_heap_for_test(false); }
};

// Every allocation point in turn fails, with the data heap aligned and with
// every data block over-allocated: planning gives null and releases what it
// built (the sanitizer build checks the heap; the registry and the
// allocator's list are checked here), and the first count that lets every
// allocation through gives a working plan.
TEST(MultiDim, AllocationFailureAtEveryPointGivesNullAndLeaksNothing) {
    struct failure_case {
        shape s;
        int flags;
    };
    const failure_case cases[] = {
        {shape_2d(8, 16, 8), 0},
        {shape_2d(8, 8, 8), KAVIX_KEEP_INPUT},
        {shape_2d(1, 2, 1), 0},
        {shape_3d(4, 8, 16, 4, 32), KAVIX_ESTIMATE},
        {shape_3d(8, 8, 8, 8, 64), 0},
        {shape_3d(4, 8, 4, 4, 32), KAVIX_KEEP_INPUT},
    };
    for (bool listed_blocks : {false, true})
        for (const failure_case &c : cases) {
            const shape &s = c.s;
            SCOPED_TRACE(s.text() + (listed_blocks ? " over-allocated blocks" : ""));
            kt::buffer a(s.span()), b(s.span());
            const int listed_before = kavix_alloc_list_length();
            std::optional<misaligned_heap> heap;
            if (listed_blocks) heap.emplace();
            kavix_plan *plan = nullptr;
            int successes = 0;
            for (; successes < 10000; ++successes) {
                kavix_fail_heap_after(successes);
                plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, c.flags);
                kavix_fail_heap_after(-1);
                if (plan) break;
                SCOPED_TRACE("failing after " + std::to_string(successes));
                EXPECT_EQ(kavix_alloc_list_length(), listed_before);
                for (int n : {s.n0, s.n1, s.n2}) {
                    EXPECT_EQ(kavix_table_refs(n, table_normal), 0);
                    EXPECT_EQ(kavix_table_refs(n, table_fma), 0);
                }
            }
            ASSERT_NE(plan, nullptr);
            EXPECT_GT(successes, 0);
            if (listed_blocks) {
                EXPECT_GT(kavix_alloc_list_length(), listed_before);
            }
            fill_points(s, a.data(), 4);
            const auto ref = reference_nd(s, a.data(), KAVIX_FORWARD);
            kavix_execute(plan);
            EXPECT_LE(error_at_points(s, b.data(), ref), bound_for(s));
            kavix_destroy_plan(plan);
            EXPECT_EQ(kavix_alloc_list_length(), listed_before);
        }
}

#if defined(__linux__)
// Address space without memory behind it: only the pages of the few points
// are ever touched.
class sparse_array {
  public:
    explicit sparse_array(std::size_t elements) : bytes_(elements * 16) {
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<kavix_complex *>(p);
    }
    ~sparse_array() {
        if (data_) munmap(data_, bytes_);
    }
    sparse_array(const sparse_array &) = delete;
    sparse_array &operator=(const sparse_array &) = delete;
    kavix_complex *data() { return data_; }

  private:
    std::size_t bytes_;
    kavix_complex *data_;
};

// Pitches whose offsets exceed 32 bits, counted in doubles (and, for the 3D
// shape, in elements): the points far out must be the ones transformed.
TEST(MultiDim, OffsetsBeyondThirtyTwoBitsReachTheRightElements) {
    for (const shape &s : {shape_2d(4, 2, 1 << 30), shape_2d(2, 4, 1 << 30),
                           shape_3d(2, 2, 2, 1 << 29, 3 << 29)}) {
        SCOPED_TRACE(s.text());
        const std::size_t span = static_cast<std::size_t>(s.at(s.n0 - 1, s.n1 - 1, s.planes() - 1)) + 1;
        sparse_array a(span), b(span);
        if (!a.data() || !b.data()) GTEST_SKIP() << "no address space for the sparse arrays";
        kavix_plan *plan = plan_for(s, a.data(), b.data(), KAVIX_FORWARD, 0);
        ASSERT_NE(plan, nullptr);
        fill_points(s, a.data(), 6);
        const auto ref = reference_nd(s, a.data(), KAVIX_FORWARD);
        kavix_execute(plan);
        EXPECT_LE(error_at_points(s, b.data(), ref), bound_for(s));
        kavix_destroy_plan(plan);
    }
}
#endif

}  // namespace
