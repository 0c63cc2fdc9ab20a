// The error bound the library's self-test applies to each candidate, for the
// tool to print: the candidate's err (sum of |differences| from the scalar
// reference over all 2n doubles) passes while it is at most
// max(n * 1e-8, 4 * eps * log2 n * sum |ref|), ref the transform of the test
// pattern x[j] = (j + 1) + i (n - j).
#ifndef KAVIX_APPS_SELFTEST_BOUND_H
#define KAVIX_APPS_SELFTEST_BOUND_H

#include <cmath>

inline double selftest_size_bound(int n) { return n * 1e-8; }

// sum |Re X_k| + |Im X_k| of the test pattern's transform, either direction:
// X_0 = n (n + 1) / 2 (1 + i) and, for k > 0, X_k = n (1 - i) / (w^k - 1),
// whose two parts add up in size to n max(1, |cot(pi k / n)|).
inline double selftest_reference_l1(int n) {
    const long double pi = 3.141592653589793238462643383279503L;
    long double sum = static_cast<long double>(n) * (n + 1.0L);
    for (int k = 1; k < n; ++k) {
        const long double c = std::fabs(1.0L / std::tan(pi * k / n));
        sum += static_cast<long double>(n) * (c > 1 ? c : 1.0L);
    }
    return static_cast<double>(sum);
}

// Above n * 1e-8 from 2^17 points on, where rounding errors of a correct
// transform outgrow it.
inline double selftest_rounding_bound(int n) {
    const double eps = 2.220446049250313e-16;
    return 4.0 * eps * std::log2(static_cast<double>(n)) * selftest_reference_l1(n);
}

inline double selftest_bound(int n) {
    return std::fmax(selftest_size_bound(n), selftest_rounding_bound(n));
}

#endif
