// Hostile arguments to the planners: pitches below the least that keeps
// rows and planes apart, products of lengths and pitches beyond 32 bits, and
// null arrays for every planner and flag. Each case runs in a child process
// (POSIX), so that a crash fails the case instead of the program; it must
// give a null plan and exactly its one line, before allocating or touching
// anything. Also the layouts at the least pitches, which must keep working,
// and the plans that may be made on null arrays and bound later.
#include <gtest/gtest.h>

#include <climits>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/alloc_internal.h"
#include "core/catalogue.h"
#include "core/table_registry.h"
#include "test_util.h"

namespace {

// Lengths and pitches of a 1D, 2D or 3D plan (unused ones are ignored).
struct layout {
    int dims, n0, n1, n2, ld1, ld2;

    int rows() const { return dims >= 2 ? n1 : 1; }
    int planes() const { return dims == 3 ? n2 : 1; }
    std::ptrdiff_t at(int x, int y, int z) const {
        return x + static_cast<std::ptrdiff_t>(y) * ld1 + static_cast<std::ptrdiff_t>(z) * ld2;
    }
    int span() const { return static_cast<int>(at(n0 - 1, rows() - 1, planes() - 1) + 1); }
    std::string text() const {
        std::ostringstream s;
        s << dims << "D " << n0;
        if (dims >= 2) s << "x" << n1;
        if (dims == 3) s << "x" << n2;
        if (dims >= 2) s << " ld1=" << ld1;
        if (dims == 3) s << " ld2=" << ld2;
        return s.str();
    }
};

layout one_d(int n) { return {1, n, 0, 0, 0, 0}; }
layout two_d(int n0, int n1, int ld1) { return {2, n0, n1, 0, ld1, 0}; }
layout three_d(int n0, int n1, int n2, int ld1, int ld2) { return {3, n0, n1, n2, ld1, ld2}; }

kavix_plan *plan_for(const layout &s, kavix_complex *in, kavix_complex *out, int sign,
                     int flags) {
    switch (s.dims) {
    case 1: return kavix_plan_dft_1d(s.n0, in, out, sign, flags);
    case 2: return kavix_plan_dft_2d(s.n0, s.n1, s.ld1, in, out, sign, flags);
    default: return kavix_plan_dft_3d(s.n0, s.n1, s.n2, s.ld1, s.ld2, in, out, sign, flags);
    }
}

enum class arrays { real, null_in, null_out, null_both };

const char *arrays_name(arrays a) {
    switch (a) {
    case arrays::real: return "real arrays";
    case arrays::null_in: return "in null";
    case arrays::null_out: return "out null";
    default: return "both null";
    }
}

std::string flags_name(int flags) {
    std::string s;
    const std::pair<int, const char *> names[] = {{KAVIX_ESTIMATE, "ESTIMATE"},
                                                  {KAVIX_KEEP_INPUT, "KEEP_INPUT"},
                                                  {KAVIX_INPLACE, "INPLACE"},
                                                  {KAVIX_VERBOSE, "VERBOSE"}};
    for (auto [bit, name] : names)
        if (flags & bit) s += std::string(s.empty() ? "" : "|") + name;
    return s.empty() ? "measure" : s;
}

struct hostile_case {
    layout s;
    arrays given;
    int flags;
    std::string line;  // the whole of standard output
    // Whether the line comes before the first allocation. The 1D planner's
    // message for an unsupported length comes after its first record.
    bool before_any_allocation = true;
};

// Bits of what an attempt got wrong.
enum fault : int { plan_made = 1, arrays_touched = 2, block_left = 4, table_left = 8 };

std::string faults_text(int faults) {
    std::string s;
    if (faults & plan_made) s += " a plan was made;";
    if (faults & arrays_touched) s += " the arrays were touched;";
    if (faults & block_left) s += " a kavix_malloc block was left;";
    if (faults & table_left) s += " a twiddle table was left registered;";
    return s;
}

// How the heap behaves while the planner runs: every data block listed (so
// that kavix_alloc_list_length counts what is left), or failing from the
// first allocation (so that a line printed after one would be missing).
enum class heap { listed, failing };

constexpr int room = 64;  // elements of each real array; never touched here

// One planning attempt in this process; the faults it shows.
int attempt(const hostile_case &c, heap mode) {
    kt::buffer a(room), b(room);
    kt::fill_random(a.data(), room, 5);
    kt::fill_random(b.data(), room, 6);
    const auto a0 = kt::copy_of(a.data(), room), b0 = kt::copy_of(b.data(), room);
    const bool in_null = c.given == arrays::null_in || c.given == arrays::null_both;
    const bool out_null = c.given == arrays::null_out || c.given == arrays::null_both;
    kavix_complex *in = in_null ? nullptr : a.data();
    kavix_complex *out = out_null ? nullptr : b.data();

    const int listed = kavix_alloc_list_length();
    if (mode == heap::failing)
        kavix_fail_heap_after(0);
    else
        kavix_misalign_heap_for_test(true);
    kavix_plan *plan = plan_for(c.s, in, out, KAVIX_FORWARD, c.flags);
    kavix_fail_heap_after(-1);
    kavix_misalign_heap_for_test(false);

    int faults = 0;
    if (plan) {
        faults |= plan_made;
        kavix_destroy_plan(plan);
    }
    if (!kt::bit_equal(a.data(), a0) || !kt::bit_equal(b.data(), b0)) faults |= arrays_touched;
    if (kavix_alloc_list_length() != listed) faults |= block_left;
    for (int n : {c.s.n0, c.s.n1, c.s.n2})
        for (int kind = 0; kind < table_kinds; ++kind)
            if (n >= 4 && kavix_table_refs(n, kind) != 0) faults |= table_left;
    return faults;
}

struct isolated_result {
    std::string out;  // standard output of the attempt
    std::string how;  // empty when it returned normally, else how it ended
    int faults = 0;
};

#if !defined(_WIN32)
// The attempt in a forked child whose standard output is a pipe; the
// faults come back as the exit status.
isolated_result run_isolated(const hostile_case &c, heap mode) {
    isolated_result r;
    int fds[2];
    if (pipe(fds) != 0) {
        r.how = "no pipe";
        return r;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        r.how = "no fork";
        return r;
    }
    if (pid == 0) {
        alarm(10);  // a refusal takes microseconds; a planner that went on may not end
        close(fds[0]);
        dup2(fds[1], 1);
        const int faults = attempt(c, mode);
        std::fflush(stdout);
        _exit(faults);
    }
    close(fds[1]);
    char chunk[512];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) r.out.append(chunk, got);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.faults = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.how = "killed by signal " + std::to_string(WTERMSIG(status));
    else
        r.how = "ended abnormally";
    return r;
}
#else
// No fork on Windows: the attempt runs in this process, and a crash ends
// the whole program (still a failure, only a coarser one).
isolated_result run_isolated(const hostile_case &c, heap mode) {
    isolated_result r;
    kt::stdout_capture capture;
    r.faults = attempt(c, mode);
    r.out = capture.text();
    return r;
}
#endif

void check_refused(const hostile_case &c) {
    for (heap mode : {heap::listed, heap::failing}) {
        if (mode == heap::failing && !c.before_any_allocation) continue;
        SCOPED_TRACE(c.s.text() + ", " + arrays_name(c.given) + ", " + flags_name(c.flags) +
                     (mode == heap::failing ? ", heap failing" : ""));
        const isolated_result r = run_isolated(c, mode);
        EXPECT_EQ(r.how, "");
        EXPECT_EQ(r.faults, 0) << faults_text(r.faults);
        EXPECT_EQ(r.out, c.line + "\n");
    }
}

const int flag_sets[] = {KAVIX_MEASURE, KAVIX_KEEP_INPUT, KAVIX_ESTIMATE, KAVIX_INPLACE,
                         KAVIX_VERBOSE, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT};

// A pitch below the least one, zero or negative, or a least pitch that only
// 64 bits hold: one line naming it, whatever the flags.
TEST(HostileArgs, BadPitchesGiveNullAndOneLineNamingThem) {
    struct pitch_case {
        layout s;
        const char *line;
    };
    const pitch_case cases[] = {
        {two_d(8, 8, -8), "kavix_plan_dft_2d: ld1=-8 must be at least n0=8."},
        {two_d(8, 8, 0), "kavix_plan_dft_2d: ld1=0 must be at least n0=8."},
        {two_d(8, 8, 7), "kavix_plan_dft_2d: ld1=7 must be at least n0=8."},
        {two_d(8, 1, 4), "kavix_plan_dft_2d: ld1=4 must be at least n0=8."},
        {two_d(1, 8, 0), "kavix_plan_dft_2d: ld1=0 must be at least n0=1."},
        {two_d(4, 4, INT_MIN), "kavix_plan_dft_2d: ld1=-2147483648 must be at least n0=4."},
        {two_d(1 << 26, 1 << 26, 1 << 25),
         "kavix_plan_dft_2d: ld1=33554432 must be at least n0=67108864."},
        {three_d(4, 4, 4, -4, 16), "kavix_plan_dft_3d: ld1=-4 must be at least n0=4."},
        {three_d(4, 4, 4, 0, 0), "kavix_plan_dft_3d: ld1=0 must be at least n0=4."},
        {three_d(4, 4, 4, 3, 16), "kavix_plan_dft_3d: ld1=3 must be at least n0=4."},
        {three_d(4, 4, 4, 4, 0),
         "kavix_plan_dft_3d: ld2=0 must be at least (n1-1)*ld1+n0=16."},
        {three_d(4, 4, 4, 4, -16),
         "kavix_plan_dft_3d: ld2=-16 must be at least (n1-1)*ld1+n0=16."},
        {three_d(4, 4, 4, 4, 15),
         "kavix_plan_dft_3d: ld2=15 must be at least (n1-1)*ld1+n0=16."},
        {three_d(4, 4, 4, 5, 18),
         "kavix_plan_dft_3d: ld2=18 must be at least (n1-1)*ld1+n0=19."},
        {three_d(8, 1, 2, 8, 7), "kavix_plan_dft_3d: ld2=7 must be at least (n1-1)*ld1+n0=8."},
        {three_d(4, 4, 1, 4, 0), "kavix_plan_dft_3d: ld2=0 must be at least (n1-1)*ld1+n0=16."},
        // 65536 * 32768 overflows an int; the least pitch needs 64 bits.
        {three_d(65536, 32768, 1, 65536, 0),
         "kavix_plan_dft_3d: ld2=0 must be at least (n1-1)*ld1+n0=2147483648."},
        {three_d(8, 2, 2, INT_MAX, INT_MAX),
         "kavix_plan_dft_3d: ld2=2147483647 must be at least (n1-1)*ld1+n0=2147483655."},
        {three_d(1 << 26, 1 << 26, 2, 1 << 26, INT_MAX),
         "kavix_plan_dft_3d: ld2=2147483647 must be at least "
         "(n1-1)*ld1+n0=4503599627370496."},
    };
    for (const pitch_case &c : cases)
        for (int flags : flag_sets)
            for (arrays given : {arrays::real, arrays::null_both})
                check_refused({c.s, given, flags, c.line});
}

// Where planning runs transforms on an array, a null one is refused: 1D
// without KAVIX_ESTIMATE (4 points or more), 2D without KAVIX_KEEP_INPUT,
// 3D always; with KAVIX_INPLACE only `in` is used.
TEST(HostileArgs, NullArraysAreRefusedWherePlanningWouldRunOnThem) {
    const std::string one = "kavix_plan_dft_1d: ", two = "kavix_plan_dft_2d: ",
                      three = "kavix_plan_dft_3d: ";
    const std::string without_estimate = " is null, but planning without KAVIX_ESTIMATE runs "
                                         "transforms on it.",
                      without_keep = " is null, but planning without KAVIX_KEEP_INPUT runs "
                                     "transforms on it.",
                      always = " is null, but planning runs transforms on it.";
    std::vector<hostile_case> cases;
    for (int n : {4, 16, 4096})
        for (int flags : {KAVIX_MEASURE, KAVIX_KEEP_INPUT, KAVIX_INPLACE, KAVIX_SCALAR_ONLY,
                          KAVIX_VERBOSE}) {
            cases.push_back({one_d(n), arrays::null_in, flags, one + "in" + without_estimate});
            cases.push_back({one_d(n), arrays::null_out, flags, one + "out" + without_estimate});
            cases.push_back({one_d(n), arrays::null_both, flags, one + "in" + without_estimate});
        }
    for (const layout &s : {two_d(8, 8, 8), two_d(1, 1, 1), two_d(16, 4, 17)})
        for (int flags : {KAVIX_MEASURE, KAVIX_ESTIMATE, KAVIX_INPLACE, KAVIX_VERBOSE}) {
            cases.push_back({s, arrays::null_in, flags, two + "in" + without_keep});
            cases.push_back({s, arrays::null_both, flags, two + "in" + without_keep});
            if (!(flags & KAVIX_INPLACE))
                cases.push_back({s, arrays::null_out, flags, two + "out" + without_keep});
        }
    for (const layout &s : {three_d(4, 4, 4, 4, 16), three_d(1, 1, 1, 1, 1),
                            three_d(8, 2, 4, 9, 20)})
        for (int flags : {KAVIX_MEASURE, KAVIX_ESTIMATE, KAVIX_KEEP_INPUT, KAVIX_INPLACE,
                          KAVIX_ESTIMATE | KAVIX_KEEP_INPUT}) {
            cases.push_back({s, arrays::null_in, flags, three + "in" + always});
            cases.push_back({s, arrays::null_both, flags, three + "in" + always});
            if (!(flags & KAVIX_INPLACE))
                cases.push_back({s, arrays::null_out, flags, three + "out" + always});
        }
    for (const hostile_case &c : cases) check_refused(c);
}

// Lengths are checked first (with the 1D planner's message), then pitches,
// then arrays.
TEST(HostileArgs, LengthsComeBeforePitchesAndPitchesBeforeArrays) {
    const hostile_case cases[] = {
        {two_d(12, 8, -8), arrays::real, 0, "n=12: not supported.", false},
        {two_d(8, 0, 0), arrays::null_both, 0, "n=0: not supported.", false},
        {three_d(4, 4, 12, 0, 0), arrays::null_in, 0, "n=12: not supported.", false},
        {three_d(4, 4, 4, 4, 0), arrays::null_in, 0,
         "kavix_plan_dft_3d: ld2=0 must be at least (n1-1)*ld1+n0=16."},
        {two_d(8, 8, 4), arrays::null_out, 0, "kavix_plan_dft_2d: ld1=4 must be at least n0=8."},
        {one_d(12), arrays::null_both, 0, "n=12: not supported.", false},
        {one_d(-4), arrays::null_in, KAVIX_KEEP_INPUT, "n=-4: not supported.", false},
    };
    for (const hostile_case &c : cases) check_refused(c);
}

// Values of the points of `s` in `a`, x fastest.
std::vector<std::complex<long double>> points_of(const layout &s, const kavix_complex *a) {
    std::vector<std::complex<long double>> v;
    for (int z = 0; z < s.planes(); ++z)
        for (int y = 0; y < s.rows(); ++y)
            for (int x = 0; x < s.n0; ++x) {
                const double *e = a[s.at(x, y, z)];
                v.emplace_back(e[0], e[1]);
            }
    return v;
}

// The direct transform of every axis in turn, in long double.
std::vector<std::complex<long double>> reference_of(const layout &s, const kavix_complex *a,
                                                    int sign) {
    auto v = points_of(s, a);
    const int len[3] = {s.n0, s.rows(), s.planes()};
    const int step[3] = {1, s.n0, s.n0 * s.rows()};
    const long double two_pi = 6.283185307179586476925286766559L;
    for (int axis = 0; axis < 3; ++axis) {
        const int n = len[axis], d = step[axis];
        std::vector<std::complex<long double>> line(n);
        for (std::size_t start = 0; start < v.size(); ++start) {
            if ((start / d) % n != 0) continue;  // not the first point of a line
            for (int j = 0; j < n; ++j) {
                std::complex<long double> sum = 0;
                for (int t = 0; t < n; ++t) {
                    const long double angle = sign * two_pi * ((j * t) % n) / n;
                    sum += v[start + t * d] * std::polar(1.0L, angle);
                }
                line[j] = sum;
            }
            for (int j = 0; j < n; ++j) v[start + j * d] = line[j];
        }
    }
    return v;
}

double relative_error(const std::vector<std::complex<long double>> &got,
                      const std::vector<std::complex<long double>> &ref) {
    long double num = 0, den = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        num += std::norm(got[i] - ref[i]);
        den += std::norm(ref[i]);
    }
    return static_cast<double>(std::sqrt(num / den));
}

double bound_for(const layout &s) { return kt::error_bound(s.n0 * s.rows() * s.planes()); }

// Fills the points of `s` in `a` with random values, the rest with `pad`.
void fill_layout(const layout &s, kavix_complex *a, unsigned seed, double pad) {
    for (int i = 0; i < s.span(); ++i) a[i][0] = a[i][1] = pad;
    std::vector<kavix_complex> values(s.n0 * s.rows() * s.planes());
    kt::fill_random(values.data(), static_cast<int>(values.size()), seed);
    int k = 0;
    for (int z = 0; z < s.planes(); ++z)
        for (int y = 0; y < s.rows(); ++y)
            for (int x = 0; x < s.n0; ++x, ++k) {
                a[s.at(x, y, z)][0] = values[k][0];
                a[s.at(x, y, z)][1] = values[k][1];
            }
}

// Elements of [0, span) outside the points of `s` still hold `pad`.
bool padding_holds(const layout &s, const kavix_complex *a, double pad) {
    std::vector<bool> point(s.span(), false);
    for (int z = 0; z < s.planes(); ++z)
        for (int y = 0; y < s.rows(); ++y)
            for (int x = 0; x < s.n0; ++x) point[s.at(x, y, z)] = true;
    for (int i = 0; i < s.span(); ++i)
        if (!point[i] && (a[i][0] != pad || a[i][1] != pad)) return false;
    return true;
}

// Plans that run no transform while planning may be made on null arrays:
// they print nothing, and after kavix_set they transform the arrays bound.
// With KAVIX_INPLACE a 2D or 3D plan never uses `out`, so it may be null.
TEST(HostileArgs, PlansThatTouchNoArrayMayBeMadeOnNullArraysAndBoundLater) {
    struct null_case {
        layout s;
        arrays given;
        int flags;
        bool bind;  // kavix_set(in, out) after planning
        bool result_in_in;
    };
    const null_case cases[] = {
        // Two null pointers are equal: an in-place plan, result in `in`.
        {one_d(16), arrays::null_both, KAVIX_ESTIMATE, true, true},
        {one_d(256), arrays::null_both, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT, true, true},
        {one_d(16), arrays::null_in, KAVIX_ESTIMATE, true, false},
        {one_d(64), arrays::null_out, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT, true, false},
        {one_d(2), arrays::null_both, KAVIX_MEASURE, true, true},
        {one_d(1), arrays::null_in, KAVIX_MEASURE, true, false},
        {two_d(8, 8, 8), arrays::null_both, KAVIX_KEEP_INPUT, true, false},
        {two_d(16, 4, 19), arrays::null_in, KAVIX_KEEP_INPUT | KAVIX_ESTIMATE, true, false},
        {two_d(8, 8, 8), arrays::null_out, KAVIX_INPLACE, false, true},
        {three_d(4, 4, 4, 5, 19), arrays::null_out, KAVIX_INPLACE, false, true},
        {three_d(4, 8, 2, 4, 32), arrays::null_out, KAVIX_INPLACE | KAVIX_ESTIMATE, false, true},
    };
    constexpr double pad = -7.25;
    for (const null_case &c : cases)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            const layout &s = c.s;
            SCOPED_TRACE(s.text() + ", " + arrays_name(c.given) + ", " + flags_name(c.flags) +
                         ", " + kt::direction_name(sign));
            kt::buffer a(s.span()), b(s.span());
            kavix_complex *in = c.given == arrays::null_in || c.given == arrays::null_both
                                    ? nullptr
                                    : a.data();
            kavix_complex *out = c.given == arrays::null_out || c.given == arrays::null_both
                                     ? nullptr
                                     : b.data();
            kavix_plan *plan;
            {
                kt::stdout_capture capture;
                plan = plan_for(s, in, out, sign, c.flags);
                EXPECT_EQ(capture.text(), "");
            }
            ASSERT_NE(plan, nullptr);
            kavix_complex *result = c.result_in_in ? a.data() : b.data();
            if (c.bind) {
                kt::stdout_capture capture;
                kavix_set(plan, a.data(), c.result_in_in ? a.data() : b.data());
                EXPECT_EQ(capture.text(), "");
            }
            fill_layout(s, a.data(), 11, pad);
            fill_layout(s, b.data(), 12, pad);
            const auto ref = reference_of(s, a.data(), sign);
            kavix_execute(plan);
            EXPECT_LE(relative_error(points_of(s, result), ref), bound_for(s));
            EXPECT_TRUE(padding_holds(s, a.data(), pad));
            EXPECT_TRUE(padding_holds(s, b.data(), pad));
            kavix_destroy_plan(plan);
        }
}

// Pitches at the least that keeps rows and planes apart (below n1*ld1 for
// the plane pitch when rows are padded), odd pitches, and the largest row
// pitch for a single row: the transform, the padding left alone, and under
// KAVIX_ESTIMATE the same bits from a second plan of the layout.
TEST(HostileArgs, LayoutsAtTheLeastPitchesKeepWorking) {
    const layout layouts[] = {
        two_d(8, 8, 8),           two_d(8, 4, 9),           two_d(4, 8, 5),
        two_d(16, 1, INT_MAX),    two_d(1, 8, 1),           three_d(4, 4, 4, 4, 16),
        three_d(4, 4, 4, 5, 19),  three_d(8, 2, 4, 9, 17),  three_d(2, 4, 2, 3, 11),
        three_d(8, 1, 2, INT_MAX, 8), three_d(1, 4, 2, 1, 4), three_d(4, 4, 2, 7, 25),
    };
    constexpr double pad = 3.5;
    for (const layout &s : layouts)
        for (int flags : {KAVIX_MEASURE, KAVIX_KEEP_INPUT, KAVIX_ESTIMATE, KAVIX_INPLACE})
            for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
                SCOPED_TRACE(s.text() + ", " + flags_name(flags) + ", " +
                             kt::direction_name(sign));
                kt::buffer a(s.span()), b(s.span());
                kavix_complex *in = a.data(), *out = b.data();
                kavix_plan *plan;
                {
                    kt::stdout_capture capture;
                    plan = plan_for(s, in, out, sign, flags);
                    EXPECT_EQ(capture.text(), "");
                }
                ASSERT_NE(plan, nullptr);
                fill_layout(s, in, 21, pad);
                fill_layout(s, out, 22, pad);
                const auto input = points_of(s, in);
                const auto ref = reference_of(s, in, sign);
                kavix_execute(plan);
                kavix_destroy_plan(plan);
                const kavix_complex *result = (flags & KAVIX_INPLACE) ? in : out;
                EXPECT_LE(relative_error(points_of(s, result), ref), bound_for(s));
                EXPECT_TRUE(padding_holds(s, in, pad));
                EXPECT_TRUE(padding_holds(s, out, pad));
                if (flags & KAVIX_KEEP_INPUT) {
                    EXPECT_EQ(points_of(s, in), input);
                }
                if (flags != KAVIX_ESTIMATE) continue;

                // A second plan of the fixed rule on the same layout: the same bits.
                kt::buffer pa(s.span()), pb(s.span());
                kavix_plan *p = plan_for(s, pa.data(), pb.data(), sign, flags);
                ASSERT_NE(p, nullptr);
                fill_layout(s, pa.data(), 21, pad);
                kavix_execute(p);
                kavix_destroy_plan(p);
                EXPECT_EQ(points_of(s, pb.data()), points_of(s, out));
            }
}

}  // namespace

namespace {

// A plan made on null arrays and executed before kavix_set does nothing.
TEST(NullArrays, ExecutingBeforeBindingDoesNothing) {
    kavix_plan *one = kavix_plan_dft_1d(64, nullptr, nullptr, KAVIX_FORWARD, KAVIX_ESTIMATE);
    kavix_plan *two = kavix_plan_dft_2d(8, 8, 8, nullptr, nullptr, KAVIX_FORWARD, KAVIX_KEEP_INPUT);
    ASSERT_TRUE(one && two);
    kavix_execute(one);
    kavix_execute(two);
    kavix_destroy_plan(one);
    kavix_destroy_plan(two);
}

}  // namespace
