// Radix-4 passes of the "AVX2" variant: two columns (or, in the last pass,
// two blocks) per 256-bit register, twiddle products as fused multiply-adds.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_r4.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_pass.h"
#include "kernels/avx2/avx2_table.h"
#include "kernels/kernels.h"

namespace {

// Every stage with l >= 4: the twiddles of a block are read once for its l
// columns, and block 0 (all twiddles 1) multiplies nothing. For l = 16 and
// 32 the column loop is unrolled (the same arithmetic): its few rounds per
// block would otherwise end in a mispredicted branch for every block.
template <bool forward>
void general(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    if (l == 16)
        avx2::stage_pass_fixed<4, forward, 16>(src, dst, t, l, m);
    else if (l == 32)
        avx2::stage_pass_fixed<4, forward, 32>(src, dst, t, l, m);
    else
        avx2::stage_pass<4, forward>(src, dst, t, l, m);
}
void avx2_r4_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    general<true>(src, dst, t, l, m);
}
void avx2_r4_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    general<false>(src, dst, t, l, m);
}
// l = 4 and l = 8: the general member with its column loop unrolled.
void avx2_r4_len4_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass_fixed<4, true, 4>(src, dst, t, l, m);
}
void avx2_r4_len4_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass_fixed<4, false, 4>(src, dst, t, l, m);
}
void avx2_r4_len8_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass_fixed<4, true, 8>(src, dst, t, l, m);
}
void avx2_r4_len8_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass_fixed<4, false, 8>(src, dst, t, l, m);
}
// l = 1: two blocks per register, each with its own twiddles: from the
// table's region where it has one, else the second and third derived from
// the first.
template <bool forward>
void last(kavix_complex *src, kavix_complex *dst, const double *t, long m) {
    if (avx2_table::has_regions(4 * m))
        avx2::last_pass_from_region<4, forward>(src, dst, t + avx2_table::r4_region(4 * m), m);
    else
        avx2::last_pass4<forward>(src, dst, t, m);
}
void avx2_r4_last_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int, int m) {
    last<true>(src, dst, t, m);
}
void avx2_r4_last_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int, int m) {
    last<false>(src, dst, t, m);
}

}  // namespace

// Slots: general, long, last, len4, len8; then the radix-16 members and the
// whole transforms (avx2_r16.cpp, avx2_whole.cpp).
constinit const slot_table avx2_r4_fwd_slots = {
    {avx2_r4_general_fwd, avx2_r4_general_fwd, avx2_r4_last_fwd, avx2_r4_len4_fwd,
     avx2_r4_len8_fwd},
    nullptr,
    nullptr,
    &avx2_r16_fwd_slots,
    avx2_whole_fwd};
constinit const slot_table avx2_r4_bwd_slots = {
    {avx2_r4_general_bwd, avx2_r4_general_bwd, avx2_r4_last_bwd, avx2_r4_len4_bwd,
     avx2_r4_len8_bwd},
    nullptr,
    nullptr,
    &avx2_r16_bwd_slots,
    avx2_whole_bwd};
