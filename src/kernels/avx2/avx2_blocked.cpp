// Head and tail groups of the "AVX2" variant: a stage of radix 2^a done as
// its radix-4/8 passes on pieces that fit in cache, so that the whole array
// streams through memory once per group instead of once per pass.
//
// A head stage (m = 1, l columns) is l independent transforms of 2^a points
// along the columns. Four adjacent columns (one cache line per row) are
// carried through every pass of the group in a local buffer before they go
// back, so each line of the array is read once and written once.
// A tail stage (l = 1, m blocks) is, for each block i, the chain of passes
// that the plain stages would run on the 2^a contiguous elements of block i,
// with their twiddles T[q*l'*(j*m + i)] for the group's inner block j. Four
// blocks go through the chain side by side, so that the last pass, which
// scatters block i's results to dst[i], dst[i + m], ..., writes whole lines
// of four blocks at a time.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_blocked.cpp must be compiled with -mavx2 -mfma"
#endif

#include "kernels/avx2/avx2_pass.h"
#include "kernels/kernels.h"

namespace {

using avx2::pass_geometry;

constexpr int head_log2_max = 10;  // 2^a rows of four columns
constexpr int tail_log2_max = 11;  // 2^a elements per block, four blocks
constexpr int columns_per_head = 4;
constexpr int blocks_per_tail = 4;
// Local buffers are padded apart so that the legs of a pass from one buffer
// to the other fall into different cache sets (their strides are powers of two).
constexpr long buffer_pad = 12;
constexpr long head_buffer = (columns_per_head << head_log2_max) + buffer_pad;
constexpr long tail_buffer = (1L << tail_log2_max) + buffer_pad;
static_assert(tail_log2_max <= blocked_log2_max);
// Rows of the array ahead of the one in hand whose lines are prefetched.
constexpr long prefetch_rows = 16;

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

template <bool forward, int width>
void run_pass(int radix, const pass_geometry &g) {
    if (radix == 4)
        avx2::pass<4, forward, width>(g);
    else
        avx2::pass<8, forward, width>(g);
}

// The table of a 2^a-point transform, T_2^a[t] = T[t*stride]: the entries a
// group's passes read, gathered from their power-of-two stride in the
// plan's table (where each would cost a cache miss) into a contiguous copy.
void gather_table(double *local, const double *table, long stride, long size) {
    for (long t = 0; t < size; ++t) {
        local[2 * t] = table[2 * t * stride];
        local[2 * t + 1] = table[2 * t * stride + 1];
    }
}

// The first sub-pass reads the columns straight from src (row stride
// `columns`), the last writes them straight to dst, the others stay in the
// two local buffers; the twiddles come from the 2^a-point table.
template <bool forward>
void head_group(const kavix_complex *src, kavix_complex *dst, const double *table,
                long columns, int a) {
    alignas(64) double local_table[2L << head_log2_max];
    gather_table(local_table, table, columns, 1L << a);
    alignas(64) kavix_complex buffer[2 * head_buffer];
    kavix_complex *local[2] = {buffer, buffer + head_buffer};
    const group_split sp = split_group(a);
    for (long k0 = 0; k0 < columns; k0 += columns_per_head) {
        const kavix_complex *from = src + k0;
        long from_stride = columns, rows = 1L << a, blocks = 1;
        for (int t = 0; t < sp.count; ++t) {
            const int r = sp.radix[t];
            rows /= r;
            const bool last = t + 1 == sp.count;
            kavix_complex *to = last ? dst + k0 : local[t % 2];
            const long to_stride = last ? columns : columns_per_head;
            const long ahead = (t == 0 || last) ? prefetch_rows : 0;
            run_pass<forward, columns_per_head / 2>(
                r, {from, from_stride, to, to_stride, local_table, rows, 0, rows, blocks, ahead});
            from = to;
            from_stride = to_stride;
            blocks *= r;
        }
    }
}

// The last pass of a tail group for blocks i and i+1 side by side, one
// register lane pair each: x_q = from_b[j*radix + q] for inner block j,
// written to dst[(jj*inner + j)*m + i] and its neighbour i+1. Leg q's
// twiddle T[q*(j*m + i)] is the group table's entry q*j times T[q*i].
template <int radix, bool forward>
void tail_last_pass(const kavix_complex *from0, const kavix_complex *from1, kavix_complex *dst,
                    const double *table, const double *local_table, long m, long i,
                    long inner) {
    avx2::twiddle factor[radix];
    for (int q = 1; q < radix; ++q) factor[q] = avx2::paired_twiddle(table, q * i, q * (i + 1));
    const long leg_out = inner * m;
    for (long j = 0; j < inner; ++j) {
        const kavix_complex *s0 = from0 + j * radix, *s1 = from1 + j * radix;
        if (j + prefetch_rows < inner)
            for (int jj = 0; jj < radix; ++jj)
                avx2::prefetch(dst + (j + prefetch_rows) * m + i + jj * leg_out);
        avx2::vec x[radix];
        x[0] = avx2::load_pair(s0, s1);
        for (int q = 1; q < radix; ++q)
            x[q] = avx2::apply<forward>(
                avx2::load_pair(s0 + q, s1 + q),
                avx2::product(avx2::broadcast_twiddle(local_table, q * j), factor[q]));
        avx2::dft<radix, forward>(x);
        kavix_complex *d = dst + j * m + i;
        for (int jj = 0; jj < radix; ++jj) avx2::store(d + jj * leg_out, x[jj]);
    }
}

// Every sub-pass's twiddle T[q*l'*(j*m + i)] is the group table's entry
// q*l'*j times T[q*l'*i], a factor fixed per block and sub-pass.
template <bool forward>
void tail_group(const kavix_complex *src, kavix_complex *dst, const double *table, long m,
                int a) {
    const long size = 1L << a;
    alignas(64) double local_table[2L << tail_log2_max];
    gather_table(local_table, table, m, size);
    alignas(64) kavix_complex buffer[(2 + blocks_per_tail) * tail_buffer];
    kavix_complex *work[2] = {buffer, buffer + tail_buffer};
    kavix_complex *result[blocks_per_tail];
    for (int b = 0; b < blocks_per_tail; ++b) result[b] = buffer + (2 + b) * tail_buffer;
    const group_split sp = split_group(a);
    const int final_radix = sp.radix[sp.count - 1];
    const long final_inner = size / final_radix;
    for (long i0 = 0; i0 < m; i0 += blocks_per_tail) {
        for (int b = 0; b < blocks_per_tail; ++b) {
            const long i = i0 + b;
            const kavix_complex *from = src + i * size;
            long l = size, inner = 1;
            for (int t = 0; t + 1 < sp.count; ++t) {
                const int r = sp.radix[t];
                l /= r;
                avx2::twiddle factor[8];
                for (int q = 1; q < r; ++q) factor[q] = avx2::broadcast_twiddle(table, q * l * i);
                kavix_complex *to = t + 2 == sp.count ? result[b] : work[t % 2];
                run_pass<forward, 1>(r, {from, 2, to, 2, local_table, l, 0, l / 2, inner, 0,
                                         factor});
                from = to;
                inner *= r;
            }
        }
        for (int b = 0; b < blocks_per_tail; b += 2) {
            if (final_radix == 4)
                tail_last_pass<4, forward>(result[b], result[b + 1], dst, table, local_table, m,
                                           i0 + b, final_inner);
            else
                tail_last_pass<8, forward>(result[b], result[b + 1], dst, table, local_table, m,
                                           i0 + b, final_inner);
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
    avx2_head<9, true>, avx2_head<10, true>, nullptr, nullptr, nullptr};
constinit const kernel_fn avx2_head_bwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_head<5, false>, avx2_head<6, false>, avx2_head<7, false>, avx2_head<8, false>,
    avx2_head<9, false>, avx2_head<10, false>, nullptr, nullptr, nullptr};
constinit const kernel_fn avx2_tail_fwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_tail<5, true>, avx2_tail<6, true>, avx2_tail<7, true>, avx2_tail<8, true>,
    avx2_tail<9, true>, avx2_tail<10, true>, avx2_tail<11, true>, nullptr, nullptr};
constinit const kernel_fn avx2_tail_bwd[blocked_log2_max + 1] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    avx2_tail<5, false>, avx2_tail<6, false>, avx2_tail<7, false>, avx2_tail<8, false>,
    avx2_tail<9, false>, avx2_tail<10, false>, avx2_tail<11, false>, nullptr, nullptr};
