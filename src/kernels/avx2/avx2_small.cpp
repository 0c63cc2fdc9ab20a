// Whole tiny 2D and 3D arrays (n0 and n1 of 2..8 points, n2 of 1..4) in one
// call, two complex values to a 256-bit vector: lanes across adjacent
// columns for the column and depth lines, across pairs of rows (exchanged
// by 128-bit halves) for the rows. Each line meets the same operations in
// the same order as in the generic straight-line code, so the bits agree.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_small.cpp must be compiled with -mavx2 -mfma"
#endif

#include <array>
#include <cstring>
#include <utility>

#include "core/family.h"

namespace {

typedef double pair4 __attribute__((vector_size(32)));
typedef long long index4 __attribute__((vector_size(32)));

inline pair4 swapped(pair4 a) { return __builtin_shuffle(a, index4{1, 0, 3, 2}); }
template <bool forward>
inline pair4 quarter_turn(pair4 a) {
    return forward ? swapped(a) * pair4{1.0, -1.0, 1.0, -1.0}
                   : swapped(a) * pair4{-1.0, 1.0, -1.0, 1.0};
}
inline pair4 mul(pair4 a, double c, double s) {
    return a * pair4{c, c, c, c} + swapped(a) * pair4{-s, s, -s, s};
}

template <int n, bool forward>
inline void dft(pair4 *v, int s) {
    if constexpr (n == 2) {
        const pair4 a = v[0], b = v[s];
        v[0] = a + b;
        v[s] = a - b;
    } else if constexpr (n == 4) {
        const pair4 a = v[0] + v[2 * s], b = v[0] - v[2 * s];
        const pair4 c = v[s] + v[3 * s], d = quarter_turn<forward>(v[s] - v[3 * s]);
        v[0] = a + c;
        v[2 * s] = a - c;
        v[s] = b + d;
        v[3 * s] = b - d;
    } else if constexpr (n == 8) {
        pair4 e[4] = {v[0], v[2 * s], v[4 * s], v[6 * s]};
        pair4 o[4] = {v[s], v[3 * s], v[5 * s], v[7 * s]};
        dft<4, forward>(e, 1);
        dft<4, forward>(o, 1);
        constexpr double h = 0.70710678118654752440;
        constexpr double sg = forward ? -1.0 : 1.0;
        const pair4 w[4] = {o[0], mul(o[1], h, sg * h), quarter_turn<forward>(o[2]),
                            mul(o[3], -h, sg * h)};
        for (int k = 0; k < 4; ++k) {
            v[k * s] = e[k] + w[k];
            v[(k + 4) * s] = e[k] - w[k];
        }
    }
}

// v[(z*n1 + y)*half + p] holds columns 2p and 2p+1 of row y of plane z.
template <int n0, int n1, int n2, bool forward>
inline void rows(pair4 *v) {
    constexpr int half = n0 / 2;
    for (int r = 0; r < n1 * n2; r += 2) {
        pair4 *a = v + r * half, *b = a + half;
        pair4 w[n0];
        for (int p = 0; p < half; ++p) {
            w[2 * p] = __builtin_shuffle(a[p], b[p], index4{0, 1, 4, 5});
            w[2 * p + 1] = __builtin_shuffle(a[p], b[p], index4{2, 3, 6, 7});
        }
        dft<n0, forward>(w, 1);
        for (int p = 0; p < half; ++p) {
            a[p] = __builtin_shuffle(w[2 * p], w[2 * p + 1], index4{0, 1, 4, 5});
            b[p] = __builtin_shuffle(w[2 * p], w[2 * p + 1], index4{2, 3, 6, 7});
        }
    }
}

template <int n0, int n1, int n2, bool forward, bool columns_first>
void small_transform(const kavix_complex *in, kavix_complex *out, std::ptrdiff_t ld1,
                     std::ptrdiff_t ld2) {
    constexpr int half = n0 / 2;
    pair4 v[n2 * n1 * half];
    for (int z = 0; z < n2; ++z)
        for (int y = 0; y < n1; ++y)
            for (int p = 0; p < half; ++p)
                std::memcpy(&v[(z * n1 + y) * half + p], in + 2 * p + y * ld1 + z * ld2,
                            sizeof(pair4));
    if (!columns_first) rows<n0, n1, n2, forward>(v);
    for (int z = 0; z < n2; ++z)
        for (int p = 0; p < half; ++p) dft<n1, forward>(v + z * n1 * half + p, half);
    if (columns_first) rows<n0, n1, n2, forward>(v);
    for (int i = 0; i < n1 * half; ++i) dft<n2, forward>(v + i, n1 * half);
    for (int z = 0; z < n2; ++z)
        for (int y = 0; y < n1; ++y)
            for (int p = 0; p < half; ++p)
                std::memcpy(out + 2 * p + y * ld1 + z * ld2, &v[(z * n1 + y) * half + p],
                            sizeof(pair4));
}

// Entry (a*4 + b)*3 + c for n0 = 2^a, n1 = 2^b, n2 = 2^c; null where a or b
// is 0 (no pairs) or the array is beyond the tiny ones.
template <bool forward, bool columns_first, int index>
constexpr small_nd_fn entry() {
    constexpr int a = index / 12, b = index / 3 % 4, c = index % 3;
    if constexpr (a == 0 || b == 0 || (c > 0 && (a > 2 || b > 2)))
        return nullptr;
    else
        return small_transform<1 << a, 1 << b, 1 << c, forward, columns_first>;
}

template <bool forward, bool columns_first, std::size_t... i>
constexpr std::array<small_nd_fn, small_nd_entries> entries(std::index_sequence<i...>) {
    return {entry<forward, columns_first, static_cast<int>(i)>()...};
}

template <bool forward>
constexpr std::array<small_nd_fn, 2 * small_nd_entries> both_orders() {
    const auto rows_first = entries<forward, false>(std::make_index_sequence<small_nd_entries>{});
    const auto columns_first = entries<forward, true>(std::make_index_sequence<small_nd_entries>{});
    std::array<small_nd_fn, 2 * small_nd_entries> all{};
    for (int k = 0; k < small_nd_entries; ++k) {
        all[k] = rows_first[k];
        all[small_nd_entries + k] = columns_first[k];
    }
    return all;
}

}  // namespace

extern const std::array<small_nd_fn, 2 * small_nd_entries> avx2_small_fwd, avx2_small_bwd;
constinit const std::array<small_nd_fn, 2 * small_nd_entries> avx2_small_fwd = both_orders<true>();
constinit const std::array<small_nd_fn, 2 * small_nd_entries> avx2_small_bwd = both_orders<false>();
