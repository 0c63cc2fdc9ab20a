// Radix-16 passes of the "AVX2" variant: two radix-4 layers fused in
// registers (dft16 of avx2_pass.h), so that a pair of radix-4 passes reads
// and writes the array once.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_r16.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_pass.h"
#include "kernels/kernels.h"

namespace {

// Every stage with l >= 4: two columns per register, the fifteen twiddles
// of a block read once for its l columns.
template <bool forward>
void r16_pass(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_pass<16, forward>(src, dst, t, l, m);
}
// l = 1: two blocks per register, each with its own twiddles.
template <bool forward>
void r16_last(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    avx2::stage_last<16, forward>(src, dst, t, l, m);
}

void avx2_r16_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_pass<true>(src, dst, t, l, m);
}
void avx2_r16_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_pass<false>(src, dst, t, l, m);
}
void avx2_r16_last_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_last<true>(src, dst, t, l, m);
}
void avx2_r16_last_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r16_last<false>(src, dst, t, l, m);
}

}  // namespace

// Slots: general, long, last, len4, len8.
constinit const slot_table avx2_r16_fwd_slots = {{avx2_r16_general_fwd, avx2_r16_general_fwd,
                                                  avx2_r16_last_fwd, avx2_r16_general_fwd,
                                                  avx2_r16_general_fwd}};
constinit const slot_table avx2_r16_bwd_slots = {{avx2_r16_general_bwd, avx2_r16_general_bwd,
                                                  avx2_r16_last_bwd, avx2_r16_general_bwd,
                                                  avx2_r16_general_bwd}};

