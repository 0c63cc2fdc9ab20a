// Arithmetic of the multiply-add passes: the twiddle chains of the
// cotangent-and-sine table and the radix-4 combining steps they feed. Every
// helper is one double operation per component, so a butterfly written with
// them rounds exactly as its operation tree says.
#pragma once

#include "kernels/scalar/scalar_complex.h"

namespace fma_arith {

using scalar::cplx;
using scalar::load;
using scalar::store;
using scalar::operator+;
using scalar::operator-;
using scalar::rotate_add;
using scalar::rotate_sub;

inline cplx scaled(cplx a, double s) { return {a.re * s, a.im * s}; }

// x * e^(-+i theta) / sin(theta) for c = cot(theta): one product and one sum
// per component, so the scaling by the sine can be deferred and shared.
template <bool forward>
inline cplx chain(cplx x, double c) {
    if constexpr (forward)
        return {x.re * c + x.im, x.im * c - x.re};
    else
        return {x.re * c - x.im, x.im * c + x.re};
}

// -i*v forward, +i*v backward: an exchange of components and a sign change.
template <bool forward>
inline cplx rotated(cplx v) {
    if constexpr (forward)
        return {v.im, -v.re};
    else
        return {-v.im, v.re};
}

// Outputs of a radix-4 butterfly from its even half (e0, e1) and its scaled
// odd half (o0, o1), in natural order.
struct quad {
    cplx y0, y1, y2, y3;
};
template <bool forward>
inline quad combine(cplx e0, cplx e1, cplx o0, cplx o1) {
    return {o0 + e0, rotate_sub<forward>(e1, o1), e0 - o0, rotate_add<forward>(e1, o1)};
}

// Factors of legs 1 and 3 of a radix-4 butterfly: (cot, sin) of the angle
// theta of leg 1 and (cot 3theta, sin 3theta / sin theta) for leg 3, so that
// both legs share one scaling by s1.
struct odd_leg_factors {
    double c1, s1, c3, r3;
};

// Radix-4 butterfly on a leg 0, an already twiddled leg 2 and the untwiddled
// legs 1 and 3.
template <bool forward>
inline quad twiddled_quad(cplx x0, cplx z2, cplx x1, cplx x3, const odd_leg_factors &f) {
    cplx u3 = scaled(chain<forward>(x3, f.c3), f.r3);
    cplx w1 = chain<forward>(x1, f.c1);
    cplx e0 = x0 + z2, e1 = x0 - z2;
    cplx o0 = scaled(w1 + u3, f.s1), o1 = scaled(w1 - u3, f.s1);
    return combine<forward>(e0, e1, o0, o1);
}

}  // namespace fma_arith
