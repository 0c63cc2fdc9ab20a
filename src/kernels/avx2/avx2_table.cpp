// Builder of the "AVX2 Table" (kind 2, layout in avx2_table.h). Generic code:
// planning and the self-test run it before any eligibility test.
#include "kernels/avx2/avx2_table.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kernels/kernels.h"
#include "threads/pool.h"

namespace {

constexpr long double two_pi = 6.283185307179586476925286766559L;

// Angle r of the quarter turn, 2*pi*r/n in extended precision (n a power
// of two: the product by 1/n is the quotient).
long double angle(long r, long n) { return two_pi * r / n; }
long double angle(long r, long double inverse_n) { return two_pi * r * inverse_n; }

// The builder rounds cosl and sinl of each angle to double. With 80-bit
// extended precision, most angles are evaluated instead from the exact sine
// and cosine of two coarser angles (coarse + fine = the angle, up to a small
// exact remainder), which come within a few units of the extended format's
// last place: the rounding to double is then the same as that of cosl and
// sinl unless the value lies near a midpoint between doubles, where cosl or
// sinl itself decides.
constexpr bool extended_is_x87 = LDBL_MANT_DIG == 64;
// pi/2 = half_pi_hi + half_pi_lo.
constexpr long double half_pi_hi = 1.5707963267948966192313216916397514L;
constexpr long double half_pi_lo = -2.5082788063341660117786635401653785e-20L;

// v rounded to double when 0 < v lies clear of the midpoints on either side
// of that double by more than the error of v; false otherwise.
bool round_clear(long double v, double &d) {
    d = static_cast<double>(v);
    if (!(d > 0)) return false;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    const long double up = std::bit_cast<double>(bits + 1), down = std::bit_cast<double>(bits - 1);
    const long double guard = v * 0x1p-59L;
    return (up + d) * 0.5L - v > guard && v - (down + d) * 0.5L > guard;
}

// Angles j = coarse_index * fine_count + fine_index, 0 <= j <= last, of
// one length, with the extended sine and cosine of every coarse and every
// fine angle.
class angle_split {
  public:
    angle_split(long n, long last) : inverse_n_(1.0L / n) {
        while ((1L << (2 * fine_log2_)) <= last) ++fine_log2_;
        const long fine = 1L << fine_log2_, coarse = (last >> fine_log2_) + 1;
        mem_ = static_cast<long double *>(std::malloc(3 * sizeof(long double) * (fine + coarse)));
        if (!mem_) return;
        fine_ = mem_;
        coarse_ = mem_ + 3 * fine;
        for (long i = 0; i < fine; ++i) fill(fine_ + 3 * i, i);
        for (long k = 0; k < coarse; ++k) fill(coarse_ + 3 * k, k << fine_log2_);
    }
    ~angle_split() { std::free(mem_); }
    angle_split(const angle_split &) = delete;
    angle_split &operator=(const angle_split &) = delete;
    bool ready() const { return mem_ != nullptr; }

    // cos and sin of angle(j) + extra, for a tiny extra.
    void sincos(long j, long double extra, long double &c, long double &s) const {
        const long double *f = fine_ + 3 * (j & ((1L << fine_log2_) - 1));
        const long double *k = coarse_ + 3 * (j >> fine_log2_);
        // Both differences are exact (Sterbenz), so the remainder is.
        const long double rest = (angle(j, inverse_n_) - k[0]) - f[0] + extra;
        const long double c0 = k[1] * f[1] - k[2] * f[2], s0 = k[2] * f[1] + k[1] * f[2];
        c = c0 - rest * s0;
        s = s0 + rest * c0;
    }

  private:
    void fill(long double *e, long j) const {
        e[0] = angle(j, inverse_n_);
        e[1] = std::cos(e[0]);
        e[2] = std::sin(e[0]);
    }
    long double inverse_n_;
    int fine_log2_ = 0;
    long double *mem_ = nullptr, *fine_ = nullptr, *coarse_ = nullptr;
};

// cos and sin of angle(r), 0 <= r < n/4, rounded to double as cosl and sinl
// round. Angles past the eighth turn are evaluated from their complement,
// the angle of quarter - r, where no cancellation can occur.
void quarter_sincos(const angle_split &split, long r, long n, double &c, double &s) {
    const long double a = angle(r, 1.0L / n);
    long double vc, vs;
    const long j = n / 4 - r;
    if (r <= j) {
        split.sincos(r, 0, vc, vs);
    } else {
        // pi/2 - a = angle(j) + extra; the first two differences are exact.
        split.sincos(j, ((half_pi_hi - a) - angle(j, 1.0L / n)) + half_pi_lo, vs, vc);
    }
    if (!round_clear(vc, c)) c = static_cast<double>(std::cos(a));
    if (!round_clear(vs, s)) s = static_cast<double>(std::sin(a));
}

// T[r] for r < n/4 (exact in extended precision, where the sine and cosine
// are rounded once more to double).
void quarter_entry(const angle_split *split, long r, long n, double &c, double &s) {
    if (split) return quarter_sincos(*split, r, n, c, s);
    const long double a = angle(r, n);
    c = static_cast<double>(std::cos(a));
    s = static_cast<double>(std::sin(a));
}

// The region of the radix-`radix` last pass, from the entries already built.
void fill_region(double *region, const double *table, long n, int radix) {
    const long m = n / radix;
    for (long p = 0; p < avx2_table::pairs(n, radix); ++p) {
        double *pair = region + p * avx2_table::pair_doubles(radix);
        for (int q = 1; q < radix; ++q) {
            const long t0 = q * 2 * p % n, t1 = q * (2 * p + 1 < m ? 2 * p + 1 : 2 * p) % n;
            double *v = pair + 8 * (q - 1);
            v[0] = v[1] = table[2 * t0];
            v[2] = v[3] = table[2 * t1];
            v[4] = v[5] = table[2 * t0 + 1];
            v[6] = v[7] = table[2 * t1 + 1];
        }
    }
}

// The groups of a radix-4 pass of m blocks of part h of `parts` (the
// transform's blocks 4*(parts*g + h) + 0, 2, 1, 3).
void fill_whole_pass(double *pass, const double *table, long n, long parts, long h, long m) {
    static const int lane_block[4] = {0, 2, 1, 3};
    const long l = n / (4 * m * parts);
    for (long g = 0; g < m / 4; ++g)
        for (int q = 1; q < 4; ++q) {
            double *v = pass + 24 * g + 8 * (q - 1);
            for (int c = 0; c < 4; ++c) {
                const long t = q * l * (4 * (parts * g + h) + lane_block[c]);
                v[c] = table[2 * t];
                v[4 + c] = table[2 * t + 1];
            }
        }
}

// The region of the whole transform's passes over four blocks a vector.
void fill_whole_region(double *table, long n) {
    long parts = avx2_table::whole_parts(n);
    for (; n / parts > 256; parts *= 4)
        for (long h = 0; h < parts; ++h)
            fill_whole_pass(table + avx2_table::whole_mid(n, parts, h), table, n, parts, h, 4);
    for (long h = 0; h < parts; ++h)
        for (long m = 4; m <= 64; m *= 4)
            fill_whole_pass(table + avx2_table::whole_sub(n, h, m), table, n, parts, h, m);
}

}  // namespace

long avx2_table_doubles(int n) { return avx2_table::doubles(n); }

void fill_avx2_table_regions(double *t, long n) {
    if (avx2_table::has_regions(n)) {
        fill_region(t + avx2_table::r4_region(n), t, n, 4);
        fill_region(t + avx2_table::r8_region(n), t, n, 8);
    }
    if (avx2_table::has_whole_region(n)) fill_whole_region(t, n);
}

namespace {

// Entries r in [first, end) of the quarter turn, and their images in the
// other three quarters.
void fill_quarters(double *t, const angle_split *fast, long n, long first, long end) {
    const long quarter = n / 4;
    for (long r = first; r < end; ++r) {
        double c, s;
        quarter_entry(fast, r, n, c, s);
        for (long q = 0; q < 4; ++q) {
            const long j = q * quarter + r;
            double *e = t + 2 * j;
            switch (q) {
                case 0: e[0] = c, e[1] = s; break;
                case 1: e[0] = -s, e[1] = c; break;
                case 2: e[0] = -c, e[1] = -s; break;
                default: e[0] = s, e[1] = -c; break;
            }
        }
    }
}

// Angles a chunk; with threads set, chunks are spread over them (an entry
// depends on its own angle only, so the bits do not depend on the split).
constexpr long angles_per_chunk = 1L << 14;

}  // namespace

void build_avx2_table(plan_1d *p) {
    const long n = p->n;
    double *t = p->table;
    // Each angle within the quarter turn is evaluated once (the extended
    // sine and cosine dominate planning time) and turned into all four quarters.
    const long quarter = n / 4;
    const angle_split split(n, quarter / 2);
    const angle_split *fast = extended_is_x87 && split.ready() ? &split : nullptr;
    const long chunks = (quarter + angles_per_chunk - 1) / angles_per_chunk;
    parallel_for(kavix_thread_setting(), chunks, [&](int, long k) {
        fill_quarters(t, fast, n, k * angles_per_chunk,
                      std::min(quarter, (k + 1) * angles_per_chunk));
    });
    fill_avx2_table_regions(t, n);
}
