// Real-data transforms at the public API: a table of shapes, placements and
// directions against a long-double reference, round trips, the padded
// in-place layout, KAVIX_KEEP_INPUT, new-array execution and bad requests.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "kavix.h"
#include "real/real_pass.h"
#include "real/real_plan.h"
#include "test_util.h"

#if defined(KAVIX_TEST_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

using ldc = std::complex<long double>;

// Lengths run from the slowest axis to the fastest, and the halving applies to the last one.
// Entries past rank are left zero by the short initialisers, so total() must test rank before it
// multiplies them in. For {3, {2, 4, 8}} total() is 64, half() is 5, rows() is 8 and half_total()
// is 40. A last length of 1 gives half() = 1, because 1 / 2 + 1 is 1.
struct shape {
    int rank;
    int n[3];
    long total() const { return long{n[0]} * (rank > 1 ? n[1] : 1) * (rank > 2 ? n[2] : 1); }
    int last() const { return n[rank - 1]; }
    int half() const { return last() / 2 + 1; }
    long rows() const { return total() / last(); }
    long half_total() const { return rows() * half(); }
    std::string name() const {
        std::string s;
        for (int d = 0; d < rank; ++d) {
            if (d) s += 'x';
            s += std::to_string(n[d]);
        }
        return s;
    }
};

// In-place radix-2 transform of n points at `stride`, in long double.
void ld_fft(ldc *a, int n, long stride, int sign) {
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        // Adds one to j with the carry running from the top bit down, which keeps j the bit
        // reversal of i. For n = 8, j goes 4, 2, 6, 1, 5, 3, 7 as i goes 1 to 7.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping just when i < j handles a pair once; without the test the second visit would
        // swap it back.
        if (i < j) std::swap(a[i * stride], a[j * stride]);
    }
    const long double two_pi = 6.283185307179586476925286766559L;
    for (int len = 2; len <= n; len <<= 1)
        for (int k = 0; k < len / 2; ++k) {
            // The angle is worked out afresh for each k instead of by repeated multiplication, so
            // rounding does not build up along a stage and the reference stays well below double
            // precision error.
            const long double t = sign * two_pi * k / len;
            const ldc w(cosl(t), sinl(t));
            for (int i = 0; i < n; i += len) {
                // u and v refer into the array, so both inputs are copied to x and y before either
                // is overwritten.
                ldc &u = a[(i + k) * stride], &v = a[(i + k + len / 2) * stride];
                const ldc x = u, y = v * w;
                u = x + y;
                v = x - y;
            }
        }
}

// The full row-major transform of a packed array, along every axis.
void ld_transform(std::vector<ldc> &a, const shape &s, int sign) {
    long stride = 1;
    for (int d = s.rank - 1; d >= 0; --d) {
        const long block = stride * s.n[d];
        for (long base = 0; base < s.total(); base += block)
            for (long off = 0; off < stride; ++off) ld_fft(&a[base + off], s.n[d], stride, sign);
        stride = block;
    }
}

// The n/2+1 stored outputs of the r2c of packed real x, per row.
std::vector<ldc> ld_r2c(const std::vector<double> &x, const shape &s) {
    std::vector<ldc> full(x.begin(), x.end());
    ld_transform(full, s, -1);
    std::vector<ldc> half(s.half_total());
    for (long r = 0; r < s.rows(); ++r)
        for (int k = 0; k < s.half(); ++k) half[r * s.half() + k] = full[r * s.last() + k];
    return half;
}

// The fixed seed makes a failure repeatable, and tests that need several distinct signals pass
// different seeds.
std::vector<double> random_reals(long n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(n);
    for (double &v : x) v = d(gen);
    return x;
}

// Relative error: the root of the summed squared errors over the summed squared references. An
// all-zero reference would divide by zero, so the divisor then becomes 1 and the result is the
// absolute root sum. err must have at least as many entries as ref, and the callers push to both
// together.
double rms(const std::vector<long double> &err, const std::vector<long double> &ref) {
    long double num = 0, den = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        num += err[i] * err[i];
        den += ref[i] * ref[i];
    }
    return static_cast<double>(sqrtl(num / (den > 0 ? den : 1)));
}

// One layout of a shape: pitches of the real rows (in doubles) and of the
// complex rows (in elements), packed or, in place, padded.
struct layout {
    shape s;
    bool inplace;
    long real_pitch() const { return inplace ? 2L * s.half() : s.last(); }
    long complex_pitch() const { return s.half(); }
};

// Arrays of a layout from kavix_malloc, both sides (one array in place).
struct arrays {
    explicit arrays(const layout &l)
        : real_buf(static_cast<int>(l.inplace ? l.s.half_total() : (l.s.total() + 1) / 2)),
          complex_buf(static_cast<int>(l.inplace ? 1 : l.s.half_total())), inplace(l.inplace) {}
    double *real() { return real_buf.doubles(); }
    kavix_complex *cplx() { return inplace ? real_buf.data() : complex_buf.data(); }
    kt::buffer real_buf, complex_buf;
    bool inplace;
};

// Spreads the packed signal over the rows at the layout's pitch. Padding doubles are left as they
// were, which lets a test put its own values there.
void put_reals(const layout &l, double *dst, const std::vector<double> &x) {
    for (long r = 0; r < l.s.rows(); ++r)
        for (int j = 0; j < l.s.last(); ++j) dst[r * l.real_pitch() + j] = x[r * l.s.last() + j];
}

kavix_plan *plan_r2c(const shape &s, double *in, kavix_complex *out, int flags) {
    return kavix_plan_dft_r2c(s.rank, s.n, in, out, flags);
}
kavix_plan *plan_c2r(const shape &s, kavix_complex *in, double *out, int flags) {
    return kavix_plan_dft_c2r(s.rank, s.n, in, out, flags);
}

// Lengths of 1 sit on the first, middle and last axes in turn, where a row, a column or a
// half-spectrum shrinks to a single element. Every length is a power of two, as ld_fft requires.
const std::vector<shape> table_shapes = {
    {1, {1}},           {1, {2}},          {1, {4}},          {1, {8}},
    {1, {16}},          {1, {32}},         {1, {64}},         {1, {128}},
    {1, {256}},         {1, {1024}},       {1, {1 << 15}},
    {1, {1 << 17}},     {2, {1, 8}},       {2, {8, 1}},       {2, {4, 4}},
    {2, {2, 2}},        {2, {16, 32}},     {2, {64, 128}},    {3, {2, 4, 8}},
    {3, {1, 1, 16}},    {3, {4, 1, 16}},   {3, {8, 8, 8}},    {3, {16, 8, 32}},
};

// r2c and c2r of every table shape, out of place and in place, against the
// long-double reference; r2c outputs real by symmetry must be exactly real.
TEST(RealTable, MatchesLongDoubleReference) {
    for (const shape &s : table_shapes)
        for (bool inplace : {false, true})
            for (bool forward : {true, false}) {
                SCOPED_TRACE(s.name() + (inplace ? " in place " : " out of place ") +
                             (forward ? "r2c" : "c2r"));
                // Plan and arrays are made anew for each combination, so no case sees data left by
                // the one before.
                const layout l{s, inplace};
                arrays a(l);
                kavix_plan *p = forward ? plan_r2c(s, a.real(), a.cplx(), 0)
                                        : plan_c2r(s, a.cplx(), a.real(), 0);
                ASSERT_NE(p, nullptr);
                const std::vector<double> x = random_reals(s.total(), 7);
                const std::vector<ldc> X = ld_r2c(x, s);
                std::vector<long double> err, ref;
                if (forward) {
                    // Forward case: the signal goes in at the real pitch, and the outputs are
                    // compared with X, which is packed. The real and imaginary parts enter the
                    // error as separate entries.
                    put_reals(l, a.real(), x);
                    kavix_execute(p);
                    for (long r = 0; r < s.rows(); ++r)
                        for (int k = 0; k < s.half(); ++k) {
                            const double *y = a.cplx()[r * l.complex_pitch() + k];
                            const ldc &e = X[r * s.half() + k];
                            err.push_back(y[0] - e.real());
                            err.push_back(y[1] - e.imag());
                            ref.push_back(e.real());
                            ref.push_back(e.imag());
                        }
                    // Indices 0 or half the length on every axis: real outputs.
                    const long row_step = s.rank == 1 ? 0 : s.rows() / s.n[0];
                    // The rows checked are those whose index is 0 or half the length on each
                    // leading axis. For 16x8x32 row_step is 8, so r is 0 or 64, q is 0 or 4, and
                    // rows 0, 4, 64 and 68 are tested at k = 0 and k = 16. Axes of length 1 just
                    // repeat index 0. The comparison is exact, though a negative zero also passes.
                    for (long r : {0L, (s.n[0] / 2) * row_step})
                        for (long q : {0L, s.rank == 3 ? long{s.n[1] / 2} : 0L})
                            for (int k : {0, s.half() - 1}) {
                                const long row = s.rank == 1 ? 0 : r + q;
                                EXPECT_EQ(a.cplx()[row * l.complex_pitch() + k][1], 0.0)
                                    << "row " << row << " k " << k;
                            }
                } else {
                    // Backward case: the input is the reference spectrum rounded to double, not
                    // the output of an r2c plan, so an error in r2c cannot hide one in c2r.
                    for (long r = 0; r < s.rows(); ++r)
                        for (int k = 0; k < s.half(); ++k) {
                            a.cplx()[r * l.complex_pitch() + k][0] =
                                static_cast<double>(X[r * s.half() + k].real());
                            a.cplx()[r * l.complex_pitch() + k][1] =
                                static_cast<double>(X[r * s.half() + k].imag());
                        }
                    kavix_execute(p);
                    for (long r = 0; r < s.rows(); ++r)
                        for (int j = 0; j < s.last(); ++j) {
                            // Neither direction scales, so c2r returns total() times the signal.
                            // For 8x8x8 each expected value is 512 times the original.
                            const long double e =
                                static_cast<long double>(s.total()) * x[r * s.last() + j];
                            err.push_back(a.real()[r * l.real_pitch() + j] - e);
                            ref.push_back(e);
                        }
                }
                EXPECT_LE(rms(err, ref), kt::error_bound(static_cast<int>(s.total())));
                kavix_destroy_plan(p);
            }
}

// r2c then c2r gives total() times the input, for single and batched plans.
TEST(RealRoundTrip, GivesTotalTimesInput) {
    // One shape for each rank. The c2r plan reads the very array the r2c plan writes, so f has to
    // run before b, and the signal is kept in x for the comparison.
    for (const shape &s : {shape{1, {256}}, shape{2, {32, 64}}, shape{3, {8, 16, 4}}}) {
        SCOPED_TRACE(s.name());
        const layout l{s, false};
        arrays a(l);
        // A third array takes the c2r output, so the r2c input is not reused. total() / 2 + 1
        // complex elements hold total() + 2 doubles, enough for the packed result.
        kt::buffer back(static_cast<int>(s.total() / 2 + 1));
        kavix_plan *f = plan_r2c(s, a.real(), a.cplx(), 0);
        kavix_plan *b = plan_c2r(s, a.cplx(), back.doubles(), 0);
        ASSERT_TRUE(f && b);
        const std::vector<double> x = random_reals(s.total(), 3);
        put_reals(l, a.real(), x);
        kavix_execute(f);
        kavix_execute(b);
        double worst = 0;
        for (long i = 0; i < s.total(); ++i)
            worst = std::max(worst, std::fabs(back.doubles()[i] / s.total() - x[i]));
        EXPECT_LT(worst, 1e-14);
        kavix_destroy_plan(f);
        kavix_destroy_plan(b);
    }
}

// Many transforms, interleaved (stride howmany, distance 1) and padded
// (distance beyond the embedding); the gaps of the output are never written.
TEST(RealMany, StridedBatchesMatchSingleTransforms) {
    // Each transform is 8x16 with 9 stored outputs per row. The embeddings make rows longer than
    // that, 18 doubles in and 12 complex elements out, so both arrangements have gaps inside the
    // data.
    const int n[2] = {8, 16}, howmany = 3;
    const shape s{2, {8, 16}};
    const int half = s.half();
    for (bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "padded");
        const int inembed[2] = {8, 16 + 2}, onembed[2] = {8, half + 3};
        const int istride = interleaved ? howmany : 1, ostride = istride;
        // In the padded case the distance also exceeds one embedded array: 8 * 18 + 5 = 149
        // doubles in and 8 * 12 + 2 = 98 elements out. That leaves gaps between transforms as well
        // as between rows.
        const int idist = interleaved ? 1 : 8 * 18 + 5, odist = interleaved ? 1 : 8 * (half + 3) + 2;
        // Interleaved transforms share one block of 8 * 18 * 3 = 432 doubles; padded ones follow
        // each other over 149 * 3 = 447. The output lengths are 288 and 294 elements in the same
        // way.
        const long in_len = interleaved ? long{8} * inembed[1] * howmany : long{idist} * howmany;
        const long out_len =
            interleaved ? long{8} * (half + 3) * howmany : long{odist} * howmany;
        kt::buffer in(static_cast<int>(in_len / 2 + 1)), out(static_cast<int>(out_len));
        kt::buffer back(static_cast<int>(in_len / 2 + 1));
        kavix_plan *f = kavix_plan_many_dft_r2c(2, n, howmany, in.doubles(), inembed, istride,
                                                idist, out.data(), onembed, ostride, odist, 0);
        kavix_plan *b = kavix_plan_many_dft_c2r(2, n, howmany, out.data(), onembed, ostride,
                                                odist, back.doubles(), inembed, istride, idist,
                                                KAVIX_KEEP_INPUT);
        ASSERT_TRUE(f && b);
        // Inputs lie between -1 and 1 and a transform has 128 points, so no correct result in
        // either direction can exceed 128 in size. The sentinel is far outside that range and is
        // exact in double, so equality tests work. It also fills the input gaps, where a stray
        // read would spoil the result visibly.
        const double sentinel = 12345.5;
        for (long i = 0; i < in_len; ++i) in.doubles()[i] = back.doubles()[i] = sentinel;
        for (long i = 0; i < out_len; ++i) out[i][0] = out[i][1] = sentinel;
        std::vector<std::vector<double>> xs;
        for (int t = 0; t < howmany; ++t) {
            xs.push_back(random_reals(s.total(), 11 + t));
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 16; ++j)
                    in.doubles()[t * idist + (i * inembed[1] + j) * istride] = xs[t][i * 16 + j];
        }
        kavix_execute(f);
        // These maps record the positions that belong to some transform. They are filled by the
        // same index formula that reads the results, and whatever stays false is a gap that must
        // still hold the sentinel.
        std::vector<bool> used_out(out_len, false), used_in(in_len, false);
        for (int t = 0; t < howmany; ++t) {
            const std::vector<ldc> X = ld_r2c(xs[t], s);
            std::vector<long double> err, ref;
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < half; ++k) {
                    const long at = t * odist + (i * onembed[1] + k) * ostride;
                    used_out[at] = true;
                    err.push_back(out[at][0] - X[i * half + k].real());
                    err.push_back(out[at][1] - X[i * half + k].imag());
                    ref.push_back(X[i * half + k].real());
                    ref.push_back(X[i * half + k].imag());
                }
            EXPECT_LE(rms(err, ref), kt::error_bound(128)) << "transform " << t;
        }
        for (long i = 0; i < out_len; ++i)
            if (!used_out[i]) {
                ASSERT_EQ(out[i][0], sentinel) << "output gap " << i << " written";
                ASSERT_EQ(out[i][1], sentinel) << "output gap " << i << " written";
            }
        // The c2r plan takes its input straight from out, so the r2c results are checked first and
        // a failure there is reported on its own.
        kavix_execute(b);
        for (int t = 0; t < howmany; ++t)
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 16; ++j) {
                    const long at = t * idist + (i * inembed[1] + j) * istride;
                    used_in[at] = true;
                    // The division by 128 = 8 * 16 undoes the scaling of the unnormalised round
                    // trip.
                    EXPECT_NEAR(back.doubles()[at] / 128, xs[t][i * 16 + j], 1e-14);
                }
        for (long i = 0; i < in_len; ++i)
            if (!used_in[i]) {
                ASSERT_EQ(back.doubles()[i], sentinel) << "c2r gap " << i << " written";
            }
        kavix_destroy_plan(f);
        kavix_destroy_plan(b);
    }
}

// In place, the two padding doubles of each real line are not input: NaN
// there changes nothing.
TEST(RealInPlace, PaddingIsNotInput) {
    for (const shape &s : {shape{1, {64}}, shape{2, {8, 32}}, shape{3, {4, 4, 16}}}) {
        SCOPED_TRACE(s.name());
        const layout l{s, true};
        // The second set of arrays is out of place and has no padding, so its result shows what
        // the in-place plan should give without the NaNs.
        arrays a(l), b(layout{s, false});
        kavix_plan *p = plan_r2c(s, a.real(), a.cplx(), 0);
        kavix_plan *q = plan_r2c(s, b.real(), b.cplx(), 0);
        ASSERT_TRUE(p && q);
        const std::vector<double> x = random_reals(s.total(), 5);
        put_reals(l, a.real(), x);
        put_reals(layout{s, false}, b.real(), x);
        // NaN passes through arithmetic, so a kernel that mixed in a padding double would show it
        // in the output. For 8x32 the pitch is 34 and doubles 32 and 33 of each row are set. After
        // the transform those same two doubles hold stored output 16, so they must also be
        // overwritten.
        for (long r = 0; r < s.rows(); ++r)
            for (long j = s.last(); j < l.real_pitch(); ++j)
                a.real()[r * l.real_pitch() + j] = std::numeric_limits<double>::quiet_NaN();
        kavix_execute(p);
        kavix_execute(q);
        for (long i = 0; i < s.half_total(); ++i) {
            ASSERT_FALSE(std::isnan(a.cplx()[i][0]) || std::isnan(a.cplx()[i][1])) << i;
            EXPECT_NEAR(a.cplx()[i][0], b.cplx()[i][0], 1e-12);
            EXPECT_NEAR(a.cplx()[i][1], b.cplx()[i][1], 1e-12);
        }
        kavix_destroy_plan(p);
        kavix_destroy_plan(q);
    }
}

// c2r with KAVIX_KEEP_INPUT leaves its input bit for bit; r2c out of place
// always does.
TEST(RealKeepInput, InputsSurviveBitForBit) {
    for (const shape &s : {shape{1, {2}}, shape{1, {128}}, shape{1, {512}}, shape{2, {16, 32}},
                           shape{2, {32, 64}}, shape{3, {8, 4, 16}}}) {
        SCOPED_TRACE(s.name());
        const layout l{s, false};
        arrays a(l);
        kavix_plan *c2r = plan_c2r(s, a.cplx(), a.real(), KAVIX_KEEP_INPUT);
        kavix_plan *r2c = plan_r2c(s, a.real(), a.cplx(), 0);
        ASSERT_TRUE(c2r && r2c);
        kt::fill_random(a.cplx(), static_cast<int>(s.half_total()), 9);
        // The snapshot is taken after planning and just before execution, so the comparison covers
        // the execution alone. It must be checked before the r2c below, which writes its output
        // over the same spectrum.
        const std::vector<double> spectrum = kt::copy_of(a.cplx(), static_cast<int>(s.half_total()));
        kavix_execute(c2r);
        EXPECT_TRUE(kt::bit_equal(a.cplx(), spectrum));
        // The c2r output now serves as the r2c input. Its values do not matter here, just that the
        // bytes are the same afterwards.
        const std::vector<double> reals(a.real(), a.real() + s.total());
        kavix_execute(r2c);
        EXPECT_EQ(std::memcmp(a.real(), reals.data(), 8 * reals.size()), 0);
        kavix_destroy_plan(c2r);
        kavix_destroy_plan(r2c);
    }
}

// The column lines by the batched member (what KAVIX_ESTIMATE takes) and by
// the tile agree to rounding, and both match the long-double reference.
TEST(RealColumns, BatchedAndTiledAgree) {
    // All shapes have rank 2 or 3, since a single row has no column lines to transform.
    for (const shape &s : {shape{2, {64, 32}}, shape{2, {256, 16}}, shape{3, {32, 8, 16}},
                           shape{3, {4, 16, 128}}})
        for (bool forward : {true, false}) {
            SCOPED_TRACE(s.name() + (forward ? " r2c" : " c2r"));
            const layout l{s, false};
            arrays a(l);
            kavix_plan *p = forward ? plan_r2c(s, a.real(), a.cplx(), KAVIX_ESTIMATE)
                                    : plan_c2r(s, a.cplx(), a.real(), KAVIX_ESTIMATE);
            ASSERT_NE(p, nullptr);
            // GTEST_SKIP returns from the test at once, so the plan is destroyed first.
            if (!p->real->column_batch[0]) {
                kavix_destroy_plan(p);
                GTEST_SKIP() << "no batched member on this machine";
            }
            const std::vector<double> x = random_reals(s.total(), 11);
            const std::vector<ldc> X = ld_r2c(x, s);
            std::vector<double> results[2];
            // The same plan runs twice, so the column method is the one thing that changes. The
            // batched run has to come first, because the pointers are cleared for the tiled run
            // and not put back. The input is written again in each pass, as c2r without
            // KAVIX_KEEP_INPUT gives no promise to preserve it.
            for (int tiled = 0; tiled < 2; ++tiled) {
                if (tiled) p->real->column_batch[0] = p->real->column_batch[1] = nullptr;
                std::vector<long double> err, ref;
                if (forward) {
                    put_reals(l, a.real(), x);
                    kavix_execute(p);
                    for (long i = 0; i < s.half_total(); ++i)
                        for (int part = 0; part < 2; ++part) {
                            const long double e = part ? X[i].imag() : X[i].real();
                            err.push_back(a.cplx()[i][part] - e);
                            ref.push_back(e);
                        }
                    results[tiled] = kt::copy_of(a.cplx(), static_cast<int>(s.half_total()));
                } else {
                    // The layout is packed and out of place, so one flat index serves the arrays,
                    // X and x alike.
                    for (long i = 0; i < s.half_total(); ++i) {
                        a.cplx()[i][0] = static_cast<double>(X[i].real());
                        a.cplx()[i][1] = static_cast<double>(X[i].imag());
                    }
                    kavix_execute(p);
                    for (long i = 0; i < s.total(); ++i) {
                        const long double e = static_cast<long double>(s.total()) * x[i];
                        err.push_back(a.real()[i] - e);
                        ref.push_back(e);
                    }
                    results[tiled].assign(a.real(), a.real() + s.total());
                }
                EXPECT_LE(rms(err, ref), kt::error_bound(static_cast<int>(s.total())))
                    << (tiled ? "tiled" : "batched");
            }
            // c2r outputs are total() times larger than the signal, so the allowed difference
            // grows with them: for 64x32 it is 2048 * 1e-13, about 2e-10.
            const double scale = forward ? 1.0 : static_cast<double>(s.total());
            for (size_t i = 0; i < results[0].size(); ++i)
                ASSERT_NEAR(results[0][i], results[1][i], 1e-13 * scale) << i;
            kavix_destroy_plan(p);
        }
}

// Measured planning (the sub-plans and the choice of column members) never
// touches the caller's arrays.
TEST(RealPlanning, LeavesArraysAlone) {
    for (const shape &s : {shape{1, {128}}, shape{2, {64, 64}}, shape{3, {16, 8, 32}}})
        for (bool inplace : {false, true}) {
            SCOPED_TRACE(s.name() + (inplace ? " in place" : " out of place"));
            const layout l{s, inplace};
            arrays a(l);
            kt::fill_random(a.real_buf.data(), a.real_buf.size(), 12);
            // In place, cplx() is the memory just filled through real_buf, so a second fill is
            // needed out of place alone.
            if (!inplace) kt::fill_random(a.cplx(), static_cast<int>(s.half_total()), 13);
            // Both copies are taken after the fills and before the plans. In place they are two
            // snapshots of the same array. Flags of 0 are passed below, not KAVIX_ESTIMATE,
            // because measuring is what might run kernels on the caller's data.
            const std::vector<double> reals = kt::copy_of(a.real_buf.data(), a.real_buf.size());
            const std::vector<double> cplx =
                kt::copy_of(a.cplx(), static_cast<int>(s.half_total()));
            kavix_plan *f = plan_r2c(s, a.real(), a.cplx(), 0);
            kavix_plan *b = plan_c2r(s, a.cplx(), a.real(), 0);
            ASSERT_TRUE(f && b);
            EXPECT_TRUE(kt::bit_equal(a.real_buf.data(), reals));
            EXPECT_TRUE(kt::bit_equal(a.cplx(), cplx));
            kavix_destroy_plan(f);
            kavix_destroy_plan(b);
        }
}

// c2r reads only the stored half: the imaginary parts of the first and last
// stored outputs (real for a real signal) do not count.
TEST(RealC2r, IgnoresImaginaryPartsOfSelfConjugateOutputs) {
    const int n = 64;
    kt::buffer X(n / 2 + 1), Y(n / 2 + 1), x(n / 2), y(n / 2);
    kavix_plan *p = kavix_plan_dft_c2r_1d(n, X.data(), x.doubles(), KAVIX_KEEP_INPUT);
    ASSERT_NE(p, nullptr);
    kt::fill_random(X.data(), n / 2 + 1, 4);
    // Y is copied before anything executes and differs from X in two doubles, the imaginary parts
    // at k = 0 and k = 32. The length is 33 elements of 16 bytes.
    std::memcpy(Y.data(), X.data(), 16 * (n / 2 + 1));
    Y[0][1] = 0.0;
    Y[n / 2][1] = 0.0;
    kavix_execute(p);
    // The same plan runs on both inputs, so the arithmetic is the same and the results can be
    // compared by bits, not by a tolerance.
    kavix_execute_dft_c2r(p, Y.data(), y.doubles());
    EXPECT_TRUE(kt::bit_equal(x.data(), y.data(), n / 2));
    kavix_destroy_plan(p);
}

#if defined(KAVIX_TEST_HAVE_FFTW)
// A half-spectrum that is not Hermitian: c2r gives what FFTW's c2r gives.
TEST(RealC2r, NonHermitianInputMatchesFftw) {
    for (const shape &s : {shape{1, {32}}, shape{2, {8, 16}}, shape{3, {4, 8, 8}}}) {
        SCOPED_TRACE(s.name());
        const layout l{s, false};
        arrays a(l);
        kavix_plan *p = plan_c2r(s, a.cplx(), a.real(), 0);
        ASSERT_NE(p, nullptr);
        kt::fill_random(a.cplx(), static_cast<int>(s.half_total()), 21);
        // FFTW gets its own copy of the spectrum because its c2r may overwrite the input. The copy
        // can be filled before planning since FFTW_ESTIMATE leaves the arrays alone.
        std::vector<fftw_complex> fin(s.half_total());
        std::memcpy(fin.data(), a.cplx(), 16 * s.half_total());
        std::vector<double> fout(s.total());
        fftw_plan fp = fftw_plan_dft_c2r(s.rank, s.n, fin.data(), fout.data(), FFTW_ESTIMATE);
        fftw_execute(fp);
        fftw_destroy_plan(fp);
        kavix_execute(p);
        std::vector<long double> err, ref;
        for (long i = 0; i < s.total(); ++i) {
            // Both libraries leave the result unscaled, so the outputs are compared directly.
            err.push_back(a.real()[i] - fout[i]);
            ref.push_back(fout[i]);
        }
        EXPECT_LE(rms(err, ref), kt::error_bound(static_cast<int>(s.total())));
        kavix_destroy_plan(p);
    }
}
#else
// Keeps the test name present in builds without FFTW, where it is reported as skipped.
TEST(RealC2r, NonHermitianInputMatchesFftw) { GTEST_SKIP() << "built without FFTW"; }
#endif

// New-array execution gives the bits of the bound execution, and refuses
// arrays that do not fit the plan with one line.
TEST(RealNewArray, SameBitsAndRefusals) {
    const shape s{2, {16, 64}};
    const layout l{s, false};
    arrays a(l), b(l);
    kavix_plan *f = plan_r2c(s, a.real(), a.cplx(), 0);
    kavix_plan *g = plan_c2r(s, a.cplx(), a.real(), 0);
    ASSERT_TRUE(f && g);
    const std::vector<double> x = random_reals(s.total(), 8);
    put_reals(l, a.real(), x);
    put_reals(l, b.real(), x);
    kavix_execute(f);
    // The plan is bound to the arrays of a; this call runs it on b, which holds the same signal.
    // The spectra are compared before the c2r calls, which are free to change them.
    kavix_execute_dft_r2c(f, b.real(), b.cplx());
    EXPECT_TRUE(kt::bit_equal(a.cplx(), b.cplx(), static_cast<int>(s.half_total())));
    kavix_execute(g);
    kavix_execute_dft_c2r(g, b.cplx(), b.real());
    EXPECT_EQ(std::memcmp(a.real(), b.real(), 8 * s.total()), 0);

    // Needs 64 elements for input and 64 for output; the 16 * 33 = 528 elements of b have room for
    // both.
    kavix_plan *complex_plan = kavix_plan_dft_1d(64, b.cplx(), b.cplx() + 64, KAVIX_FORWARD,
                                                 KAVIX_ESTIMATE);
    ASSERT_NE(complex_plan, nullptr);
    // line is the whole expected standard output of the call, so comparing it also catches a
    // second message. An empty string means the call must stay silent, as with the null plan.
    struct refusal {
        const char *what;
        std::function<void()> call;
        const char *line;
    };
    const std::vector<refusal> refusals = {
        {"same arrays out of place", [&] { kavix_execute_dft_r2c(f, b.real(), reinterpret_cast<kavix_complex *>(b.real())); },
         "kavix_execute_dft_r2c: this plan runs out of place and needs distinct arrays; nothing done.\n"},
        {"null array", [&] { kavix_execute_dft_c2r(g, nullptr, b.real()); },
         "kavix_execute_dft_c2r: null array; nothing done.\n"},
        {"other direction", [&] { kavix_execute_dft_c2r(f, b.cplx(), b.real()); },
         "kavix_execute_dft_c2r: not a complex-to-real plan; nothing done.\n"},
        {"null plan", [&] { kavix_execute_dft_r2c(nullptr, b.real(), b.cplx()); }, ""},
        {"complex plan", [&] { kavix_execute_dft_r2c(complex_plan, b.real(), b.cplx()); },
         "kavix_execute_dft_r2c: not a real-to-complex plan; nothing done.\n"},
        {"kavix_set", [&] { kavix_set(f, b.cplx(), b.cplx()); },
         "kavix_set: a real-data plan takes other arrays through kavix_execute_dft_r2c or "
         "kavix_execute_dft_c2r; the plan keeps its arrays.\n"},
    };
    // The calls capture the plans by reference, so the plans are destroyed after this loop and not
    // before. A fresh capture for each entry keeps the messages apart.
    for (const refusal &r : refusals) {
        kt::stdout_capture capture;
        r.call();
        EXPECT_EQ(capture.text(), r.line) << r.what;
    }
    kavix_destroy_plan(f);
    kavix_destroy_plan(g);
    kavix_destroy_plan(complex_plan);

    // In place: distinct arrays are refused.
    const layout pl{s, true};
    arrays c(pl);
    kavix_plan *ip = plan_r2c(s, c.real(), c.cplx(), 0);
    ASSERT_NE(ip, nullptr);
    {
        // The in-place plan is handed the two separate arrays of b, the reverse of the first
        // refusal above.
        kt::stdout_capture capture;
        kavix_execute_dft_r2c(ip, b.real(), b.cplx());
        EXPECT_EQ(capture.text(),
                  "kavix_execute_dft_r2c: this plan runs in place and needs in == out; nothing done.\n");
    }
    kavix_destroy_plan(ip);
}

// Arrays off the 16-byte grid run the scalar path and give the aligned
// plan's results to rounding; new misaligned arrays are refused exactly when
// the plan's kernels need alignment.
TEST(RealMisaligned, ScalarPathAndNewArrayRefusal) {
    for (const shape &s : {shape{1, {1024}}, shape{2, {16, 32}}}) {
        SCOPED_TRACE(s.name());
        // The second argument, 8, starts both buffers eight bytes off the 16-byte grid. The sizes
        // are in complex elements, as elsewhere.
        kt::buffer xr(static_cast<int>(s.total() / 2 + 1), 8), Xr(static_cast<int>(s.half_total()), 8);
        arrays a(layout{s, false});
        kavix_plan *odd = plan_r2c(s, xr.doubles(), Xr.data(), 0);
        kavix_plan *even = plan_r2c(s, a.real(), a.cplx(), 0);
        ASSERT_TRUE(odd && even);
        // The plan is made for misaligned arrays, so it must not have picked kernels that need
        // alignment.
        EXPECT_FALSE(odd->real->needs_aligned);
        const std::vector<double> x = random_reals(s.total(), 6);
        std::memcpy(xr.doubles(), x.data(), 8 * x.size());
        std::memcpy(a.real(), x.data(), 8 * x.size());
        kavix_execute(odd);
        kavix_execute(even);
        for (long i = 0; i < s.half_total(); ++i) {
            EXPECT_NEAR(Xr[i][0], a.cplx()[i][0], 1e-12);
            EXPECT_NEAR(Xr[i][1], a.cplx()[i][1], 1e-12);
        }
        kt::stdout_capture capture;
        kavix_execute_dft_r2c(even, xr.doubles(), Xr.data());
        // The plan made on aligned arrays may or may not use kernels that need alignment,
        // depending on the machine. If it does, the call must refuse with this line; if not, it
        // runs and prints nothing.
        EXPECT_EQ(capture.text(),
                  even->real->needs_aligned
                      ? "kavix_execute_dft_r2c: the kernels of this plan need 16-byte aligned "
                        "arrays; nothing done.\n"
                      : "");
        kavix_destroy_plan(odd);
        kavix_destroy_plan(even);
    }
}

// Bad requests: a null plan and exactly one line.
TEST(RealBadInput, NullPlanAndOneLine) {
    // One buffer serves every request: r starts at its beginning and c 1024 elements, or 2048
    // doubles, later, so the two differ unless an entry passes r for both.
    kt::buffer buf(4096);
    double *r = buf.doubles();
    kavix_complex *c = buf.data() + 1024;
    // n8 has three lengths, so the rank 4 request relies on the rank being refused before a fourth
    // length is read. small_embed gives 4 elements for a row of 8 reals, which needs 8 / 2 + 1 =
    // 5.
    const int n8[3] = {8, 8, 8}, n6[2] = {8, 6}, small_embed[2] = {8, 4};
    struct bad {
        const char *what;
        std::function<kavix_plan *()> plan;
        const char *line;
    };
    // Each entry is meant to break a single rule, so the expected line does not depend on which of
    // several errors is found first. Keep that when adding one.
    const std::vector<bad> table = {
        {"odd length", [&] { return kavix_plan_dft_r2c_1d(3, r, c, 0); }, "n=3: not supported.\n"},
        {"not a power of two", [&] { return kavix_plan_dft_c2r_1d(12, c, r, 0); }, "n=12: not supported.\n"},
        {"zero length", [&] { return kavix_plan_dft_r2c_1d(0, r, c, 0); }, "n=0: not supported.\n"},
        {"bad first length", [&] { return kavix_plan_dft_r2c_3d(5, 4, 4, r, c, 0); }, "n=5: not supported.\n"},
        {"bad last length", [&] { return kavix_plan_dft_r2c(2, n6, r, c, 0); }, "n=6: not supported.\n"},
        {"rank 0", [&] { return kavix_plan_dft_r2c(0, n8, r, c, 0); }, "rank=0: not supported (1 to 3).\n"},
        {"rank 4", [&] { return kavix_plan_dft_c2r(4, n8, c, r, 0); }, "rank=4: not supported (1 to 3).\n"},
        {"null lengths", [&] { return kavix_plan_dft_c2r(2, nullptr, c, r, 0); }, "n: null array.\n"},
        {"howmany 0", [&] { return kavix_plan_many_dft_r2c(1, n8, 0, r, nullptr, 1, 8, c, nullptr, 1, 5, 0); },
         "howmany=0: not supported (at least 1).\n"},
        {"istride 0", [&] { return kavix_plan_many_dft_r2c(1, n8, 1, r, nullptr, 0, 8, c, nullptr, 1, 5, 0); },
         "istride=0: not supported (must be positive).\n"},
        {"ostride -1", [&] { return kavix_plan_many_dft_c2r(1, n8, 1, c, nullptr, 1, 5, r, nullptr, -1, 8, 0); },
         "ostride=-1: not supported (must be positive).\n"},
        {"idist 0", [&] { return kavix_plan_many_dft_c2r(1, n8, 2, c, nullptr, 1, 0, r, nullptr, 1, 8, 0); },
         "idist=0: not supported (must be positive).\n"},
        {"odist -8", [&] { return kavix_plan_many_dft_r2c(1, n8, 2, r, nullptr, 1, 8, c, nullptr, 1, -8, 0); },
         "odist=-8: not supported (must be positive).\n"},
        {"embed too small", [&] { return kavix_plan_many_dft_r2c(2, n8, 1, r, nullptr, 1, 64, c, small_embed, 1, 40, 0); },
         "onembed[1]=4: smaller than the length 5.\n"},
        {"null r2c input", [&] { return kavix_plan_dft_r2c_1d(8, nullptr, c, 0); }, "in: null array.\n"},
        {"null r2c output", [&] { return kavix_plan_dft_r2c_2d(4, 8, r, nullptr, 0); }, "out: null array.\n"},
        {"null c2r input", [&] { return kavix_plan_dft_c2r_3d(2, 2, 8, nullptr, r, 0); }, "in: null array.\n"},
        {"in place, strided", [&] { return kavix_plan_many_dft_r2c(1, n8, 1, r, nullptr, 2, 20, reinterpret_cast<kavix_complex *>(r), nullptr, 1, 10, 0); },
         "in place: needs unit strides along the last dimension and real pitches twice the complex ones.\n"},
    };
    // EXPECT is used so that one wrong entry does not hide the rest. The destroy call receives
    // null when the entry passes, and frees the plan if one was made after all.
    for (const bad &b : table) {
        kt::stdout_capture capture;
        kavix_plan *p = b.plan();
        EXPECT_EQ(p, nullptr) << b.what;
        EXPECT_EQ(capture.text(), b.line) << b.what;
        kavix_destroy_plan(p);
    }
}

// The AVX2 pair pass gives the scalar one's bits.
TEST(RealPairPass, Avx2MatchesScalarBitForBit) {
#if defined(KAVIX_HAVE_AVX2_KERNELS)
    // Both feature bits must be set; testing the mask for non-zero would let through a processor
    // with just one of them.
    if ((kavix_cpu_features() & (cpu_avx2 | cpu_fma3)) != (cpu_avx2 | cpu_fma3))
        GTEST_SKIP() << "no AVX2 and FMA3";
    for (int h : {2, 4, 8, 16, 64, 1024})
        for (bool forward : {true, false}) {
            std::vector<double> w(h + 2);
            build_real_twiddles(w.data(), h, forward);
            // h + 1 elements are the stored half of a real row of 2 * h. Both copies start from
            // src, because each pass runs in place and overwrites its input.
            kt::buffer src(h + 1), a(h + 1), b(h + 1);
            kt::fill_random(src.data(), h + 1, h);
            std::memcpy(a.data(), src.data(), 16 * (h + 1));
            std::memcpy(b.data(), src.data(), 16 * (h + 1));
            // The scalar result is the reference. Both passes get the same twiddles and the same
            // factor, 0.5 forward and 1.0 backward, so a difference can come from the pass alone.
            real_pair_pass_scalar(a.data(), a.data(), w.data(), h, forward ? 0.5 : 1.0);
            real_pair_pass_avx2(b.data(), b.data(), w.data(), h, forward ? 0.5 : 1.0);
            EXPECT_TRUE(kt::bit_equal(a.data(), b.data(), h + 1)) << "h=" << h;
        }
#else
    GTEST_SKIP() << "AVX2 kernels not built";
#endif
}

}  // namespace
