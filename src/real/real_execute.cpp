// Execution of real-data plans: the last-axis lines (a complex transform of
// h = n/2 points on the even/odd pairs, then the pair pass), and the complex
// transforms of the half-spectrum along the other axes in tiles of adjacent
// columns. A plan of several threads spreads rows, blocks of columns,
// planes and batch members over the pool, each worker on buffers of its
// own; every element takes the arithmetic of the one-thread run.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/alloc_internal.h"
#include "core/plan_1d.h"
#include "real/real_plan.h"
#include "threads/pool.h"

namespace {

// Who runs a piece of work: threads > 1 spreads it over the pool (worker
// indices from the pool), else it all runs on `worker`.
struct crew {
    const real_plan *p;
    int threads;
    int worker;
};

template <typename F>
void for_each_task(const crew &c, long count, F &&body) {
    if (c.threads <= 1 || count <= 1) {
        for (long i = 0; i < count; ++i) body(c.worker, i);
        return;
    }
    parallel_for(c.threads, count, body);
}

// Shortest half-length whose pair pass is split over the threads: below,
// the pass lasts too little for the pool's wake-up to pay.
constexpr int threaded_pair_min = 1 << 14;
// Transforms of fewer points run whole, one per worker, when batched.
constexpr long threaded_transform_min = 1L << 15;
// Pieces of a batched column phase start at multiples of this many lines,
// so that the members' lanes fall as in one call over the whole run.
constexpr int batched_piece_lines = 4;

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

// The pair pass, in `threads` ranges of pairs when the line is long.
void run_pair_pass(const real_plan *p, const kavix_complex *src, kavix_complex *dst,
                   double scale, int threads) {
    const int h = p->h;
    if (threads <= 1 || h < threaded_pair_min) {
        p->pair_range(1, h / 2, src, dst, p->twiddles, h, scale);  // the whole pass
        return;
    }
    const long pairs = h / 2 - 1;  // k = 1 .. h/2 - 1
    parallel_for(threads, threads, [&](int, long i) {
        const int first = static_cast<int>(1 + pairs * i / threads);
        const int end = static_cast<int>(1 + pairs * (i + 1) / threads);
        p->pair_range(first, end, src, dst, p->twiddles, h, scale);
    });
}

// Z (the transform of the pairs, h elements) to the h + 1 outputs, in place.
void finish_r2c(const real_plan *p, kavix_complex *X, int threads) {
    const int h = p->h;
    const double re = X[0][0], im = X[0][1];
    X[0][0] = re + im;
    X[0][1] = 0.0;
    X[h][0] = re - im;
    X[h][1] = 0.0;
    X[h / 2][1] = -X[h / 2][1];
    run_pair_pass(p, X, X, 0.5, threads);
}

// The h + 1 stored outputs to the h points whose backward transform gives
// the even/odd pairs times n; X may be Z. Imaginary parts of the first and
// last stored outputs are ignored.
void prepare_c2r(const real_plan *p, const kavix_complex *X, kavix_complex *Z, int threads) {
    const int h = p->h;
    const double first = X[0][0], last = X[h][0];
    const double mid_re = X[h / 2][0], mid_im = X[h / 2][1];
    run_pair_pass(p, X, Z, 1.0, threads);
    Z[0][0] = first + last;
    Z[0][1] = first - last;
    Z[h / 2][0] = 2.0 * mid_re;
    Z[h / 2][1] = -2.0 * mid_im;
}

// One last-axis line on worker w's buffers; `threads` splits its pair pass
// (its row record splits its own stages when planned so).
void r2c_line(const real_plan *p, const real_work &w, const double *x, std::ptrdiff_t xs,
              kavix_complex *X, std::ptrdiff_t Xs, int threads) {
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
            kavix_execute_dft_1d(w.row, as_complex(const_cast<double *>(x)), X);
        else
            kavix_execute_inplace_dft_1d(w.row, X, w.scratch);
        finish_r2c(p, X, threads);
        return;
    }
    double *line = &w.line[0][0];
    for (int j = 0; j < n; ++j) line[j] = x[j * xs];
    kavix_execute_inplace_dft_1d(w.row, w.line, w.scratch);
    finish_r2c(p, w.line, threads);
    for (int k = 0; k <= p->h; ++k) copy_element(X + k * Xs, w.line + k);
}

void c2r_line(const real_plan *p, const real_work &w, kavix_complex *X, std::ptrdiff_t Xs,
              double *x, std::ptrdiff_t xs, int threads) {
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
                prepare_c2r(p, X, X, threads);
                kavix_execute_inplace_dft_1d(w.row, X, w.scratch);
                break;
            case row_mode::keep:
                prepare_c2r(p, X, as_complex(x), threads);
                kavix_execute_inplace_dft_1d(w.row, as_complex(x), w.scratch);
                break;
            case row_mode::destroy:
                prepare_c2r(p, X, X, threads);
                kavix_execute_dft_1d(w.row, X, as_complex(x));
                break;
        }
        return;
    }
    for (int k = 0; k <= p->h; ++k) copy_element(w.line + k, X + k * Xs);
    prepare_c2r(p, w.line, w.line, threads);
    kavix_execute_inplace_dft_1d(w.row, w.line, w.scratch);
    const double *line = &w.line[0][0];
    for (int j = 0; j < n; ++j) x[j * xs] = line[j];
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
// moved through worker w's tile a block of adjacent lines at a time.
void transform_lines(const real_plan *p, const real_work &w, int d, const kavix_complex *from,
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
        copy.gather(w.tile, p->tile_pitch, from + x * fs[last], fs[last], fs[d], count, width);
        for (int b = 0; b < width; ++b)
            kavix_execute_inplace_dft_1d(axis, w.tile + b * p->tile_pitch, w.scratch);
        copy.scatter(to + x * ts[last], ts[last], ts[d], w.tile, p->tile_pitch, count, width);
    }
}

// `runs` runs of `lines` adjacent lines along axis d, run r at from + r*from_run
// (to + r*to_run); with threads, in pieces of whole tiles (or of lanes that
// fall as in one call) over the pool.
void transform_line_runs(const crew &c, int d, const kavix_complex *from,
                         const std::ptrdiff_t *fs, kavix_complex *to, const std::ptrdiff_t *ts,
                         int lines, int runs, std::ptrdiff_t from_run, std::ptrdiff_t to_run) {
    const real_plan *p = c.p;
    if (c.threads <= 1) {
        const real_work &w = p->work[c.worker];
        for (int r = 0; r < runs; ++r)
            transform_lines(p, w, d, from + r * from_run, fs, to + r * to_run, ts, lines);
        return;
    }
    const int last = p->rank - 1;
    const int unit = p->column_batch[d] ? batched_piece_lines : p->tile_width;
    const long wanted = std::max(1L, (4L * c.threads + runs - 1) / runs);  // pieces a run
    long per = (lines + wanted - 1) / wanted;
    per = (per + unit - 1) / unit * unit;
    const long pieces = (lines + per - 1) / per;
    for_each_task(c, pieces * runs, [&](int worker, long k) {
        const long r = k / pieces, first = k % pieces * per;
        const int count = static_cast<int>(std::min<long>(per, lines - first));
        transform_lines(p, p->work[worker], d, from + r * from_run + first * fs[last], fs,
                        to + r * to_run + first * ts[last], ts, count);
    });
}

// Complex transforms along the first axis of one whole half-spectrum
// (rank 2 or 3).
void transform_first_axis(const crew &c, const kavix_complex *from, const std::ptrdiff_t *fs,
                          kavix_complex *to, const std::ptrdiff_t *ts) {
    const real_plan *p = c.p;
    const int last = p->rank - 1;
    const int lines = p->h + 1;
    if (p->rank == 2) {
        transform_line_runs(c, 0, from, fs, to, ts, lines, 1, 0, 0);
    } else if (fs[1] == lines * fs[last] && ts[1] == lines * ts[last]) {
        // Depth lines of packed planes are one run of adjacent lines: no
        // ragged tile at the end of every row.
        transform_line_runs(c, 0, from, fs, to, ts, lines * p->n[1], 1, 0, 0);
    } else {
        transform_line_runs(c, 0, from, fs, to, ts, lines, p->n[1], fs[1], ts[1]);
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

// f(worker, i) for i < count, in about four chunks a thread.
template <typename F>
void for_each_in_chunks(const crew &c, int count, F f) {
    const long chunks = c.threads <= 1 ? 1 : std::min<long>(count, 4L * c.threads);
    for_each_task(c, chunks, [&](int worker, long t) {
        const int first = static_cast<int>(count * t / chunks);
        const int end = static_cast<int>(count * (t + 1) / chunks);
        for (int i = first; i < end; ++i) f(worker, i);
    });
}

// Planes one at a time on each worker while a plane is still in cache;
// with fewer planes than threads, each phase over the whole array instead.
bool by_planes(const crew &c) { return c.threads <= 1 || c.p->n[0] >= c.threads; }

void r2c_one(const crew &c, const double *x, kavix_complex *X) {
    const real_plan *p = c.p;
    const int last = p->rank - 1;
    const auto row = [&](int worker, std::ptrdiff_t ro, std::ptrdiff_t co) {
        r2c_line(p, p->work[worker], x + ro, p->rs[last], X + co, p->cs[last], 1);
    };
    if (p->rank == 1) {
        r2c_line(p, p->work[c.worker], x, p->rs[0], X, p->cs[0], c.threads);
        return;
    }
    if (p->rank == 2) {
        for_each_in_chunks(c, p->n[0], [&](int worker, int i) {
            row(worker, i * p->rs[0], i * p->cs[0]);
        });
        transform_first_axis(c, X, p->cs, X, p->cs);
    } else if (by_planes(c)) {
        for_each_task(c, p->n[0], [&](int worker, long i) {
            for (int j = 0; j < p->n[1]; ++j)
                row(worker, i * p->rs[0] + j * p->rs[1], i * p->cs[0] + j * p->cs[1]);
            kavix_complex *plane = X + i * p->cs[0];
            transform_lines(p, p->work[worker], 1, plane, p->cs, plane, p->cs, p->h + 1);
        });
        transform_first_axis(c, X, p->cs, X, p->cs);
    } else {
        for_each_in_chunks(c, p->n[0] * p->n[1], [&](int worker, int r) {
            const int i = r / p->n[1], j = r % p->n[1];
            row(worker, i * p->rs[0] + j * p->rs[1], i * p->cs[0] + j * p->cs[1]);
        });
        transform_line_runs(c, 1, X, p->cs, X, p->cs, p->h + 1, p->n[0], p->cs[0], p->cs[0]);
        transform_first_axis(c, X, p->cs, X, p->cs);
    }
    clear_real_outputs(p, X);
}

void c2r_one(const crew &c, kavix_complex *X, double *x) {
    const real_plan *p = c.p;
    const int last = p->rank - 1;
    // With KAVIX_KEEP_INPUT the first axis moves the half-spectrum into the
    // plan's copy (the worker's, when batch members run whole on workers),
    // where the rest runs.
    kavix_complex *src = p->spectrum ? p->work[c.worker].spectrum : X;
    const std::ptrdiff_t *strides = p->spectrum ? p->ss : p->cs;
    const auto row = [&](int worker, std::ptrdiff_t ro, std::ptrdiff_t co) {
        c2r_line(p, p->work[worker], src + co, strides[last], x + ro, p->rs[last], 1);
    };
    if (p->rank == 1) {
        c2r_line(p, p->work[c.worker], src, strides[0], x, p->rs[0], c.threads);
        return;
    }
    transform_first_axis(c, X, p->cs, src, strides);
    if (p->rank == 2) {
        for_each_in_chunks(c, p->n[0], [&](int worker, int i) {
            row(worker, i * p->rs[0], i * strides[0]);
        });
    } else if (by_planes(c)) {
        for_each_task(c, p->n[0], [&](int worker, long i) {
            kavix_complex *plane = src + i * strides[0];
            transform_lines(p, p->work[worker], 1, plane, strides, plane, strides, p->h + 1);
            for (int j = 0; j < p->n[1]; ++j)
                row(worker, i * p->rs[0] + j * p->rs[1], i * strides[0] + j * strides[1]);
        });
    } else {
        transform_line_runs(c, 1, src, strides, src, strides, p->h + 1, p->n[0], strides[0],
                            strides[0]);
        for_each_in_chunks(c, p->n[0] * p->n[1], [&](int worker, int r) {
            const int i = r / p->n[1], j = r % p->n[1];
            row(worker, i * p->rs[0] + j * p->rs[1], i * strides[0] + j * strides[1]);
        });
    }
}

// Batch members run whole, one per worker, when there are enough of them
// or they are short; else one after another, each over all the threads.
bool members_on_workers(const real_plan *p) {
    const long points = long{p->n[0]} * (p->rank > 1 ? p->n[1] : 1) * (p->rank > 2 ? p->n[2] : 1);
    return p->threads > 1 && p->howmany > 1 &&
           (p->howmany >= p->threads || points < threaded_transform_min);
}

void run_member(const crew &c, double *real, kavix_complex *cplx, long b) {
    const real_plan *p = c.p;
    double *x = real + b * p->rdist;
    kavix_complex *X = cplx + b * p->cdist;
    if (p->kind == real_kind::r2c)
        r2c_one(c, x, X);
    else
        c2r_one(c, X, x);
}

}  // namespace

void run_column_lines(const real_plan *p, int d, kavix_complex *X, const std::ptrdiff_t *s,
                      int lines) {
    transform_line_runs({p, p->threads, 0}, d, X, s, X, s, lines, 1, 0, 0);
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
    if (members_on_workers(p)) {
        parallel_for(p->threads, p->howmany, [&](int worker, long b) {
            run_member({p, 1, worker}, real, cplx, b);
        });
        return;
    }
    const crew all{p, p->threads, 0};
    for (long b = 0; b < p->howmany; ++b) run_member(all, real, cplx, b);
}

bool allocate_real_workers(real_plan *p) {
    const bool lines_on_workers = p->rank > 1 || members_on_workers(p);
    p->workers = p->threads > 1 && lines_on_workers ? p->threads : 1;
    p->work = static_cast<real_work *>(
        kavix_heap_alloc(sizeof(real_work) * static_cast<std::size_t>(p->workers)));
    if (!p->work) return false;
    for (int w = 0; w < p->workers; ++w) p->work[w] = real_work{};
    p->work[0] = {p->row, p->line, p->scratch, p->tile, p->spectrum};
    const int outer = std::max({1, p->rank > 1 ? p->n[0] : 1, p->rank > 2 ? p->n[1] : 1});
    const auto elements = [](long long count) {
        return static_cast<kavix_complex *>(
            kavix_malloc(static_cast<int>(std::max(1LL, count) * 16)));
    };
    for (int w = 1; w < p->workers; ++w) {
        real_work &k = p->work[w];
        k.line = elements(p->h + 1);
        k.scratch = elements(std::max(p->h, outer));
        if (!k.line || !k.scratch) return false;
        if (p->tile) {
            k.tile = elements(static_cast<long long>(p->tile_width) * p->tile_pitch);
            if (!k.tile) return false;
        }
        if (p->spectrum && members_on_workers(p)) {  // else the phases share the plan's
            k.spectrum = elements(static_cast<long long>(p->ss[0]) * p->n[0]);
            if (!k.spectrum) return false;
        }
        if (p->row) {
            k.row = static_cast<plan_1d *>(kavix_heap_alloc(sizeof(plan_1d)));
            if (!k.row) return false;
            *k.row = *p->row;
            k.row->work = nullptr;
            if (p->row->work && !(k.row->work = elements(p->h))) return false;
        }
    }
    return true;
}

void destroy_real_plan(real_plan *p) {
    if (!p) return;
    for (int w = 1; p->work && w < p->workers; ++w) {
        const real_work &k = p->work[w];
        kavix_free(k.line);
        kavix_free(k.scratch);
        kavix_free(k.tile);
        kavix_free(k.spectrum);
        if (k.row) kavix_free(k.row->work);
        std::free(k.row);  // a copy: the stages and table are the plan's row's
    }
    std::free(p->work);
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
