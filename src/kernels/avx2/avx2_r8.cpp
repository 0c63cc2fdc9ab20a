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

// Leg addressing for the eight legs of a butterfly at a fixed byte stride:
// two bases, p and p + 4*stride, each reaching its four legs as base + 0,
// stride, 2*stride and 3*stride (address modes with a scaled index). The
// strides pass through an empty asm statement before each row so that the
// compiler cannot turn every leg offset into a register or stack slot of
// its own: with eight legs in and eight out it runs out of registers and
// reloads offsets from the stack on every row.
struct legs {
    char *p;
    long s, s3;
    kavix_complex *at(int q) const {
        char *b = q < 4 ? p : p + 4 * s;
        const int r = q & 3;
        char *a = r == 0 ? b : r == 1 ? b + s : r == 2 ? b + 2 * s : b + s3;
        return reinterpret_cast<kavix_complex *>(a);
    }
};
inline void pin(long &v) { asm("" : "+r"(v)); }

// A kernel stage of radix 8 with l >= 4 (l fixed at compile time when
// `fixed_l` is nonzero): the arithmetic of avx2::pass<8> (legs times their
// twiddles T[q*l*i], then dft8), with the leg addresses of a row formed
// from two bases and two strides per array.
// Blocks with twiddles run two rows per round, the two halves of each leg's
// 64-byte lines, and store each output line's halves back to back. The
// eight output lines of a row are 16*l*m bytes apart, all in one L1 set;
// one row at a time, each is written again a row later, after the next
// row's loads, and is often no longer there.
template <bool forward, int fixed_l>
void r8_stage(kavix_complex *src, kavix_complex *dst, const double *table, long l, long m) {
    if constexpr (fixed_l != 0) l = fixed_l;
    const long rows = l / 2;
    long in = l * long(sizeof(kavix_complex)), out = l * m * long(sizeof(kavix_complex));
    for (long i = 0; i < m; ++i) {
        char *s = reinterpret_cast<char *>(src + i * 8 * l);
        char *d = reinterpret_cast<char *>(dst + i * l);
        if (i == 0) {  // every twiddle is T[0] = 1
            for (long k = 0; k < rows; ++k, s += 32, d += 32) {
                pin(in);
                pin(out);
                const legs a{s, in, 3 * in}, b{d, out, 3 * out};
                avx2::vec x[8];
                for (int q = 0; q < 8; ++q) x[q] = avx2::load(a.at(q));
                avx2::dft8<forward>(x);
                for (int j = 0; j < 8; ++j) avx2::store(b.at(j), x[j]);
            }
            continue;
        }
        avx2::twiddle w[8];
        for (int q = 1; q < 8; ++q) w[q] = avx2::broadcast_twiddle(table, q * l * i);
        // Rows in pairs (rows is even), the two halves of each leg's lines.
        for (long k = 0; k < rows; k += 2, s += 64, d += 64) {
            pin(in);
            pin(out);
            const legs a{s, in, 3 * in}, b{d, out, 3 * out};
            avx2::vec x[8], y[8];
            x[0] = avx2::load(a.at(0));
            for (int q = 1; q < 8; ++q) x[q] = avx2::apply<forward>(avx2::load(a.at(q)), w[q]);
            avx2::dft8<forward>(x);
            y[0] = avx2::load(a.at(0) + 2);
            for (int q = 1; q < 8; ++q) y[q] = avx2::apply<forward>(avx2::load(a.at(q) + 2), w[q]);
            avx2::dft8<forward>(y);
            for (int j = 0; j < 8; ++j) {
                avx2::store(b.at(j), x[j]);
                avx2::store(b.at(j) + 2, y[j]);
            }
        }
    }
}

// Every stage with l >= 4.
void avx2_r8_general_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r8_stage<true, 0>(src, dst, t, l, m);
}
void avx2_r8_general_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r8_stage<false, 0>(src, dst, t, l, m);
}
// l = 4 and l = 8: the general member with its column loop unrolled.
void avx2_r8_len4_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r8_stage<true, 4>(src, dst, t, l, m);
}
void avx2_r8_len4_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r8_stage<false, 4>(src, dst, t, l, m);
}
void avx2_r8_len8_fwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r8_stage<true, 8>(src, dst, t, l, m);
}
void avx2_r8_len8_bwd(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    r8_stage<false, 8>(src, dst, t, l, m);
}
// l = 1: twiddles from the table's region where it has one, else gathered
// from its entries, four blocks at a time (m is then a multiple of 4).
template <bool forward>
void last(kavix_complex *src, kavix_complex *dst, const double *t, int l, int m) {
    if (avx2_table::has_regions(8L * m))
        avx2::last_pass_from_region<8, forward>(src, dst, t + avx2_table::r8_region(8L * m), m);
    else if (m % 4 == 0)
        avx2::last_pass_quads<8, forward>(src, dst, t, m);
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

// Slots: general, long, last, len4, len8.
constinit const slot_table avx2_r8_fwd_slots = {{avx2_r8_general_fwd, avx2_r8_general_fwd,
                                                 avx2_r8_last_fwd, avx2_r8_len4_fwd,
                                                 avx2_r8_len8_fwd}};
constinit const slot_table avx2_r8_bwd_slots = {{avx2_r8_general_bwd, avx2_r8_general_bwd,
                                                 avx2_r8_last_bwd, avx2_r8_len4_bwd,
                                                 avx2_r8_len8_bwd}};
