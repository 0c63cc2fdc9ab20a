// Helpers of the "AVX2" members that run a group of passes on a piece of the
// array in local buffers (the cache-blocked heads and tails, the four-step
// heads and tails, the whole transforms): how a group splits into passes,
// its gathered table, the scatter of neighbouring blocks, the twiddles of a
// block folded from two factors, and the slot arrays indexed by log2 of a
// member's length. Included only by the files of src/kernels/avx2 (the
// guard of avx2_pass.h, included first, stops any other); everything here
// has internal linkage.
#pragma once

#include "kernels/avx2/avx2_pass.h"

#include "kernels/avx2/avx2_limits.h"

namespace {
namespace avx2 {

// Local buffers are padded apart so that the legs of a pass from one buffer
// to the other fall into different cache sets (their strides are powers of two).
constexpr long buffer_pad = 12;

// The radices of the passes of a group of 2^a points: at most 2^13, which the
// mostly radix-4 split takes in six passes.
struct group_split {
    int count;
    int radix[6];
};

// `eights` radix-8 passes and radix-4 passes for the rest of 2^a points,
// the radix-8 ones first or last.
[[maybe_unused]] group_split split_of(int a, int eights, bool eights_first) {
    group_split sp{};
    const int fours = (a - 3 * eights) / 2;
    for (int t = 0; t < eights + fours; ++t)
        sp.radix[sp.count++] = eights_first ? (t < eights ? 8 : 4) : (t < fours ? 4 : 8);
    return sp;
}
// Fewest passes: radix 8, with one or two radix-4 passes where 3 does not
// divide a (the split of stage maps 2 and 3).
[[maybe_unused]] group_split split_fewest(int a, bool eights_first) {
    const int fours = (3 - a % 3) % 3;
    return split_of(a, (a - 2 * fours) / 3, eights_first);
}
// Radix-4 passes, with one radix-8 pass where a is odd (the split of stage maps 0 and 1).
[[maybe_unused]] group_split split_mostly_fours(int a, bool eight_first) {
    return split_of(a, a % 2, eight_first);
}

// One pass of a group, of the radix its split gives (largest_radix 16 where
// the split has radix-16 passes).
template <bool forward, int width, int largest_radix = 8>
void run_pass(int radix, const pass_geometry &g) {
    static_assert(largest_radix == 8 || largest_radix == 16);
    if (radix == 4)
        pass<4, forward, width>(g);
    else if constexpr (largest_radix == 8)
        pass<8, forward, width>(g);
    else if (radix == 8)
        pass<8, forward, width>(g);
    else
        pass<16, forward, width>(g);
}

// The table of a 2^a-point transform, T_2^a[t] = T[t*stride]: the entries a
// group's passes read, gathered from their power-of-two stride in the
// plan's table (where each would cost a cache miss) into a contiguous copy.
[[maybe_unused]] void gather_table(double *local, const double *table, long stride, long size) {
    for (long t = 0; t < size; ++t) {
        local[2 * t] = table[2 * t * stride];
        local[2 * t + 1] = table[2 * t * stride + 1];
    }
}

// dst[j*m + b] = block b's element j for b < blocks, j < size, block b at
// first + b*block_stride: two rows of dst at a time from 2x2 transposes of
// register pairs, each row written whole (`blocks` values, whole lines) in
// one visit, one row after the other, since rows a power of two apart share
// a cache set and streaming stores that alternate between two rows leave
// the write-combining buffers half filled. Streaming stores where `stream`
// (dst then 32-byte aligned).
template <int blocks, bool stream>
void scatter_blocks(const kavix_complex *first, long block_stride, long size,
                           kavix_complex *dst, long m) {
    static_assert(blocks >= 2 && blocks <= 16 && blocks % 2 == 0);  // the second row's registers
    for (long j = 0; j < size; j += 2) {
        kavix_complex *row0 = dst + j * m, *row1 = row0 + m;
        vec hi[blocks / 2];
        for (int b = 0; b < blocks; b += 2) {
            const vec u = load(first + b * block_stride + j);
            const vec v = load(first + (b + 1) * block_stride + j);
            const vec lo = _mm256_permute2f128_pd(u, v, 0x20);
            hi[b / 2] = _mm256_permute2f128_pd(u, v, 0x31);
            if constexpr (stream)
                _mm256_stream_pd(&row0[b][0], lo);
            else
                store(row0 + b, lo);
        }
        for (int b = 0; b < blocks; b += 2) {
            if constexpr (stream)
                _mm256_stream_pd(&row1[b][0], hi[b / 2]);
            else
                store(row1 + b, hi[b / 2]);
        }
    }
}

// The twiddles T[p*i] of block i of a tail, p = q*l + k for the legs
// q < legs and the columns k < l of its first pass, as products
// T[p1*low*i] * T[p0*i] (p = p1*low + p0, low a power of two dividing l,
// at most max_low, and legs*l/low at most max_coarse): about 2*sqrt(2^a)
// entries of the plan's table instead of 2^a, each a cache miss (they lie
// i entries apart). Calls body(k, twiddle_at) for each run of `pairs`
// column pairs from k, twiddle_at(c, q) the paired factors of columns
// k + 2c, k + 2c + 1 of leg q, formed where the body asks for them (so
// that they need no registers of their own) and rounded alike for every
// member: the fine factor times the coarse one.
// The fine factors T[p0*i], pairs (p0, p0 + 1) for p0 < low.
inline void fine_twiddles(twiddle *fine, const double *table, long low, long i) {
    for (long p0 = 0; p0 < low; p0 += 2) fine[p0 / 2] = paired_twiddle(table, p0 * i, (p0 + 1) * i);
}
// The coarse entries T[p1*low*i] for p1 < points/low, copied out first in
// one loop, whose cache misses overlap.
inline void coarse_entries(double *entries, const double *table, long points, long low, long i) {
    for (long p1 = 0; p1 < points / low; ++p1) {
        entries[2 * p1] = table[2 * p1 * low * i];
        entries[2 * p1 + 1] = table[2 * p1 * low * i + 1];
    }
}
// From those, the coarse factors of columns k1 .. k1 + low - 1, one per leg.
template <int legs>
inline void coarse_twiddles(twiddle coarse[legs], const double *entries, long l, long k1,
                            long low) {
    for (int q = 0; q < legs; ++q) coarse[q] = broadcast_twiddle(entries, (q * l + k1) / low);
}
template <int legs, int pairs, long max_low, long max_coarse, typename Body>
[[gnu::always_inline]] inline void for_each_folded_twiddle(const double *table, long i, long l,
                                                           long low, Body body) {
    twiddle fine[max_low / 2];
    fine_twiddles(fine, table, low, i);
    alignas(64) double entries[2 * max_coarse];
    coarse_entries(entries, table, legs * l, low, i);
    for (long k1 = 0; k1 < l; k1 += low) {
        twiddle coarse[legs];
        coarse_twiddles<legs>(coarse, entries, l, k1, low);
        for (long k = k1; k < k1 + low; k += 2 * pairs) {
            const twiddle *f = fine + (k - k1) / 2;
            body(k, [&](int c, int q) __attribute__((always_inline)) {
                return product(f[c], coarse[q]);
            });
        }
    }
}

}  // namespace avx2
}  // namespace

// {member<0, ...>(), ..., member<blocked_log2_max, ...>()}: a slot array
// indexed by log2 of its members' length, from a constexpr function that
// gives null outside the family's limits.
static_assert(blocked_log2_max == 13, "KAVIX_AVX2_BY_LOG2 lists 0 .. 13");
#define KAVIX_AVX2_BY_LOG2(member, ...)                                                    \
    {                                                                                      \
        member<0, __VA_ARGS__>(), member<1, __VA_ARGS__>(), member<2, __VA_ARGS__>(),      \
            member<3, __VA_ARGS__>(), member<4, __VA_ARGS__>(), member<5, __VA_ARGS__>(),  \
            member<6, __VA_ARGS__>(), member<7, __VA_ARGS__>(), member<8, __VA_ARGS__>(),  \
            member<9, __VA_ARGS__>(), member<10, __VA_ARGS__>(), member<11, __VA_ARGS__>(), \
            member<12, __VA_ARGS__>(), member<13, __VA_ARGS__>()                           \
    }
