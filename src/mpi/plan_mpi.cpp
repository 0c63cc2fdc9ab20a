// Distributed plans: local sizes, collective planning, execution and
// release through the kavix_plan handle.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mpi/mpi_plan.h"

// Splits a 2D or 3D complex transform over the ranks of a communicator in slabs and wraps it in an
// ordinary kavix_plan handle. Planning checks the shape, derives a chain of passes and exchanges
// from the flags, picks the arrays for the steps, settles the kernels through rank 0's wisdom, and
// only then plans the local steps. The mpi_plan record carries that state into execution, which
// walks the same chain, and into release. Planning, execution on new arrays and destruction call
// MPI collectives, so all ranks must make these calls in the same order.
void mpi_say(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut, and the result is still terminated.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    void *context = nullptr;
    const kavix_message_handler handler = kavix_get_message_handler(&context);
    if (!handler) {
        std::fputs(line, stdout);
        return;
    }
    // A handler receives the message without its final newline, while stdout above keeps it.
    const std::size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
    handler(line, context);
}

// The block length is n/size rounded up, so the last ranks may own less or nothing. For n=5 and
// size=4, b is 2 and the counts are 2, 2, 1, 0. Clamping the start to n matters for rank 3: b*rank
// is 6, and without the clamp its count would come out as -1.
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
    // The two layouts can need different room. With n0=8, n1=4, n2=1 on 3 ranks, rank 0 holds
    // 3*4=12 elements by rows but 2*8=16 in the middle layout, so it needs 16. The floor of 1
    // gives a rank that owns nothing a non-zero size to allocate.
    const std::ptrdiff_t rows = block_of(n0, size, rank).count * n1;
    const std::ptrdiff_t middle = block_of(n1, size, rank).count * n0;
    return std::max<std::ptrdiff_t>(1, std::max(rows, middle) * n2);
}

std::ptrdiff_t local_size(std::ptrdiff_t n0, std::ptrdiff_t n1, std::ptrdiff_t n2,
                          MPI_Comm comm, ptrdiff_t *local_n0, ptrdiff_t *local_0_start,
                          ptrdiff_t *local_n1, ptrdiff_t *local_1_start) {
    const int size = comm_size(comm), rank = comm_rank(comm);
    const slab_block b0 = block_of(n0, size, rank), b1 = block_of(n1, size, rank);
    // Null outputs are skipped; the entry points that are not transposed pass null for the n1
    // block.
    if (local_n0) *local_n0 = b0.count;
    if (local_0_start) *local_0_start = b0.start;
    if (local_n1) *local_n1 = b1.count;
    if (local_1_start) *local_1_start = b1.start;
    // The count covers both layouts even when the caller asked only for the n0 block, because the
    // chain may pass through the middle layout anyway.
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

// Steps that may read and write one array.
bool runs_in_place(step_kind k) {
    return k == step_kind::planes || k == step_kind::lines_mm;
}

// The chain for the flags; with one rank R and M are one layout and the
// exchanges drop out (the whole-array 2D and 3D plans measured slower than
// these passes there, docs/performance.md).
int build_chain(mpi_plan *mp) {
    // The flags alone and the rank count decide the chain, so ranks given the same flags build the
    // same one. Without transposed flags, several ranks get planes, to_middle, lines_mm, to_rows,
    // and a single rank gets just planes, lines_mm. Both transposed flags on several ranks give
    // the longest chain, five steps.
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
// Fewest uses of the plan's scratch win, and planes in place where they
// can be.
bool assign_roles(mpi_plan *mp, bool inplace, bool keep_input) {
    const int n = mp->nsteps;
    int best = -1, best_cost = 1 << 30;
    int combos = 1;
    // Only the n-1 arrays between steps are free, each with three choices, so four steps give 27
    // combinations and five give 81.
    for (int s = 1; s < n; ++s) combos *= 3;
    // Roles as arrays: with in == out the input and output roles are one.
    auto array_of = [&](int role) { return inplace && role == role_out ? role_in : role; };
    for (int c = 0; c < combos; ++c) {
        int roles[max_steps + 1];
        roles[0] = role_in;
        roles[n] = role_out;
        int code = c, cost = 0;
        for (int s = 1; s < n; ++s) {
            // The combination number is read as base-3 digits, lowest first: c=3 with four steps
            // gives roles 0, 1, 0 for the three inner places.
            roles[s] = code % 3;
            code /= 3;
        }
        bool ok = true;
        for (int s = 0; s < n && ok; ++s) {
            const int a = array_of(roles[s]), b = array_of(roles[s + 1]);
            if (a == b && !runs_in_place(mp->kinds[s])) ok = false;
            // In place the output is the input, so the keep-input rule cannot apply there and is
            // skipped.
            if (b == role_in && keep_input && !inplace) ok = false;
            // Take planes, to_middle, lines_mm, to_rows out of place with a writable input. The
            // roles in, in, out, in, out cost 0, since planes stays in place and nothing touches
            // the scratch. In place, the exchanges need a second array, so the cheapest choice
            // writes the scratch twice and costs 2.
            if (b == role_work) cost += 1;
            // Planes in place: the one placement rank 0 measures.
            if (mp->kinds[s] == step_kind::planes && a != b) cost += 4;
        }
        // The strict comparison keeps the first of equally cheap combinations, so ranks with the
        // same chain and placement pick the same roles.
        if (ok && cost < best_cost) {
            best = c;
            best_cost = cost;
        }
    }
    if (best < 0) return false;
    mp->roles[0] = role_in;
    mp->roles[n] = role_out;
    // The digits must be decoded in the same order as in the search above.
    for (int s = 1, code = best; s < n; ++s, code /= 3) mp->roles[s] = code % 3;
    return true;
}

bool uses_work(const mpi_plan *mp) {
    for (int s = 0; s <= mp->nsteps; ++s)
        if (mp->roles[s] == role_work) return true;
    return false;
}

void run_chain(mpi_plan *mp, kavix_complex *in, kavix_complex *out) {
    // The slots follow the role values. In place, the output slot points at `in`, matching
    // array_of in assign_roles.
    kavix_complex *arrays[3] = {in, mp->inplace ? in : out, mp->work};
    for (int s = 0; s < mp->nsteps; ++s) {
        const double t0 = MPI_Wtime();
        run_local_step(mp, s, arrays[mp->roles[s]], arrays[mp->roles[s + 1]]);
        // Times add up over repeated runs; they are not reset here.
        mp->step_seconds[s] += MPI_Wtime() - t0;
    }
}

// Also takes a partly built record: plan_mpi starts it with null pointers and MPI null handles.
// MPI_Comm_free is collective, so the ranks must come here together. The destructor is called by
// hand because the record was built by placement new in malloc'd memory.
void release_plan(mpi_plan *mp) {
    destroy_local_steps(mp);
    free_exchange_types(mp);
    std::free(mp->work);
    std::free(mp->r_block);
    std::free(mp->counts);
    std::free(mp->blocks0);
    std::free(mp->blocks1);
    if (mp->comm != MPI_COMM_NULL) MPI_Comm_free(&mp->comm);
    mp->~mpi_plan();
    std::free(mp);
}

// Every rank agrees: true only when `ok` holds on all of them.
bool all_ranks(MPI_Comm comm, bool ok) {
    // This is a collective call: a rank that skipped it, say through a short-circuited condition,
    // would leave the others waiting.
    int mine = ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, comm);
    return all != 0;
}

bool is_aligned16(const void *p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

// Rank 0 measures the 2D plan of a plane in place on a plane of its own:
// its order of work and row and column kernels join the wisdom.
bool measure_plane(const mpi_plan *mp) {
    const std::ptrdiff_t elements = mp->n1 * mp->n2;
    auto *plane = static_cast<kavix_complex *>(
        std::aligned_alloc(64, static_cast<std::size_t>(elements) * 16));
    if (!plane) return false;
    std::memset(plane, 0, static_cast<std::size_t>(elements) * 16);
    // KAVIX_ESTIMATE is not passed on; agree_on_kernels comes here only when it is unset.
    int f = mp->flags & (KAVIX_SCALAR_ONLY | KAVIX_VERBOSE);
    if (!mp->aligned) f |= KAVIX_UNALIGNED;
    kavix_plan *p = plan_plane(mp, plane, plane, f);
    // Only the wisdom gained by planning is wanted, so the plan goes at once. The return value
    // below just compares the pointer and does not use the plan.
    kavix_destroy_plan(p);
    std::free(plane);
    return p != nullptr;
}

// Rank 0 measures the one-dimensional kernels of the lengths the passes
// use, on rows of its own (as kavix_plan_many_dft plans its lines, so that
// the wisdom entries are the ones the passes look up).
bool measure_lines(const mpi_plan *mp) {
    const std::ptrdiff_t lengths[3] = {mp->n0, mp->n1, mp->n2};
    int f = KAVIX_INPLACE | (mp->flags & (KAVIX_SCALAR_ONLY | KAVIX_VERBOSE));
    if (!mp->aligned) f |= KAVIX_UNALIGNED;
    // In 3D the planes' lengths are the 2D plan's (measure_plane).
    for (int d = 0; d < (mp->dims == 2 ? 2 : 1); ++d) {
        const int n = static_cast<int>(lengths[d]);
        // A length already handled is skipped, as are lengths below 4: a 1024 by 1024 transform
        // measures 1024 once.
        if (std::find(lengths, lengths + d, lengths[d]) != lengths + d || n < 4) continue;
        // supported_shape caps lengths at 2^26, so 16*n is at most 2^30 and fits an int.
        auto *row = static_cast<kavix_complex *>(kavix_malloc(16 * n));
        auto *scratch = static_cast<kavix_complex *>(kavix_malloc(16 * n));
        kavix_plan *h = nullptr;
        if (row && scratch) {
            std::memset(row, 0, sizeof(kavix_complex) * static_cast<std::size_t>(n));
            h = kavix_plan_dft_1d(n, row, scratch, mp->sign, f);
        }
        kavix_destroy_plan(h);
        kavix_free(row);
        kavix_free(scratch);
        if (!h) return false;
    }
    return mp->dims == 2 || measure_plane(mp);
}

// Rank 0's wisdom, imported on every other rank. False on every rank when
// any rank fails.
bool share_wisdom(const mpi_plan *mp) {
    char *text = mp->rank == 0 ? kavix_export_wisdom_to_string() : nullptr;
    // The length includes the terminator, so even an empty text gives 1, and 0 can only mean that
    // rank 0 has no text. It is broadcast first so that all ranks leave together in that case.
    long long length = text ? static_cast<long long>(std::strlen(text)) + 1 : 0;
    MPI_Bcast(&length, 1, MPI_LONG_LONG, 0, mp->comm);
    if (length == 0) return false;
    char *buffer = mp->rank == 0 ? text : static_cast<char *>(std::malloc(length));
    // The ranks agree on their buffers before the second broadcast, because a rank whose malloc
    // failed could not take part in it.
    const bool room = all_ranks(mp->comm, buffer != nullptr);
    if (room) MPI_Bcast(buffer, static_cast<int>(length), MPI_CHAR, 0, mp->comm);
    const bool ok = room && (mp->rank == 0 || kavix_import_wisdom_from_string(buffer));
    // The two buffers come from different allocators: rank 0 holds the exported text, the others
    // their own malloc.
    if (mp->rank == 0)
        kavix_free(text);
    else
        std::free(buffer);
    return all_ranks(mp->comm, ok);
}

// Every rank plans its passes with rank 0's one-dimensional kernels.
bool agree_on_kernels(const mpi_plan *mp) {
    bool ok = true;
    if (mp->rank == 0 && !(mp->flags & KAVIX_ESTIMATE)) ok = measure_lines(mp);
    // The other ranks wait here while rank 0 measures. With KAVIX_ESTIMATE nothing is measured,
    // but the wisdom is still shared below.
    if (!all_ranks(mp->comm, ok)) return false;
    return mp->size == 1 || share_wisdom(mp);
}

bool plan_local_steps(mpi_plan *mp) {
    // This is the same role mapping as in run_chain, so a step is planned on the arrays that
    // execute_method will later give it.
    kavix_complex *arrays[3] = {mp->in, mp->inplace ? mp->in : mp->out, mp->work};
    bool ok = true;
    for (int s = 0; s < mp->nsteps && ok; ++s)
        ok = plan_local_step(mp, s, arrays[mp->roles[s]], arrays[mp->roles[s + 1]]);
    return ok;
}

bool supported_shape(int dims, const std::ptrdiff_t n[3], int rank, int sign) {
    for (int d = 0; d < dims; ++d) {
        const bool in_range = n[d] >= 1 && n[d] <= (std::ptrdiff_t{1} << 26);
        // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 12 & 11 is 8
        // and is refused. The verdict rests on the arguments alone, so ranks given the same
        // lengths agree without communicating, and only rank 0 reports.
        if (!in_range || (n[d] & (n[d] - 1)) != 0) {
            if (rank == 0) {
                if (!in_range)
                    mpi_say("n=%ld: not supported.\n", static_cast<long>(n[d]));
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
            mpi_say("n1*n2=%ld: not supported.\n", static_cast<long>(n[1] * n[2]));
        return false;
    }
    return true;
}

mpi_plan *plan_mpi(int dims, const std::ptrdiff_t n[3], kavix_complex *in, kavix_complex *out,
                   MPI_Comm comm, int sign, int flags) {
    const int rank = comm_rank(comm);
    if (!supported_shape(dims, n, rank, sign)) return nullptr;

    void *raw = std::malloc(sizeof(mpi_plan));
    // The allocation is agreed on before MPI_Comm_dup, which is collective and needs every rank.
    if (!all_ranks(comm, raw != nullptr)) {
        std::free(raw);
        return nullptr;
    }
    auto *mp = new (raw) mpi_plan{};
    // MPI null handles need not be zero bits, so value initialization alone would not mark these
    // as unset.
    mp->comm = MPI_COMM_NULL;
    mp->element = MPI_DATATYPE_NULL;
    // A private communicator keeps the plan's messages from matching the caller's own traffic.
    MPI_Comm_dup(comm, &mp->comm);
    mp->rank = rank;
    mp->size = comm_size(comm);
    mp->dims = dims;
    mp->sign = sign;
    mp->flags = flags;
    mp->n0 = n[0];
    mp->n1 = n[1];
    // With n2 set to 1 in 2D, the size formulas serve both cases unchanged.
    mp->n2 = dims == 3 ? n[2] : 1;
    mp->mine0 = block_of(mp->n0, mp->size, rank);
    mp->mine1 = block_of(mp->n1, mp->size, rank);
    mp->local_elements = local_elements(mp->n0, mp->n1, mp->n2, comm);
    mp->in = in;
    mp->out = out;
    mp->inplace = in == out;

    // Room first, collectively: every rank fails together.
    mp->blocks0 = static_cast<slab_block *>(std::malloc(sizeof(slab_block) * mp->size));
    mp->blocks1 = static_cast<slab_block *>(std::malloc(sizeof(slab_block) * mp->size));
    const int ntypes = 3 * mp->size + 1;
    mp->r_block = static_cast<MPI_Datatype *>(std::malloc(sizeof(MPI_Datatype) * ntypes));
    mp->counts = static_cast<int *>(std::malloc(sizeof(int) * 3 * mp->size));
    bool ok = mp->blocks0 && mp->blocks1 && mp->r_block && mp->counts;
    // The handles are nulled before any later step can fail, so a release before the types exist
    // finds no garbage.
    if (mp->r_block)
        for (int r = 0; r < ntypes; ++r) mp->r_block[r] = MPI_DATATYPE_NULL;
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
        // aligned_alloc wants a size that is a multiple of the alignment: 5 elements are 80 bytes
        // and become 128.
        mp->work = static_cast<kavix_complex *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        ok = mp->work != nullptr;
    }
    // From the duplicated communicator up to here, failures are only noted in `ok`. An early
    // return on one rank would leave the others waiting in this call.
    ok = all_ranks(mp->comm, ok && make_exchange_types(mp));
    if (ok) {
        // One misaligned array on one rank makes the plan unaligned on all of them, so all plan
        // under the same assumption.
        mp->aligned = all_ranks(mp->comm, is_aligned16(in) && is_aligned16(out));
        // The wisdom must be in place before plan_local_steps, whose passes look their kernels up
        // in it.
        ok = agree_on_kernels(mp);
    }
    if (ok) ok = all_ranks(mp->comm, plan_local_steps(mp));
    if (!ok) {
        release_plan(mp);
        return nullptr;
    }
    return mp;
}

void execute_method(void *state) {
    auto *mp = static_cast<mpi_plan *>(state);
    run_chain(mp, mp->in, mp->out);
}

void execute_dft_method(void *state, kavix_complex *in, kavix_complex *out) {
    auto *mp = static_cast<mpi_plan *>(state);
    // Every rank must take the same way: a refusal anywhere stops all.
    int faults = (in == out) != mp->inplace ? 1 : 0;
    // Bit 1 marks the wrong placement and bit 2 misalignment. A plan made for unaligned arrays
    // skips the second test.
    if (mp->aligned && !(is_aligned16(in) && is_aligned16(out))) faults |= 2;
    int all = 0;
    // The bitwise OR merges the ranks' faults: 1 on one rank and 2 on another give 3 everywhere,
    // and the message below then names only the placement.
    MPI_Allreduce(&faults, &all, 1, MPI_INT, MPI_BOR, mp->comm);
    if (all == 0) {
        run_chain(mp, in, out);
        return;
    }
    if (mp->rank != 0) return;
    if (all & 1)
        mpi_say("kavix_execute_dft: this plan was made %s; it needs %s.\n",
                mp->inplace ? "in place" : "out of place",
                mp->inplace ? "in == out" : "distinct arrays");
    else
        mpi_say("kavix_execute_dft: this plan needs 16-byte aligned arrays on every rank.\n");
}

void destroy_method(void *state) { release_plan(static_cast<mpi_plan *>(state)); }

constexpr kavix_plan_methods distributed_methods = {execute_method, execute_dft_method,
                                                    destroy_method};

// The handle of a distributed record, on every rank or on none.
kavix_plan *handle_of(mpi_plan *mp) {
    // plan_mpi returns null on all ranks or on none, so leaving before the collective call strands
    // nobody.
    if (!mp) return nullptr;
    kavix_plan *plan = kavix_plan_with_methods(&distributed_methods, mp);
    int have = plan != nullptr, all = 0;
    MPI_Allreduce(&have, &all, 1, MPI_INT, MPI_LAND, mp->comm);
    if (all) return plan;
    // Exactly one of the two branches may run, since destroying the handle already releases the
    // record through destroy_method.
    if (plan) kavix_destroy_plan(plan);  // releases mp too
    else release_plan(mp);
    return nullptr;
}

}  // namespace

mpi_plan *distributed_plan_of(kavix_plan *plan) {
    // The table that made the handle is passed again here, which ties the cast to plans whose
    // state is an mpi_plan.
    return static_cast<mpi_plan *>(kavix_plan_state(plan, &distributed_methods));
}

extern "C" {

KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_2d(ptrdiff_t n0, ptrdiff_t n1, kavix_complex *in,
                                                kavix_complex *out, MPI_Comm comm, int sign,
                                                int flags) {
    const std::ptrdiff_t n[3] = {n0, n1, 1};
    // Collective over `comm`: the ranks must pass the same lengths, sign and flags, as these are
    // not compared between them.
    return handle_of(plan_mpi(2, n, in, out, comm, sign, flags));
}

KAVIX_MPI_API kavix_plan *kavix_mpi_plan_dft_3d(ptrdiff_t n0, ptrdiff_t n1, ptrdiff_t n2,
                                                kavix_complex *in, kavix_complex *out,
                                                MPI_Comm comm, int sign, int flags) {
    const std::ptrdiff_t n[3] = {n0, n1, n2};
    return handle_of(plan_mpi(3, n, in, out, comm, sign, flags));
}

KAVIX_MPI_API void kavix_mpi_execute(kavix_plan *plan) { kavix_execute(plan); }

KAVIX_MPI_API void kavix_mpi_execute_dft(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    kavix_execute_dft(plan, in, out);
}

// The handle's destroy method frees the duplicated communicator, so all ranks must destroy the
// plan, and before MPI_Finalize.
KAVIX_MPI_API void kavix_mpi_destroy_plan(kavix_plan *plan) { kavix_destroy_plan(plan); }

}  // extern "C"
