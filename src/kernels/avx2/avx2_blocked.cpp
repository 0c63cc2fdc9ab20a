// Head and tail groups of the "AVX2" variant: a stage of radix 2^a done as
// its radix-4/8 passes on pieces that fit in cache, so that the whole array
// streams through memory once per group instead of once per pass.
//
// A head stage (m = 1, l columns) is l independent transforms of 2^a points
// along the columns; two adjacent columns share a register and are carried
// through every pass of the group in a local buffer before they go back.
// A tail stage (l = 1, m blocks) is, for each block i, the chain of passes
// that the plain stages would run on the 2^a contiguous elements of block i,
// with their twiddles T[q*l'*(j*m + i)] for the group's inner block j; the
// group's last pass scatters block i's results to dst[i], dst[i + m], ...
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_blocked.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_pass.h"
#include "kernels/kernels.h"

namespace {

using avx2::pass_geometry;

constexpr int head_log2_max = 11;  // 2^a rows of two columns
constexpr int tail_log2_max = 12;  // 2^a elements
constexpr long buffer_elements = 1L << 12;
static_assert(buffer_elements >= 2L << head_log2_max && buffer_elements >= 1L << tail_log2_max);
static_assert(tail_log2_max <= blocked_log2_max);

// The passes of a group of 2^a points: one or two radix-4 passes where 3
// does not divide a, then radix-8 passes.
struct group_split {
    int count;
    int radix[5];
};

group_split split_group(int a) {
    group_split sp{};
    int fours = (3 - a % 3) % 3, eights = (a - 2 * fours) / 3;
    for (int i = 0; i < fours; ++i) sp.radix[sp.count++] = 4;
    for (int i = 0; i < eights; ++i) sp.radix[sp.count++] = 8;
    return sp;
}

template <bool forward>
void run_pass(int radix, const pass_geometry &g) {
    if (radix == 4)
        avx2::pass<4, forward>(g);
    else
        avx2::pass<8, forward>(g);
}

// The first sub-pass reads the columns straight from src (row stride
// `columns`), the last writes them straight to dst, the others stay in the
// two local buffers. The 2^a-point chain's twiddle T_2^a[q*l'*i] is the
// table's T[q*l'*i*columns].
template <bool forward>
void head_group(const kavix_complex *src, kavix_complex *dst, const double *table,
                long columns, int a) {
    alignas(32) kavix_complex buffer[2][buffer_elements];
    const group_split sp = split_group(a);
    for (long k0 = 0; k0 < columns; k0 += 2) {
        const kavix_complex *from = src + k0;
        long from_stride = columns, rows = 1L << a, blocks = 1;
        for (int t = 0; t < sp.count; ++t) {
            const int r = sp.radix[t];
            rows /= r;
            const bool last = t + 1 == sp.count;
            kavix_complex *to = last ? dst + k0 : buffer[t % 2];
            const long to_stride = last ? columns : 2;
            run_pass<forward>(r, {from, from_stride, to, to_stride, table, rows * columns, 0,
                                  rows, blocks});
            from = to;
            from_stride = to_stride;
            blocks *= r;
        }
    }
}

template <bool forward>
void tail_group(const kavix_complex *src, kavix_complex *dst, const double *table, long m,
                int a) {
    alignas(32) kavix_complex buffer[2][buffer_elements];
    const group_split sp = split_group(a);
    const long size = 1L << a;
    for (long i = 0; i < m; ++i) {
        const kavix_complex *from = src + i * size;
        long l = size, inner = 1;
        for (int t = 0; t < sp.count; ++t) {
            const int r = sp.radix[t];
            l /= r;
            if (t + 1 < sp.count) {
                kavix_complex *to = buffer[t % 2];
                run_pass<forward>(r, {from, 2, to, 2, table, l * m, l * i, l / 2, inner});
                from = to;
            } else if (r == 4) {
                avx2::last_pass<4, forward>(from, dst + i, m, table, m, i, inner);
            } else {
                avx2::last_pass<8, forward>(from, dst + i, m, table, m, i, inner);
            }
            inner *= r;
        }
    }
}

template <int a, bool forward>
void avx2_head(kavix_complex *src, kavix_complex *dst, const double *table, int l, int) {
    head_group<forward>(src, dst, table, l, a);
}
template <int a, bool forward>
void avx2_tail(kavix_complex *src, kavix_complex *dst, const double *table, int, int m) {
    tail_group<forward>(src, dst, table, m, a);
}

}  // namespace

// Indexed by a; groups below 2^5 are plain passes and have no member.
constinit const kernel_fn avx2_head_fwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_head<5, true>, avx2_head<6, true>, avx2_head<7, true>, avx2_head<8, true>,
    avx2_head<9, true>, avx2_head<10, true>, avx2_head<11, true>, nullptr, nullptr};
constinit const kernel_fn avx2_head_bwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_head<5, false>, avx2_head<6, false>, avx2_head<7, false>, avx2_head<8, false>,
    avx2_head<9, false>, avx2_head<10, false>, avx2_head<11, false>, nullptr, nullptr};
constinit const kernel_fn avx2_tail_fwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_tail<5, true>, avx2_tail<6, true>, avx2_tail<7, true>, avx2_tail<8, true>,
    avx2_tail<9, true>, avx2_tail<10, true>, avx2_tail<11, true>, avx2_tail<12, true>, nullptr};
constinit const kernel_fn avx2_tail_bwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_tail<5, false>, avx2_tail<6, false>, avx2_tail<7, false>, avx2_tail<8, false>,
    avx2_tail<9, false>, avx2_tail<10, false>, avx2_tail<11, false>, avx2_tail<12, false>,
    nullptr};
