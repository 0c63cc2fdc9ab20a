// Head and tail groups of the "AVX2" variant: a stage of radix 2^a done in
// cache on pieces of the array, so that the whole array streams through
// memory once per group instead of once per radix-4/8 pass.
//
// A head stage (m = 1, l columns) is l independent transforms of 2^a points
// along the columns. Sixteen adjacent columns (four cache lines per row), or
// thirty-two for groups of up to 2^7 points, are carried through every
// radix-4/8 pass of the group in padded local buffers before they go back,
// so each line of the array is read once and written once, and each visit
// to a row (a page of its own once l is large) moves 256 or 512 bytes. After
// the first pass the others run on one run of rows at a time, in buffers
// that stay in L1.
// A tail stage (l = 1, m blocks) is, for each block i, the 2^a contiguous
// elements of block i times the twiddles T[q*i], then their 2^a-point
// transform, whose output j goes to dst[j*m + i]. Up to 2^8 points, sixteen
// blocks become the sixteen columns of a head-like group, whose first pass
// applies the twiddles; longer blocks are transformed one at a time by the
// plain passes, and sixteen neighbouring results are then scattered
// together. Either way each row of dst gets four whole lines at a time.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_blocked.cpp must be compiled with -mavx2 -mfma"
#endif

#include <type_traits>

#include "kernels/avx2/avx2_group.h"
#include "kernels/avx2/avx2_limits.h"
#include "kernels/avx2/avx2_pass.h"
#include "kernels/kernels.h"

namespace {

using avx2::buffer_pad;
using avx2::group_split;
using avx2::pass_geometry;
using avx2::run_pass;

// Largest groups (avx2_limits.h): their buffers (two of 2^9 rows of 20
// elements for a head, seventeen of 2^10 elements for a tail, about 300 KiB
// each) live on the stack.
constexpr int head_log2_max = avx2_limits::group_head_log2_max;
constexpr int tail_log2_max = avx2_limits::group_tail_log2_max;
constexpr int max_columns_per_head = 16;  // fewer where l is smaller
// Heads of up to 2^wide_head_log2_max points take twice as many columns
// where l allows: their buffers stay small enough for the shared cache.
constexpr int wide_head_log2_max = avx2_limits::group_wide_head_log2_max;
constexpr int wide_head_columns = 32;
constexpr int max_blocks_per_tail = 16;   // fewer where m is smaller
// Largest tail done as columns of a local buffer (two buffers of 2^a rows
// of 20 elements, which above 2^8 rows outgrow half the L2 cache).
constexpr int column_tail_log2_max = avx2_limits::group_column_tail_log2_max;
// Rows of a head buffer are padded by one line beyond their columns: with a
// power-of-two row stride the legs of a pass (rows far apart) would fall
// into one cache set.
constexpr long row_pad = 4;
constexpr long tail_buffer = (1L << tail_log2_max) + buffer_pad;
static_assert(tail_log2_max <= blocked_log2_max && head_log2_max <= blocked_log2_max);
// Rows of the array ahead of the one in hand whose lines are prefetched,
// by heads of at least 2^prefetch_log2_min points: below, the array stays
// in the shared cache, where the prefetches cost more than they save.
constexpr long prefetch_rows = 4;
constexpr int prefetch_log2_min = 19;

// The passes of a group of 2^a points: radix-8 passes, then one or two
// radix-4 passes where 3 does not divide a (the radix-8 passes run better
// first, where a head's untwiddled pass reads the plan's array).
group_split split_group(int a) { return avx2::split_fewest(a, true); }

// Passes `done` onwards of the 2^a-point transforms of `2 * width` adjacent
// columns, the earlier ones having left their rows in `from` (row stride
// from_stride); output row j of column c goes to to[j*to_stride + c].
// Pass `done` has m = r_0 * ... * r_(done-1) blocks; block i of every later
// pass reads only what the blocks i' = i mod m of pass `done` wrote, and
// block i of pass `done` reads a run of 2^a/m rows of its own. So the later
// passes run residue by residue, each on its run with the run's passes in
// `spare` (two buffers of 2^a/m rows, which stay in L1 where the whole
// group does not): the pass arithmetic and the twiddles T[q*l*i] of the
// whole-group passes, with block i = residue + m*u of the u-th block of a
// residue's pass.
template <bool forward, int width>
void residue_passes(const kavix_complex *from, long from_stride, kavix_complex *to,
                    long to_stride, kavix_complex *const spare[2], const double *local_table,
                    const group_split &sp, int a, int done) {
    constexpr long row_stride = 2 * width + row_pad;
    long residues = 1;
    for (int t = 0; t < done; ++t) residues *= sp.radix[t];
    const long run = (1L << a) / residues;
    for (long i1 = 0; i1 < residues; ++i1) {
        const kavix_complex *s = from + i1 * run * from_stride;
        long ss = from_stride, rows = run, blocks = 1;
        for (int t = done; t < sp.count; ++t) {
            const int r = sp.radix[t];
            rows /= r;
            // The last pass (rows = 1) writes rows j*m_full + i of `to`.
            const bool last = t + 1 == sp.count;
            kavix_complex *d = last ? to + i1 * to_stride : spare[(t - done) % 2];
            const long ds = last ? residues * to_stride : row_stride;
            run_pass<forward, width>(
                r, {s, ss, d, ds, local_table, rows * residues, rows * i1, rows, blocks});
            s = d;
            ss = ds;
            blocks *= r;
        }
    }
}

// The first pass of a group's 2^a-point column transforms, from `from`
// into `full` (or straight to `to` where it is the only pass), its rows
// prefetched `ahead` on; the others by residue_passes.
template <bool forward, int width>
void column_passes(const kavix_complex *from, long from_stride, kavix_complex *to,
                   long to_stride, kavix_complex *full, kavix_complex *const spare[2],
                   const double *local_table, const group_split &sp, int a, long ahead) {
    constexpr long row_stride = 2 * width + row_pad;
    const int r = sp.radix[0];
    const long rows = (1L << a) / r;
    const bool last = sp.count == 1;
    run_pass<forward, width>(r, {from, from_stride, last ? to : full, last ? to_stride : row_stride,
                                 local_table, rows, 0, rows, 1, ahead});
    if (!last)
        residue_passes<forward, width>(full, row_stride, to, to_stride, spare, local_table, sp,
                                       a, 1);
}

// The stack space of a group done as columns: the 2^a-point table gathered
// from the plan's table at `stride`, and two local buffers of up to
// 2^log2_rows rows of 2*width columns.
// Two buffers of a whole group each, `full[0]` and `full[1]`; either may
// hold the two spare buffers of residue_passes (one residue's run is at most
// an eighth of a group: every group starts with a radix-8 pass).
template <int width, int log2_rows>
struct column_space {
    static constexpr long row_stride = 2 * width + row_pad;
    static constexpr long full_size = (row_stride << log2_rows) + buffer_pad;
    static constexpr long spare_size = (row_stride << (log2_rows - 3)) + buffer_pad;
    alignas(64) double table[2L << log2_rows];
    alignas(64) kavix_complex buffer[2 * full_size];
    kavix_complex *full[2] = {buffer, buffer + full_size};
    kavix_complex *spare_in[2][2] = {{full[0], full[0] + spare_size},
                                     {full[1], full[1] + spare_size}};
    column_space(const double *plan_table, long stride, int a) {
        avx2::gather_table(table, plan_table, stride, 1L << a);
    }
};

// 2*width adjacent columns at a time: the first sub-pass reads them
// straight from src (row stride `columns`), the last writes them straight
// to dst, the others stay in the two local buffers (room for 2^log2_rows
// rows, at least 2^a).
template <bool forward, int width, int log2_rows = head_log2_max>
void head_group(const kavix_complex *src, kavix_complex *dst, const double *table,
                long columns, int a, long first, long end) {
    column_space<width, log2_rows> space(table, columns, a);
    const group_split sp = split_group(a);
    const long ahead = (columns << a) >= (1L << prefetch_log2_min) ? prefetch_rows : 0;
    for (long k0 = first; k0 < end; k0 += 2 * width)
        column_passes<forward, width>(src + k0, columns, dst + k0, columns, space.full[0],
                                      space.spare_in[1], space.table, sp, a, ahead);
}

// The passes of a 2^a-point transform on contiguous data, as stage map 0
// lays them out (radix-4 passes, one radix-8 pass last where a is odd).
group_split split_plain(int a) { return avx2::split_mostly_fours(a, false); }

// The first pass of a tail block's transform with the block's twiddles
// folded in: the block's element q = r*l + k is to be multiplied by
// T[q*i] = T[r*l*i] * T[k*i], whose first factor is one twiddle per leg r
// (as in any pass) and whose second, common to every leg of row k, is
// applied to the butterfly's outputs instead, so that neither a pass of its
// own nor a product per element is needed. Reads the block from `src`
// (2^a = radix*l contiguous elements), writes rows j*l + k of `dst`.
template <int radix, bool forward>
void twiddled_first_pass(const kavix_complex *src, kavix_complex *dst, const double *table,
                         long i, long l) {
    avx2::twiddle w[radix];
    for (int r = 1; r < radix; ++r) w[r] = avx2::broadcast_twiddle(table, r * l * i);
    // T[k*i] folded from about 2*sqrt(l) entries (low*low >= l).
    long low = 2;
    while (low * low < l) low *= 2;
    constexpr long max_low = 1L << ((tail_log2_max + 1) / 2);
    avx2::for_each_folded_twiddle<1, 1, max_low, max_low>(
        table, i, l, low, [&](long k, auto row_twiddle) {
            avx2::vec x[radix];
            x[0] = avx2::load(src + k);
            for (int r = 1; r < radix; ++r)
                x[r] = avx2::apply<forward>(avx2::load(src + r * l + k), w[r]);
            avx2::dft<radix, forward>(x);
            const avx2::twiddle row = row_twiddle(0, 0);
            for (int j = 0; j < radix; ++j)
                avx2::store(dst + j * l + k, avx2::apply<forward>(x[j], row));
        });
}

// The 2^a-point transform of block i of a tail (at `src`, twiddled by the
// first pass) into `to`: the first pass on the plan's table, the others
// plain passes on the group table, alternating with `spare` so that the
// last pass lands in `to`.
template <bool forward>
void transform_block(const kavix_complex *src, kavix_complex *to, kavix_complex *spare,
                     const double *table, long i, const double *local_table,
                     const group_split &sp, long size) {
    // split_plain starts with a radix-4 pass for every a >= 4.
    long l = size / 4, m = 4;
    kavix_complex *from = (sp.count - 1) % 2 == 0 ? to : spare;
    twiddled_first_pass<4, forward>(src, from, table, i, l);
    for (int t = 1; t < sp.count; ++t) {
        const int r = sp.radix[t];
        l /= r;
        kavix_complex *dst = (sp.count - 1 - t) % 2 == 0 ? to : spare;
        if (l > 1)
            run_pass<forward, 1>(r, {from, 2, dst, 2, local_table, l, 0, l / 2, m});
        else if (r == 4)
            avx2::last_pass4<forward>(from, dst, local_table, m);
        else
            avx2::last_pass<8, forward>(from, dst, 1, local_table, 1, 0, m);
        from = dst;
        m *= r;
    }
}

// Each twiddled block is transformed by the plain passes on the group's
// own table; `blocks` neighbouring results (whole lines of each row of
// dst) are scattered together.
template <bool forward, int blocks>
void tail_blocks(const kavix_complex *src, kavix_complex *dst, const double *table, long m,
                 int a, long first, long end) {
    const long size = 1L << a;
    alignas(64) double local_table[2L << tail_log2_max];
    avx2::gather_table(local_table, table, m, size);
    alignas(64) kavix_complex buffer[(1 + blocks) * tail_buffer];
    kavix_complex *work = buffer, *results = buffer + tail_buffer;
    const group_split sp = split_plain(a);
    for (long i0 = first; i0 < end; i0 += blocks) {
        for (int b = 0; b < blocks; ++b)
            transform_block<forward>(src + (i0 + b) * size, results + b * tail_buffer, work,
                                     table, i0 + b, local_table, sp, size);
        avx2::scatter_blocks<blocks, false>(results, tail_buffer, size, dst + i0, m);
    }
}

// T[t*i] for t = k*step, k < count, and i = i0 + b, b < 2*width, as
// T[t*i0] * T[t*b]: the second factor is the same for every group of
// blocks, gathered once per tail into `offsets` (offsets[k*2*width + b]),
// so that a group reads one entry of the plan's table per k instead of one
// per column, each a cache miss of its own.
template <int width>
void gather_offsets(kavix_complex *offsets, const double *table, long step, long count) {
    for (long k = 0; k < count; ++k)
        for (int b = 0; b < 2 * width; ++b) {
            const double *t = table + 2 * (k * step * b);
            offsets[k * 2 * width + b][0] = t[0];
            offsets[k * 2 * width + b][1] = t[1];
        }
}
template <int width>
avx2::twiddle group_twiddle(const kavix_complex *offsets, const double *table, long t, long i0,
                            int c) {
    const avx2::vec v = avx2::load(offsets + 2 * c);
    const avx2::twiddle offset{_mm256_movedup_pd(v), _mm256_permute_pd(v, 0xf)};
    return avx2::product(offset, avx2::broadcast_twiddle(table, t * i0));
}

// One butterfly of the first column pass of a tail: legs x[r] (row
// r*rows + k, column pair c) times the leg factors w[r], the transform,
// then the row factor of row k, into rows j*rows + k of `to`.
template <bool forward, int width>
void twiddled_column_butterfly(avx2::vec x[8], const avx2::twiddle (&w)[8][width], int c,
                               avx2::twiddle row, kavix_complex *to, long leg_out) {
    for (int r = 1; r < 8; ++r) x[r] = avx2::apply<forward>(x[r], w[r][c]);
    avx2::dft<8, forward>(x);
    for (int j = 0; j < 8; ++j) avx2::store(to + j * leg_out + 2 * c, avx2::apply<forward>(x[j], row));
}

// The first (radix-8) column pass of a tail, read straight from its blocks
// (column b, row q at src[b*size + q]): each leg of a column pair as two
// 128-bit loads, one per block, so that the columns need no buffer of
// their own. One butterfly per row keeps the legs, their factors and the
// transform in registers, where a butterfly pair sharing 256-bit loads
// spills and runs slower. One column pair at a time, down all its rows: sixteen
// streams, where all columns at once would be 128 legs in eight cache sets
// (the blocks lie a power of two apart), each line evicted before its
// second visit. The blocks' twiddles are folded in as in
// twiddled_first_pass: element q = r*rows + k of block i is to be
// multiplied by T[r*rows*i] * T[k*i], the first factor per leg and column
// (the same for every row), the second per row and column, applied to the
// butterfly's outputs. Columns b are blocks i0 + b; the factors' offsets
// (gather_offsets) are `leg_offsets` at step rows, `row_offsets` at step 1.
template <bool forward, int width>
void twiddled_first_column_pass(const kavix_complex *src, long size, kavix_complex *to,
                                long to_stride, const double *table, long i0, long rows,
                                const kavix_complex *leg_offsets,
                                const kavix_complex *row_offsets) {
    avx2::twiddle w[8][width];
    for (int r = 1; r < 8; ++r)
        for (int c = 0; c < width; ++c)
            w[r][c] = group_twiddle<width>(leg_offsets + r * 2 * width, table, r * rows, i0, c);
    const long leg_out = rows * to_stride;
    for (int c = 0; c < width; ++c)
        for (long k = 0; k < rows; ++k) {
            const kavix_complex *s0 = src + 2 * c * size + k, *s1 = s0 + size;
            avx2::vec x[8];
            for (int r = 0; r < 8; ++r) x[r] = avx2::load_pair(s0 + r * rows, s1 + r * rows);
            twiddled_column_butterfly<forward, width>(
                x, w, c, group_twiddle<width>(row_offsets + k * 2 * width, table, k, i0, c),
                to + k * to_stride, leg_out);
        }
}

// A tail of 2^a <= 2^column_tail_log2_max points per block, 2*width blocks
// at a time as the columns of a local buffer: the twiddled first pass
// reads the blocks and writes the columns, the head's later passes finish
// them, and the last writes each output row j as 2*width adjacent elements
// of dst row j.
template <bool forward, int width>
void column_tail_group(const kavix_complex *src, kavix_complex *dst, const double *table,
                       long m, int a, long first, long end) {
    column_space<width, column_tail_log2_max> space(table, m, a);
    constexpr long row_stride = space.row_stride;
    const group_split sp = split_group(a);
    // split_group starts with a radix-8 pass for every a >= 5.
    const long size = 1L << a, rows = size / 8;
    kavix_complex leg_offsets[8 * 2 * width];
    kavix_complex row_offsets[(1L << column_tail_log2_max) / 8 * 2 * width];
    gather_offsets<width>(leg_offsets, table, rows, 8);
    gather_offsets<width>(row_offsets, table, 1, rows);
    for (long i0 = first; i0 < end; i0 += 2 * width) {
        twiddled_first_column_pass<forward, width>(src + i0 * size, size, space.full[1],
                                                   row_stride, table, i0, rows, leg_offsets,
                                                   row_offsets);
        residue_passes<forward, width>(space.full[1], row_stride, dst + i0, m,
                                       space.spare_in[0], space.table, sp, a, 1);
    }
}

// run(width) with the registers per row (std::integral_constant) that a
// visit to `count` columns or blocks (a power of two, at least 4) takes:
// 2*width of them at a time, at most sixteen.
template <typename Run>
void by_width(long count, Run run) {
    static_assert(max_columns_per_head == 16 && max_blocks_per_tail == 16);
    if (count >= 16)
        run(std::integral_constant<int, 8>{});
    else if (count == 8)
        run(std::integral_constant<int, 4>{});
    else
        run(std::integral_constant<int, 2>{});
}

// Heads need l >= 4 columns, tails m >= 4 blocks (map 4 gives both at least
// 32); the pieces of the ranged forms are whole visits of the full stage.
static_assert(ranged_head_step % wide_head_columns == 0 &&
              ranged_head_step % max_columns_per_head == 0 &&
              ranged_tail_step % max_blocks_per_tail == 0);
template <int a, bool forward>
void avx2_head_part(kavix_complex *src, kavix_complex *dst, const double *table, int l, int,
                    long first, long end) {
    if (a <= wide_head_log2_max && l >= wide_head_columns)
        head_group<forward, wide_head_columns / 2, wide_head_log2_max>(src, dst, table, l, a,
                                                                       first, end);
    else
        by_width(l, [&](auto width) {
            head_group<forward, width>(src, dst, table, l, a, first, end);
        });
}
template <int a, bool forward>
void avx2_head(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    avx2_head_part<a, forward>(src, dst, table, l, m, 0, l);
}
template <int a, bool forward>
void avx2_tail_part(kavix_complex *src, kavix_complex *dst, const double *table, int, int m,
                    long first, long end) {
    if constexpr (a > column_tail_log2_max)
        by_width(m, [&](auto width) {
            tail_blocks<forward, 2 * width>(src, dst, table, m, a, first, end);
        });
    else
        by_width(m, [&](auto width) {
            column_tail_group<forward, width>(src, dst, table, m, a, first, end);
        });
}
template <int a, bool forward>
void avx2_tail(kavix_complex *src, kavix_complex *dst, const double *table, int l, int m) {
    avx2_tail_part<a, forward>(src, dst, table, l, m, 0, m);
}

// Indexed by a; groups below 2^5 are plain passes and have no member.
template <int a, bool forward>
constexpr kernel_fn head_member() {
    if constexpr (a >= 5 && a <= head_log2_max) return avx2_head<a, forward>;
    return nullptr;
}
template <int a, bool forward>
constexpr kernel_fn tail_member() {
    if constexpr (a >= 5 && a <= tail_log2_max) return avx2_tail<a, forward>;
    return nullptr;
}

template <int a, bool forward>
constexpr ranged_fn ranged_head_member() {
    if constexpr (a >= 5 && a <= head_log2_max) return avx2_head_part<a, forward>;
    return nullptr;
}
template <int a, bool forward>
constexpr ranged_fn ranged_tail_member() {
    if constexpr (a >= 5 && a <= tail_log2_max) return avx2_tail_part<a, forward>;
    return nullptr;
}

}  // namespace

constinit const ranged_fn avx2_head_part_fwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(ranged_head_member, true);
constinit const ranged_fn avx2_head_part_bwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(ranged_head_member, false);
constinit const ranged_fn avx2_tail_part_fwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(ranged_tail_member, true);
constinit const ranged_fn avx2_tail_part_bwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(ranged_tail_member, false);
constinit const kernel_fn avx2_head_fwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(head_member, true);
constinit const kernel_fn avx2_head_bwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(head_member, false);
constinit const kernel_fn avx2_tail_fwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(tail_member, true);
constinit const kernel_fn avx2_tail_bwd[blocked_log2_max + 1] = KAVIX_AVX2_BY_LOG2(tail_member, false);
