// The local steps of a distributed plan, as ordinary plans of libkavix:
// the planes of my rows, and the lines along the first axis in the middle
// and transposed layouts.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mpi/mpi_plan.h"

namespace {

// Lines along i from this length are gathered into tiles of contiguous
// lines (transformed line by line); shorter ones stay strided, for the
// batched members.
constexpr std::ptrdiff_t tiled_min_length = 128;
// Elements between the tile's lines: lines a power of two apart would meet
// in the same cache sets.
constexpr std::ptrdiff_t tile_padding = 8;
constexpr int tile_width_max = 64;

// Lines a tile holds: 64, fewer for long lines (at most 4 MiB a tile).
int tile_width_for(std::ptrdiff_t len) {
    std::ptrdiff_t w = tile_width_max;
    while (w > 1 && w * (len + tile_padding) * 16 > (std::ptrdiff_t{4} << 20)) w /= 2;
    return static_cast<int>(w);
}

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

// The tiled lines of step st from src to dst (may be one array).
void run_tiled(const mpi_plan *mp, const local_step &st, const kavix_complex *src,
               kavix_complex *dst) {
    std::ptrdiff_t src_base[tile_width_max], dst_base[tile_width_max];
    const std::ptrdiff_t len = mp->n0, line = len + tile_padding;
    const int full = static_cast<int>(std::min<std::ptrdiff_t>(mp->tile_width, st.count));
    for (std::ptrdiff_t q0 = 0; q0 < st.count; q0 += full) {
        const int width = static_cast<int>(std::min<std::ptrdiff_t>(full, st.count - q0));
        for (int t = 0; t < width; ++t) {
            src_base[t] = line_base(st.src_lines, q0 + t);
            dst_base[t] = line_base(st.dst_lines, q0 + t);
        }
        gather_tile(mp->tile_in, line, src, src_base, width, len, st.src_lines.pitch);
        kavix_execute_dft(width == full ? st.plan : st.tail, mp->tile_in, mp->tile_out);
        scatter_tile(dst, mp->tile_out, line, dst_base, width, len, st.dst_lines.pitch);
    }
}

// One pass of `howmany` lines of length n with the given strides.
kavix_plan *plan_lines(int n, std::ptrdiff_t howmany, std::ptrdiff_t istride,
                       std::ptrdiff_t idist, std::ptrdiff_t ostride, std::ptrdiff_t odist,
                       kavix_complex *src, kavix_complex *dst, int sign, int flags) {
    return kavix_plan_many_dft(1, &n, static_cast<int>(howmany), src, nullptr,
                               static_cast<int>(istride), static_cast<int>(idist), dst, nullptr,
                               static_cast<int>(ostride), static_cast<int>(odist), sign, flags);
}

// Flags of the passes: the fixed rule for the batched-or-line choice (it is
// not in the wisdom), the one-dimensional kernels from the wisdom.
int pass_flags(const mpi_plan *mp, bool reads_kept_input) {
    int f = KAVIX_ESTIMATE | (mp->flags & KAVIX_SCALAR_ONLY);
    if (!mp->aligned) f |= KAVIX_UNALIGNED;
    if (reads_kept_input) f |= KAVIX_KEEP_INPUT;
    return f;
}

}  // namespace

kavix_plan *plan_plane(const mpi_plan *mp, kavix_complex *src, kavix_complex *dst, int flags) {
    const int n1 = static_cast<int>(mp->n1), n2 = static_cast<int>(mp->n2);
    return kavix_plan_dft_2d(n2, n1, n2, src, dst, mp->sign, flags);
}

namespace {

// M -> T without a transform: rows of n2 elements.
void move_middle_to_transposed(const mpi_plan *mp, const kavix_complex *src,
                               kavix_complex *dst) {
    const std::ptrdiff_t q = mp->mine1.count * mp->n2, n2 = mp->n2;
    const std::size_t bytes = static_cast<std::size_t>(n2) * sizeof(kavix_complex);
    for (std::ptrdiff_t i = 0; i < mp->n0; ++i)
        for (std::ptrdiff_t j = 0; j < mp->mine1.count; ++j)
            std::memcpy(dst + (j * mp->n0 + i) * n2, src + i * q + j * n2, bytes);
}

// Plans the tiles of `count` lines along i between the layouts.
bool plan_tiled(mpi_plan *mp, local_step &st, std::ptrdiff_t count, line_layout from,
                line_layout to, int flags) {
    const std::ptrdiff_t line = mp->n0 + tile_padding;
    if (!mp->tile_in) {
        mp->tile_width = tile_width_for(mp->n0);
        const int bytes = static_cast<int>(mp->tile_width * line * 16);
        mp->tile_in = static_cast<kavix_complex *>(kavix_malloc(bytes));
        mp->tile_out = static_cast<kavix_complex *>(kavix_malloc(bytes));
        if (!mp->tile_in || !mp->tile_out) return false;
    }
    const std::ptrdiff_t full = std::min<std::ptrdiff_t>(mp->tile_width, count);
    const std::ptrdiff_t rest = count % full;
    const int n0 = static_cast<int>(mp->n0);
    st.tiled = true;
    st.count = count;
    st.src_lines = from;
    st.dst_lines = to;
    st.plan = plan_lines(n0, full, 1, line, 1, line, mp->tile_in, mp->tile_out, mp->sign, flags);
    if (rest)
        st.tail = plan_lines(n0, rest, 1, line, 1, line, mp->tile_in, mp->tile_out, mp->sign,
                             flags);
    return st.plan && (rest == 0 || st.tail);
}

}  // namespace

bool plan_local_step(mpi_plan *mp, int s, kavix_complex *src, kavix_complex *dst) {
    local_step &st = mp->local[s];
    st = local_step{nullptr, 1, 0, 0, nullptr, false, 0, {}, {}};
    const bool kept = (mp->flags & KAVIX_KEEP_INPUT) && mp->roles[s] == role_in && src != dst;
    const int f = pass_flags(mp, kept);
    const int sign = mp->sign;
    const std::ptrdiff_t n0 = mp->n0, n1 = mp->n1, n2 = mp->n2;
    const std::ptrdiff_t q = mp->mine1.count * n2;  // lines along i in M
    const line_layout middle{q, q, 0}, transposed{n2, n2, n0 * n2};
    if (q > 0 && n0 >= tiled_min_length) {
        const step_kind k = mp->kinds[s];
        if (k == step_kind::lines_mm) return plan_tiled(mp, st, q, middle, middle, pass_flags(mp, false));
        if (k == step_kind::lines_mt) return plan_tiled(mp, st, q, middle, transposed, pass_flags(mp, false));
        if (k == step_kind::lines_tm) return plan_tiled(mp, st, q, transposed, middle, pass_flags(mp, false));
    }
    switch (mp->kinds[s]) {
    case step_kind::planes:
        if (mp->mine0.count == 0) return true;
        if (mp->dims == 2) {
            st.plan = plan_lines(static_cast<int>(n1), mp->mine0.count, 1, n1, 1, n1, src, dst,
                                 sign, f);
        } else {  // one 2D plan, run plane by plane (measured faster than a rank-2 pass)
            st.plan = plan_plane(mp, src, dst, f);
            st.repeat = mp->mine0.count;
            st.src_step = st.dst_step = n1 * n2;
        }
        break;
    case step_kind::lines_mm:
        if (q == 0) return true;
        st.plan = plan_lines(static_cast<int>(n0), q, q, 1, q, 1, src, dst, sign, f);
        break;
    case step_kind::lines_mt:
        if (q == 0) return true;
        if (n2 == 1) {
            st.plan = plan_lines(static_cast<int>(n0), q, q, 1, 1, n0, src, dst, sign, f);
        } else {  // one pass per j: its n2 lines land n2 apart in T
            st.plan = plan_lines(static_cast<int>(n0), n2, q, 1, n2, 1, src, dst, sign, f);
            st.repeat = mp->mine1.count;
            st.src_step = n2;
            st.dst_step = n0 * n2;
        }
        break;
    case step_kind::lines_tm:
        if (q == 0) return true;
        if (n2 == 1) {
            st.plan = plan_lines(static_cast<int>(n0), q, 1, n0, q, 1, src, dst, sign, f);
        } else {
            st.plan = plan_lines(static_cast<int>(n0), n2, n2, 1, q, 1, src, dst, sign, f);
            st.repeat = mp->mine1.count;
            st.src_step = n0 * n2;
            st.dst_step = n2;
        }
        break;
    case step_kind::to_middle:
    case step_kind::to_rows:
    case step_kind::move_mt: return true;
    }
    return st.plan != nullptr;
}

void destroy_local_steps(mpi_plan *mp) {
    for (local_step &st : mp->local) {
        kavix_destroy_plan(st.plan);
        kavix_destroy_plan(st.tail);
        st.plan = st.tail = nullptr;
    }
    kavix_free(mp->tile_in);
    kavix_free(mp->tile_out);
    mp->tile_in = mp->tile_out = nullptr;
}

void run_local_step(mpi_plan *mp, int s, kavix_complex *src, kavix_complex *dst) {
    switch (mp->kinds[s]) {
    case step_kind::to_middle: exchange_to_middle(mp, src, dst); return;
    case step_kind::to_rows: exchange_to_rows(mp, src, dst); return;
    case step_kind::move_mt: move_middle_to_transposed(mp, src, dst); return;
    default: break;
    }
    const local_step &st = mp->local[s];
    if (!st.plan) return;
    if (st.tiled) {
        run_tiled(mp, st, src, dst);
        return;
    }
    for (std::ptrdiff_t r = 0; r < st.repeat; ++r)
        kavix_execute_dft(st.plan, src + r * st.src_step, dst + r * st.dst_step);
}
