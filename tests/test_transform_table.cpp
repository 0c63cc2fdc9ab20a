// Every variant row with every stage map it accepts, lengths 2^0..2^23, both
// directions, in every placement: out of place against an accurate reference
// (a direct long-double DFT up to 2^10 points, the long-double FFT up to 2^18,
// linearity, impulse and time shift beyond); KAVIX_KEEP_INPUT leaves the
// input bit for bit; KAVIX_INPLACE and in == out give the out-of-place bits.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "reference_dft.h"
#include "test_util.h"

namespace {

constexpr double eps = 2.220446049250313e-16;
// Relative L2 error bound c * eps * sqrt(log2 n) against a reference.
constexpr double accuracy_c = 2.0;
constexpr int largest_direct_log2 = 10;
constexpr int largest_fft_log2 = 18;

// Markers in place of a map: the row cannot run here, or the filter names a
// case the list no longer has.
constexpr int row_cannot_run = -1;
constexpr int stale_case = -2;

struct transform_case {
    int row;
    int map;
    int log2n;
    int sign;
};

// "SSE3 (H)" -> "SSE3_H".
std::string sanitised(const char *row_name) {
    std::string s;
    for (const char *p = row_name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
        else if (!s.empty() && s.back() != '_') s += '_';
    }
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s;
}

// Names the filter gives that no case has (a stale_case's log2n indexes them).
std::vector<std::string> &stale_names() {
    static std::vector<std::string> names;
    return names;
}

std::string case_name(const transform_case &c) {
    if (c.map == stale_case) return stale_names()[c.log2n];
    const std::string row = sanitised(variant_table[c.row].name);
    if (c.map == row_cannot_run) return row + "_cannot_run_here";
    return row + "_map" + std::to_string(c.map) + "_2pow" + std::to_string(c.log2n) + "_" +
           kt::direction_name(c.sign);
}

void PrintTo(const transform_case &c, std::ostream *os) { *os << case_name(c); }

// The maps tried at each length: every map up to 2^18 points; beyond, the
// maps whose layouts change there (four-step 6..8; the blocked map 4, which
// has two stages between head and tail from 2^23) and the plain chain of
// map 0 once, at 2^20. Lengths 1 and 2 run no stages: one row and map
// stand for all.
std::vector<int> maps_tried(int row, int k) {
    if (k < 2) return row == 0 ? std::vector<int>{0} : std::vector<int>{};
    if (k <= 18) {
        std::vector<int> all;
        for (int map = 0; map < stage_map_count; ++map) all.push_back(map);
        return all;
    }
    if (k == 20) return {0, 4, 6, 8};
    if (k <= 22) return {4, 6, 8};
    return {4, 6, 7};
}
constexpr int largest_log2 = 23;

bool row_runs_here(int row) {
    return variant_table[row].enabled && is_eligible(variant_table[row], 0, plan_capabilities(0));
}

// Whether gtest's filter may select the case: a pattern with a wildcard may
// select anything; an exact pattern (what ctest passes) names one case.
struct filter_view {
    std::vector<std::string> exact;
    bool wildcard = false;

    explicit filter_view(const std::string &filter) {
        std::string positive = filter.substr(0, filter.find('-'));
        if (positive.empty()) positive = "*";
        size_t start = 0;
        for (;;) {
            const size_t end = positive.find(':', start);
            const std::string pattern = positive.substr(start, end - start);
            if (pattern.find_first_of("*?") != std::string::npos) wildcard = true;
            else if (!pattern.empty()) exact.push_back(pattern);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    bool names(const std::string &pattern, const std::string &name) const {
        return pattern.size() > name.size() &&
               pattern.compare(pattern.size() - name.size() - 1, name.size() + 1, "/" + name) == 0;
    }
    bool may_select(const std::string &name) const {
        if (wildcard) return true;
        for (const std::string &p : exact)
            if (names(p, name)) return true;
        return false;
    }
};

struct plan_deleter {
    void operator()(kavix_plan *p) const { kavix_destroy_plan(p); }
};
using plan_ptr = std::unique_ptr<kavix_plan, plan_deleter>;

// Plans kept until the tests have run, so that the case a process runs
// finds its tables built (those of the longest lengths are slow to build).
class table_keepers : public testing::Environment {
  public:
    static table_keepers &get() {
        static table_keepers *env =
            static_cast<table_keepers *>(testing::AddGlobalTestEnvironment(new table_keepers));
        return *env;
    }
    std::vector<plan_ptr> plans;
    void TearDown() override { plans.clear(); }
};

// The cases to register, computed once the flags are parsed: a case is
// registered only where planning it succeeds, so no map that declines a
// length shows as a test. Only cases the filter may select are planned
// (ctest runs one case per process).
std::vector<transform_case> registered_cases() {
    const filter_view filter(GTEST_FLAG_GET(filter));
    alignas(64) static kavix_complex in[1], out[1];  // planning never touches them
    std::vector<transform_case> cases;
    for (int row = 0; row < variant_rows; ++row) {
        const transform_case skipped{row, row_cannot_run, 0, 0};
        if (!row_runs_here(row) && filter.may_select(case_name(skipped))) cases.push_back(skipped);
    }
    for (int k = 0; k <= largest_log2; ++k) {
        std::vector<plan_ptr> length_keepers;  // the plans of one length share its tables
        for (int row = 0; row < variant_rows; ++row) {
            if (!row_runs_here(row)) continue;
            for (int map : maps_tried(row, k))
                for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
                    const transform_case c{row, map, k, sign};
                    if (!filter.may_select(case_name(c))) continue;
                    plan_ptr p(kavix_plan_dft_1d_with(1 << k, in, out, sign, 0, row, map));
                    if (!p) continue;
                    cases.push_back(c);
                    length_keepers.push_back(std::move(p));
                }
        }
        if (!filter.wildcard)
            for (plan_ptr &p : length_keepers) table_keepers::get().plans.push_back(std::move(p));
    }
    for (const std::string &p : filter.exact) {
        if (p.find("RowMapTransform.") == std::string::npos) continue;
        bool found = false;
        for (const transform_case &c : cases) found |= filter.names(p, case_name(c));
        if (found) continue;
        stale_names().push_back(p.substr(p.rfind('/') + 1));
        cases.push_back({0, stale_case, static_cast<int>(stale_names().size()) - 1, 0});
    }
    return cases;
}

// ------------------------------------------------------------ references

using ld_vector = std::vector<long double>;  // interleaved re, im
using ld_complex_value = std::complex<long double>;

// The plain product: std::complex's operator* checks for infinities in a
// library call, which costs more than the transforms at these lengths.
ld_complex_value times(ld_complex_value a, ld_complex_value b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// exp(sign * 2 pi i k / n) for every k, from two short tables: w^k =
// w^(k - k mod q) * w^(k mod q), each factor straight from cosl and sinl.
class unit_roots {
  public:
    unit_roots(int log2n, int sign) : n_(1L << log2n), q_(1L << (log2n / 2)), sign_(sign) {
        for (long k = 0; k < n_ / q_; ++k) high_.push_back(root(k * q_));
        for (long k = 0; k < q_; ++k) low_.push_back(root(k));
    }
    ld_complex_value operator()(long long k) const {
        const long r = static_cast<long>(k % n_);
        return times(high_[r / q_], low_[r % q_]);
    }

  private:
    ld_complex_value root(long k) const {
        const long double a = 6.283185307179586476925286766559L * k / n_;
        return {cosl(a), sign_ * sinl(a)};
    }
    long n_, q_;
    int sign_;
    std::vector<ld_complex_value> high_, low_;
};

// Direct O(n^2) transform in long double.
ld_vector direct_dft(const std::vector<double> &x, int log2n, int sign) {
    const long n = 1L << log2n;
    const unit_roots w(log2n, sign);
    ld_vector y(2 * n);
    for (long j = 0; j < n; ++j) {
        ld_complex_value sum = 0;
        for (long t = 0; t < n; ++t)
            sum += times(ld_complex_value(x[2 * t], x[2 * t + 1]), w(j * t));
        y[2 * j] = sum.real();
        y[2 * j + 1] = sum.imag();
    }
    return y;
}

// The long-double radix-2 FFT the tool measures its accuracy with.
ld_vector fft_reference(const std::vector<double> &x, int log2n, int sign) {
    const long n = 1L << log2n;
    std::vector<ld_complex> a(n);
    for (long i = 0; i < n; ++i) a[i] = {x[2 * i], x[2 * i + 1]};
    reference_fft_1d(a.data(), static_cast<int>(n), sign);
    ld_vector y(2 * n);
    for (long i = 0; i < n; ++i) {
        y[2 * i] = a[i].re;
        y[2 * i + 1] = a[i].im;
    }
    return y;
}

// sqrt(sum |y - ref|^2 / sum |ref|^2).
double relative_l2(const std::vector<double> &y, const ld_vector &ref) {
    long double num = 0, den = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const long double d = y[i] - ref[i];
        num += d * d;
        den += ref[i] * ref[i];
    }
    return static_cast<double>(den > 0 ? sqrtl(num / den) : sqrtl(num));
}

// The same against a reference given element by element.
template <class Reference>
double relative_l2(const kavix_complex *y, long n, Reference ref) {
    long double num = 0, den = 0;
    for (long j = 0; j < n; ++j) {
        const ld_complex_value r = ref(j);
        const long double dre = y[j][0] - r.real(), dim = y[j][1] - r.imag();
        num += dre * dre + dim * dim;
        den += std::norm(r);
    }
    return static_cast<double>(sqrtl(num / den));
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

double bound(double c, int log2n) { return c * eps * std::sqrt(log2n > 1 ? log2n : 1.0); }

std::vector<double> random_input(int log2n, unsigned seed) {
    const long n = 1L << log2n;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(2 * n);
    for (double &v : x) v = d(gen);
    return x;
}

// ------------------------------------------------------------ the table

class RowMapTransform : public testing::TestWithParam<transform_case> {
  protected:
    void SetUp() override {
        const transform_case &c = GetParam();
        if (c.map == row_cannot_run)
            GTEST_SKIP() << "row \"" << variant_table[c.row].name << "\" "
                         << (variant_table[c.row].enabled
                                 ? "cannot run on this processor (its instructions, or the "
                                   "OS support for their registers, are missing)"
                                 : "is not built for this target")
                         << ": its kernels are NOT tested here";
        if (c.map == stale_case)
            FAIL() << "the filter names a case this program no longer registers: rebuild, so "
                      "that ctest lists the cases afresh";
        n_ = 1 << c.log2n;
        a_ = std::make_unique<kt::buffer>(n_);
        b_ = std::make_unique<kt::buffer>(n_);
    }

    plan_ptr plan(kavix_complex *in, kavix_complex *out, int flags) const {
        const transform_case &c = GetParam();
        return plan_ptr(kavix_plan_dft_1d_with(n_, in, out, c.sign, flags, c.row, c.map));
    }

    static void load_and_execute(kavix_plan *p, kavix_complex *in, const std::vector<double> &x) {
        std::memcpy(in, x.data(), 8 * x.size());
        kavix_execute(p);
    }
    // Copies x into `in`, executes and returns what lands in `result`.
    std::vector<double> run(kavix_plan *p, kavix_complex *in, const kavix_complex *result,
                            const std::vector<double> &x) const {
        load_and_execute(p, in, x);
        return kt::copy_of(result, n_);
    }

    // Out-of-place accuracy of `oop` (planned on a -> b) for input x.
    void expect_accurate(kavix_plan *oop, const std::vector<double> &x,
                         const std::vector<double> &y) const;

    int n_ = 0;
    std::unique_ptr<kt::buffer> a_, b_;
};

// Up to 2^10 points against the direct transform, up to 2^18 against the
// long-double FFT; beyond, linearity with random complex scalars, an
// impulse and a time shift, each against long-double arithmetic on
// transforms the plan computed.
void RowMapTransform::expect_accurate(kavix_plan *oop, const std::vector<double> &x,
                                      const std::vector<double> &y) const {
    const transform_case &c = GetParam();
    if (c.log2n <= largest_direct_log2) {
        EXPECT_LE(relative_l2(y, direct_dft(x, c.log2n, c.sign)), bound(accuracy_c, c.log2n));
        return;
    }
    if (c.log2n <= largest_fft_log2) {
        EXPECT_LE(relative_l2(y, fft_reference(x, c.log2n, c.sign)), bound(accuracy_c, c.log2n));
        return;
    }
    kavix_complex *a = a_->data(), *b = b_->data();
    const long n = n_;
    const unit_roots w(c.log2n, c.sign);
    const auto element = [](const std::vector<double> &v, long i) {
        return ld_complex_value(v[2 * i], v[2 * i + 1]);
    };
    {
        std::mt19937_64 gen(99u + c.log2n);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        const double ar = d(gen), ai = d(gen), br = d(gen), bi = d(gen);
        std::vector<double> z = random_input(c.log2n, 7000u + c.log2n);
        const std::vector<double> fz = run(oop, a, b, z);
        std::vector<double> mix(2 * n);
        for (long i = 0; i < n; ++i) {
            const double xr = x[2 * i], xi = x[2 * i + 1], zr = z[2 * i], zi = z[2 * i + 1];
            mix[2 * i] = (ar * xr - ai * xi) + (br * zr - bi * zi);
            mix[2 * i + 1] = (ar * xi + ai * xr) + (br * zi + bi * zr);
        }
        z = {};
        load_and_execute(oop, a, mix);
        const ld_complex_value la(ar, ai), lb(br, bi);
        const auto combined = [&](long j) {
            return times(la, element(y, j)) + times(lb, element(fz, j));
        };
        EXPECT_LE(relative_l2(b, n, combined), bound(accuracy_c, c.log2n))
            << "linearity: F(alpha x + beta z) against alpha F(x) + beta F(z)";
    }
    std::vector<double> input(2 * n, 0.0);
    const long p = (n / 3) | 1;
    input[2 * p] = 1.0;
    load_and_execute(oop, a, input);
    EXPECT_LE(relative_l2(b, n, [&](long j) { return w(static_cast<long long>(j) * p); }),
              bound(accuracy_c, c.log2n))
        << "an impulse at " << p << " gives w^(j p), every root once";
    const long s = (n / 5) | 1;
    for (long t = 0; t < n; ++t) {
        const long from = (t - s + n) % n;
        input[2 * t] = x[2 * from];
        input[2 * t + 1] = x[2 * from + 1];
    }
    load_and_execute(oop, a, input);
    const auto turned = [&](long j) {
        return times(w(static_cast<long long>(j) * s), element(y, j));
    };
    EXPECT_LE(relative_l2(b, n, turned), bound(accuracy_c, c.log2n))
        << "a shift by " << s << " multiplies output j by w^(j s)";
}

TEST_P(RowMapTransform, EveryPlacementMatchesTheReference) {
    const transform_case &c = GetParam();
    kavix_complex *a = a_->data(), *b = b_->data();
    const std::vector<double> x = random_input(c.log2n, 1000u + c.log2n);

    // Out of place: the bits every other placement must give. The plan
    // lives to the end, so that the others share its table.
    plan_ptr oop = plan(a, b, 0);
    ASSERT_TRUE(oop) << "the case list planned this case";
    const std::vector<double> y = run(oop.get(), a, b, x);
    {
        SCOPED_TRACE("KAVIX_KEEP_INPUT");
        plan_ptr keep = plan(a, b, KAVIX_KEEP_INPUT);
        ASSERT_TRUE(keep);
        EXPECT_TRUE(same_bits(run(keep.get(), a, b, x), y)) << "result bits";
        EXPECT_TRUE(kt::bit_equal(a, x)) << "the input changed";
    }
    {
        plan_ptr inplace = plan(a, b, KAVIX_INPLACE);
        ASSERT_TRUE(inplace);
        EXPECT_TRUE(same_bits(run(inplace.get(), a, a, x), y))
            << "KAVIX_INPLACE with distinct arrays: result bits";
    }
    {
        plan_ptr same = plan(a, a, 0);
        ASSERT_TRUE(same);
        EXPECT_TRUE(same_bits(run(same.get(), a, a, x), y)) << "in == out: result bits";
    }
    expect_accurate(oop.get(), x, y);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowMapTransform, testing::ValuesIn(registered_cases()),
                         [](const testing::TestParamInfo<transform_case> &info) {
                             return case_name(info.param);
                         });

}  // namespace
