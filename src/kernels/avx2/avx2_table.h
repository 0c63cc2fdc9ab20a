// Layout of the "AVX2 Table" (kind 2), shared by its builder (generic code)
// and the "AVX2" kernels. Internal linkage only: every file that includes
// it gets its own copy, so no ISA-flavoured copy can reach generic code.
//
// Doubles [0, 2n): T[t] = cos(2*pi*t/n) + i*sin(2*pi*t/n), the Normal
// Table's layout, computed in extended precision and rounded once.
// For n <= 2^regions_log2_max two regions follow, the twiddles of the
// radix-4 and the radix-8 last pass (l = 1, m = n/radix blocks) in the
// form those passes apply them: for the pair of blocks i = 2p, i + 1 and
// each leg q = 1 .. radix-1, a vector of real parts
// (Re T[q*i], Re T[q*i], Re T[q*(i+1)], Re T[q*(i+1)]) and one of imaginary
// parts. Building them in the pass would cost gathers, shuffles and (for
// the powers of a single entry) products on every call.
//
// For n = 2^10 .. 2^12 one more region follows, the twiddles of the
// whole transform's passes after the first, whose vectors run over four
// blocks (avx2_whole.cpp). The first pass, of radix 4*parts, leaves
// `parts` independent parts (whole_parts: 1, or 2 at 2^11). Each pass of
// 4 blocks of a part (one group) leaves four parts, until they have 256
// points (one such level at 2^10 and 2^11, two at 2^12); each part
// of 256 points has passes of m = 4, 16, 64 blocks of its own. A pass of
// m blocks of part h of `parts` has remaining length l = n/(4*m*parts),
// and its group g is the transform's blocks i = 4*(parts*g + h) + 0, 2,
// 1, 3 (the lane order of the split values); for each group and leg
// q = 1 .. 3, a vector of the real parts of T[q*l*i] over the four blocks
// and one of the imaginary parts, 24 doubles a group. First the passes of
// one group, level after level (whole_mid), then the parts of 256 points,
// each pass after pass (whole_sub).
#pragma once

namespace {
namespace avx2_table {

// Beyond this length the last passes stream from memory anyway, and the
// regions would only add to the traffic.
constexpr int regions_log2_max = 9;

constexpr bool has_regions(long n) { return n <= (1L << regions_log2_max); }
// Doubles per pair of blocks: (radix - 1) legs of two 4-double vectors.
constexpr long pair_doubles(int radix) { return 8L * (radix - 1); }
// Pairs of the last pass of this radix; an odd last block has a pair of its own.
constexpr long pairs(long n, int radix) { return (n / radix + 1) / 2; }
constexpr long r4_region(long n) { return 2 * n; }
constexpr long r8_region(long n) { return r4_region(n) + pairs(n, 4) * pair_doubles(4); }
constexpr long last_pass_doubles(long n) {
    return has_regions(n) ? r8_region(n) + pairs(n, 8) * pair_doubles(8) : 2 * n;
}

constexpr bool has_whole_region(long n) {
    return n == 1024 || n == 2048 || n == 4096;
}
constexpr long whole_parts(long n) { return n == 2048 ? 2 : 1; }
constexpr long whole_region(long n) { return last_pass_doubles(n); }
// The pass of one group of part h of `parts` (parts = whole_parts(n) times
// a power of 4, parts of more than 256 points): after those of the levels
// of fewer parts, whole_parts(n) + 4*whole_parts(n) + ... = (parts -
// whole_parts(n))/3 groups.
constexpr long whole_mid(long n, long parts, long h) {
    return whole_region(n) + 24 * ((parts - whole_parts(n)) / 3 + h);
}
// Doubles per part of 256 points: groups of m/4 for m = 4, 16, 64.
constexpr long whole_sub_doubles = 2 * (256 - 4);
constexpr long whole_sub(long n, long h, long m) {
    return whole_mid(n, n / 256, 0) + h * whole_sub_doubles + 2 * (m - 4);
}
constexpr long whole_doubles(long n) {
    return has_whole_region(n) ? whole_sub(n, n / 256, 4) - whole_region(n) : 0;
}

constexpr long doubles(long n) { return whole_region(n) + whole_doubles(n); }

}  // namespace avx2_table
}  // namespace
