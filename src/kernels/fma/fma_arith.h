// Complex arithmetic shared by the multiply-add passes: the twiddle chains of
// the cotangent-and-sine table and the radix-4 combining steps they feed.
// Every helper is one double operation per component, so writing a butterfly
// with them keeps its rounding exactly that of the operation tree.
#pragma once

#include "core/records.h"

namespace fma_arith {

struct cplx {
    double re, im;
};

enum class dir { fwd, bwd };

inline cplx load(const kavix_complex &z) { return {z[0], z[1]}; }
inline void store(kavix_complex &z, cplx v) {
    z[0] = v.re;
    z[1] = v.im;
}

inline cplx operator+(cplx a, cplx b) { return {a.re + b.re, a.im + b.im}; }
inline cplx operator-(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }
inline cplx scaled(cplx a, double s) { return {a.re * s, a.im * s}; }

// x * e^(-+i theta) / sin(theta) for c = cot(theta): one product and one sum
// per component, so the scaling by the sine can be deferred and shared.
template <dir D>
inline cplx chain(cplx x, double c) {
    if constexpr (D == dir::fwd)
        return {x.re * c + x.im, x.im * c - x.re};
    else
        return {x.re * c - x.im, x.im * c + x.re};
}

// e + rot*o and e - rot*o, rot being -i forward and +i backward; the factor is
// applied by exchanging components, never by a multiplication.
template <dir D>
inline cplx plus_rot(cplx e, cplx o) {
    if constexpr (D == dir::fwd)
        return {e.re + o.im, e.im - o.re};
    else
        return {e.re - o.im, e.im + o.re};
}
template <dir D>
inline cplx minus_rot(cplx e, cplx o) {
    if constexpr (D == dir::fwd)
        return {e.re - o.im, e.im + o.re};
    else
        return {e.re + o.im, e.im - o.re};
}

// rot*v itself: an exchange of components and one sign change, both exact.
template <dir D>
inline cplx rot(cplx v) {
    if constexpr (D == dir::fwd)
        return {v.im, -v.re};
    else
        return {-v.im, v.re};
}

// Outputs of a radix-4 butterfly from its even half (e0, e1) and its scaled
// odd half (o0, o1), in natural order.
struct quad {
    cplx y0, y1, y2, y3;
};
template <dir D>
inline quad combine(cplx e0, cplx e1, cplx o0, cplx o1) {
    return {o0 + e0, plus_rot<D>(e1, o1), e0 - o0, minus_rot<D>(e1, o1)};
}

// Factors of legs 1 and 3 of a radix-4 butterfly: (cot, sin) of the angle
// theta of leg 1 and (cot 3theta, sin 3theta / sin theta) for leg 3, so that
// both legs share one scaling by s1.
struct odd_leg_factors {
    double c1, s1, c3, r3;
};

// Radix-4 butterfly on a leg 0, an already twiddled leg 2 and the untwiddled
// legs 1 and 3.
template <dir D>
inline quad twiddled_quad(cplx x0, cplx z2, cplx x1, cplx x3, const odd_leg_factors &f) {
    cplx u3 = scaled(chain<D>(x3, f.c3), f.r3);
    cplx w1 = chain<D>(x1, f.c1);
    cplx e0 = x0 + z2, e1 = x0 - z2;
    cplx o0 = scaled(w1 + u3, f.s1), o1 = scaled(w1 - u3, f.s1);
    return combine<D>(e0, e1, o0, o1);
}

}  // namespace fma_arith
