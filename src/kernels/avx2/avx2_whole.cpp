// Whole transforms of 16 .. 4096 points for plans of a single stage
// (m = l = 1), every pass of the chain in one member, and their twiddled
// forms for the four-step tails (avx2_whole.h). The 16- and 32-point
// members keep all their values in registers; the longer ones follow.
//
// The passes before the last hold their data "split": each run of four
// complex values as a vector of their real parts followed by a vector of
// their imaginary parts. A quarter turn is then a swap of the two vectors
// and a sign, a twiddle product four multiply-adds on four values, and a
// butterfly needs no exchange of parts: such a pass issues about a third
// fewer operations than one on interleaved values, and no shuffles. The
// first pass splits as it loads (two unpacks per four values).
//
// The last pass (l = 1) would need a different twiddle in every lane of a
// vector of columns. Up to 2^regions_log2_max points the table holds those
// twiddles ready for the interleaved last pass of the stage members, so the
// split pass before it interleaves as it stores; at 2^10 .. 2^12 the
// passes after the first run their vectors over four blocks instead (see
// whole_lanes).
//
// Within each vector of four the values lie in the order 0, 2, 1, 3 (what
// the unpacks give); every split pass keeps that order, since its twiddles
// are the same for the four columns of a vector, and interleaving undoes it.
//
// The passes alternate between dst and a buffer of the member's own so that
// the last one writes dst. The first pass (m = 1) reads all inputs of a
// butterfly before writing its outputs, at the same places, so src may be
// dst; the chain is the same either way, so in place gives the same bits.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_whole.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_whole.h"

#include "kernels/avx2/avx2_group.h"
#include "kernels/avx2/avx2_limits.h"
#include "kernels/avx2/avx2_pass.h"
#include "kernels/avx2/avx2_table.h"
#include "kernels/kernels.h"

namespace {

using avx2::vec;

// The 16- and 32-point members: the pairs of values as they lie, in registers.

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
// plus_minus_turned_short. The first layer keeps the plain sums, which
// cost less between two arrays.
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

// The split members of 64 .. 4096 points.

// Four complex values, split.
struct quad {
    vec re, im;
};

// A load into a register: without it the compiler folds the load into
// each of the value's uses, reading it twice, and the passes are bound by
// their loads.
inline vec load_once(const double *d) {
    vec v = _mm256_loadu_pd(d);
    __asm__("" : "+x"(v));
    return v;
}

// Four values at p (a multiple of 4) of an array in either layout.
template <bool interleaved>
inline quad load_quad(const kavix_complex *base, long p) {
    const double *d = &base[p][0];
    if constexpr (interleaved) {
        const vec a = load_once(d), b = load_once(d + 4);
        return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
    } else {
        return {load_once(d), load_once(d + 4)};
    }
}
template <bool interleaved>
inline void store_quad(kavix_complex *base, long p, quad x) {
    double *d = &base[p][0];
    if constexpr (interleaved) {
        _mm256_storeu_pd(d, _mm256_unpacklo_pd(x.re, x.im));
        _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(x.re, x.im));
    } else {
        _mm256_storeu_pd(d, x.re);
        _mm256_storeu_pd(d + 4, x.im);
    }
}

inline quad add(quad a, quad b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
inline quad sub(quad a, quad b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }

// x*conj(w) forward, x*w backward, w = (c, s) in all lanes.
template <bool forward>
inline quad twist(quad x, vec c, vec s) {
    if constexpr (forward)
        return {_mm256_fmadd_pd(x.re, c, _mm256_mul_pd(x.im, s)),
                _mm256_fmsub_pd(x.im, c, _mm256_mul_pd(x.re, s))};
    else
        return {_mm256_fmsub_pd(x.re, c, _mm256_mul_pd(x.im, s)),
                _mm256_fmadd_pd(x.im, c, _mm256_mul_pd(x.re, s))};
}

// Four-point transform of split values: b -/+ i*d (forward/backward) is
// (b.re +/- d.im, b.im -/+ d.re), no exchange of parts.
template <bool forward>
inline void dft4(quad x[4]) {
    const quad a = add(x[0], x[2]), b = sub(x[0], x[2]);
    const quad c = add(x[1], x[3]), d = sub(x[1], x[3]);
    x[0] = add(a, c);
    x[2] = sub(a, c);
    const quad minus_i{_mm256_add_pd(b.re, d.im), _mm256_sub_pd(b.im, d.re)};  // b - i*d
    const quad plus_i{_mm256_sub_pd(b.re, d.im), _mm256_add_pd(b.im, d.re)};   // b + i*d
    x[1] = forward ? minus_i : plus_i;
    x[3] = forward ? plus_i : minus_i;
}

// -i*x forward, +i*x backward: the parts exchanged, one negated.
template <bool forward>
inline quad turn(quad x) {
    const vec zero = _mm256_setzero_pd();
    return forward ? quad{x.im, _mm256_sub_pd(zero, x.re)} : quad{_mm256_sub_pd(zero, x.im), x.re};
}

// Eight-point transform of split values, the grouping of avx2::dft8: the
// odd legs turned by the eighth roots as h*(o + J o) and h*(J o - o), J = -i
// forward, +i backward, the product by h fused into the final sums.
template <bool forward>
inline void dft8(quad x[8]) {
    const vec h = _mm256_set1_pd(0.70710678118654752440);
    const quad a0 = add(x[0], x[4]), a1 = sub(x[0], x[4]);
    const quad a2 = add(x[2], x[6]), a3 = turn<forward>(sub(x[2], x[6]));
    const quad b0 = add(x[1], x[5]), b1 = sub(x[1], x[5]);
    const quad b2 = add(x[3], x[7]), b3 = turn<forward>(sub(x[3], x[7]));
    const quad e0 = add(a0, a2), e2 = sub(a0, a2), e1 = add(a1, a3), e3 = sub(a1, a3);
    const quad o0 = add(b0, b2), o2 = turn<forward>(sub(b0, b2));
    const quad o1 = add(b1, b3), o3 = sub(b1, b3);
    const quad s1 = add(o1, turn<forward>(o1)), s3 = sub(turn<forward>(o3), o3);
    x[0] = add(e0, o0);
    x[4] = sub(e0, o0);
    x[2] = add(e2, o2);
    x[6] = sub(e2, o2);
    x[1] = {_mm256_fmadd_pd(s1.re, h, e1.re), _mm256_fmadd_pd(s1.im, h, e1.im)};
    x[5] = {_mm256_fnmadd_pd(s1.re, h, e1.re), _mm256_fnmadd_pd(s1.im, h, e1.im)};
    x[3] = {_mm256_fmadd_pd(s3.re, h, e3.re), _mm256_fmadd_pd(s3.im, h, e3.im)};
    x[7] = {_mm256_fnmadd_pd(s3.re, h, e3.re), _mm256_fnmadd_pd(s3.im, h, e3.im)};
}

template <int radix, bool forward>
inline void dft(quad x[radix]) {
    static_assert(radix == 4 || radix == 8);
    if constexpr (radix == 4)
        dft4<forward>(x);
    else
        dft8<forward>(x);
}

// A stage of the call contract with remaining length l >= 4 and m blocks
// on split data (l, m fixed at compile time): block i, columns k to k + 3
// in one vector, legs q at i*radix*l + q*l + k times T[q*l*i], outputs j at
// j*l*m + i*l + k. `in_il` and `out_il`: the source or the destination is
// interleaved instead.
template <int radix, bool forward, long l, long m, bool in_il, bool out_il>
inline void split_pass(const kavix_complex *src, kavix_complex *dst, const double *table) {
    static_assert(l % 4 == 0);
    for (long i = 0; i < m; ++i) {
        const kavix_complex *s = src + i * radix * l;
        kavix_complex *d = dst + i * l;
        if (i == 0) {  // every twiddle is T[0] = 1
            for (long k = 0; k < l; k += 4) {
                quad x[radix];
                for (int q = 0; q < radix; ++q) x[q] = load_quad<in_il>(s, q * l + k);
                dft<radix, forward>(x);
                for (int j = 0; j < radix; ++j) store_quad<out_il>(d, j * l * m + k, x[j]);
            }
            continue;
        }
        vec c[radix], sn[radix];
        for (int q = 1; q < radix; ++q) {
            c[q] = _mm256_broadcast_sd(table + 2 * q * l * i);
            sn[q] = _mm256_broadcast_sd(table + 2 * q * l * i + 1);
        }
        for (long k = 0; k < l; k += 4) {
            quad x[radix];
            x[0] = load_quad<in_il>(s, k);
            for (int q = 1; q < radix; ++q)
                x[q] = twist<forward>(load_quad<in_il>(s, q * l + k), c[q], sn[q]);
            dft<radix, forward>(x);
            for (int j = 0; j < radix; ++j) store_quad<out_il>(d, j * l * m + k, x[j]);
        }
    }
}

// The last stage (l = 1, m = n/radix blocks) on interleaved values, as the
// stage members run it, with the twiddles from the table's region.
template <int radix, bool forward, long n>
inline void region_last(const kavix_complex *src, kavix_complex *dst, const double *table) {
    static_assert(avx2_table::has_regions(n));
    constexpr long m = n / radix;
    if constexpr (radix == 4)
        avx2::last_pass_from_region<4, forward>(src, dst, table + avx2_table::r4_region(n), m);
    else
        avx2::last_pass_from_region<8, forward>(src, dst, table + avx2_table::r8_region(n), m);
}

// The split stages from m blocks on, radices `radix, rest...` (the first
// one from interleaved src when m = 1), then the last stage of radix
// `last` from the table's region (the split stage before it interleaves
// as it stores). A stage writes dst when the number of stages after it is
// even, else the buffer.
template <bool forward, long n, long m, int last, int radix, int... rest>
inline void chain_from(const kavix_complex *src, kavix_complex *dst, kavix_complex *buf,
                       const double *table) {
    static_assert(avx2_table::has_regions(n));
    constexpr long l = n / (radix * m);
    constexpr int after = sizeof...(rest) + 1;
    kavix_complex *out = after % 2 == 0 ? dst : buf;
    split_pass<radix, forward, l, m, m == 1, after == 1>(src, out, table);
    if constexpr (after > 1)
        chain_from<forward, n, m * radix, last, rest...>(out, dst, buf, table);
    else
        region_last<last, forward, n>(out, dst, table);
}

// n = (product of the split radices) * last points.
template <bool forward, int last, int... radices>
void whole(kavix_complex *src, kavix_complex *dst, const double *table, int, int) {
    constexpr long n = (last * ... * radices);
    alignas(64) kavix_complex buf[n];
    chain_from<forward, n, 1, last, radices...>(src, dst, buf, table);
}

// Passes over four blocks a vector (whole transforms of the lengths of
// avx2_table::has_whole_region). A last pass over columns would need a
// transpose of four blocks' legs; the first pass does it instead, where
// the four blocks of the next pass are the outputs j of one butterfly
// (m = 1): its outputs transposed give one vector per column, lanes j.
// From then on every pass holds its blocks 4g + 0, 2, 1, 3 in the lanes of
// a vector and loops over its columns one vector at a time; a change of
// block group changes the twiddles by two loads from the table's whole
// region instead of two broadcasts, and the last pass (l = 1) writes its
// lanes, consecutive blocks, as four consecutive outputs: no transposes,
// no gathered twiddles. The vector of group g, leg q, column k of a
// radix-4 pass of remaining length l is at 4*((4g + q)*l + k) of its part,
// that of the second pass where the first pass left it (after_first).
// Each pass's output j of a part is a part of its own for the passes after
// it; once the parts have 256 points (from the third pass on, the fourth
// at 2^12) they stay in the first-level cache. Only the first pass reads
// src and it writes where it read, so in place gives the same bits.

// The split vectors of a group at d (doubles): real parts, then imaginary.
inline quad load_group(const double *d) { return {load_once(d), load_once(d + 4)}; }
inline void store_group(double *d, quad x) {
    _mm256_storeu_pd(d, x.re);
    _mm256_storeu_pd(d + 4, x.im);
}

// The first pass (m = 1, l = n/radix) from interleaved src, its outputs
// transposed into the vectors of the next pass, one for each column, lanes
// j: the vector of group h, column k + c at (4h + c)*l + k, where the
// butterfly's inputs were, so src may be dst. It computes on interleaved
// values, two columns a vector, with the family's avx2::dft4 and dft8,
// whose sums round as the split ones do; the outputs
// j = 4h + 0, 2, 1, 3 of two columns transpose in eight shuffles, where
// splitting the inputs and transposing split outputs take twelve. A
// radix-8 butterfly of two columns also fits in the registers, one of
// four split columns spills.
// Outputs j = 4h + 0, 2, 1, 3 of the butterfly y of columns k + 2p and
// k + 2p + 1 (p = 0, 1), transposed into the vectors of the next pass.
template <int radix, bool forward, long l>
inline void first_outputs(vec y[radix], double *d, long k, int p) {
    if constexpr (radix == 4)
        avx2::dft4<forward>(y);
    else
        avx2::dft8<forward>(y);
    for (int h = 0; h < radix / 4; ++h) {
        const vec *o = y + 4 * h;
        const vec re02 = _mm256_unpacklo_pd(o[0], o[2]);
        const vec im02 = _mm256_unpackhi_pd(o[0], o[2]);
        const vec re13 = _mm256_unpacklo_pd(o[1], o[3]);
        const vec im13 = _mm256_unpackhi_pd(o[1], o[3]);
        // Columns k + 2p and k + 2p + 1, lanes j = 4h + 0, 2, 1, 3.
        store_group(d + 2 * ((4 * h + 2 * p) * l + k),
                    {_mm256_permute2f128_pd(re02, re13, 0x20),
                     _mm256_permute2f128_pd(im02, im13, 0x20)});
        store_group(d + 2 * ((4 * h + 2 * p + 1) * l + k),
                    {_mm256_permute2f128_pd(re02, re13, 0x31),
                     _mm256_permute2f128_pd(im02, im13, 0x31)});
    }
}

template <int radix, bool forward, long l>
inline void lanes_first(const kavix_complex *src, kavix_complex *dst) {
    double *d = &dst[0][0];
    for (long k = 0; k < l; k += 4) {
        vec y[2][radix];
        for (int p = 0; p < 2; ++p)
            for (int q = 0; q < radix; ++q) y[p][q] = load_once(&src[q * l + k + 2 * p][0]);
        for (int p = 0; p < 2; ++p) first_outputs<radix, forward, l>(y[p], d, k, p);
    }
}

// The same pass with point p of src first turned by T[p*i] (conjugated
// forward) of a table of n*blocks entries (i < blocks): the twiddles of
// block i of a four-step chain's last stage. T[p*i] = T[p1*low*i] *
// T[p0*i] for p = p1*low + p0, low = 64: 4096 twiddles from 64 fine and 64
// coarse entries of the table, each a cache miss (they lie i entries
// apart), and one product each, rounded as the chains' twiddled first
// stage rounds it.
template <int radix, bool forward, long l>
inline void twiddled_lanes_first(const kavix_complex *src, kavix_complex *dst,
                                 const double *table, long i) {
    constexpr long low = 64;
    static_assert(l % low == 0);
    double *d = &dst[0][0];
    avx2::for_each_folded_twiddle<radix, 2, low, radix * l / low>(
        table, i, l, low, [&](long k, auto twiddle_at) {
            vec y[2][radix];  // all inputs read before any output is stored (src may be dst)
            for (int p = 0; p < 2; ++p)
                for (int q = 0; q < radix; ++q)
                    y[p][q] = avx2::apply<forward>(load_once(&src[q * l + k + 2 * p][0]),
                                                   twiddle_at(p, q));
            for (int p = 0; p < 2; ++p) first_outputs<radix, forward, l>(y[p], d, k, p);
        });
}

// The vector of group g, leg q, column k of the pass after the first (l
// columns, so 4l of the first pass).
constexpr long after_first(long g, long q, long k, long l) {
    return 2 * ((4 * g + k % 4) * 4 * l + q * l + k / 4 * 4);
}

// A radix-4 pass of m >= 4 blocks of a part and remaining length l over
// four blocks a vector, twiddles from w (the part's region for this pass);
// the last one (l = 1) interleaves into dst, where the part's group g
// holds the outputs of the transform's blocks 4*(parts*g + h) + 0 .. 3.
// `second`: src is the first pass's output.
template <bool forward, long l, long m, bool second, long parts>
inline void lanes_pass(const kavix_complex *src, kavix_complex *dst, const double *w, long h) {
    static_assert(m % 4 == 0);
    const double *s = &src[0][0];
    double *d = &dst[0][0];
    for (long g = 0; g < m / 4; ++g) {
        vec c[4], sn[4];
        for (int q = 1; q < 4; ++q) {
            c[q] = load_once(w + 24 * g + 8 * (q - 1));
            sn[q] = load_once(w + 24 * g + 8 * (q - 1) + 4);
        }
        for (long k = 0; k < l; ++k) {
            auto at = [&](long q) {
                return second ? s + after_first(g, q, k, l) : s + 8 * ((4 * g + q) * l + k);
            };
            quad x[4];
            x[0] = load_group(at(0));
            for (int q = 1; q < 4; ++q) x[q] = twist<forward>(load_group(at(q)), c[q], sn[q]);
            dft4<forward>(x);
            for (int j = 0; j < 4; ++j) {
                if constexpr (l == 1)
                    store_quad<true>(dst, j * m * parts + 4 * (parts * g + h), x[j]);
                else
                    store_group(d + 2 * (j * m * l + 4 * g * l + 4 * k), x[j]);
            }
        }
    }
}

// The radix-4 passes of a part of 256 points (its index h among `parts`)
// from m blocks on, alternating between src's place and spare; the last
// one writes dst.
template <bool forward, long n, long parts, long m>
inline void lanes_from(kavix_complex *src, kavix_complex *spare, kavix_complex *dst,
                       const double *table, long h) {
    constexpr long l = n / (4 * m * parts);
    lanes_pass<forward, l, m, false, parts>(src, l == 1 ? dst : spare,
                                            table + avx2_table::whole_sub(n, h, m), h);
    if constexpr (l > 1) lanes_from<forward, n, parts, 4 * m>(spare, src, dst, table, h);
}

// A part of more than 256 points (its index h among `parts`), in place:
// the pass of its one group of four blocks, whose outputs j (part
// parts*j + h of the next level, a quarter of it each) are where its
// inputs were, then each of those parts down to 256 points, whose passes
// run between its place and spare, the last one writing dst.
template <bool forward, long n, long parts>
inline void lanes_part(kavix_complex *part, kavix_complex *spare, kavix_complex *dst,
                       const double *table, long h) {
    constexpr long size = n / parts;
    if constexpr (size == 256) {
        lanes_from<forward, n, parts, 4>(part, spare, dst, table, h);
    } else {
        lanes_pass<forward, size / 16, 4, false, parts>(
            part, part, table + avx2_table::whole_mid(n, parts, h), h);
        for (long j = 0; j < 4; ++j)
            lanes_part<forward, n, 4 * parts>(part + j * (size / 4), spare, dst, table,
                                              parts * j + h);
    }
}

// After the first pass, of radix 4*parts (which leaves its output in dst):
// the second pass of each of its parts into the buffer, which leaves four
// parts in each; those of more than 256 points are split by passes of one
// group in place, one part after another, and each part of 256 points
// (4 KiB) runs its three passes between its place in the buffer and a
// spare part, in the first-level cache, the last one writing dst.
template <bool forward, long n>
void lanes_after_first(kavix_complex *dst, kavix_complex *buf, const double *table) {
    constexpr long parts = avx2_table::whole_parts(n), part = n / parts, sub = part / 4;
    static_assert(sub >= 256);
    for (long h = 0; h < parts; ++h)
        lanes_pass<forward, n / (16 * parts), 4, true, parts>(
            dst + h * part, buf + h * part, table + avx2_table::whole_mid(n, parts, h), h);
    // Output j of the second pass of part h is part parts*j + h of the next.
    for (long h = 0; h < parts; ++h)
        for (long j = 0; j < 4; ++j)
            lanes_part<forward, n, 4 * parts>(buf + h * part + j * sub, buf + n, dst, table,
                                              parts * j + h);
}

template <bool forward, long n>
void whole_lanes(kavix_complex *src, kavix_complex *dst, const double *table, int, int) {
    constexpr long parts = avx2_table::whole_parts(n);
    alignas(64) kavix_complex buf[n + 256];
    lanes_first<4 * parts, forward, n / (4 * parts)>(src, dst);
    lanes_after_first<forward, n>(dst, buf, table);
}

// The member of 2^a points. whole: the last stage's radix, then the split
// stages' radices: a radix-8 split stage holds sixteen vectors of data and
// spills, so it pays only as the first stage, which has no twiddles.
template <int a, bool forward>
constexpr kernel_fn whole_member() {
    static_assert(avx2_limits::whole_log2_min == 4 && avx2_limits::whole_log2_max == 12);
    if constexpr (a == 4) return whole16<forward>;
    if constexpr (a == 5) return whole32<forward>;
    if constexpr (a == 6) return whole<forward, 4, 4, 4>;
    if constexpr (a == 7) return whole<forward, 4, 8, 4>;
    if constexpr (a == 8) return whole<forward, 4, 4, 4, 4>;
    if constexpr (a == 9) return whole<forward, 4, 8, 4, 4>;
    if constexpr (a >= 10 && a <= 12) return whole_lanes<forward, 1L << a>;
    return nullptr;
}

}  // namespace

// Whole transforms by log2 n (slot_table::whole of the radix-4 tables).
constinit const kernel_fn avx2_whole_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(whole_member, true);
constinit const kernel_fn avx2_whole_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(whole_member, false);

// The first pass from interleaved src, twiddled, in place in the block.
template <bool forward, long n>
void avx2_twiddled_whole(kavix_complex *block, const double *table, const double *long_table,
                         long i) {
    static_assert(avx2_table::has_whole_region(n));
    constexpr long parts = avx2_table::whole_parts(n);
    alignas(64) kavix_complex buf[n + 256];
    twiddled_lanes_first<4 * parts, forward, n / (4 * parts)>(block, block, long_table, i);
    lanes_after_first<forward, n>(block, buf, table);
}
#define KAVIX_TWIDDLED_WHOLE(n)                                                             \
    template void avx2_twiddled_whole<true, n>(kavix_complex *, const double *, const double *, \
                                               long);                                       \
    template void avx2_twiddled_whole<false, n>(kavix_complex *, const double *, const double *, \
                                                long);
KAVIX_TWIDDLED_WHOLE(1024)
KAVIX_TWIDDLED_WHOLE(2048)
KAVIX_TWIDDLED_WHOLE(4096)
#undef KAVIX_TWIDDLED_WHOLE
