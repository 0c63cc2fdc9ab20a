/*
 * Computes transforms in long double and measures how far a double result lies from them.
 * reference_dft widens the input, then transforms it in place one axis after another. For each
 * axis, transform_lines copies every strided line into a contiguous buffer, runs reference_fft_1d
 * on it and writes it back. Lengths must be powers of two, and their product must match the input
 * size.
 */
#include "reference_dft.h"

#include <cmath>
#include <utility>

namespace {

constexpr long double two_pi = 6.283185307179586476925286766559005768L;

void bit_reverse_permute(ld_complex *a, int n) {
    for (int i = 1, j = 0; i < n; ++i) {
        // Adds one to j from the top bit down, carrying rightwards: for n = 8, j runs 4, 2, 6, 1.
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // The test swaps each pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
}

// w[k] = exp(sign * 2 pi i k / n) for k < n/2, each from its own angle, so
// no error accumulates along the table.
std::vector<ld_complex> twiddles(int n, int sign) {
    std::vector<ld_complex> w(n / 2);
    for (int k = 0; k < n / 2; ++k) {
        long double angle = two_pi * k / n;
        w[k] = {cosl(angle), sign * sinl(angle)};
    }
    return w;
}

// One axis of a multi-dimensional array: `count` lines of `len` elements,
// elements `stride` apart, line starts given by `line_start`.
template <class LineStart>
void transform_lines(std::vector<ld_complex> &a, int len, long stride, long count,
                     LineStart line_start, int sign) {
    if (len < 2) return;
    std::vector<ld_complex> line(len);
    for (long c = 0; c < count; ++c) {
        long base = line_start(c);
        for (int k = 0; k < len; ++k) line[k] = a[base + k * stride];
        reference_fft_1d(line.data(), len, sign);
        for (int k = 0; k < len; ++k) a[base + k * stride] = line[k];
    }
}

}  // namespace

void reference_fft_1d(ld_complex *a, int n, int sign) {
    if (n < 2) return;
    bit_reverse_permute(a, n);
    // Zero counts as +1; twiddles scales the sine by this value, so it must be a unit.
    const std::vector<ld_complex> w = twiddles(n, sign < 0 ? -1 : 1);
    for (int half = 1; half < n; half *= 2) {
        // A stage uses every step-th table entry: n = 8 and half = 2 give step 2, so k = 1 takes
        // w[2].
        const int step = n / (2 * half);
        for (int start = 0; start < n; start += 2 * half) {
            for (int k = 0; k < half; ++k) {
                const ld_complex t = w[k * step];
                ld_complex &lo = a[start + k];
                ld_complex &hi = a[start + k + half];
                const long double re = hi.re * t.re - hi.im * t.im;
                const long double im = hi.re * t.im + hi.im * t.re;
                // hi is written first because both results need the old lo.
                hi = {lo.re - re, lo.im - im};
                lo = {lo.re + re, lo.im + im};
            }
        }
    }
}

std::vector<ld_complex> reference_dft(const std::vector<std::complex<double>> &x,
                                      const transform_shape &shape, int sign) {
    std::vector<ld_complex> a(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) a[i] = {x[i].real(), x[i].imag()};
    const long n0 = shape.len[0], n1 = shape.len[1], n2 = shape.len[2];
    const long plane = n0 * n1;
    transform_lines(a, shape.len[0], 1, n1 * n2, [&](long c) { return c * n0; }, sign);
    // c / n0 picks the plane and c % n0 the place along axis 0: for 4x2x3, c = 5 starts at 8 + 1 =
    // 9.
    if (shape.dims >= 2)
        transform_lines(a, shape.len[1], n0, n0 * n2,
                        [&](long c) { return (c / n0) * plane + c % n0; }, sign);
    if (shape.dims >= 3)
        transform_lines(a, shape.len[2], plane, plane, [](long c) { return c; }, sign);
    return a;
}

double relative_rms_error(const double *y, const std::vector<ld_complex> &ref) {
    long double diff = 0, norm = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const long double dre = y[2 * i] - ref[i].re, dim = y[2 * i + 1] - ref[i].im;
        diff += dre * dre + dim * dim;
        norm += ref[i].re * ref[i].re + ref[i].im * ref[i].im;
    }
    // An all-zero reference would divide by zero, so the absolute error is returned instead.
    return norm > 0 ? static_cast<double>(sqrtl(diff / norm)) : static_cast<double>(sqrtl(diff));
}
