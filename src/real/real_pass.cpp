// The scalar pair pass of the real transforms and their twiddle tables.
#include "real/real_pass.h"

#include <cmath>

void real_pair_pass_scalar(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                           double scale) {
    real_pair_pass_scalar_range(1, (h + 1) / 2, src, dst, w, h, scale);
}

void real_pair_pass_scalar_range(int first, int end, const kavix_complex *src,
                                 kavix_complex *dst, const double *w, int h, double scale) {
    for (int k = first; k < end && 2 * k < h; ++k) {
        const double ar = src[k][0], ai = src[k][1];
        const double zr = src[h - k][0], zi = -src[h - k][1];
        const double sr = scale * (ar + zr), si = scale * (ai + zi);
        const double dr = ar - zr, di = ai - zi;
        const double ur = w[2 * k], ui = w[2 * k + 1];
        const double tr = dr * ur - di * ui, ti = di * ur + dr * ui;
        dst[k][0] = sr + tr;
        dst[k][1] = si + ti;
        dst[h - k][0] = sr - tr;
        dst[h - k][1] = -(si - ti);
    }
}

namespace {
constexpr long double pi = 3.141592653589793238462643383279502884L;
}  // namespace

void build_real_twiddles(double *w, int h, bool forward) {
    const long n = 2L * h;
    const int quarter = h / 2;  // entries k = 0 .. n/4 - 1
    for (int k = 0; k < quarter; ++k) {
        // Angles beyond pi/4 from their complement, so that w[k] and
        // w[n/4-k] agree exactly and every angle is at most pi/4.
        const bool mirrored = 2 * k > quarter;
        const long double theta = 2 * pi * (mirrored ? quarter - k : k) / n;
        const double c = static_cast<double>(std::cos(theta));
        const double s = static_cast<double>(std::sin(theta));
        const double ck = mirrored ? s : c, sk = mirrored ? c : s;
        if (forward) {  // -i/2 exp(-i theta)
            w[2 * k] = -0.5 * sk;
            w[2 * k + 1] = -0.5 * ck;
        } else {  // i exp(+i theta)
            w[2 * k] = -sk;
            w[2 * k + 1] = ck;
        }
    }
    // k = n/4, where the pass meets the middle output with itself.
    w[2 * quarter] = forward ? -0.5 : -1.0;
    w[2 * quarter + 1] = 0.0;
}
