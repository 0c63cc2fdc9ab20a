// Strided lines to contiguous rows and back, and the line phases that move
// columns and depth lines through the first work row.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "multidim/multidim.h"

namespace {

// Blocks are halved until their tile fits this: beyond a few MiB the tile
// has left the caches anyway and wider blocks gain nothing measurable.
// Each worker of a threaded plan has a tile, so theirs are smaller.
constexpr std::int64_t max_tile_bytes = std::int64_t{16} << 20;
constexpr std::int64_t max_worker_tile_bytes = std::int64_t{2} << 20;

// Two raw 64-bit words: no floating-point load can quieten a signalling NaN
// or canonicalise a payload on the way.
inline void copy_element(kavix_complex *dst, const kavix_complex *src) {
    std::uint64_t words[2];
    std::memcpy(words, src, sizeof words);
    std::memcpy(dst, words, sizeof words);
}

}  // namespace

void gather_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count) {
    const std::ptrdiff_t s = stride;
    int k = 0;
    for (; count - k >= 4; k += 4) {
        copy_element(dst + k, src + k * s);
        copy_element(dst + k + 1, src + (k + 1) * s);
        copy_element(dst + k + 2, src + (k + 2) * s);
        copy_element(dst + k + 3, src + (k + 3) * s);
    }
    for (; k < count; ++k) copy_element(dst + k, src + k * s);
}

void scatter_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count) {
    const std::ptrdiff_t s = stride;
    int k = 0;
    for (; count - k >= 4; k += 4) {
        copy_element(dst + k * s, src + k);
        copy_element(dst + (k + 1) * s, src + k + 1);
        copy_element(dst + (k + 2) * s, src + k + 2);
        copy_element(dst + (k + 3) * s, src + k + 3);
    }
    for (; k < count; ++k) copy_element(dst + k * s, src + k);
}

namespace {

// One line in place: a chain of one stage is called directly (the call
// run_chain would make, so the same arithmetic), longer ones through the
// sub-plan.
inline void transform_line(plan_1d *axis, kavix_complex *line, kavix_complex *scratch) {
    if (axis->nstages == 1 && axis->log2n >= 2) {
        const stage &st = axis->stages[0];
        st.kernel(line, line, axis->table, st.l, st.m);
        return;
    }
    kavix_execute_inplace_dft_1d(axis, line, scratch);
}

void transform_row_range(const kavix_plan *plan, kavix_complex *a, long first, long end,
                         int worker) {
    kavix_complex *scratch = worker_tile(plan, worker);
    for (long r = first; r < end; ++r) {
        const int z = static_cast<int>(r / plan->n1), y = static_cast<int>(r % plan->n1);
        transform_line(plan->axis0, a + plane_offset(plan, z) + row_offset(plan, y), scratch);
    }
}

// Rows a task takes: at least this many points, so that short rows do not
// cost a task each.
constexpr long points_per_row_task = 4096;

}  // namespace

void transform_rows_on(const kavix_plan *plan, kavix_complex *a, int z, int worker) {
    const long first = long{z} * plan->n1;
    transform_row_range(plan, a, first, first + plan->n1, worker);
}

void transform_rows(const kavix_plan *plan, kavix_complex *a, int z) {
    transform_rows_on(plan, a, z, 0);
}

void transform_all_rows(const kavix_plan *plan, kavix_complex *a) {
    const long rows = long{plan->n1} * std::max(plan->n2, 1);
    const long per_task = std::max<long>(1, points_per_row_task / plan->n0);
    const long tasks = (rows + per_task - 1) / per_task;
    for_each_index(plan, tasks, [&](int worker, long t) {
        transform_row_range(plan, a, t * per_task, std::min(rows, (t + 1) * per_task), worker);
    });
}

void transform_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                       int z) {
    const kavix_complex *from = in + plane_offset(plan, z);
    kavix_complex *to = out + plane_offset(plan, z);
    kavix_complex *line = worker_tile(plan, 0);
    for (int x = 0; x < plan->n0; ++x) {
        gather_strided(line, from + x, plan->ld1, plan->n1);
        kavix_execute_inplace_dft_1d(plan->axis1, line, worker_scratch(plan, 0));
        scatter_strided(to + x, line, plan->ld1, plan->n1);
    }
}

namespace {

// Longest line a tile holds: columns in 2D, columns and depth lines in 3D.
int tile_line_length(const kavix_plan *plan) {
    return plan->n2 ? std::max(plan->n1, plan->n2) : plan->n1;
}

// Rows packed without gaps make a plane one run of n0*n1 adjacent depth
// lines, so depth blocks may span rows when the rows are short.
bool rows_packed(const kavix_plan *plan) { return plan->n2 && plan->ld1 == plan->n0; }

// Most adjacent lines a phase moves at once: the n0 columns (or depth
// lines) of a row, or the depth lines of a packed plane.
std::int64_t widest_line_run(const kavix_plan *plan) {
    return rows_packed(plan) ? std::int64_t{plan->n0} * plan->n1 : plan->n0;
}

// Widest block a run function of the plan asks for.
int widest_block(const kavix_plan *plan) {
    return plan->n2 ? untimed_line_block : widest_contest_block;
}

// Distance between tile lines. Lines of 16 or more elements get one cache
// line of padding: at power-of-two distances every tile line would fall
// into the same cache sets while the gather writes them all at once.
std::ptrdiff_t tile_pitch(int count) { return count >= 16 ? count + 4 : count; }

// tile[b*pitch + k] = src[b + k*stride] for b < width, k < count, four
// source rows per step so that each step writes whole cache lines of the
// tile, then the remaining rows one by one.
template <int width>
void gather_tile(kavix_complex *tile, const kavix_complex *src, std::ptrdiff_t stride,
                 int count, std::ptrdiff_t pitch) {
    int k = 0;
    for (; count - k >= 4; k += 4) {
        const kavix_complex *rows = src + k * stride;
        for (int b = 0; b < width; ++b)
            for (int j = 0; j < 4; ++j)
                copy_element(tile + b * pitch + k + j, rows + j * stride + b);
    }
    for (; k < count; ++k)
        for (int b = 0; b < width; ++b) copy_element(tile + b * pitch + k, src + k * stride + b);
}

// The reverse, dst[b + k*stride] = tile[b*pitch + k], in the same steps.
template <int width>
void scatter_tile(kavix_complex *dst, const kavix_complex *tile, std::ptrdiff_t stride,
                  int count, std::ptrdiff_t pitch) {
    int k = 0;
    for (; count - k >= 4; k += 4) {
        kavix_complex *rows = dst + k * stride;
        for (int j = 0; j < 4; ++j)
            for (int b = 0; b < width; ++b)
                copy_element(rows + j * stride + b, tile + b * pitch + k + j);
    }
    for (; k < count; ++k)
        for (int b = 0; b < width; ++b) copy_element(dst + k * stride + b, tile + b * pitch + k);
}

using tile_copy = void (*)(kavix_complex *, const kavix_complex *, std::ptrdiff_t, int,
                           std::ptrdiff_t);
struct tile_copies {
    tile_copy gather, scatter;
};
// Indexed by log2 of the width; a fixed width lets each copy unroll.
constexpr tile_copies tile_copies_by_log2_width[] = {
    {gather_tile<1>, scatter_tile<1>},   {gather_tile<2>, scatter_tile<2>},
    {gather_tile<4>, scatter_tile<4>},   {gather_tile<8>, scatter_tile<8>},
    {gather_tile<16>, scatter_tile<16>}, {gather_tile<32>, scatter_tile<32>},
};
static_assert(1 << (std::size(tile_copies_by_log2_width) - 1) == widest_contest_block &&
              untimed_line_block <= widest_contest_block);

// Rounds a width asked for into [1, tile_capacity] and down to a power of
// two; returns log2 of it.
int block_log2(const kavix_plan *plan, std::int64_t lines, int width) {
    const int widest = static_cast<int>(std::min<std::int64_t>(lines, tile_capacity(plan)));
    width = std::clamp(width, 1, widest);
    int log2w = 0;
    while ((2 << log2w) <= width) ++log2w;
    return log2w;
}

// Blocks [first, end) of `width` = 2^log2w adjacent lines of `count`
// elements at `stride` starting at from + x: gathered into the worker's
// tile, transformed there one by one with `axis`, scattered to to + x.
void transform_block_range(const kavix_plan *plan, plan_1d *axis, const kavix_complex *from,
                           kavix_complex *to, std::ptrdiff_t stride, int count, int log2w,
                           std::int64_t first, std::int64_t end, int worker) {
    const int width = 1 << log2w;
    const tile_copies &copy = tile_copies_by_log2_width[log2w];
    kavix_complex *tile = worker_tile(plan, worker);
    kavix_complex *scratch = worker_scratch(plan, worker);
    const std::ptrdiff_t pitch = tile_pitch(count);
    for (std::int64_t block = first; block < end; ++block) {
        const std::int64_t x = block << log2w;
        copy.gather(tile, from + x, stride, count, pitch);
        for (int b = 0; b < width; ++b)
            transform_line(axis, tile + b * pitch, scratch);
        copy.scatter(to + x, tile, stride, count, pitch);
    }
}

// The `lines` lines (a power of two) at from + x, x < lines, in blocks of
// `width` spread over the plan's threads.
void transform_line_blocks(const kavix_plan *plan, plan_1d *axis, const kavix_complex *from,
                           kavix_complex *to, std::ptrdiff_t stride, int count,
                           std::int64_t lines, int width) {
    const int log2w = block_log2(plan, lines, width);
    const std::int64_t blocks = lines >> log2w;
    // Several blocks a task when they are small.
    const std::int64_t per_task =
        std::max<std::int64_t>(1, 4096 / (std::int64_t{count} << log2w));
    const std::int64_t tasks = (blocks + per_task - 1) / per_task;
    for_each_index(plan, tasks, [&](int worker, long t) {
        transform_block_range(plan, axis, from, to, stride, count, log2w, t * per_task,
                              std::min(blocks, (t + 1) * per_task), worker);
    });
}

}  // namespace

int tile_capacity(const kavix_plan *plan) {
    const std::int64_t line_bytes =
        static_cast<std::int64_t>(tile_pitch(tile_line_length(plan))) * sizeof(kavix_complex);
    int width = static_cast<int>(
        std::min<std::int64_t>(widest_line_run(plan), widest_block(plan)));
    const std::int64_t limit = plan->md->threads > 1 ? max_worker_tile_bytes : max_tile_bytes;
    while (width > 1 && width * line_bytes > limit) width /= 2;
    return std::max(width, 1);
}

std::int64_t first_work_row_length(const kavix_plan *plan) {
    const int longest = std::max({plan->n0, plan->n1, plan->n2});
    const std::int64_t tile = tile_capacity(plan) * tile_pitch(tile_line_length(plan));
    return std::max<std::int64_t>(longest, tile);
}

void transform_column_blocks(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                             int z, int width) {
    transform_line_blocks(plan, plan->axis1, in + plane_offset(plan, z),
                          out + plane_offset(plan, z), plan->ld1, plan->n1, plan->n0, width);
}

void transform_column_blocks_on(const kavix_plan *plan, const kavix_complex *in,
                                kavix_complex *out, int z, int width, int worker) {
    const int log2w = block_log2(plan, plan->n0, width);
    transform_block_range(plan, plan->axis1, in + plane_offset(plan, z),
                          out + plane_offset(plan, z), plan->ld1, plan->n1, log2w, 0,
                          plan->n0 >> log2w, worker);
}

void transform_all_column_blocks(const kavix_plan *plan, const kavix_complex *in,
                                 kavix_complex *out, int width) {
    const int planes = std::max(plan->n2, 1);
    if (planes == 1) {
        transform_column_blocks(plan, in, out, 0, width);
        return;
    }
    for_each_index(plan, planes, [&](int worker, long z) {
        transform_column_blocks_on(plan, in, out, static_cast<int>(z), width, worker);
    });
}

void transform_depth_line_blocks(const kavix_plan *plan, kavix_complex *out, int width) {
    if (rows_packed(plan)) {
        transform_line_blocks(plan, plan->axis2, out, out, plan->ld2, plan->n2,
                              widest_line_run(plan), width);
        return;
    }
    const int log2w = block_log2(plan, plan->n0, width);
    for_each_index(plan, plan->n1, [&](int worker, long y) {
        kavix_complex *row = out + row_offset(plan, static_cast<int>(y));
        transform_block_range(plan, plan->axis2, row, row, plan->ld2, plan->n2, log2w, 0,
                              plan->n0 >> log2w, worker);
    });
}
