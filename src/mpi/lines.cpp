// The local steps of a distributed plan: planes of my rows, and lines along
// the first axis moved through a tile of adjacent lines.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mpi/mpi_plan.h"

namespace {

// Raw words, so that every bit pattern survives the move.
inline void copy_element(kavix_complex *dst, const kavix_complex *src) {
    std::uint64_t words[2];
    std::memcpy(words, src, sizeof words);
    std::memcpy(dst, words, sizeof words);
}

// Rows ahead whose elements of the tile are fetched early: one row of a
// tile is a few cache lines, too short for the hardware to guess the next.
constexpr std::ptrdiff_t prefetch_rows = 8;
// Rows closer than a page (the planes of a 3D slab) stay in the caches.
constexpr std::ptrdiff_t prefetch_min_pitch = 256;

inline void prefetch_chunk(const kavix_complex *row, const std::ptrdiff_t *base, int width,
                           bool for_write) {
    for (int t = 0; t < width; t += 4) {
        if (for_write)
            __builtin_prefetch(row + base[t], 1);
        else
            __builtin_prefetch(row + base[t], 0);
    }
}

inline std::ptrdiff_t line_base(line_layout l, std::ptrdiff_t q) {
    return (q / l.group) * l.group_stride + q % l.group;
}

// tile[t*line + i] = src[base[t] + i*pitch] for t < width, i < len.
void gather_tile(kavix_complex *tile, std::ptrdiff_t line, const kavix_complex *src,
                 const std::ptrdiff_t *base, int width, std::ptrdiff_t len,
                 std::ptrdiff_t pitch) {
    const std::ptrdiff_t ahead = pitch >= prefetch_min_pitch ? prefetch_rows : len;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        const kavix_complex *row = src + i * pitch;
        if (i + ahead < len) prefetch_chunk(row + ahead * pitch, base, width, false);
        for (int t = 0; t < width; ++t) copy_element(tile + t * line + i, row + base[t]);
    }
}

void scatter_tile(kavix_complex *dst, const kavix_complex *tile, std::ptrdiff_t line,
                  const std::ptrdiff_t *base, int width, std::ptrdiff_t len,
                  std::ptrdiff_t pitch) {
    const std::ptrdiff_t ahead = pitch >= prefetch_min_pitch ? prefetch_rows : len;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        kavix_complex *row = dst + i * pitch;
        if (i + ahead < len) prefetch_chunk(row + ahead * pitch, base, width, true);
        for (int t = 0; t < width; ++t) copy_element(row + base[t], tile + t * line + i);
    }
}

}  // namespace

void transform_lines(const mpi_plan *mp, const plan_1d *p, std::ptrdiff_t len,
                     std::ptrdiff_t count, const kavix_complex *src, line_layout ls,
                     kavix_complex *dst, line_layout ld) {
    std::ptrdiff_t src_base[64], dst_base[64];
    const int width_max = std::min(mp->tile_width, 64);
    for (std::ptrdiff_t q0 = 0; q0 < count; q0 += width_max) {
        const int width = static_cast<int>(std::min<std::ptrdiff_t>(width_max, count - q0));
        for (int t = 0; t < width; ++t) {
            src_base[t] = line_base(ls, q0 + t);
            dst_base[t] = line_base(ld, q0 + t);
        }
        const std::ptrdiff_t line = len + tile_padding;
        gather_tile(mp->tile, line, src, src_base, width, len, ls.pitch);
        if (p)
            for (int t = 0; t < width; ++t)
                kavix_execute_inplace_dft_1d(const_cast<plan_1d *>(p), mp->tile + t * line,
                                             mp->scratch);
        scatter_tile(dst, mp->tile, line, dst_base, width, len, ld.pitch);
    }
}

namespace {

// Contiguous rows of `len`: in place when src == dst, else src is scratch
// (or, with KAVIX_KEEP_INPUT, copied first).
void transform_rows(const mpi_plan *mp, plan_1d *p, std::ptrdiff_t len, std::ptrdiff_t rows,
                    kavix_complex *src, kavix_complex *dst) {
    const bool keep = mp->flags & KAVIX_KEEP_INPUT;
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        if (src == dst) {
            kavix_execute_inplace_dft_1d(p, src + r * len, mp->scratch);
        } else if (keep) {
            std::memcpy(dst + r * len, src + r * len, static_cast<std::size_t>(len) * 16);
            kavix_execute_inplace_dft_1d(p, dst + r * len, mp->scratch);
        } else {
            kavix_execute_dft_1d(p, src + r * len, dst + r * len);
        }
    }
}

}  // namespace

void transform_planes(const mpi_plan *mp, kavix_complex *src, kavix_complex *dst) {
    const std::ptrdiff_t plane = mp->n1 * mp->n2;
    if (mp->dims == 2) {
        transform_rows(mp, mp->axis_j, mp->n1, mp->mine0.count, src, dst);
        return;
    }
    // Plane by plane, so that its columns find the rows still in the caches.
    const line_layout columns{mp->n2, mp->n2, 0};
    for (std::ptrdiff_t i = 0; i < mp->mine0.count; ++i) {
        transform_rows(mp, mp->axis_k, mp->n2, mp->n1, src + i * plane, dst + i * plane);
        transform_lines(mp, mp->axis_j, mp->n1, mp->n2, dst + i * plane, columns,
                        dst + i * plane, columns);
    }
}
