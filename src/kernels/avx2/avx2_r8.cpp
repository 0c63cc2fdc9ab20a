// Radix-8 passes of the "AVX2" variant: two columns (or, in the last pass,
// two blocks) per 256-bit register, seven twiddles per block read straight
// from the table, the eighth-turn rotations as multiply-adds by cos(pi/4).
// Its slot tables also carry the cache-sized head and tail groups.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_r8.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_pass.h"
#include "kernels/avx2/avx2_table.h"
#include "kernels/kernels.h"

namespace {

// Every stage with l >= 4.
void avx2_r8_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass<8, true>(src, dst, t, l, m);
}
void avx2_r8_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass<8, false>(src, dst, t, l, m);
}
// l = 1: twiddles from the table's region where it has one, else gathered
// from its entries.
template <bool forward>
void last(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    if (avx2_table::has_regions(8L * m))
        avx2::last_pass_from_region<8, forward>(src, dst, t + avx2_table::r8_region(8L * m), m);
    else
        avx2::stage_last<8, forward>(src, dst, t, l, m);
}
void avx2_r8_last_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    last<true>(src, dst, t, l, m);
}
void avx2_r8_last_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    last<false>(src, dst, t, l, m);
}

}  // namespace

// Slots: general, long, last, len4, len8; then the head and tail groups.
constinit const slot_table avx2_r8_fwd_slots = {
    {avx2_r8_general_fwd, avx2_r8_general_fwd, avx2_r8_last_fwd, avx2_r8_general_fwd,
     avx2_r8_general_fwd},
    avx2_head_fwd,
    avx2_tail_fwd};
constinit const slot_table avx2_r8_bwd_slots = {
    {avx2_r8_general_bwd, avx2_r8_general_bwd, avx2_r8_last_bwd, avx2_r8_general_bwd,
     avx2_r8_general_bwd},
    avx2_head_bwd,
    avx2_tail_bwd};
