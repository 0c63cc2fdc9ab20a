// Complex arithmetic of the scalar kernels: every product rounded before it
// is added, in the groupings the passes are defined by.
#pragma once

#include "core/records.h"

namespace scalar {

struct cplx {
    double re, im;
};

inline cplx load(const kavix_complex &x) { return {x[0], x[1]}; }
inline void store(kavix_complex &x, cplx v) {
    x[0] = v.re;
    x[1] = v.im;
}
inline cplx table_entry(const double *table, long t) { return {table[2 * t], table[2 * t + 1]}; }

inline cplx operator+(cplx a, cplx b) { return {a.re + b.re, a.im + b.im}; }
inline cplx operator-(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }

// a - i*b and a + i*b, by exchanging components.
inline cplx minus_i(cplx a, cplx b) { return {a.re + b.im, a.im - b.re}; }
inline cplx plus_i(cplx a, cplx b) { return {a.re - b.im, a.im + b.re}; }

// Forward passes multiply by conj(w), backward passes by w.
template <bool forward>
inline cplx twiddle(cplx x, cplx w) {
    if constexpr (forward)
        return {x.re * w.re + x.im * w.im, x.im * w.re - x.re * w.im};
    else
        return {x.re * w.re - x.im * w.im, x.re * w.im + x.im * w.re};
}

// b - i*d forward, b + i*d backward: the rotation inside every butterfly.
template <bool forward>
inline cplx rotate_sub(cplx b, cplx d) {
    if constexpr (forward)
        return minus_i(b, d);
    else
        return plus_i(b, d);
}
template <bool forward>
inline cplx rotate_add(cplx b, cplx d) {
    if constexpr (forward)
        return plus_i(b, d);
    else
        return minus_i(b, d);
}

}  // namespace scalar
