// Radix-16 passes of the "AVX2" variant: two radix-4 layers fused in
// registers (dft16 of avx2_pass.h), so that a pair of radix-4 passes reads
// and writes the array once; and whole transforms of 16 and 32 points for
// plans of a single stage (those of 64 .. 2048 points are in
// avx2_whole.cpp).
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_r16.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_pass.h"
#include "kernels/avx2/avx2_whole.h"
#include "kernels/kernels.h"

namespace {

using avx2::vec;

// cos(2*pi*t/16), exact to the last bit of each constant.
constexpr double cos16(int t) {
    constexpr double c[16] = {1.0,
                              0.92387953251128675613,
                              0.70710678118654752440,
                              0.38268343236508977173,
                              0.0,
                              -0.38268343236508977173,
                              -0.70710678118654752440,
                              -0.92387953251128675613,
                              -1.0,
                              -0.92387953251128675613,
                              -0.70710678118654752440,
                              -0.38268343236508977173,
                              0.0,
                              0.38268343236508977173,
                              0.70710678118654752440,
                              0.92387953251128675613};
    return c[t % 16];
}
constexpr double sin16(int t) { return cos16(t + 12); }

// The twiddle W^lo for the low complex value and W^hi for the high one,
// W = e^(2*pi*i/16), as parts in all lanes of each value; the parts are
// compile-time constants.
template <int lo, int hi>
inline avx2::twiddle lane_twiddle() {
    return {_mm256_set_pd(cos16(hi), cos16(hi), cos16(lo), cos16(lo)),
            _mm256_set_pd(sin16(hi), sin16(hi), sin16(lo), sin16(lo))};
}

// a + J*b and a - J*b (J = -i forward, +i backward) from b and nb = -b,
// each one add-subtract of swapped parts: what plus_minus_turned of
// avx2_pass.h gives, to the sign of zeros, three cycles from b where its
// multiply-add by 1.0 takes four, for one more subtraction.
template <bool forward>
inline void plus_minus_turned_short(vec a, vec b, vec nb, vec &plus, vec &minus) {
    const vec add_sub = _mm256_addsub_pd(a, avx2::swap_parts(nb));
    const vec sub_add = _mm256_addsub_pd(a, avx2::swap_parts(b));
    plus = forward ? add_sub : sub_add;
    minus = forward ? sub_add : add_sub;
}

// x*conj(w) forward, x*w backward, as x*c + swap(x)*(s, -s) forward and
// x*c + swap(x)*(-s, s) backward: the exchange of parts runs beside the
// first product, so the result comes a cycle sooner than from avx2::apply,
// where the product waits for the exchange. For the compile-time twiddles
// of lane_twiddle, whose signed parts are constants too.
template <bool forward>
inline vec apply_short(vec x, avx2::twiddle w) {
    const vec sign = forward ? _mm256_set_pd(-1.0, 1.0, -1.0, 1.0)
                             : _mm256_set_pd(1.0, -1.0, 1.0, -1.0);
    return _mm256_fmadd_pd(avx2::swap_parts(x), _mm256_mul_pd(w.im, sign), _mm256_mul_pd(x, w.re));
}

// The first layer of a 16-point transform of the pairs in(p) =
// (x_2p, x_2p+1): lo[c] = (Y[0][c], Y[1][c]) and hi[c] = (Y[2][c], Y[3][c]),
// Y[b][c] the four-point transform over a of x_(4a+b).
template <bool forward, typename Input>
inline void first_layer16(Input in, vec lo[4], vec hi[4]) {
    for (int a = 0; a < 4; ++a) {  // lo[a] = (x_4a, x_4a+1), hi[a] = (x_4a+2, x_4a+3)
        lo[a] = in(2 * a);
        hi[a] = in(2 * a + 1);
    }
    avx2::dft4<forward>(lo);
    avx2::dft4<forward>(hi);
}

// The 16-point transform of the pairs in(p) = (x_2p, x_2p+1), handing
// (X_2p, X_2p+1) to out(p, value): neighbouring inputs share a register, so
// the first layer works on the pairs as they lie, and one exchange of
// 128-bit halves between the layers makes the outputs neighbouring pairs as
// well. Inputs and outputs pass through functions, not arrays: an array
// filled by loads, or stored from, becomes a block copy through the stack.
template <bool forward, typename Input, typename Output>
inline void dft16_pairs(Input in, Output out) {
    vec lo[4], hi[4];
    first_layer16<forward>(in, lo, hi);
    lo[1] = avx2::apply<forward>(lo[1], lane_twiddle<0, 1>());
    lo[2] = avx2::apply<forward>(lo[2], lane_twiddle<0, 2>());
    lo[3] = avx2::apply<forward>(lo[3], lane_twiddle<0, 3>());
    hi[1] = avx2::apply<forward>(hi[1], lane_twiddle<2, 3>());
    hi[2] = avx2::apply<forward>(hi[2], lane_twiddle<4, 6>());
    hi[3] = avx2::apply<forward>(hi[3], lane_twiddle<6, 9>());
    for (int c = 0; c < 4; c += 2) {
        vec leg[4] = {_mm256_permute2f128_pd(lo[c], lo[c + 1], 0x20),
                      _mm256_permute2f128_pd(lo[c], lo[c + 1], 0x31),
                      _mm256_permute2f128_pd(hi[c], hi[c + 1], 0x20),
                      _mm256_permute2f128_pd(hi[c], hi[c + 1], 0x31)};
        avx2::dft4<forward>(leg);  // leg[d] = (X[c + 4d], X[c + 1 + 4d])
        for (int d = 0; d < 4; ++d) out(c / 2 + 2 * d, leg[d]);
    }
}

// x0 + x*W and x0 - x*W (conjugated forward) with the product fused into
// the sums: two multiply-adds in a row instead of a product and an
// addition, which shortens the dependency chain through a transform.
template <bool forward>
inline void fused_butterfly(vec x0, vec x, avx2::twiddle w, vec &plus, vec &minus) {
    const vec s = avx2::swap_parts(x), zero = _mm256_setzero_pd();
    const vec nre = _mm256_sub_pd(zero, w.re), nim = _mm256_sub_pd(zero, w.im);
    if constexpr (forward) {
        plus = _mm256_fmsubadd_pd(x, w.re, _mm256_fmsubadd_pd(s, w.im, x0));
        minus = _mm256_fmsubadd_pd(x, nre, _mm256_fmsubadd_pd(s, nim, x0));
    } else {
        plus = _mm256_fmaddsub_pd(x, w.re, _mm256_fmaddsub_pd(s, w.im, x0));
        minus = _mm256_fmaddsub_pd(x, nre, _mm256_fmaddsub_pd(s, nim, x0));
    }
}

// The 16-point transform of dft16_pairs arranged for a short chain from a
// load to a store: that chain is the cost of a transform run again and
// again on the same array, each run reading what the last wrote. The
// second layer's twiddles are applied after the exchange of halves, leg
// 2's product fused into the first sums of the second layer; legs 1 and 3
// take apply_short, and the second layer's sums with a quarter turn
// plus_minus_turned_short (16.4 to 15.7 ns a run in place, as fast between
// two arrays; in the first layer the short sums cost more between two
// arrays than they saved in place). The whole 16-point member measured
// faster this way between two arrays too.
template <bool forward, typename Input, typename Output>
inline void dft16_pairs_short(Input in, Output out) {
    vec lo[4], hi[4];
    first_layer16<forward>(in, lo, hi);
    auto second_layer = [&](int c, avx2::twiddle w1, avx2::twiddle w2, avx2::twiddle w3) {
        vec x0 = _mm256_permute2f128_pd(lo[c], lo[c + 1], 0x20);
        vec x1 = apply_short<forward>(_mm256_permute2f128_pd(lo[c], lo[c + 1], 0x31), w1);
        vec x2 = _mm256_permute2f128_pd(hi[c], hi[c + 1], 0x20);
        vec x3 = apply_short<forward>(_mm256_permute2f128_pd(hi[c], hi[c + 1], 0x31), w3);
        vec a, b;
        fused_butterfly<forward>(x0, x2, w2, a, b);
        const vec sum = _mm256_add_pd(x1, x3);
        vec plus, minus;
        plus_minus_turned_short<forward>(b, _mm256_sub_pd(x1, x3), _mm256_sub_pd(x3, x1), plus,
                                         minus);
        out(c / 2, _mm256_add_pd(a, sum));
        out(c / 2 + 2, plus);
        out(c / 2 + 4, _mm256_sub_pd(a, sum));
        out(c / 2 + 6, minus);
    };
    second_layer(0, lane_twiddle<0, 1>(), lane_twiddle<0, 2>(), lane_twiddle<0, 3>());
    second_layer(2, lane_twiddle<2, 3>(), lane_twiddle<4, 6>(), lane_twiddle<6, 9>());
}

// (a, b) and (c, d) as pairs to (a, c), (b, d): neighbouring outputs of two
// interleaved sub-transforms.
inline void interleave(vec &x, vec &y) {
    vec lo = _mm256_permute2f128_pd(x, y, 0x20), hi = _mm256_permute2f128_pd(x, y, 0x31);
    x = lo;
    y = hi;
}

// Whole transforms of n = 16 and 32 (a plan of one stage, m = l = 1): all
// inputs are loaded before any output is stored, so src may be dst. The
// larger splits the input into halves x_(r + 16f), combines them with a
// two-point transform and the twiddles W_n^r (read from the plan's table,
// T[t] = e^(2*pi*i*t/n)), and finishes with one 16-point transform per
// output residue e (X[2k + e]).
template <bool forward>
void whole16(kavix_complex *src, kavix_complex *dst, const double *, int, int) {
    dft16_pairs_short<forward>([&](int p) { return avx2::load(src + 2 * p); },
                               [&](int p, vec x) { avx2::store(dst + 2 * p, x); });
}

template <bool forward>
void whole32(kavix_complex *src, kavix_complex *dst, const double *table, int, int) {
    vec half[2][8];  // x_(r + 16f) for r = 2i, 2i + 1 in half[f][i]
    for (int i = 0; i < 8; ++i) {
        vec a = avx2::load(src + 2 * i), b = avx2::load(src + 2 * i + 16);
        half[0][i] = _mm256_add_pd(a, b);
        half[1][i] = avx2::apply<forward>(_mm256_sub_pd(a, b),
                                          avx2::paired_twiddle(table, 2 * i, 2 * i + 1));
    }
    vec even[8], odd[8];
    dft16_pairs<forward>([&](int p) { return half[0][p]; }, [&](int p, vec x) { even[p] = x; });
    dft16_pairs<forward>([&](int p) { return half[1][p]; }, [&](int p, vec x) { odd[p] = x; });
    for (int p = 0; p < 8; ++p) {
        interleave(even[p], odd[p]);
        avx2::store(dst + 4 * p, even[p]);
        avx2::store(dst + 4 * p + 2, odd[p]);
    }
}

// Every stage with l >= 4: two columns per register, the fifteen twiddles
// of a block read once for its l columns.
template <bool forward>
void r16_pass(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass<16, forward>(src, dst, t, l, m);
}
// l = 1: two blocks per register, each with its own twiddles.
template <bool forward>
void r16_last(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_last<16, forward>(src, dst, t, l, m);
}

void avx2_r16_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_pass<true>(src, dst, t, l, m);
}
void avx2_r16_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_pass<false>(src, dst, t, l, m);
}
void avx2_r16_last_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_last<true>(src, dst, t, l, m);
}
void avx2_r16_last_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_last<false>(src, dst, t, l, m);
}

}  // namespace

// Slots: general, long, last, len4, len8.
constinit const slot_table avx2_r16_fwd_slots = {{avx2_r16_general_fwd, avx2_r16_general_fwd,
                                                  avx2_r16_last_fwd, avx2_r16_general_fwd,
                                                  avx2_r16_general_fwd}};
constinit const slot_table avx2_r16_bwd_slots = {{avx2_r16_general_bwd, avx2_r16_general_bwd,
                                                  avx2_r16_last_bwd, avx2_r16_general_bwd,
                                                  avx2_r16_general_bwd}};

// Whole transforms by log2 n, up to 4096 points.
constinit const kernel_fn avx2_whole_fwd[blocked_log2_max + 1] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    whole16<true>,
    whole32<true>,
    avx2_whole64_fwd,
    avx2_whole128_fwd,
    avx2_whole256_fwd,
    avx2_whole512_fwd,
    avx2_whole1024_fwd,
    avx2_whole2048_fwd,
    avx2_whole4096_fwd};
constinit const kernel_fn avx2_whole_bwd[blocked_log2_max + 1] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    whole16<false>,
    whole32<false>,
    avx2_whole64_bwd,
    avx2_whole128_bwd,
    avx2_whole256_bwd,
    avx2_whole512_bwd,
    avx2_whole1024_bwd,
    avx2_whole2048_bwd,
    avx2_whole4096_bwd};
