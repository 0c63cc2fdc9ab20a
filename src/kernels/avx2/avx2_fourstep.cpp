// Four-step members of the "AVX2" variant: the head and the tail stage of a
// chain n = 2^a * 2^b (map 6; map 7 adds one radix-8 stage between them from
// 2^23 on; map 8 takes the tails that leave their result in cache), for
// lengths whose arrays are far larger than the caches. Each stage streams
// the array through memory once; everything between its read and its write
// happens in local buffers that stay in cache. Measurements and the forms
// that lost: docs/performance.md, "Four-step heads and tails".
//
// Head (m = 1, l = n / 2^a columns of 2^a rows): the 2^a-point transforms of
// the columns, a block of adjacent columns at a time. The block is copied
// into a padded local buffer (its rows are 16*l bytes apart in src, each on
// a page of its own, which no hardware prefetcher follows: the copy
// prefetches the rows ahead), transformed there, and copied out to dst, with
// streaming stores when dst is not src; the copy out of one block runs row
// by row together with the copy in of the next, so that the reads of the one
// overlap the writes of the other. For 2^7 rows the transform is radix-8/16
// passes between two buffers; from 2^8 rows the copies transpose the block
// into and out of one buffer of twice the columns, each column contiguous,
// and the whole transform of 2^a points runs on each in place. Reading all
// of a block before writing any of it lets the head run in place. The next
// block is not prefetched during the passes: its lines, all at one page
// offset, would evict the buffers' lines from the few L2 sets they share.
//
// Tail (l = 1, m = n / 2^b blocks of 2^b contiguous points): block i times
// the twiddles T[q*i], then its 2^b-point transform, whose output j goes to
// dst[j*m + i]. src is an intermediate array of the chain, so each block is
// transformed where it lies (the twiddles applied in its first pass, then
// the family's own stage kernels, alternating with one local buffer; up to
// 4096 points the whole transform of that length instead); a group of
// neighbouring blocks is then scattered together with streaming stores, so
// that each row of dst (a page of its own) receives whole lines in one
// visit (plain stores in the tails of four_step_tail_cached, which leave
// dst in cache for an array that fits it). Nothing is prefetched: the
// blocks are read contiguously, which the hardware prefetches already.
#if !defined(__AVX2__) || !defined(__FMA__)
#error "avx2_fourstep.cpp must be compiled with -mavx2 -mfma"
#endif

#include <cstdint>

#include "kernels/avx2/avx2_group.h"
#include "kernels/avx2/avx2_limits.h"
#include "kernels/avx2/avx2_pass.h"
#include "kernels/avx2/avx2_table.h"
#include "kernels/avx2/avx2_whole.h"
#include "kernels/kernels.h"

namespace {

using avx2::buffer_pad;
using avx2::group_split;

constexpr int head_log2_max = avx2_limits::four_step_head_log2_max;
constexpr int tail_log2_max = avx2_limits::four_step_tail_log2_max;
static_assert(head_log2_max <= blocked_log2_max && tail_log2_max <= blocked_log2_max);
// The shortest head of the chains' splits; tails from 2^10, whose stage
// chains need no table regions (see plain_chain).
constexpr int head_log2_min = avx2_limits::four_step_splits[0].head;
constexpr int tail_log2_min = 10;
// Blocks a tail scatters together: each row of dst visited (a page of its
// own, a page-table walk) gets that many values, 256 bytes; sixteen measured
// fastest. At least four, a line.
constexpr int tail_blocks(int) { return 16; }
static_assert(tail_blocks(tail_log2_max) >= 4);

// The head's passes: for 2^7 and 2^8 a radix-16 pass last (8 x 16, 16 x 16:
// two sweeps of the buffer instead of three); above, one or two radix-4
// passes where 3 does not divide a, then radix-8 passes.
group_split split_head(int a) {
    if (a == 7) return {2, {8, 16}};
    if (a == 8) return {2, {16, 16}};
    return avx2::split_fewest(a, false);
}

// Columns per head block and the padded row stride of its local buffers:
// 2^13 points (128 KiB) per buffer plus padding. Wider blocks visit each row's page less
// often; rows are padded so that the legs of a pass (rows a power of two
// apart) do not share a cache set, and stay multiples of 32 bytes so that no
// load splits a line.
constexpr int head_columns(int a) { return 1 << (13 - a); }
constexpr long head_row_stride(int a) { return head_columns(a) + 2; }
// Rows ahead of the one in hand whose lines the copy into the buffer prefetches.
constexpr long head_prefetch_rows = 16;

// Row r of `columns` values, rows ss apart, with the lines of the row
// head_prefetch_rows on prefetched (the rows are pages apart, which no
// hardware prefetcher follows).
template <int columns>
void copy_row_in(const kavix_complex *src, long ss, kavix_complex *to, long r, long rows) {
    if (r + head_prefetch_rows < rows)
        for (int c = 0; c < columns; c += 4)
            _mm_prefetch(reinterpret_cast<const char *>(src + head_prefetch_rows * ss + c),
                         _MM_HINT_T0);
    for (int c = 0; c < columns; c += 2) avx2::store(to + c, avx2::load(src + c));
}
// And back out of the buffer (in cache: no prefetching), with streaming
// stores where `stream` (dst rows whole lines, 32-byte aligned).
template <int columns, bool stream>
void copy_row_out(const kavix_complex *from, kavix_complex *dst) {
    for (int c = 0; c < columns; c += 2) {
        if constexpr (stream)
            _mm256_stream_pd(&dst[c][0], avx2::load(from + c));
        else
            avx2::store(dst + c, avx2::load(from + c));
    }
}

// The result of one block (buffer `result`, rows ds apart) out to dst (rows
// ss apart) while the next block (from next, or none when null) comes in to
// buffer `in`, row by row: the reads of the one overlap the writes of the
// other. Row r of the result is out before row r of in is written, which
// may be the same buffer.
template <int columns, bool stream>
void copy_rows_through(const kavix_complex *result, kavix_complex *dst,
                       const kavix_complex *next, kavix_complex *in, long ss, long ds,
                       long rows) {
    for (long r = 0; r < rows; ++r) {
        copy_row_out<columns, stream>(result + r * ds, dst + r * ss);
        if (next) copy_row_in<columns>(next + r * ss, ss, in + r * ds, r, rows);
    }
}

// Whether a head writes dst with streaming stores: out of place only (in
// place the lines written were just read and are still cached, where plain
// stores cost less than streaming them out), and where dst rows are
// 32-byte aligned.
inline bool head_streams(const kavix_complex *src, const kavix_complex *dst) {
    return (reinterpret_cast<std::uintptr_t>(dst) & 31u) == 0 && src != dst;
}

template <bool forward, int a>
void head_group(const kavix_complex *src, kavix_complex *dst, const double *table,
                long columns, long first, long end) {
    constexpr int block_columns = head_columns(a);
    constexpr int width = block_columns / 2;  // registers per row
    constexpr long stride = head_row_stride(a);
    constexpr long rows_total = 1L << a;
    constexpr long buffer_size = stride * rows_total + buffer_pad;
    alignas(64) double local_table[2 * rows_total];
    avx2::gather_table(local_table, table, columns, rows_total);
    alignas(64) kavix_complex buffer[2 * buffer_size];
    kavix_complex *local[2] = {buffer, buffer + buffer_size};
    const group_split sp = split_head(a);
    const bool stream = head_streams(src, dst);
    for (long r = 0; r < rows_total; ++r)
        copy_row_in<block_columns>(src + first + r * columns, columns, local[0] + r * stride, r,
                                   rows_total);
    for (long k0 = first; k0 < end; k0 += block_columns) {
        long rows = rows_total, blocks = 1;
        for (int t = 0; t < sp.count; ++t) {
            const int r = sp.radix[t];
            rows /= r;
            avx2::run_pass<forward, width, 16>(r, {local[t % 2], stride, local[(t + 1) % 2], stride,
                                         local_table, rows, 0, rows, blocks});
            blocks *= r;
        }
        const kavix_complex *result = local[sp.count % 2];
        const kavix_complex *next = k0 + block_columns < end ? src + k0 + block_columns : nullptr;
        if (stream)
            copy_rows_through<block_columns, true>(result, dst + k0, next, local[0], columns,
                                                   stride, rows_total);
        else
            copy_rows_through<block_columns, false>(result, dst + k0, next, local[0], columns,
                                                    stride, rows_total);
    }
    if (stream) _mm_sfence();  // streamed lines reach memory before the next stage reads dst
}

// The heads from 2^8 rows (transposed_log2_min) transpose: the block's
// columns are copied in as contiguous columns of one buffer of up to 2^14
// points (256 KiB) plus padding, twice the columns of two buffers in the same
// cache, so that each row's page is visited half as often; each is
// transformed in place by the family's whole transform of 2^a points (its
// fastest) and transposed back on the way out. The transposes cost two
// shuffles a register pair in copies that wait on memory anyway. For 2^7
// rows the passes stay: there the transposing head was slower streaming.
constexpr int transposed_log2_min = 8;
// At most 32 columns, though: the copies' stores, one line per column, then
// miss the first-level cache less than with 64.
constexpr int tr_columns(int a) { return (1 << (14 - a)) < 32 ? (1 << (14 - a)) : 32; }
// Columns padded by a line, so that the stores of a transposed row pair,
// one to each column, fall into different cache sets.
constexpr long tr_column_stride(int a) { return (1L << a) + 4; }

// Rows r and r + 1 of `columns` values (rows ss apart) into the columns of
// the buffer (cs apart) at r, with the rows head_prefetch_rows on
// prefetched.
template <int columns>
void transpose_rows_in(const kavix_complex *src, long ss, kavix_complex *buf, long cs, long r,
                       long rows) {
    if (r + head_prefetch_rows < rows)
        for (int c = 0; c < columns; c += 4) {
            _mm_prefetch(reinterpret_cast<const char *>(src + head_prefetch_rows * ss + c),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(src + (head_prefetch_rows + 1) * ss + c),
                         _MM_HINT_T0);
        }
    for (int c = 0; c < columns; c += 2) {
        const avx2::vec u = avx2::load(src + c), v = avx2::load(src + ss + c);
        avx2::store(buf + c * cs, _mm256_permute2f128_pd(u, v, 0x20));
        avx2::store(buf + (c + 1) * cs, _mm256_permute2f128_pd(u, v, 0x31));
    }
}
// And back out: the buffer's columns at r into rows r and r + 1 of dst
// (ds apart), with streaming stores where `stream`. One row after the
// other (the buffer's lines read twice, in cache): streaming stores that
// alternate between two rows leave the write-combining buffers half filled.
template <int columns, bool stream>
void transpose_rows_out(const kavix_complex *buf, long cs, kavix_complex *dst, long ds) {
    for (int half = 0; half < 2; ++half) {
        kavix_complex *row = dst + half * ds;
        for (int c = 0; c < columns; c += 2) {
            const avx2::vec u = avx2::load(buf + c * cs), v = avx2::load(buf + (c + 1) * cs);
            const avx2::vec x = half ? _mm256_permute2f128_pd(u, v, 0x31)
                                     : _mm256_permute2f128_pd(u, v, 0x20);
            if constexpr (stream)
                _mm256_stream_pd(&row[c][0], x);
            else
                avx2::store(row + c, x);
        }
    }
}

template <bool forward, int a>
void head_group_transposed(const kavix_complex *src, kavix_complex *dst, const double *table,
                           long columns, long first, long end) {
    constexpr int block_columns = tr_columns(a);
    constexpr long rows = 1L << a, cs = tr_column_stride(a);
    alignas(64) double local_table[avx2_table::doubles(rows)];
    avx2::gather_table(local_table, table, columns, rows);
    fill_avx2_table_regions(local_table, rows);
    const kernel_fn whole = (forward ? avx2_whole_fwd : avx2_whole_bwd)[a];
    alignas(64) kavix_complex buffer[cs * block_columns];
    const bool stream = head_streams(src, dst);
    for (long r = 0; r < rows; r += 2)
        transpose_rows_in<block_columns>(src + first + r * columns, columns, buffer + r, cs, r,
                                         rows);
    for (long k0 = first; k0 < end; k0 += block_columns) {
        for (int c = 0; c < block_columns; ++c)
            whole(buffer + c * cs, buffer + c * cs, local_table, 1, 1);
        const kavix_complex *next = k0 + block_columns < end ? src + k0 + block_columns : nullptr;
        // Rows r and r + 1 out before the same rows of the next block come in.
        for (long r = 0; r < rows; r += 2) {
            if (stream)
                transpose_rows_out<block_columns, true>(buffer + r, cs, dst + k0 + r * columns,
                                                        columns);
            else
                transpose_rows_out<block_columns, false>(buffer + r, cs, dst + k0 + r * columns,
                                                         columns);
            if (next)
                transpose_rows_in<block_columns>(next + r * columns, columns, buffer + r, cs, r,
                                                 rows);
        }
    }
    if (stream) _mm_sfence();  // streamed lines reach memory before the next stage reads dst
}

// The stages of a 2^a-point transform on contiguous data: the family's own
// kernels as map 1 lays them out (one radix-8 stage first where a is odd,
// then radix-4 stages); the tail runs its own first stage, which also
// applies the block's twiddles, in place of kernel[0]. Their last stages
// read the table regions of short lengths, which the tail's local table
// lacks: tails start at 2^10.
struct plain_chain {
    int count;
    int radix_first;
    kernel_fn kernel[8];
    int l[8], m[8];
};

template <bool forward>
plain_chain chain_for(int a) {
    const slot_table &r4 = forward ? avx2_r4_fwd_slots : avx2_r4_bwd_slots;
    const slot_table &r8 = forward ? avx2_r8_fwd_slots : avx2_r8_bwd_slots;
    const group_split sp = avx2::split_mostly_fours(a, true);
    plain_chain c{};
    int l = 1 << a, m = 1;
    for (int t = 0; t < sp.count; ++t) {
        const int radix = sp.radix[t];
        l /= radix;
        c.kernel[t] = (radix == 4 ? r4 : r8).slot[slot_for_remaining_length(l)];
        c.l[t] = l;
        c.m[t] = m;
        m *= radix;
    }
    c.count = sp.count;
    c.radix_first = sp.radix[0];
    return c;
}

// The first stage of the chain (radix r, m = 1, l = 2^a / r) on block i
// with the block's twiddles applied to its legs as they are loaded: x_q of
// row k is from[p] * T[p*i] (conjugated forward) for p = q*l + k, with
// T[p*i] = T[p1*low*i] * T[p0*i] for p = p1*low + p0 (low divides l): 2^a
// twiddles from about 2*sqrt(2^a) entries of the plan's table, which lie i
// entries apart (a cache miss each). from may equal to (m = 1).
template <int radix, bool forward>
void twiddled_first_stage(const kavix_complex *from, kavix_complex *to, const double *table,
                          long i, int a) {
    const long low = 1L << (a / 2), l = (1L << a) / radix;
    constexpr long max_low = 1L << (tail_log2_max / 2);
    avx2::for_each_folded_twiddle<radix, 1, max_low, (1L << tail_log2_max) / max_low>(
        table, i, l, low, [&](long k, auto twiddle_at) {
            avx2::vec x[radix];
            for (int q = 0; q < radix; ++q)
                x[q] = avx2::apply<forward>(avx2::load(from + q * l + k), twiddle_at(0, q));
            avx2::dft<radix, forward>(x);
            for (int j = 0; j < radix; ++j) avx2::store(to + j * l + k, x[j]);
        });
}

// Block i (at blk) twiddled and transformed where it lies: the stages
// alternate between blk and spare, starting so that the last stage lands in
// blk; the first applies the twiddles.
template <bool forward>
void transform_in_place(kavix_complex *blk, kavix_complex *spare, const double *table,
                        const double *local_table, const plain_chain &c, long i, int a) {
    kavix_complex *buf[2] = {blk, spare};
    // Stage t writes buf[(count - 1 - t) % 2].
    kavix_complex *from = buf[(c.count - 1) % 2];
    if (c.radix_first == 8)
        twiddled_first_stage<8, forward>(blk, from, table, i, a);
    else
        twiddled_first_stage<4, forward>(blk, from, table, i, a);
    for (int t = 1; t < c.count; ++t) {
        kavix_complex *to = buf[(c.count - 1 - t) % 2];
        c.kernel[t](from, to, local_table, c.l[t], c.m[t]);
        from = to;
    }
}

// Tails of blocks of up to the longest whole transform (avx2_whole.cpp)
// run it with the block's twiddles in its first pass, the cheapest per
// block. Its table is the block length's entries (every m-th of the plan's)
// and their regions, built on each call: cheap against the stage. Longer
// blocks take the stage chain, which is as fast as any form tried there.
constexpr int whole_tail_log2 = avx2_limits::whole_log2_max;

// The scatter streams where `stream_out` and dst is 32-byte aligned; plain
// stores leave dst in the caches, for an array that fits them.
template <bool forward, int a, bool stream_out>
void tail_group(kavix_complex *src, kavix_complex *dst, const double *table, long m, long first,
                long end) {
    constexpr long size = 1L << a;
    constexpr bool whole = a <= whole_tail_log2;
    static_assert(!avx2_table::has_regions(size));
    alignas(64) double local_table[whole ? avx2_table::doubles(size) : 2 * size];
    avx2::gather_table(local_table, table, m, size);
    if constexpr (whole) fill_avx2_table_regions(local_table, size);
    alignas(64) kavix_complex spare[whole ? 1 : size];
    const plain_chain chain = chain_for<forward>(a);
    const bool stream = stream_out && (reinterpret_cast<std::uintptr_t>(dst) & 31u) == 0;
    constexpr int group = tail_blocks(a);
    for (long i0 = first; i0 < end; i0 += group) {
        kavix_complex *blocks = src + i0 * size;
        for (int b = 0; b < group; ++b) {
            if constexpr (whole)
                avx2_twiddled_whole<forward, size>(blocks + b * size, local_table, table, i0 + b);
            else
                transform_in_place<forward>(blocks + b * size, spare, table, local_table, chain,
                                            i0 + b, a);
        }
        if (stream)
            avx2::scatter_blocks<group, true>(blocks, size, size, dst + i0, m);
        else
            avx2::scatter_blocks<group, false>(blocks, size, size, dst + i0, m);
    }
    if (stream) _mm_sfence();  // streamed lines reach memory before the caller reads dst
}

// Heads need a multiple of head_columns(a) (from 2^8, tr_columns(a))
// columns, tails of tail_blocks(a) blocks (the four-step map's chains give
// both); so do the pieces of the ranged forms.
static_assert(ranged_head_step % head_columns(head_log2_min) == 0 &&
              ranged_head_step % tr_columns(transposed_log2_min) == 0 &&
              ranged_tail_step % tail_blocks(tail_log2_min) == 0);
template <int a, bool forward>
void avx2_four_step_head_part(kavix_complex *src, kavix_complex *dst, const double *table,
                              int l, int, long first, long end) {
    if constexpr (a >= transposed_log2_min)
        head_group_transposed<forward, a>(src, dst, table, l, first, end);
    else
        head_group<forward, a>(src, dst, table, l, first, end);
}
template <int a, bool forward>
void avx2_four_step_head(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                         int m) {
    avx2_four_step_head_part<a, forward>(src, dst, table, l, m, 0, l);
}
template <int a, bool forward, bool stream_out>
void avx2_four_step_tail_part(kavix_complex *src, kavix_complex *dst, const double *table,
                              int, int m, long first, long end) {
    tail_group<forward, a, stream_out>(src, dst, table, m, first, end);
}
template <int a, bool forward, bool stream_out = true>
void avx2_four_step_tail(kavix_complex *src, kavix_complex *dst, const double *table, int l,
                         int m) {
    avx2_four_step_tail_part<a, forward, stream_out>(src, dst, table, l, m, 0, m);
}

// Indexed by a.
template <int a, bool forward>
constexpr kernel_fn head_member() {
    if constexpr (a >= head_log2_min && a <= head_log2_max) return avx2_four_step_head<a, forward>;
    return nullptr;
}
template <int a, bool forward, bool stream_out>
constexpr kernel_fn tail_member() {
    if constexpr (a >= tail_log2_min && a <= tail_log2_max) return avx2_four_step_tail<a, forward, stream_out>;
    return nullptr;
}

template <int a, bool forward>
constexpr ranged_fn ranged_head_member() {
    if constexpr (a >= head_log2_min && a <= head_log2_max)
        return avx2_four_step_head_part<a, forward>;
    return nullptr;
}
template <int a, bool forward, bool stream_out>
constexpr ranged_fn ranged_tail_member() {
    if constexpr (a >= tail_log2_min && a <= tail_log2_max)
        return avx2_four_step_tail_part<a, forward, stream_out>;
    return nullptr;
}

}  // namespace

constinit const ranged_fn avx2_four_step_head_part_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(ranged_head_member, true);
constinit const ranged_fn avx2_four_step_head_part_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(ranged_head_member, false);
constinit const ranged_fn avx2_four_step_tail_part_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(ranged_tail_member, true, true);
constinit const ranged_fn avx2_four_step_tail_part_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(ranged_tail_member, false, true);
constinit const ranged_fn avx2_four_step_tail_cached_part_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(ranged_tail_member, true, false);
constinit const ranged_fn avx2_four_step_tail_cached_part_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(ranged_tail_member, false, false);
constinit const kernel_fn avx2_four_step_head_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(head_member, true);
constinit const kernel_fn avx2_four_step_head_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(head_member, false);
constinit const kernel_fn avx2_four_step_tail_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(tail_member, true, true);
constinit const kernel_fn avx2_four_step_tail_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(tail_member, false, true);
constinit const kernel_fn avx2_four_step_tail_cached_fwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(tail_member, true, false);
constinit const kernel_fn avx2_four_step_tail_cached_bwd[blocked_log2_max + 1] =
    KAVIX_AVX2_BY_LOG2(tail_member, false, false);
