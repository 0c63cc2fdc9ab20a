// Distributed plans: local sizes, collective planning, execution and
// release through the kavix_plan handle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/alloc_internal.h"
#include "core/plan_1d.h"
#include "kavix_mpi.h"
#include "mpi/mpi_plan.h"

slab_block block_of(std::ptrdiff_t n, int size, int rank) {
    const std::ptrdiff_t b = (n + size - 1) / size;
    const std::ptrdiff_t start = std::min(n, b * rank);
    return {std::min(b, n - start), start};
}

namespace {

int comm_size(MPI_Comm comm) {
    int size = 1;
    MPI_Comm_size(comm, &size);
    return size;
}
int comm_rank(MPI_Comm comm) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    return rank;
}

// Elements every layout of this rank needs: R, and M or T.
std::ptrdiff_t local_elements(std::ptrdiff_t n0, std::ptrdiff_t n1, std::ptrdiff_t n2,
                              MPI_Comm comm) {
    const int size = comm_size(comm), rank = comm_rank(comm);
    const std::ptrdiff_t rows = block_of(n0, size, rank).count * n1;
    const std::ptrdiff_t middle = block_of(n1, size, rank).count * n0;
    return std::max<std::ptrdiff_t>(1, std::max(rows, middle) * n2);
}

std::ptrdiff_t local_size(std::ptrdiff_t n0, std::ptrdiff_t n1, std::ptrdiff_t n2,
                          MPI_Comm comm, ptrdiff_t *local_n0, ptrdiff_t *local_0_start,
                          ptrdiff_t *local_n1, ptrdiff_t *local_1_start) {
    const int size = comm_size(comm), rank = comm_rank(comm);
    const slab_block b0 = block_of(n0, size, rank), b1 = block_of(n1, size, rank);
    if (local_n0) *local_n0 = b0.count;
    if (local_0_start) *local_0_start = b0.start;
    if (local_n1) *local_n1 = b1.count;
    if (local_1_start) *local_1_start = b1.start;
    return local_elements(n0, n1, n2, comm);
}

}  // namespace

extern "C" {

KAVIX_MPI_API void kavix_mpi_init(void) {}
KAVIX_MPI_API void kavix_mpi_cleanup(void) {}

KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_2d(ptrdiff_t n0, ptrdiff_t n1, MPI_Comm comm,
                                                ptrdiff_t *local_n0, ptrdiff_t *local_0_start) {
    return local_size(n0, n1, 1, comm, local_n0, local_0_start, nullptr, nullptr);
}
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_3d(ptrdiff_t n0, ptrdiff_t n1, ptrdiff_t n2,
                                                MPI_Comm comm, ptrdiff_t *local_n0,
                                                ptrdiff_t *local_0_start) {
    return local_size(n0, n1, n2, comm, local_n0, local_0_start, nullptr, nullptr);
}
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_2d_transposed(ptrdiff_t n0, ptrdiff_t n1,
                                                           MPI_Comm comm, ptrdiff_t *local_n0,
                                                           ptrdiff_t *local_0_start,
                                                           ptrdiff_t *local_n1,
                                                           ptrdiff_t *local_1_start) {
    return local_size(n0, n1, 1, comm, local_n0, local_0_start, local_n1, local_1_start);
}
KAVIX_MPI_API ptrdiff_t kavix_mpi_local_size_3d_transposed(ptrdiff_t n0, ptrdiff_t n1,
                                                           ptrdiff_t n2, MPI_Comm comm,
                                                           ptrdiff_t *local_n0,
                                                           ptrdiff_t *local_0_start,
                                                           ptrdiff_t *local_n1,
                                                           ptrdiff_t *local_1_start) {
    return local_size(n0, n1, n2, comm, local_n0, local_0_start, local_n1, local_1_start);
}

}  // extern "C"

namespace {

// Layouts of the lines along i.
line_layout middle_layout(const mpi_plan *mp) {
    const std::ptrdiff_t q = std::max<std::ptrdiff_t>(1, mp->mine1.count * mp->n2);
    return {q, q, 0};
}
line_layout transposed_layout(const mpi_plan *mp) {
    return {mp->n2, mp->n2, mp->n0 * mp->n2};
}

}  // namespace

void run_step(mpi_plan *mp, step_kind kind, kavix_complex *src, kavix_complex *dst) {
    const std::ptrdiff_t lines = mp->mine1.count * mp->n2;
    switch (kind) {
    case step_kind::planes: transform_planes(mp, src, dst); break;
    case step_kind::to_middle: exchange_to_middle(mp, src, dst); break;
    case step_kind::to_rows: exchange_to_rows(mp, src, dst); break;
    case step_kind::lines_mm:
        transform_lines(mp, mp->axis_i, mp->n0, lines, src, middle_layout(mp), dst,
                        middle_layout(mp));
        break;
    case step_kind::lines_mt:
        transform_lines(mp, mp->axis_i, mp->n0, lines, src, middle_layout(mp), dst,
                        transposed_layout(mp));
        break;
    case step_kind::lines_tm:
        transform_lines(mp, mp->axis_i, mp->n0, lines, src, transposed_layout(mp), dst,
                        middle_layout(mp));
        break;
    case step_kind::move_mt:
        transform_lines(mp, nullptr, mp->n0, lines, src, middle_layout(mp), dst,
                        transposed_layout(mp));
        break;
    }
}

namespace {

// Steps that may read and write one array.
bool runs_in_place(step_kind k) {
    return k == step_kind::planes || k == step_kind::lines_mm;
}

// The chain for the flags; with one rank R and M are one layout and the
// exchanges drop out.
int build_chain(mpi_plan *mp) {
    const bool t_in = mp->flags & KAVIX_MPI_TRANSPOSED_IN;
    const bool t_out = mp->flags & KAVIX_MPI_TRANSPOSED_OUT;
    const bool single = mp->size == 1;
    int n = 0;
    auto add = [&](step_kind k) { mp->kinds[n++] = k; };
    auto exchange = [&](step_kind k) {
        if (!single) add(k);
    };
    if (!t_in) {
        add(step_kind::planes);
        exchange(step_kind::to_middle);
        add(t_out ? step_kind::lines_mt : step_kind::lines_mm);
        if (!t_out) exchange(step_kind::to_rows);
    } else {
        add(step_kind::lines_tm);
        exchange(step_kind::to_rows);
        add(step_kind::planes);
        if (t_out) {
            exchange(step_kind::to_middle);
            add(step_kind::move_mt);
        }
    }
    mp->nsteps = n;
    return n;
}

// Buffer roles for the chain: the first step reads the input, the last
// writes the output, a step that cannot run in place reads and writes
// distinct arrays, and with KAVIX_KEEP_INPUT nothing writes the input.
// Fewest uses of the plan's scratch win.
bool assign_roles(mpi_plan *mp, bool inplace, bool keep_input) {
    const int n = mp->nsteps;
    int best = -1, best_cost = 1 << 30;
    int combos = 1;
    for (int s = 1; s < n; ++s) combos *= 3;
    // Roles as arrays: with in == out the input and output roles are one.
    auto array_of = [&](int role) { return inplace && role == role_out ? role_in : role; };
    for (int c = 0; c < combos; ++c) {
        int roles[max_steps + 1];
        roles[0] = role_in;
        roles[n] = role_out;
        int code = c, cost = 0;
        for (int s = 1; s < n; ++s) {
            roles[s] = code % 3;
            code /= 3;
        }
        bool ok = true;
        for (int s = 0; s < n && ok; ++s) {
            const int a = array_of(roles[s]), b = array_of(roles[s + 1]);
            if (a == b && !runs_in_place(mp->kinds[s])) ok = false;
            if (b == role_in && keep_input && !inplace) ok = false;
            if (b == role_work) cost += 1;
        }
        if (ok && cost < best_cost) {
            best = c;
            best_cost = cost;
        }
    }
    if (best < 0) return false;
    mp->roles[0] = role_in;
    mp->roles[n] = role_out;
    for (int s = 1, code = best; s < n; ++s, code /= 3) mp->roles[s] = code % 3;
    return true;
}

bool uses_work(const mpi_plan *mp) {
    for (int s = 0; s <= mp->nsteps; ++s)
        if (mp->roles[s] == role_work) return true;
    return false;
}

void run_mpi_plan(kavix_plan *h, kavix_complex *in, kavix_complex *out) {
    mpi_plan *mp = mpi_record(h);
    if ((in == out) != mp->inplace) {
        if (mp->rank == 0)
            std::printf("kavix_execute: this distributed plan was made %s; it needs %s.\n",
                        mp->inplace ? "in place" : "out of place",
                        mp->inplace ? "in == out" : "distinct arrays");
        return;
    }
    kavix_complex *arrays[3] = {in, mp->inplace ? in : out, mp->work};
    for (int s = 0; s < mp->nsteps; ++s) {
        const double t0 = MPI_Wtime();
        run_step(mp, mp->kinds[s], arrays[mp->roles[s]], arrays[mp->roles[s + 1]]);
        mp->step_seconds[s] += MPI_Wtime() - t0;
    }
}

void release_plan(mpi_plan *mp) {
    if (mp->axis_i) kavix_destroy_plan_1d(mp->axis_i);
    if (mp->axis_j && mp->axis_j != mp->axis_i) kavix_destroy_plan_1d(mp->axis_j);
    if (mp->axis_k && mp->axis_k != mp->axis_i && mp->axis_k != mp->axis_j)
        kavix_destroy_plan_1d(mp->axis_k);
    free_exchange_types(mp);
    kavix_free(mp->tile);
    kavix_free(mp->scratch);
    std::free(mp->work);
    std::free(mp->r_block);
    std::free(mp->requests);
    std::free(mp->blocks0);
    std::free(mp->blocks1);
    if (mp->comm != MPI_COMM_NULL) MPI_Comm_free(&mp->comm);
    mp->~mpi_plan();
    std::free(mp);
}

void destroy_mpi_plan(kavix_plan *h) { release_plan(mpi_record(h)); }

// Lines a tile holds: 64, fewer for long lines (at most 4 MiB of tile).
int tile_width_for(std::ptrdiff_t longest) {
    std::ptrdiff_t w = 64;
    while (w > 1 && w * (longest + tile_padding) * 16 > (std::ptrdiff_t{4} << 20)) w /= 2;
    return static_cast<int>(w);
}

// One sub-plan per distinct length: rank 0 chooses, every rank builds its
// choice. Null on this rank when the heap fails.
plan_1d *plan_line(mpi_plan *mp, int n, int sub_flags) {
    int choice[2] = {-1, -1};
    kavix_plan *h = nullptr;
    if (mp->rank == 0) {
        h = kavix_plan_dft_1d(n, mp->tile, mp->scratch, mp->sign, sub_flags);
        if (h && h->axis0->log2n >= 2) {
            choice[0] = h->axis0->variant;
            choice[1] = h->axis0->map;
        }
    }
    MPI_Bcast(choice, 2, MPI_INT, 0, mp->comm);
    if (mp->rank != 0) {
        const int quiet = sub_flags & ~KAVIX_VERBOSE;
        h = choice[0] < 0 ? kavix_plan_dft_1d(n, mp->tile, mp->scratch, mp->sign,
                                              quiet | KAVIX_ESTIMATE)
                          : kavix_plan_dft_1d_with(n, mp->tile, mp->scratch, mp->sign, quiet,
                                                   choice[0], choice[1]);
    }
    if (!h) return nullptr;
    plan_1d *record = h->axis0;
    std::free(h);
    return record;
}

// Every rank agrees: true only when `ok` holds on all of them.
bool all_ranks(MPI_Comm comm, bool ok) {
    int mine = ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, comm);
    return all != 0;
}

// Caller's bits the sub-plans keep (see the multi-dimensional planners),
// plus KAVIX_UNALIGNED when any rank's arrays are misaligned.
int sub_plan_flags(const mpi_plan *mp, bool aligned_everywhere) {
    constexpr int kept = KAVIX_ESTIMATE | KAVIX_SCALAR_ONLY | KAVIX_UNALIGNED;
    int f = (mp->flags & kept) | KAVIX_INPLACE;
    if (mp->rank == 0) f |= mp->flags & KAVIX_VERBOSE;
    if (!aligned_everywhere) f |= KAVIX_UNALIGNED;
    return f;
}

bool supported_shape(int dims, const std::ptrdiff_t n[3], int rank, int sign) {
    for (int d = 0; d < dims; ++d) {
        if (n[d] < 1 || n[d] > kavix_max_length || supported_log2(static_cast<int>(n[d])) < 0) {
            if (rank == 0) {
                if (n[d] < 1 || n[d] > kavix_max_length)
                    std::printf("n=%ld: not supported.\n", static_cast<long>(n[d]));
                else  // the one-dimensional planner's own message
                    kavix_destroy_plan(kavix_plan_dft_1d(static_cast<int>(n[d]), nullptr,
                                                         nullptr, sign, KAVIX_ESTIMATE));
            }
            return false;
        }
    }
    // MPI counts are ints: a plane of n1*n2 elements must fit one.
    if (dims == 3 && n[1] * n[2] > (std::ptrdiff_t{1} << 30)) {
        if (rank == 0)
            std::printf("n1*n2=%ld: not supported.\n", static_cast<long>(n[1] * n[2]));
        return false;
    }
    return true;
}

kavix_plan *plan_mpi(int dims, const std::ptrdiff_t n[3], kavix_complex *in, kavix_complex *out,
                     MPI_Comm comm, int sign, int flags) {
    const int rank = comm_rank(comm);
    if (!supported_shape(dims, n, rank, sign)) return nullptr;

    void *raw = kavix_heap_alloc(sizeof(mpi_plan));
    bool ok = raw != nullptr;
    if (!all_ranks(comm, ok)) {
        std::free(raw);
        return nullptr;
    }
    auto *mp = new (raw) mpi_plan{};
    mp->comm = MPI_COMM_NULL;
    mp->element = MPI_DATATYPE_NULL;
    MPI_Comm_dup(comm, &mp->comm);
    mp->rank = rank;
    mp->size = comm_size(comm);
    mp->dims = dims;
    mp->sign = sign;
    mp->flags = flags;
    mp->n0 = n[0];
    mp->n1 = n[1];
    mp->n2 = dims == 3 ? n[2] : 1;
    mp->mine0 = block_of(mp->n0, mp->size, rank);
    mp->mine1 = block_of(mp->n1, mp->size, rank);
    mp->local_elements = local_elements(mp->n0, mp->n1, mp->n2, comm);
    mp->inplace = in == out;

    // Room first, collectively: every rank fails together.
    const std::ptrdiff_t longest = std::max({mp->n0, mp->n1, mp->n2});
    mp->tile_width = tile_width_for(longest);
    mp->blocks0 = static_cast<slab_block *>(kavix_heap_alloc(sizeof(slab_block) * mp->size));
    mp->blocks1 = static_cast<slab_block *>(kavix_heap_alloc(sizeof(slab_block) * mp->size));
    mp->r_block = static_cast<MPI_Datatype *>(
        kavix_heap_alloc(sizeof(MPI_Datatype) * (mp->size + 1)));
    mp->requests =
        static_cast<MPI_Request *>(kavix_heap_alloc(sizeof(MPI_Request) * 2 * mp->size));
    mp->tile = static_cast<kavix_complex *>(
        kavix_malloc(static_cast<int>(mp->tile_width * (longest + tile_padding) * sizeof(kavix_complex))));
    mp->scratch =
        static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(longest * sizeof(kavix_complex))));
    ok = mp->blocks0 && mp->blocks1 && mp->r_block && mp->requests && mp->tile && mp->scratch;
    if (mp->r_block)
        for (int r = 0; r <= mp->size; ++r) mp->r_block[r] = MPI_DATATYPE_NULL;
    if (ok) {
        for (int r = 0; r < mp->size; ++r) {
            mp->blocks0[r] = block_of(mp->n0, mp->size, r);
            mp->blocks1[r] = block_of(mp->n1, mp->size, r);
        }
        build_chain(mp);
        ok = assign_roles(mp, mp->inplace, flags & KAVIX_KEEP_INPUT);
    }
    if (ok && uses_work(mp)) {
        const std::size_t bytes = static_cast<std::size_t>(mp->local_elements) * 16;
        mp->work = static_cast<kavix_complex *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        ok = mp->work != nullptr;
    }
    ok = all_ranks(mp->comm, ok && make_exchange_types(mp));
    if (!ok) {
        release_plan(mp);
        return nullptr;
    }

    const bool aligned = all_ranks(mp->comm, is_aligned16(in) && is_aligned16(out));
    const int sub = sub_plan_flags(mp, aligned);
    // Lengths shared between axes share one record.
    mp->axis_i = plan_line(mp, static_cast<int>(mp->n0), sub);
    mp->axis_j = mp->n1 == mp->n0 ? mp->axis_i : plan_line(mp, static_cast<int>(mp->n1), sub);
    if (dims == 3)
        mp->axis_k = mp->n2 == mp->n0   ? mp->axis_i
                     : mp->n2 == mp->n1 ? mp->axis_j
                                        : plan_line(mp, static_cast<int>(mp->n2), sub);
    ok = mp->axis_i && mp->axis_j && (dims == 2 || mp->axis_k);
    if (!all_ranks(mp->comm, ok)) {
        release_plan(mp);
        return nullptr;
    }

    kavix_plan *h = &mp->handle;
    h->run = run_mpi_plan;
    h->destroy = destroy_mpi_plan;
    h->in = in;
    h->out = out;
    // The row plan runs on the caller's arrays: kavix_set checks it.
    h->axis0 = dims == 3 ? mp->axis_k : mp->axis_j;
    h->n0 = static_cast<int>(dims == 3 ? mp->n2 : mp->n1);
    h->n1 = static_cast<int>(dims == 3 ? mp->n1 : mp->n0);
    h->n2 = dims == 3 ? static_cast<int>(mp->n0) : 0;
    h->ld1 = h->n0;
    h->ld2 = dims == 3 ? h->n0 * h->n1 : 0;
    return h;
}

}  // namespace

extern "C" {

KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_2d(ptrdiff_t n0, ptrdiff_t n1, kavix_complex *in,
                                                kavix_complex *out, MPI_Comm comm, int sign,
                                                int flags) {
    const std::ptrdiff_t n[3] = {n0, n1, 1};
    return plan_mpi(2, n, in, out, comm, sign, flags);
}

KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_3d(ptrdiff_t n0, ptrdiff_t n1, ptrdiff_t n2,
                                                kavix_complex *in, kavix_complex *out,
                                                MPI_Comm comm, int sign, int flags) {
    const std::ptrdiff_t n[3] = {n0, n1, n2};
    return plan_mpi(3, n, in, out, comm, sign, flags);
}

KAVIX_MPI_API void kavix_mpi_execute(kavix_plan *plan) { kavix_execute(plan); }

KAVIX_MPI_API void kavix_mpi_destroy_plan(kavix_plan *plan) { kavix_destroy_plan(plan); }

}  // extern "C"
