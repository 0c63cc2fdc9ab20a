// Execution of real-data plans: the last-axis lines (a complex transform of
// h = n/2 points on the even/odd pairs, then the pair pass), and the complex
// transforms of the half-spectrum along the other axes in tiles of adjacent
// columns.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/plan_1d.h"
#include "real/real_plan.h"

namespace {

kavix_complex *as_complex(double *x) { return reinterpret_cast<kavix_complex *>(x); }

// Raw 16-byte copies: every bit pattern survives the gathers and scatters.
inline void copy_element(kavix_complex *dst, const kavix_complex *src) {
    std::memcpy(dst, src, sizeof(kavix_complex));
}

int last_length(const real_plan *p) { return p->n[p->rank - 1]; }

// r2c of 1 and 2 points, strided; x and X may overlap (all reads come first).
void r2c_short(int n, const double *x, std::ptrdiff_t xs, kavix_complex *X, std::ptrdiff_t Xs) {
    if (n == 1) {
        const double a = x[0];
        X[0][0] = a;
        X[0][1] = 0.0;
        return;
    }
    const double a = x[0], b = x[xs];
    X[0][0] = a + b;
    X[0][1] = 0.0;
    X[Xs][0] = a - b;
    X[Xs][1] = 0.0;
}

// c2r of 1 and 2 points: only the real parts of the stored outputs count.
void c2r_short(int n, const kavix_complex *X, std::ptrdiff_t Xs, double *x, std::ptrdiff_t xs) {
    if (n == 1) {
        x[0] = X[0][0];
        return;
    }
    const double a = X[0][0], b = X[Xs][0];
    x[0] = a + b;
    x[xs] = a - b;
}

// Z (the transform of the pairs, h elements) to the h + 1 outputs, in place.
void finish_r2c(const real_plan *p, kavix_complex *X) {
    const int h = p->h;
    const double re = X[0][0], im = X[0][1];
    X[0][0] = re + im;
    X[0][1] = 0.0;
    X[h][0] = re - im;
    X[h][1] = 0.0;
    X[h / 2][1] = -X[h / 2][1];
    p->pair_pass(X, X, p->twiddles, h, 0.5);
}

// The h + 1 stored outputs to the h points whose backward transform gives
// the even/odd pairs times n; X may be Z. Imaginary parts of the first and
// last stored outputs are ignored.
void prepare_c2r(const real_plan *p, const kavix_complex *X, kavix_complex *Z) {
    const int h = p->h;
    const double first = X[0][0], last = X[h][0];
    const double mid_re = X[h / 2][0], mid_im = X[h / 2][1];
    p->pair_pass(X, Z, p->twiddles, h, 1.0);
    Z[0][0] = first + last;
    Z[0][1] = first - last;
    Z[h / 2][0] = 2.0 * mid_re;
    Z[h / 2][1] = -2.0 * mid_im;
}

void r2c_line(const real_plan *p, const double *x, std::ptrdiff_t xs, kavix_complex *X,
              std::ptrdiff_t Xs) {
    const int n = last_length(p);
    if (n <= 2) {
        r2c_short(n, x, xs, X, Xs);
        return;
    }
    if (xs == 1 && Xs == 1) {
        if (p->r2c_whole) {
            p->r2c_whole(x, X, p->twiddles);
            return;
        }
        if (p->mode == row_mode::keep)
            kavix_execute_dft_1d(p->row, as_complex(const_cast<double *>(x)), X);
        else
            kavix_execute_inplace_dft_1d(p->row, X, p->scratch);
        finish_r2c(p, X);
        return;
    }
    double *line = &p->line[0][0];
    for (int j = 0; j < n; ++j) line[j] = x[j * xs];
    kavix_execute_inplace_dft_1d(p->row, p->line, p->scratch);
    finish_r2c(p, p->line);
    for (int k = 0; k <= p->h; ++k) copy_element(X + k * Xs, p->line + k);
}

void c2r_line(const real_plan *p, kavix_complex *X, std::ptrdiff_t Xs, double *x,
              std::ptrdiff_t xs) {
    const int n = last_length(p);
    if (n <= 2) {
        c2r_short(n, X, Xs, x, xs);
        return;
    }
    if (xs == 1 && Xs == 1) {
        if (p->c2r_whole) {
            p->c2r_whole(X, x, p->twiddles);
            return;
        }
        switch (p->mode) {
            case row_mode::inplace:
                prepare_c2r(p, X, X);
                kavix_execute_inplace_dft_1d(p->row, X, p->scratch);
                break;
            case row_mode::keep:
                prepare_c2r(p, X, as_complex(x));
                kavix_execute_inplace_dft_1d(p->row, as_complex(x), p->scratch);
                break;
            case row_mode::destroy:
                prepare_c2r(p, X, X);
                kavix_execute_dft_1d(p->row, X, as_complex(x));
                break;
        }
        return;
    }
    for (int k = 0; k <= p->h; ++k) copy_element(p->line + k, X + k * Xs);
    prepare_c2r(p, p->line, p->line);
    kavix_execute_inplace_dft_1d(p->row, p->line, p->scratch);
    const double *line = &p->line[0][0];
    for (int j = 0; j < n; ++j) x[j * xs] = line[j];
}

// f(real offset, complex offset) for every last-axis line of one transform,
// with complex strides cs.
template <typename F>
void for_each_row(const real_plan *p, const std::ptrdiff_t *cs, F f) {
    if (p->rank == 1) {
        f(0, 0);
    } else if (p->rank == 2) {
        for (int i = 0; i < p->n[0]; ++i) f(i * p->rs[0], i * cs[0]);
    } else {
        for (int i = 0; i < p->n[0]; ++i)
            for (int j = 0; j < p->n[1]; ++j)
                f(i * p->rs[0] + j * p->rs[1], i * cs[0] + j * cs[1]);
    }
}

// tile[b*pitch + k] = src[b*adjacent + k*step] for b < width, k < count,
// two k per step so that both halves of a tile's cache line are written
// together. A fixed width (the tile's) lets the copies unroll; 0 means
// `width`. Pointers step by pitch and adjacent: the offsets of sixteen
// lines would not fit the registers.
template <int fixed>
void gather_lines(kavix_complex *tile, std::ptrdiff_t pitch, const kavix_complex *src,
                  std::ptrdiff_t adjacent, std::ptrdiff_t step, int count, int width) {
    if (fixed) width = fixed;
    int k = 0;
    for (; count - k >= 2; k += 2) {
        const kavix_complex *s = src + k * step;
        kavix_complex *t = tile + k;
        for (int b = 0; b < width; ++b, s += adjacent, t += pitch) {
            copy_element(t, s);
            copy_element(t + 1, s + step);
        }
    }
    for (; k < count; ++k) {
        const kavix_complex *s = src + k * step;
        kavix_complex *t = tile + k;
        for (int b = 0; b < width; ++b, s += adjacent, t += pitch) copy_element(t, s);
    }
}

template <int fixed>
void scatter_lines(kavix_complex *dst, std::ptrdiff_t adjacent, std::ptrdiff_t step,
                   const kavix_complex *tile, std::ptrdiff_t pitch, int count, int width) {
    if (fixed) width = fixed;
    int k = 0;
    for (; count - k >= 2; k += 2) {
        kavix_complex *d = dst + k * step;
        const kavix_complex *t = tile + k;
        for (int b = 0; b < width; ++b, d += adjacent, t += pitch) {
            copy_element(d, t);
            copy_element(d + step, t + 1);
        }
    }
    for (; k < count; ++k) {
        kavix_complex *d = dst + k * step;
        const kavix_complex *t = tile + k;
        for (int b = 0; b < width; ++b, d += adjacent, t += pitch) copy_element(d, t);
    }
}

using gather_fn = void (*)(kavix_complex *, std::ptrdiff_t, const kavix_complex *,
                           std::ptrdiff_t, std::ptrdiff_t, int, int);
using scatter_fn = void (*)(kavix_complex *, std::ptrdiff_t, std::ptrdiff_t,
                            const kavix_complex *, std::ptrdiff_t, int, int);
struct line_copies {
    gather_fn gather;
    scatter_fn scatter;
};
line_copies copies_for(int width) {
    switch (width) {
        case 32: return {gather_lines<32>, scatter_lines<32>};
        case 16: return {gather_lines<16>, scatter_lines<16>};
        case 8: return {gather_lines<8>, scatter_lines<8>};
        case 1: return {gather_lines<1>, scatter_lines<1>};
        default: return {gather_lines<0>, scatter_lines<0>};
    }
}

// Complex transforms along outer axis d of `lines` adjacent lines (at
// strides fs[last] and ts[last]) from `from` to `to` (which may be `from`),
// moved through the tile a block of adjacent lines at a time.
void transform_lines(const real_plan *p, int d, const kavix_complex *from,
                     const std::ptrdiff_t *fs, kavix_complex *to, const std::ptrdiff_t *ts,
                     int lines) {
    const int last = p->rank - 1;
    const int count = p->n[d];
    if (p->column_batch[d]) {
        p->column_batch[d](from, fs[d], fs[last], to, ts[d], ts[last], lines,
                           p->column_tables[d]);
        return;
    }
    plan_1d *axis = p->axes[d];
    for (int x = 0; x < lines; x += p->tile_width) {
        const int width = std::min(p->tile_width, lines - x);
        const line_copies copy = copies_for(width);
        copy.gather(p->tile, p->tile_pitch, from + x * fs[last], fs[last], fs[d], count, width);
        for (int b = 0; b < width; ++b)
            kavix_execute_inplace_dft_1d(axis, p->tile + b * p->tile_pitch, p->scratch);
        copy.scatter(to + x * ts[last], ts[last], ts[d], p->tile, p->tile_pitch, count, width);
    }
}

// Complex transforms along the first axis of one whole half-spectrum
// (rank 2 or 3).
void transform_first_axis(const real_plan *p, const kavix_complex *from,
                          const std::ptrdiff_t *fs, kavix_complex *to, const std::ptrdiff_t *ts) {
    const int last = p->rank - 1;
    const int lines = p->h + 1;
    if (p->rank == 2) {
        transform_lines(p, 0, from, fs, to, ts, lines);
    } else if (fs[1] == lines * fs[last] && ts[1] == lines * ts[last]) {
        // Depth lines of packed planes are one run of adjacent lines: no
        // ragged tile at the end of every row.
        transform_lines(p, 0, from, fs, to, ts, lines * p->n[1]);
    } else {
        for (int j = 0; j < p->n[1]; ++j)
            transform_lines(p, 0, from + j * fs[1], fs, to + j * ts[1], ts, lines);
    }
}

// Outputs whose every index is 0 or half its length are real by symmetry;
// the complex transforms of the outer axes leave rounding in their
// imaginary parts, which is cleared.
void clear_real_outputs(const real_plan *p, kavix_complex *X) {
    const int last = p->rank - 1;
    const int half0 = p->n[0] / 2, half1 = p->rank == 3 ? p->n[1] / 2 : 0;
    for (int i : {0, half0}) {
        for (int j : {0, half1}) {
            for (int k : {0, p->h}) {
                const std::ptrdiff_t at = i * p->cs[0] + (p->rank == 3 ? j * p->cs[1] : 0) +
                                          k * p->cs[last];
                X[at][1] = 0.0;
            }
            if (p->rank == 2) break;
        }
    }
}

// The rows of plane i of a three-dimensional transform, complex side at
// strides cs.
template <typename F>
void for_each_row_of_plane(const real_plan *p, const std::ptrdiff_t *cs, int i, F f) {
    for (int j = 0; j < p->n[1]; ++j) f(i * p->rs[0] + j * p->rs[1], i * cs[0] + j * cs[1]);
}

void r2c_one(const real_plan *p, const double *x, kavix_complex *X) {
    const int last = p->rank - 1;
    const auto line = [&](std::ptrdiff_t ro, std::ptrdiff_t co) {
        r2c_line(p, x + ro, p->rs[last], X + co, p->cs[last]);
    };
    if (p->rank == 3) {
        // Plane by plane while a plane is still in cache, then the depth lines.
        for (int i = 0; i < p->n[0]; ++i) {
            for_each_row_of_plane(p, p->cs, i, line);
            transform_lines(p, 1, X + i * p->cs[0], p->cs, X + i * p->cs[0], p->cs, p->h + 1);
        }
        transform_first_axis(p, X, p->cs, X, p->cs);
    } else {
        for_each_row(p, p->cs, line);
        if (p->rank == 2) transform_first_axis(p, X, p->cs, X, p->cs);
    }
    if (p->rank > 1) clear_real_outputs(p, X);
}

void c2r_one(const real_plan *p, kavix_complex *X, double *x) {
    const int last = p->rank - 1;
    // With KAVIX_KEEP_INPUT the first axis moves the half-spectrum into the
    // plan's copy, where the rest runs.
    kavix_complex *src = p->spectrum ? p->spectrum : X;
    const std::ptrdiff_t *strides = p->spectrum ? p->ss : p->cs;
    const auto line = [&](std::ptrdiff_t ro, std::ptrdiff_t co) {
        c2r_line(p, src + co, strides[last], x + ro, p->rs[last]);
    };
    if (p->rank == 1) {
        for_each_row(p, strides, line);
        return;
    }
    transform_first_axis(p, X, p->cs, src, strides);
    if (p->rank == 2) {
        for_each_row(p, strides, line);
        return;
    }
    for (int i = 0; i < p->n[0]; ++i) {
        kavix_complex *plane = src + i * strides[0];
        transform_lines(p, 1, plane, strides, plane, strides, p->h + 1);
        for_each_row_of_plane(p, strides, i, line);
    }
}

}  // namespace

void run_column_lines(const real_plan *p, int d, kavix_complex *X, const std::ptrdiff_t *s,
                      int lines) {
    transform_lines(p, d, X, s, X, s, lines);
}

void execute_real_plan(real_plan *p, double *real, kavix_complex *cplx) {
    // One short line: straight to its member.
    if (p->rank == 1 && p->howmany == 1 && p->r2c_whole) {
        if (p->kind == real_kind::r2c)
            p->r2c_whole(real, cplx, p->twiddles);
        else
            p->c2r_whole(cplx, real, p->twiddles);
        return;
    }
    for (int b = 0; b < p->howmany; ++b) {
        double *x = real + b * p->rdist;
        kavix_complex *X = cplx + b * p->cdist;
        if (p->kind == real_kind::r2c)
            r2c_one(p, x, X);
        else
            c2r_one(p, X, x);
    }
}

void destroy_real_plan(real_plan *p) {
    if (!p) return;
    kavix_destroy_plan_1d(p->row);
    kavix_destroy_plan_1d(p->axes[0]);
    if (p->axes[1] != p->axes[0]) kavix_destroy_plan_1d(p->axes[1]);
    kavix_free(p->twiddles);
    kavix_free(p->line);
    kavix_free(p->scratch);
    kavix_free(p->tile);
    kavix_free(p->column_tables[0]);
    if (p->column_tables[1] != p->column_tables[0]) kavix_free(p->column_tables[1]);
    kavix_free(p->spectrum);
    std::free(p);
}
