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
// For the lengths of whole_region_lengths one more region follows, the
// twiddles of the whole transform's passes after the first, whose vectors
// run over four blocks (avx2_whole.cpp): after a first pass to m0 blocks
// (m0 = 8 at 2^11, else 4) come radix-4 passes of m = m0, 4*m0, .. n/4
// blocks and remaining length l = n/(4m). The pass of m blocks has m/4
// groups of blocks 4g + 0, 2, 1, 3 (the lane order of the split values);
// for group g and leg q = 1 .. 3 a vector of the real parts of T[q*l*i]
// over the four blocks i and one of the imaginary parts, 24 doubles a
// group. The passes follow each other from m0 on, the pass of m blocks at
// whole_pass(n, m) = whole_region(n) + 2*(m - m0).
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

// Lengths whose whole transform runs its passes over four blocks a vector:
// below them the table's last-pass regions serve it.
constexpr bool has_whole_region(long n) { return n == 1024 || n == 2048; }
// Blocks after the whole transform's first pass (its radix).
constexpr long whole_first_blocks(long n) { return n == 2048 ? 8 : 4; }
constexpr long whole_region(long n) { return last_pass_doubles(n); }
constexpr long whole_pass(long n, long m) { return whole_region(n) + 2 * (m - whole_first_blocks(n)); }
constexpr long whole_doubles(long n) { return has_whole_region(n) ? 2 * (n - whole_first_blocks(n)) : 0; }

constexpr long doubles(long n) { return whole_region(n) + whole_doubles(n); }

}  // namespace avx2_table
}  // namespace
