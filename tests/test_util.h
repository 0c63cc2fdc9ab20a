// Shared test helpers: aligned buffers, inputs, long-double references and
// error measures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kavix.h"

namespace kt {

// n complex elements from kavix_malloc, optionally offset by `shift` bytes
// (to make misaligned arrays).
class buffer {
  public:
    explicit buffer(int n, int shift = 0)
        : n_(n), raw_(static_cast<char *>(kavix_malloc(16 * (n > 0 ? n : 1) + 32))),
          data_(reinterpret_cast<kavix_complex *>(raw_ + shift)) {
        std::memset(raw_, 0, 16 * (n > 0 ? n : 1) + 32);
    }
    ~buffer() { kavix_free(raw_); }
    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;

    kavix_complex *data() { return data_; }
    const kavix_complex *data() const { return data_; }
    kavix_complex &operator[](int i) { return data_[i]; }
    int size() const { return n_; }
    double *doubles() { return &data_[0][0]; }

  private:
    int n_;
    char *raw_;
    kavix_complex *data_;
};

inline void fill_random(kavix_complex *a, int n, unsigned seed = 1) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int i = 0; i < n; ++i) {
        a[i][0] = d(gen);
        a[i][1] = d(gen);
    }
}

inline std::vector<double> copy_of(const kavix_complex *a, int n) {
    return std::vector<double>(&a[0][0], &a[0][0] + 2 * n);
}

inline bool bit_equal(const kavix_complex *a, const kavix_complex *b, int n) {
    return std::memcmp(a, b, 16 * static_cast<size_t>(n)) == 0;
}

inline bool bit_equal(const kavix_complex *a, const std::vector<double> &b) {
    return std::memcmp(a, b.data(), 8 * b.size()) == 0;
}

// Direct O(n^2) transform in long double, sign -1 forward.
inline std::vector<long double> reference_dft(const kavix_complex *x, int n, int sign) {
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<long double> y(2 * n, 0.0L);
    for (int j = 0; j < n; ++j) {
        long double re = 0, im = 0;
        for (int t = 0; t < n; ++t) {
            long long jt = (static_cast<long long>(j) * t) % n;
            long double a = (sign == -1 ? -two_pi : two_pi) * jt / n;
            long double c = cosl(a), s = sinl(a);
            re += x[t][0] * c - x[t][1] * s;
            im += x[t][0] * s + x[t][1] * c;
        }
        y[2 * j] = re;
        y[2 * j + 1] = im;
    }
    return y;
}

// The math library's cosine and sine, called at run time. With a constant
// argument the compiler folds the call with its own correctly rounded
// arithmetic, which the platform's library need not match in the last bits.
inline double library_cos(double a) {
    volatile double v = a;
    return std::cos(v);
}
inline double library_sin(double a) {
    volatile double v = a;
    return std::sin(v);
}

// Relative RMS error ||y - ref|| / ||ref||.
inline double relative_rms(const kavix_complex *y, const std::vector<long double> &ref) {
    long double num = 0, den = 0;
    const double *d = &y[0][0];
    for (size_t i = 0; i < ref.size(); ++i) {
        long double e = d[i] - ref[i];
        num += e * e;
        den += ref[i] * ref[i];
    }
    return den > 0 ? static_cast<double>(sqrtl(num / den)) : static_cast<double>(sqrtl(num));
}

inline double relative_rms(const kavix_complex *y, const kavix_complex *x, int n) {
    std::vector<long double> ref(&x[0][0], &x[0][0] + 2 * n);
    return relative_rms(y, ref);
}

// A bound on the relative RMS error of an n-point transform: c * eps * log2 n.
inline double error_bound(int n) {
    double log2n = n > 1 ? std::log2(static_cast<double>(n)) : 1.0;
    return 4.0 * 2.220446049250313e-16 * log2n;
}

// Captures what the code under test prints on standard output.
class stdout_capture {
  public:
    stdout_capture() {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string text() {
        std::fflush(stdout);
        done_ = true;
        return testing::internal::GetCapturedStdout();
    }
    ~stdout_capture() {
        if (!done_) text();
    }

  private:
    bool done_ = false;
};

inline const char *direction_name(int sign) { return sign == -1 ? "forward" : "backward"; }

}  // namespace kt
