// kavix.hpp, built once as C++17 and once as C++20 with -Wpedantic and
// -Wconversion: plans give the C API's bits, failures throw the library's
// message and print nothing, rebinding runs on other arrays and keeps the
// plan's own, many/r2c/c2r plans give the C API's bits on their own and on
// new arrays, the allocator gives kavix_malloc's alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavix.hpp"

namespace {

using cvec = kavix::vector<std::complex<double>>;

// The values depend on n and seed alone, so two calls with the same arguments give the same bits.
// Tests use this to hand two plans equal input without copying. The real part is a sine and the
// imaginary part a cosine, so a swap of the two parts would show.
cvec pattern(std::size_t n, double seed) {
    cvec v(n);
    for (std::size_t j = 0; j < n; ++j)
        v[j] = {std::sin(seed * static_cast<double>(j + 1)), std::cos(0.7 * static_cast<double>(j) + seed)};
    return v;
}

// Overwrites v in place: the plans stay bound to its storage.
void fill(cvec &v, double seed) {
    const cvec x = pattern(v.size(), seed);
    std::copy(x.begin(), x.end(), v.begin());
}

// Compares representations and not values: 0.0 and -0.0 count as different, and a NaN equals a NaN
// of the same bits. The sizes are compared first, so memcmp does not read past the shorter array.
bool same_bits(const cvec &a, const cvec &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// std::complex<double> is laid out as two adjacent doubles, real part first, which is what lets
// the C functions work on the vector's own storage. The pointer owns nothing and is good only
// until v is resized or destroyed.
kavix_complex *raw(cvec &v) { return reinterpret_cast<kavix_complex *>(v.data()); }

// Each layout through the wrapper and through the C API, same flags.
struct layout_case {
    // Only the first dims lengths reach the planners. The others must be 1, because the test
    // multiplies all three to get the element count. n0 is the contiguous length.
    int dims, n0, n1, n2;
};

TEST(CppPlan, GivesTheCApisBitsIn1d2d3d) {
    const layout_case cases[] = {{1, 1, 1, 1}, {1, 64, 1, 1}, {1, 4096, 1, 1}, {2, 16, 8, 1},
                                 {2, 1, 32, 1}, {3, 8, 4, 16}, {3, 32, 32, 2}};
    for (const layout_case &c : cases) {
        const std::size_t n = static_cast<std::size_t>(c.n0) * static_cast<std::size_t>(c.n1) *
                              static_cast<std::size_t>(c.n2);
        cvec in(n), out(n), cin(n), cout(n);
        const int flags = KAVIX_ESTIMATE;
        // Starts empty and receives the real plan by move assignment in one of the branches. q is
        // a plain C handle, so it needs the explicit destroy at the end of the loop body, while p
        // cleans up after itself.
        kavix::plan p;
        kavix_plan *q = nullptr;
        if (c.dims == 1) {
            p = kavix::plan(in, out, KAVIX_FORWARD, flags);
            q = kavix_plan_dft_1d(c.n0, raw(cin), raw(cout), KAVIX_FORWARD, flags);
            EXPECT_EQ(p.sizes(), std::vector<int>{c.n0});
        } else if (c.dims == 2) {
            p = kavix::plan({c.n0, c.n1}, in, out, KAVIX_FORWARD, flags);
            // The C planner wants the leading dimension spelled out, and the wrapper call above
            // leaves it to its default. Passing n0 here means the two agree only if that default
            // is the packed layout.
            q = kavix_plan_dft_2d(c.n0, c.n1, c.n0, raw(cin), raw(cout), KAVIX_FORWARD, flags);
            EXPECT_EQ(p.sizes(), (std::vector<int>{c.n0, c.n1}));
        } else {
            p = kavix::plan({c.n0, c.n1, c.n2}, in, out, KAVIX_FORWARD, flags);
            // Packed rows and planes: for 8x4x16 the leading dimensions are 8 and 8 * 4 = 32.
            q = kavix_plan_dft_3d(c.n0, c.n1, c.n2, c.n0, c.n0 * c.n1, raw(cin), raw(cout),
                                  KAVIX_FORWARD, flags);
            EXPECT_EQ(p.sizes(), (std::vector<int>{c.n0, c.n1, c.n2}));
        }
        ASSERT_TRUE(p && q) << c.dims << "D " << c.n0;
        // Input goes in after both plans exist, because planning may run transforms on the arrays
        // and overwrite them. cin is copied from in, so both plans start from identical bits.
        fill(in, 0.3);
        std::copy(in.begin(), in.end(), cin.begin());
        p.execute();
        kavix_execute(q);
        EXPECT_TRUE(same_bits(out, cout)) << c.dims << "D " << c.n0 << "x" << c.n1 << "x" << c.n2;
        kavix_destroy_plan(q);
    }
}

TEST(CppPlan, RoundTripInPlace) {
    const std::size_t n = 1024;
    cvec a(n);
    // Both plans are bound to the same storage, so bwd reads what fwd wrote there. They are made
    // before the input is copied in, as planning may use the array for its own runs.
    kavix::plan fwd(a, a, KAVIX_FORWARD), bwd(a, a, KAVIX_BACKWARD);
    const cvec x = pattern(n, 1.1);
    std::copy(x.begin(), x.end(), a.begin());
    fwd.execute();
    bwd.execute();
    // Neither direction scales its result, so a round trip returns n times the input; dividing by
    // 1024 brings it back. x is a separate vector because the transforms overwrite a.
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(std::abs(a[j] / double(n) - x[j]), 0.0, 1e-12);
}

TEST(CppPlan, FailuresThrowTheLibrarysMessageAndPrintNothing) {
    cvec in(64), out(64), tiny(3);
    struct failure {
        const char *what;
        std::string message;
    };
    // Capturing starts before the first attempt and covers them all, so a line printed by any of
    // the refusals makes the comparison with the empty string fail.
    testing::internal::CaptureStdout();
    std::vector<std::string> got;
    // Each call adds exactly one entry if it returns or throws kavix::error, so the entries line
    // up with the expected list. A refusal that fails to come shows as "no throw" in its own place
    // instead of shifting the rest.
    auto attempt = [&](auto make) {
        try {
            make();
            got.push_back("no throw");
        } catch (const kavix::error &e) {
            got.push_back(e.what());
        }
    };
    attempt([&] { kavix::plan p(kavix::span(in.data(), 12), kavix::span(out.data(), 12), KAVIX_FORWARD); });
    attempt([&] { kavix::plan p({8, 8}, in, out, KAVIX_FORWARD, 0, 4); });
    // The planes overlap here: with ld1=4 one plane reaches (4 - 1) * 4 + 4 = 16 elements, and
    // ld2=8 is less than that.
    attempt([&] { kavix::plan p({4, 4, 4}, in, out, KAVIX_FORWARD, 0, 4, 8); });
    // An 8x8 layout needs 64 elements and tiny has 3. The C API takes bare pointers and cannot
    // know this, so the message carries the wrapper's own prefix.
    attempt([&] { kavix::plan p({8, 8}, in, tiny, KAVIX_FORWARD); });
    // The span claims 64 elements, which is enough for 4x4x4, so the size check lets it pass and
    // the null pointer is refused by the library itself.
    attempt([&] { kavix::plan p({4, 4, 4}, kavix::span(static_cast<std::complex<double> *>(nullptr), 64), out, KAVIX_FORWARD); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(got, (std::vector<std::string>{
                       "n=12: not supported.",
                       "kavix_plan_dft_2d: ld1=4 must be at least n0=8.",
                       "kavix_plan_dft_3d: ld2=8 must be at least (n1-1)*ld1+n0=16.",
                       "kavix::plan: out holds 3 elements, the layout needs 64",
                       "kavix_plan_dft_3d: in is null, but planning runs transforms on it."}));
    // No handler was set before the failures, so none may be left installed after them.
    EXPECT_EQ(kavix_get_message_handler(nullptr), nullptr);
}

// context is the vector given to kavix_set_message_handler. The line is copied into a std::string,
// so nothing depends on the text staying valid after the return.
void collect(const char *line, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

TEST(CppPlan, KeepsTheCallersHandler) {
    std::vector<std::string> lines;
    kavix_set_message_handler(collect, &lines);
    cvec in(16), out(16);
    { kavix::plan p(in, out, KAVIX_FORWARD, KAVIX_ESTIMATE | KAVIX_VERBOSE); }
    // Six points are refused while the caller's handler is installed. The refusal has to travel in
    // the exception and must not reach lines, which the last loop of the test checks.
    EXPECT_THROW(kavix::plan(kavix::span(in.data(), 6), kavix::span(out.data(), 6), KAVIX_FORWARD),
                 kavix::error);
    void *context = nullptr;
    EXPECT_EQ(kavix_get_message_handler(&context), &collect);
    EXPECT_EQ(context, &lines);
    // The handler is removed before the first ASSERT, which would leave the function at once on
    // failure and keep a pointer to the destroyed vector registered.
    kavix_set_message_handler(nullptr, nullptr);
    ASSERT_FALSE(lines.empty());  // the verbose lines, not the refusal
    EXPECT_EQ(lines.front(), "Planning 16-point forward transform....");
    for (const std::string &l : lines) EXPECT_EQ(l.find("not supported"), std::string::npos);
}

TEST(CppPlan, ExecutesOnOtherArraysAndKeepsItsOwn) {
    const std::size_t n = 256;
    cvec in(n), out(n), in2(n), out2(n);
    kavix::plan p(in, out, KAVIX_FORWARD, KAVIX_KEEP_INPUT);
    fill(in, 0.5);
    fill(in2, 0.5);
    // The run on other arrays comes first. If it bound the plan to them for good, the plain
    // execute() below would write out2 again and leave out without a result.
    p.execute(in2, out2);
    // The input is not zero, so a run that went to the plan's own arrays would leave something in
    // out. The comparison is by value, so -0.0 passes too.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto z) { return z == 0.0; }))
        << "ran on its own arrays";
    p.execute();
    EXPECT_TRUE(same_bits(out, out2));

    // Made out of place: one array for both is another layout.
    testing::internal::CaptureStdout();
    const cvec before = out2;
    EXPECT_THROW(p.execute(out2, out2), kavix::error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_bits(out2, before));
    // The plan covers 256 elements and this span offers 8, so it has to be refused before anything
    // reads past the span.
    EXPECT_THROW(p.execute(kavix::span(in2.data(), 8), out2), kavix::error);

    // Rows and planes on other arrays too.
    cvec a(512), b(512), c(512), d(512);
    kavix::plan p3({8, 8, 8}, a, b, KAVIX_BACKWARD, KAVIX_ESTIMATE);
    fill(a, 0.9);
    fill(c, 0.9);
    p3.execute(c, d);
    p3.execute();
    EXPECT_TRUE(same_bits(b, d));
}

using rvec = kavix::vector<double>;

// The offset of 0.25 adds n / 4 to the sum of the values, so the zero-frequency term gets a known
// share that does not rest on the sine alone.
rvec real_pattern(std::size_t n, double seed) {
    rvec v(n);
    for (std::size_t j = 0; j < n; ++j) v[j] = std::sin(seed * static_cast<double>(j + 1)) + 0.25;
    return v;
}

bool same_bits(const rvec &a, const rvec &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// Multiplies in std::size_t, so the product is not limited to the range of int. An empty list
// gives 1.
std::size_t product(const std::vector<int> &n) {
    std::size_t p = 1;
    for (int v : n) p *= static_cast<std::size_t>(v);
    return p;
}

// Counts the complex elements of a real transform, whose last length n shrinks to n / 2 + 1. For
// {16, 8} this is 128 / 8 * 5 = 80, and for {1} it is 1. The division is exact because the last
// length is a factor of the product; n must not be empty.
std::size_t half_product(const std::vector<int> &n) {
    return product(n) / static_cast<std::size_t>(n.back()) * static_cast<std::size_t>(n.back() / 2 + 1);
}

// Many, r2c and c2r plans: howmany transforms of row-major lengths n,
// packed, or (strided) interleaved with stride howmany and dist 1.
struct many_case {
    std::vector<int> n;
    int howmany;
    bool strided;
};
const many_case many_cases[] = {{{1}, 1, false},      {{64}, 3, false},     {{2048}, 2, true},
                                {{16, 8}, 1, false},  {{4, 32}, 5, true},   {{8, 4, 16}, 2, false},
                                {{2, 2, 2}, 3, true}, {{1, 64}, 2, false}};

TEST(CppPlan, ManyGivesTheCApisBits) {
    for (const many_case &c : many_cases) {
        const std::size_t total = product(c.n) * static_cast<std::size_t>(c.howmany);
        cvec in(total), out(total), cin(total), cout(total), other_in(total), other_out(total);
        // An interleaved layout names its stride and distance, while the default one leaves them
        // to the wrapper. The C call gets both as numbers, so packed cases also check what the
        // wrapper's default stands for.
        const kavix::layout l = c.strided ? kavix::layout{{}, c.howmany, 1} : kavix::layout{};
        const int stride = c.strided ? c.howmany : 1;
        const int dist = c.strided ? 1 : static_cast<int>(product(c.n));
        kavix::plan p = kavix::plan::many(c.n, c.howmany, in, l, out, l, KAVIX_BACKWARD, KAVIX_ESTIMATE);
        kavix_plan *q = kavix_plan_many_dft(static_cast<int>(c.n.size()), c.n.data(), c.howmany, raw(cin),
                                            nullptr, stride, dist, raw(cout), nullptr, stride, dist,
                                            KAVIX_BACKWARD, KAVIX_ESTIMATE);
        ASSERT_TRUE(p && q);
        EXPECT_EQ(p.sizes(), c.n);
        EXPECT_EQ(p.transform(), kavix::plan::kind::complex);
        // All three inputs get the same seed, so the plan's own run, the C run and the run on
        // other arrays must give one and the same output.
        fill(in, 0.4);
        fill(cin, 0.4);
        fill(other_in, 0.4);
        p.execute();
        kavix_execute(q);
        p.execute(other_in, other_out);
        EXPECT_TRUE(same_bits(out, cout)) << c.n.size() << "D " << c.n.back() << " x" << c.howmany;
        EXPECT_TRUE(same_bits(other_out, cout));
        kavix_destroy_plan(q);
    }
}

TEST(CppPlan, RealPlansGiveTheCApisBits) {
    for (const many_case &c : many_cases) {
        const int rank = static_cast<int>(c.n.size());
        const std::size_t reals = product(c.n) * static_cast<std::size_t>(c.howmany);
        const std::size_t halves = half_product(c.n) * static_cast<std::size_t>(c.howmany);
        const int stride = c.strided ? c.howmany : 1;
        const int rdist = c.strided ? 1 : static_cast<int>(product(c.n));
        // Real and complex arrays have different distances when packed: for {16, 8} a transform
        // takes 128 reals and 80 complex elements.
        const int cdist = c.strided ? 1 : static_cast<int>(half_product(c.n));
        const kavix::layout l = c.strided ? kavix::layout{{}, c.howmany, 1} : kavix::layout{};
        const rvec x = real_pattern(reals, 0.8);
        // r and cr are loaded before planning, so the test depends on planning with KAVIX_ESTIMATE
        // leaving them as they are.
        rvec r = x, cr = x, back(reals), cback(reals), back2(reals);
        cvec spectrum(halves), cspectrum(halves), spectrum2(halves);

        // In the table each case with howmany 1 is packed, so the short form without layouts
        // serves it. The other cases go through the many form.
        kavix::plan fwd = c.howmany == 1 ? kavix::plan::r2c(c.n, r, spectrum, KAVIX_ESTIMATE)
                                         : kavix::plan::many_r2c(c.n, c.howmany, r, l, spectrum, l,
                                                                 KAVIX_ESTIMATE);
        // KAVIX_KEEP_INPUT matters here: spectrum is compared with cspectrum only after the
        // backward plans have read them.
        kavix::plan bwd = c.howmany == 1
                              ? kavix::plan::c2r(c.n, spectrum, back, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT)
                              : kavix::plan::many_c2r(c.n, c.howmany, spectrum, l, back, l,
                                                      KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
        kavix_plan *cf = kavix_plan_many_dft_r2c(rank, c.n.data(), c.howmany, cr.data(), nullptr, stride,
                                                 rdist, raw(cspectrum), nullptr, stride, cdist, KAVIX_ESTIMATE);
        kavix_plan *cb = kavix_plan_many_dft_c2r(rank, c.n.data(), c.howmany, raw(cspectrum), nullptr,
                                                 stride, cdist, cback.data(), nullptr, stride, rdist,
                                                 KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
        ASSERT_TRUE(fwd && bwd && cf && cb);
        EXPECT_EQ(fwd.sizes(), c.n);
        EXPECT_EQ(fwd.transform(), kavix::plan::kind::r2c);
        EXPECT_EQ(bwd.transform(), kavix::plan::kind::c2r);
        // The order is fixed, because bwd takes its input from the spectrum that fwd writes.
        fwd.execute();
        bwd.execute();
        kavix_execute(cf);
        kavix_execute(cb);
        const std::string what = std::to_string(rank) + "D " + std::to_string(c.n.back()) + " x" +
                                 std::to_string(c.howmany);
        EXPECT_TRUE(same_bits(spectrum, cspectrum)) << what;
        EXPECT_TRUE(same_bits(back, cback)) << what;
        // New arrays: the same bits, the plans' own arrays untouched.
        rvec r2 = x;
        fwd.execute(r2, spectrum2);
        bwd.execute(spectrum2, back2);
        EXPECT_TRUE(same_bits(spectrum2, cspectrum)) << what;
        EXPECT_TRUE(same_bits(back2, cback)) << what;
        // r2c then c2r is the product of the lengths times the input.
        const double scale = static_cast<double>(product(c.n));
        for (std::size_t j = 0; j < reals; ++j) EXPECT_NEAR(back[j] / scale, x[j], 1e-13) << what;
        kavix_destroy_plan(cf);
        kavix_destroy_plan(cb);
    }
}

TEST(CppPlan, RealPlanInPlaceOnThePaddedLayout) {
    const std::vector<int> n{8, 16};
    // Each of the 8 rows holds 16 / 2 + 1 = 9 complex elements, which is 18 doubles: 16 samples
    // and 2 of padding. That makes 144 doubles, or 72 complex elements, in one array.
    const std::size_t padded = 8 * 2 * (16 / 2 + 1);
    cvec a(padded / 2);
    auto *as_real = reinterpret_cast<double *>(a.data());
    kavix::real_span r(as_real, padded);
    kavix::plan fwd = kavix::plan::r2c(n, r, a, KAVIX_ESTIMATE);
    kavix::plan bwd = kavix::plan::c2r(n, a, r, KAVIX_ESTIMATE);
    const rvec x = real_pattern(128, 0.3);
    // Rows start 18 doubles apart in the padded array and 16 apart in x, so row 1 begins at 18 and
    // at 16. The padding is neither set here nor compared below.
    for (std::size_t row = 0; row < 8; ++row)
        for (std::size_t j = 0; j < 16; ++j) as_real[row * 18 + j] = x[row * 16 + j];
    fwd.execute();
    bwd.execute();
    for (std::size_t row = 0; row < 8; ++row)
        for (std::size_t j = 0; j < 16; ++j)
            EXPECT_NEAR(as_real[row * 18 + j] / 128.0, x[row * 16 + j], 1e-14);
    // A padded real array one element short is refused before planning.
    EXPECT_THROW(kavix::plan::r2c(n, kavix::real_span(as_real, padded - 1), a, KAVIX_ESTIMATE), kavix::error);
}

TEST(CppPlan, ManyAndRealFailuresThrowAndPrintNothing) {
    cvec c(64), small(8);
    rvec r(64);
    testing::internal::CaptureStdout();
    std::vector<std::string> got;
    auto attempt = [&](auto run) {
        try {
            run();
            got.push_back("no throw");
        } catch (const kavix::error &e) {
            got.push_back(e.what());
        }
    };
    // 12 reals and 12 / 2 + 1 = 7 complex elements fit the arrays, so only the length itself is
    // left to refuse.
    attempt([&] { kavix::plan::r2c({12}, r, c); });
    attempt([&] { kavix::plan::many({}, c, c, KAVIX_FORWARD); });
    attempt([&] { kavix::plan::many({2, 2, 2, 2}, c, c, KAVIX_FORWARD); });
    // Eight packed transforms of 8 points need 64 elements; c has them and small does not.
    attempt([&] { kavix::plan::many({8}, 8, c, {}, small, {}, KAVIX_FORWARD); });
    attempt([&] { kavix::plan::many({8}, 2, c, {{8}, 1, 0}, c, {{8, 8}, 1, 0}, KAVIX_FORWARD); });
    // Half of an 8x8 spectrum is 8 * (8 / 2 + 1) = 40 elements, one more than the span offers.
    attempt([&] { kavix::plan::c2r({8, 8}, kavix::span(c.data(), 39), r); });
    // These two plans are expected to succeed, so they are made outside attempt and add nothing to
    // got.
    kavix::plan fwd = kavix::plan::r2c({64}, r, c, KAVIX_ESTIMATE);
    kavix::plan cplx = kavix::plan::many({64}, c, c, KAVIX_FORWARD, KAVIX_ESTIMATE);
    attempt([&] { fwd.execute(c, c); });                  // a complex execution of a real plan
    attempt([&] { cplx.execute(r, c); });                 // and the other way
    attempt([&] { fwd.execute(kavix::real_span(r.data(), 63), c); });
    // Kinds and sizes fit, but input and output are the same memory and the plan was made out of
    // place. The wrapper passes this on, so the text comes from the library and only the
    // function's name is checked.
    attempt([&] { fwd.execute(kavix::real_span(reinterpret_cast<double *>(c.data()), 64), c); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // An ASSERT, because the lines below index got up to 9.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0], "n=12: not supported.");
    EXPECT_EQ(got[1], "kavix::plan: rank 0 is not 1 to 3");
    EXPECT_EQ(got[2], "kavix::plan: rank 4 is not 1 to 3");
    EXPECT_EQ(got[3], "kavix::plan: out holds 8 elements, the layout needs 64");
    EXPECT_EQ(got[4], "kavix::plan: an embed of another rank than the lengths");
    EXPECT_EQ(got[5], "kavix::plan: in holds 39 elements, the layout needs 40");
    EXPECT_EQ(got[6], "kavix::plan: arrays of another kind than the plan's");
    EXPECT_EQ(got[7], "kavix::plan: arrays of another kind than the plan's");
    EXPECT_EQ(got[8], "kavix::plan: arrays smaller than the plan's");
    EXPECT_NE(got[9].find("kavix_execute_dft_r2c"), std::string::npos) << got[9];  // the library's refusal
}

TEST(CppPlan, MovesOwnership) {
    cvec in(32), out(32);
    kavix::plan a(in, out, KAVIX_FORWARD, KAVIX_ESTIMATE);
    // get() only lends the handle; a still owns it. The later checks follow this one pointer
    // through construction and assignment by move.
    kavix_plan *handle = a.get();
    kavix::plan b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), handle);
    kavix::plan c;
    c = std::move(b);
    EXPECT_EQ(c.get(), handle);
    EXPECT_EQ(c.sizes(), std::vector<int>{32});
    c = kavix::plan(in, out, KAVIX_BACKWARD, KAVIX_ESTIMATE);  // destroys the old one
    // After release() the caller owns the handle and has to destroy it, as c no longer will.
    kavix_plan *raw_plan = c.release();
    EXPECT_FALSE(c);
    kavix_destroy_plan(raw_plan);
    // An empty plan refuses arrays with an exception, while the plain execute() below it quietly
    // returns.
    EXPECT_THROW(c.execute(in, out), kavix::error);
    c.execute();  // empty: does nothing
    static_assert(!std::is_copy_constructible_v<kavix::plan>);
}

TEST(CppAllocator, AlignedAndRefusesTheImpossible) {
    kavix::vector<double> v(1000);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % 64, 0u);
    kavix::allocator<std::complex<double>> a;
    // 2^40 elements of 16 bytes are 2^44 bytes. The count does not overflow a 64-bit size, so the
    // refusal has to come from the allocation and must arrive as std::bad_alloc, not as a null
    // pointer.
    EXPECT_THROW((void)a.allocate(std::size_t{1} << 40), std::bad_alloc);
    // Equal allocators may free each other's memory, and containers rely on this when they convert
    // the allocator to another element type.
    EXPECT_TRUE(a == kavix::allocator<int>());
}

}  // namespace
