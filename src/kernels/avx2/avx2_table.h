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
constexpr long doubles(long n) {
    return has_regions(n) ? r8_region(n) + pairs(n, 8) * pair_doubles(8) : 2 * n;
}

}  // namespace avx2_table
}  // namespace
