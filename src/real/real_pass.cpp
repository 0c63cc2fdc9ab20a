// The scalar pair pass of the real transforms and their twiddle tables.
#include "real/real_pass.h"

#include <cmath>
#include <vector>

void real_pair_pass_scalar(const kavix_complex *src, kavix_complex *dst, const double *w, int h,
                           double scale) {
    real_pair_pass_scalar_from(1, src, dst, w, h, scale);
}

void real_pair_pass_scalar_from(int first, const kavix_complex *src, kavix_complex *dst,
                                const double *w, int h, double scale) {
    for (int k = first; 2 * k < h; ++k) {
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

void build_real_twiddles(double *w, int h, bool forward) {
    const long n = 2L * h;
    const int quarter = h / 2;  // entries k = 0 .. n/4 - 1
    // cos and sin of 2 pi j / n for j <= n/8, in long double; the rest of the
    // quarter circle by symmetry, so that w[k] and w[n/4-k] agree exactly.
    const int eighth = quarter / 2;
    std::vector<double> c(eighth + 1), s(eighth + 1);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int j = 0; j <= eighth; ++j) {
        const long double theta = 2 * pi * j / n;
        c[j] = static_cast<double>(std::cos(theta));
        s[j] = static_cast<double>(std::sin(theta));
    }
    for (int k = 0; k < quarter; ++k) {
        const double ck = k <= eighth ? c[k] : s[quarter - k];
        const double sk = k <= eighth ? s[k] : c[quarter - k];
        if (forward) {  // -i/2 exp(-i theta)
            w[2 * k] = -0.5 * sk;
            w[2 * k + 1] = -0.5 * ck;
        } else {  // i exp(+i theta)
            w[2 * k] = -sk;
            w[2 * k + 1] = ck;
        }
    }
}
