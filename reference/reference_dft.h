// Long-double reference transforms: the accuracy columns of the tool and the
// accuracy bounds of the tests.
#ifndef KAVIX_REFERENCE_DFT_H
#define KAVIX_REFERENCE_DFT_H

#include <complex>
#include <vector>

#include "bench_shape.h"

struct ld_complex {
    long double re, im;
};

// In-place radix-2 FFT of a power-of-two length n, stride 1, unnormalised;
// sign -1 is the forward transform. Twiddles come straight from cosl/sinl,
// so the result carries long-double rounding only (about 1e-19 relative).
void reference_fft_1d(ld_complex *a, int n, int sign);

// The unnormalised transform of `x` (laid out as `shape`, axis 0
// contiguous) along every axis.
std::vector<ld_complex> reference_dft(const std::vector<std::complex<double>> &x,
                                      const transform_shape &shape, int sign);

// sqrt(sum |y - ref|^2 / sum |ref|^2), with `y` interleaved re/im doubles.
double relative_rms_error(const double *y, const std::vector<ld_complex> &ref);

#endif
