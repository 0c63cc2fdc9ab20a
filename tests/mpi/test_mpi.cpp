// Distributed transforms against the single-process library, run by ctest
// under mpirun with 1 to 4 ranks. Every case gathers the result on rank 0
// and compares it bit for bit with a single-process transform made with the
// same kernels (the same wisdom): the passes of kavix_plan_many_dft (and
// in 3D the kavix_plan_dft_2d of each plane) over the whole array.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavix_mpi.h"

namespace {

int rank_ = 0, size_ = 1, failures = 0;

#define CHECK(cond, ...)                                                   \
    do {                                                                   \
        if (!(cond)) {                                                     \
            ++failures;                                                    \
            std::printf("rank %d: %s:%d: ", rank_, __FILE__, __LINE__);    \
            std::printf(__VA_ARGS__);                                      \
            std::printf("\n");                                             \
        }                                                                  \
    } while (0)

struct shape {
    int dims;
    std::ptrdiff_t n0, n1, n2;  // n2 = 1 in 2D
    std::ptrdiff_t total() const { return n0 * n1 * n2; }
    std::string name() const {
        std::string s = std::to_string(n0) + 'x' + std::to_string(n1);
        if (dims == 3) (s += 'x') += std::to_string(n2);  // appended: GCC 12 warns on "x" + string
        return s;
    }
};

// Input value of global element (i, j, k), the same on every rank.
void value_at(std::ptrdiff_t i, std::ptrdiff_t j, std::ptrdiff_t k, double v[2]) {
    const std::ptrdiff_t g = (i * 7919 + j * 104729 + k * 1299709) % 65521;
    v[0] = std::sin(0.37 * static_cast<double>(g)) + 0.25;
    v[1] = std::cos(0.11 * static_cast<double>(g * 3 + 1));
}

// Index of (i, j, k) in the row layout and in the transposed one.
std::ptrdiff_t at_rows(const shape &s, std::ptrdiff_t i, std::ptrdiff_t j, std::ptrdiff_t k) {
    return (i * s.n1 + j) * s.n2 + k;
}
std::ptrdiff_t at_transposed(const shape &s, std::ptrdiff_t i, std::ptrdiff_t j,
                             std::ptrdiff_t k) {
    return (j * s.n0 + i) * s.n2 + k;
}

struct local_part {
    std::ptrdiff_t alloc, n0, start0, n1, start1;
};

local_part local_of(const shape &s, MPI_Comm comm) {
    local_part p{};
    p.alloc = s.dims == 2 ? kavix_mpi_local_size_2d_transposed(s.n0, s.n1, comm, &p.n0,
                                                               &p.start0, &p.n1, &p.start1)
                          : kavix_mpi_local_size_3d_transposed(s.n0, s.n1, s.n2, comm, &p.n0,
                                                               &p.start0, &p.n1, &p.start1);
    return p;
}

// This rank's slab of the input, in the row or the transposed layout.
void fill_local(const shape &s, const local_part &p, bool transposed, kavix_complex *a) {
    if (!transposed) {
        for (std::ptrdiff_t i = 0; i < p.n0; ++i)
            for (std::ptrdiff_t j = 0; j < s.n1; ++j)
                for (std::ptrdiff_t k = 0; k < s.n2; ++k)
                    value_at(p.start0 + i, j, k, a[at_rows(s, i, j, k)]);
    } else {
        for (std::ptrdiff_t j = 0; j < p.n1; ++j)
            for (std::ptrdiff_t i = 0; i < s.n0; ++i)
                for (std::ptrdiff_t k = 0; k < s.n2; ++k)
                    value_at(i, p.start1 + j, k, a[(j * s.n0 + i) * s.n2 + k]);
    }
}

// Concatenates every rank's slab on rank 0: the global array in the layout
// the slabs are in.
std::vector<double> gather(const kavix_complex *a, std::ptrdiff_t count, MPI_Comm comm) {
    int size = 1, rank = 0;
    MPI_Comm_size(comm, &size);
    MPI_Comm_rank(comm, &rank);
    int mine = static_cast<int>(2 * count);
    std::vector<int> counts(size), displs(size);
    MPI_Gather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, comm);
    int total = 0;
    for (int r = 0; r < size; ++r) {
        displs[r] = total;
        total += counts[r];
    }
    std::vector<double> all(rank == 0 ? total : 0);
    MPI_Gatherv(a, mine, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, 0,
                comm);
    return all;
}

// The global input in the row layout.
std::vector<double> global_input(const shape &s) {
    std::vector<double> x(2 * s.total());
    for (std::ptrdiff_t i = 0; i < s.n0; ++i)
        for (std::ptrdiff_t j = 0; j < s.n1; ++j)
            for (std::ptrdiff_t k = 0; k < s.n2; ++k)
                value_at(i, j, k, &x[2 * at_rows(s, i, j, k)]);
    return x;
}

// Lines along one axis of the row-layout array, by kavix_plan_many_dft in
// place with KAVIX_ESTIMATE (one-dimensional kernels from the wisdom), cut
// as `ranks` ranks cut them: the columns of each block of n1 (axis 0) and,
// in 2D, the rows of each block of n0 (axis 1). Lines of 128 points and more along the first axis
// are transformed one by one. Axis -1: the planes of a 3D array (with
// KAVIX_KEEP_INPUT in `keep`, out of place as a plan keeping its input).
void transform_axis(const shape &s, int sign, int axis, int ranks, int keep, kavix_complex *c) {
    const int n[3] = {static_cast<int>(s.n0), static_cast<int>(s.n1), static_cast<int>(s.n2)};
    const int plane = n[1] * n[2];
    const int f = KAVIX_ESTIMATE;
    auto blocks = [&](std::ptrdiff_t len, auto run) {
        const std::ptrdiff_t b = (len + ranks - 1) / ranks;
        for (std::ptrdiff_t start = 0; start < len; start += b) run(start, std::min(b, len - start));
    };
    if (axis == 0 && n[0] >= 128) {
        // Long lines along the first axis go line by line (through tiles
        // of contiguous lines): the same with all of them contiguous here.
        std::vector<double> lines(2 * s.total());
        auto *l = reinterpret_cast<kavix_complex *>(lines.data());
        for (std::ptrdiff_t i = 0; i < s.n0; ++i)
            for (std::ptrdiff_t q = 0; q < plane; ++q) std::memcpy(l[q * s.n0 + i], c[i * plane + q], 16);
        kavix_plan *p = kavix_plan_many_dft(1, &n[0], plane, l, nullptr, 1, n[0], l, nullptr, 1,
                                            n[0], sign, f);
        kavix_execute(p);
        kavix_destroy_plan(p);
        for (std::ptrdiff_t i = 0; i < s.n0; ++i)
            for (std::ptrdiff_t q = 0; q < plane; ++q) std::memcpy(c[i * plane + q], l[q * s.n0 + i], 16);
    } else if (axis == 0) {
        blocks(s.n1, [&](std::ptrdiff_t start, std::ptrdiff_t count) {
            kavix_complex *at = c + start * n[2];
            kavix_plan *p = kavix_plan_many_dft(1, &n[0], static_cast<int>(count * n[2]), at,
                                                nullptr, plane, 1, at, nullptr, plane, 1, sign, f);
            kavix_execute(p);
            kavix_destroy_plan(p);
        });
    } else if (s.dims == 2) {  // the rows
        blocks(s.n0, [&](std::ptrdiff_t start, std::ptrdiff_t count) {
            kavix_complex *at = c + start * n[1];
            kavix_plan *p = kavix_plan_many_dft(1, &n[1], static_cast<int>(count), at, nullptr, 1,
                                                n[1], at, nullptr, 1, n[1], sign, f);
            kavix_execute(p);
            kavix_destroy_plan(p);
        });
    } else if (axis == -1) {  // 3D planes: the 2D plan of a plane, in place, plane by plane
        const int f2 = f | keep;
        std::vector<double> spare(keep ? 2 * plane : 0);
        auto *w = keep ? reinterpret_cast<kavix_complex *>(spare.data()) : c;
        kavix_plan *p = kavix_plan_dft_2d(n[2], n[1], n[2], c, w, sign, f2);
        for (int i = 0; i < n[0]; ++i) {
            kavix_execute_dft(p, c + i * plane, keep ? w : c + i * plane);
            if (keep) std::memcpy(c + i * plane, w, 16 * static_cast<std::size_t>(plane));
        }
        kavix_destroy_plan(p);
    } else if (axis == 1) {  // the middle axis: one pass per i
        kavix_plan *p = kavix_plan_many_dft(1, &n[1], n[2], c, nullptr, n[2], 1, c, nullptr,
                                            n[2], 1, sign, f);
        for (int i = 0; i < n[0]; ++i) kavix_execute_dft(p, c + i * plane, c + i * plane);
        kavix_destroy_plan(p);
    } else {
        kavix_plan *p = kavix_plan_many_dft(1, &n[2], n[0] * n[1], c, nullptr, 1, n[2], c,
                                            nullptr, 1, n[2], sign, f);
        kavix_execute(p);
        kavix_destroy_plan(p);
    }
}

// Axes in the order a plan transforms them: the last first, or the first
// (the local one of a transposed input) first.
std::vector<int> axis_order(const shape &s, bool transposed_in) {
    if (s.dims == 2) return transposed_in ? std::vector<int>{0, 1} : std::vector<int>{1, 0};
    return transposed_in ? std::vector<int>{0, -1} : std::vector<int>{-1, 0};
}

// Single-process transform, axis by axis in `order`, in the blocks of
// `ranks` ranks.
std::vector<double> reference_passes(const shape &s, int sign, const std::vector<int> &order,
                                     int ranks, int keep = 0) {
    std::vector<double> x = global_input(s);
    auto *c = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * s.total())));
    std::memcpy(c, x.data(), x.size() * sizeof(double));
    for (int axis : order) transform_axis(s, sign, axis, ranks, keep, c);
    std::memcpy(x.data(), c, x.size() * sizeof(double));
    kavix_free(c);
    return x;
}

// The single-process transform a distributed plan promises to equal: the
// passes over the whole array, uncut, whatever the number of ranks.
std::vector<double> expected(const shape &s, int sign, int flags) {
    const bool t_in = flags & KAVIX_MPI_TRANSPOSED_IN;
    return reference_passes(s, sign, axis_order(s, t_in), 1, flags & KAVIX_KEEP_INPUT);
}

// The rank-0 array of a gathered result in the row layout.
std::vector<double> as_rows(const shape &s, const std::vector<double> &g, bool transposed) {
    if (!transposed) return g;
    std::vector<double> r(g.size());
    for (std::ptrdiff_t i = 0; i < s.n0; ++i)
        for (std::ptrdiff_t j = 0; j < s.n1; ++j)
            for (std::ptrdiff_t k = 0; k < s.n2; ++k)
                std::memcpy(&r[2 * at_rows(s, i, j, k)], &g[2 * at_transposed(s, i, j, k)], 16);
    return r;
}

kavix_plan *plan_for(const shape &s, kavix_complex *in, kavix_complex *out, MPI_Comm comm,
                     int sign, int flags) {
    return s.dims == 2 ? kavix_mpi_plan_dft_2d(s.n0, s.n1, in, out, comm, sign, flags)
                       : kavix_mpi_plan_dft_3d(s.n0, s.n1, s.n2, in, out, comm, sign, flags);
}

struct run_result {
    std::vector<double> rows;  // gathered on rank 0, in the row layout
    bool planned;
};

// Plans, fills, executes once and gathers; on rank 0 also the expected
// result, computed after planning (with the wisdom planning left).
run_result run_distributed(const shape &s, MPI_Comm comm, int sign, int flags, bool inplace,
                           std::vector<double> *reference) {
    const local_part p = local_of(s, comm);
    auto *in = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    auto *out = inplace ? in : static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    kavix_plan *plan = plan_for(s, in, out, comm, sign, flags);
    run_result r{{}, plan != nullptr};
    if (plan) {
        const bool t_in = flags & KAVIX_MPI_TRANSPOSED_IN, t_out = flags & KAVIX_MPI_TRANSPOSED_OUT;
        fill_local(s, p, t_in, in);
        kavix_mpi_execute(plan);
        const std::ptrdiff_t count = (t_out ? p.n1 * s.n0 : p.n0 * s.n1) * s.n2;
        std::vector<double> g = gather(out, count, comm);
        int rank = 0;
        MPI_Comm_rank(comm, &rank);
        if (rank == 0) r.rows = as_rows(s, g, t_out);
        if (reference && rank == 0) *reference = expected(s, sign, flags);
        kavix_mpi_destroy_plan(plan);
    }
    if (!inplace) kavix_free(out);
    kavix_free(in);
    return r;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

const shape shapes[] = {
    {2, 8, 16, 1},   // rows divide evenly among 1, 2, 4 ranks, not among 3
    {2, 16, 4, 1},   // fewer columns than ranks at 3 and 4 ranks
    {2, 2, 32, 1},   // more ranks than rows: ranks without rows take part
    {2, 1, 8, 1},    // one row
    {2, 128, 128, 1}, // unequal slabs over 3 ranks; lines longer than 64
    {3, 4, 8, 16},
    {3, 8, 2, 4},    // fewer middle lengths than ranks
    {3, 2, 16, 8},   // more ranks than planes
    {3, 32, 8, 128}, // unequal slabs over 3 ranks, long contiguous lines
};

const int flag_sets[] = {0, KAVIX_MPI_TRANSPOSED_OUT, KAVIX_MPI_TRANSPOSED_IN,
                         KAVIX_MPI_TRANSPOSED_IN | KAVIX_MPI_TRANSPOSED_OUT};

void test_estimated_plans_match_single_process() {
    for (const shape &s : shapes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            if (rank_ == 0 && s.n0 < 128 && s.dims == 2) {
                // The passes in the natural order are the library's
                // kavix_plan_dft of the whole array.
                const int n[3] = {static_cast<int>(s.n0), static_cast<int>(s.n1),
                                  static_cast<int>(s.n2)};
                const int nt = static_cast<int>(s.total());
                auto *a = static_cast<kavix_complex *>(kavix_malloc(16 * nt));
                kavix_plan *p = kavix_plan_dft(s.dims, n, a, a, sign, KAVIX_ESTIMATE);
                std::vector<double> x = global_input(s);
                std::memcpy(a, x.data(), x.size() * sizeof(double));
                kavix_execute(p);
                std::memcpy(x.data(), a, x.size() * sizeof(double));
                kavix_destroy_plan(p);
                kavix_free(a);
                CHECK(same_bits(x, reference_passes(s, sign, axis_order(s, false), 1)),
                      "%s: passes differ from kavix_plan_dft", s.name().c_str());
                // Passes cut into this run's blocks of lines change nothing,
                // however uneven the blocks.
                CHECK(same_bits(x, reference_passes(s, sign, axis_order(s, false), size_)),
                      "%s: passes cut into %d blocks differ", s.name().c_str(), size_);
            }
            for (int flags : flag_sets)
                for (bool inplace : {false, true}) {
                    std::vector<double> ref;
                    run_result r = run_distributed(s, MPI_COMM_WORLD, sign,
                                                   flags | KAVIX_ESTIMATE, inplace, &ref);
                    CHECK(r.planned, "%s: no plan", s.name().c_str());
                    if (rank_ == 0)
                        CHECK(same_bits(r.rows, ref), "%s sign %d flags %#x %s: differs",
                              s.name().c_str(), sign, flags,
                              inplace ? "in place" : "out of place");
                }
        }
}

// The wisdom text of this rank equals rank 0's.
bool same_wisdom_as_rank_zero() {
    char *mine = kavix_export_wisdom_to_string();
    std::string text = mine;
    kavix_free(mine);
    long long length = static_cast<long long>(text.size());
    MPI_Bcast(&length, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    std::string root(static_cast<std::size_t>(length), '\0');
    if (rank_ == 0) root = text;
    MPI_Bcast(root.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    return root == text;
}

// Rank 0's measured kernels run everywhere: the result is the
// single-process one with rank 0's wisdom, which every rank then holds.
void test_measured_plans_use_rank_zero_choice() {
    const shape measured[] = {{2, 64, 256, 1}, {3, 16, 32, 64}};
    for (const shape &s : measured)
        for (int flags : {0, KAVIX_MPI_TRANSPOSED_OUT})
            for (int nthreads : {1, 2}) {
                kavix_forget_wisdom();
                kavix_plan_with_nthreads(nthreads);
                std::vector<double> ref;
                run_result r =
                    run_distributed(s, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_MEASURE | flags, false, &ref);
                kavix_plan_with_nthreads(1);
                CHECK(r.planned, "%s: no measured plan", s.name().c_str());
                if (rank_ == 0)
                    CHECK(same_bits(r.rows, ref), "%s flags %#x, %d threads, measured: differs",
                          s.name().c_str(), flags, nthreads);
                CHECK(same_wisdom_as_rank_zero(), "%s: wisdom differs from rank 0's",
                      s.name().c_str());
            }
    kavix_forget_wisdom();
}

// KAVIX_KEEP_INPUT: the input survives and the result is unchanged.
void test_keep_input() {
    const shape s{3, 8, 4, 16};
    const int flags = KAVIX_ESTIMATE | KAVIX_KEEP_INPUT;
    std::vector<double> ref = rank_ == 0 ? expected(s, KAVIX_FORWARD, flags)
                                         : std::vector<double>{};
    const local_part p = local_of(s, MPI_COMM_WORLD);
    auto *in = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    auto *out = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    kavix_plan *plan = plan_for(s, in, out, MPI_COMM_WORLD, KAVIX_FORWARD, flags);
    fill_local(s, p, false, in);
    std::vector<double> before(reinterpret_cast<double *>(in),
                               reinterpret_cast<double *>(in) + 2 * p.n0 * s.n1 * s.n2);
    kavix_mpi_execute(plan);
    CHECK(std::memcmp(before.data(), in, before.size() * 8) == 0, "input changed");
    std::vector<double> g = gather(out, p.n0 * s.n1 * s.n2, MPI_COMM_WORLD);
    if (rank_ == 0) CHECK(same_bits(g, ref), "keep-input result differs");
    kavix_mpi_destroy_plan(plan);
    kavix_free(in);
    kavix_free(out);
}

// A communicator of one rank: every rank transforms a whole array alone.
void test_single_rank_communicator() {
    for (const shape &s : {shape{2, 16, 8, 1}, shape{3, 8, 4, 16}}) {
        std::vector<double> ref = expected(s, KAVIX_FORWARD, KAVIX_ESTIMATE);
        run_result r =
            run_distributed(s, MPI_COMM_SELF, KAVIX_FORWARD, KAVIX_ESTIMATE, false, nullptr);
        CHECK(r.planned && same_bits(r.rows, ref), "%s on MPI_COMM_SELF: differs",
              s.name().c_str());
    }
}

// Forward with the transposed output, backward from it: n times the input.
// The backward plan runs on other arrays through kavix_execute_dft.
void test_convolution_round_trip() {
    const shape s{3, 8, 16, 4};
    const local_part p = local_of(s, MPI_COMM_WORLD);
    kavix_complex *arrays[3];
    for (kavix_complex *&a : arrays)
        a = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    kavix_complex *a = arrays[0], *b = arrays[1], *c = arrays[2];
    kavix_plan *fwd = plan_for(s, a, b, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_MPI_TRANSPOSED_OUT);
    kavix_plan *bwd = plan_for(s, c, c, MPI_COMM_WORLD, KAVIX_BACKWARD, KAVIX_MPI_TRANSPOSED_IN);
    fill_local(s, p, false, a);
    kavix_execute(fwd);  // the plain calls take distributed plans
    kavix_execute_dft(bwd, b, b);
    double worst = 0;
    for (std::ptrdiff_t i = 0; i < p.n0; ++i)
        for (std::ptrdiff_t j = 0; j < s.n1; ++j)
            for (std::ptrdiff_t k = 0; k < s.n2; ++k) {
                double v[2];
                value_at(p.start0 + i, j, k, v);
                const kavix_complex &got = b[at_rows(s, i, j, k)];
                const double scale = static_cast<double>(s.total());
                worst = std::max({worst, std::fabs(got[0] / scale - v[0]),
                                  std::fabs(got[1] / scale - v[1])});
            }
    CHECK(worst < 1e-13, "round trip error %g", worst);
    kavix_destroy_plan(fwd);
    kavix_mpi_destroy_plan(bwd);
    for (kavix_complex *x : arrays) kavix_free(x);
}

// What this rank prints on standard output while `f` runs.
template <typename F>
std::string captured_stdout(F f) {
    std::fflush(stdout);
    char name[] = "/tmp/kavix_mpi_testXXXXXX";
    const int fd = mkstemp(name);
    const int saved = dup(1);
    dup2(fd, 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buf[256];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, got);
    close(fd);
    unlink(name);
    return text;
}

void collect_line(const char *line, void *context) {
    static_cast<std::string *>(context)->append(line).append("|");
}

// Unsupported lengths: a null plan on every rank, one line on rank 0, to
// standard output or to the caller's message handler.
void test_unsupported_lengths() {
    struct bad {
        shape s;
        const char *line;
    };
    const bad cases[] = {{{2, 6, 8, 1}, "n=6: not supported."},
                         {{2, 8, 12, 1}, "n=12: not supported."},
                         {{3, 4, 4, 0}, "n=0: not supported."},
                         {{3, 4, 4, std::ptrdiff_t{1} << 27}, "n=134217728: not supported."}};
    kavix_complex *a = static_cast<kavix_complex *>(kavix_malloc(16 * 256));
    for (const bad &c : cases) {
        kavix_plan *plan = nullptr;
        const std::string text =
            captured_stdout([&] { plan = plan_for(c.s, a, a, MPI_COMM_WORLD, KAVIX_FORWARD, 0); });
        CHECK(plan == nullptr, "%s: plan for an unsupported length", c.s.name().c_str());
        CHECK(text == (rank_ == 0 ? std::string(c.line) + "\n" : ""), "%s: printed \"%s\"",
              c.s.name().c_str(), text.c_str());
        std::string handled;
        kavix_set_message_handler(collect_line, &handled);
        const std::string quiet =
            captured_stdout([&] { plan = plan_for(c.s, a, a, MPI_COMM_WORLD, KAVIX_FORWARD, 0); });
        kavix_set_message_handler(nullptr, nullptr);
        CHECK(plan == nullptr && quiet.empty(), "%s: with a handler", c.s.name().c_str());
        CHECK(handled == (rank_ == 0 ? std::string(c.line) + "|" : ""), "%s: handler got \"%s\"",
              c.s.name().c_str(), handled.c_str());
    }
    kavix_free(a);
}

// kavix_execute_dft refuses arrays of the other placement on every rank,
// with one line on rank 0, and writes nothing; kavix_set takes no
// distributed plan.
void test_execute_dft_refusals() {
    const shape s{2, 8, 16, 1};
    const local_part p = local_of(s, MPI_COMM_WORLD);
    auto *a = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    auto *b = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    kavix_plan *outplace = plan_for(s, a, b, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_ESTIMATE);
    kavix_plan *inplace = plan_for(s, a, a, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_ESTIMATE);
    struct misuse {
        kavix_plan *plan;
        kavix_complex *in, *out;
        const char *line;
    };
    const misuse cases[] = {
        {outplace, b, b,
         "kavix_execute_dft: this plan was made out of place; it needs distinct arrays.\n"},
        {inplace, a, b, "kavix_execute_dft: this plan was made in place; it needs in == out.\n"},
    };
    for (const misuse &m : cases) {
        fill_local(s, p, false, a);
        fill_local(s, p, false, b);
        std::vector<double> before(reinterpret_cast<double *>(b),
                                   reinterpret_cast<double *>(b) + 2 * p.alloc);
        const std::string text = captured_stdout([&] { kavix_execute_dft(m.plan, m.in, m.out); });
        CHECK(text == (rank_ == 0 ? m.line : ""), "printed \"%s\"", text.c_str());
        CHECK(std::memcmp(before.data(), b, before.size() * 8) == 0, "refused run wrote");
    }
    const std::string set_text = captured_stdout([&] { kavix_set(outplace, b, a); });
    CHECK(set_text == "kavix_set: this plan takes other arrays through kavix_execute_dft; "
                      "the plan keeps its arrays.\n",
          "kavix_set printed \"%s\"", set_text.c_str());
    kavix_mpi_destroy_plan(outplace);
    kavix_mpi_destroy_plan(inplace);
    kavix_mpi_destroy_plan(nullptr);
    kavix_free(a);
    kavix_free(b);
}

// Local sizes: the blocks tile n0 and n1 in rank order, ceil(n/P) each.
void test_local_sizes() {
    const shape s{3, 8, 2, 4};
    const local_part p = local_of(s, MPI_COMM_WORLD);
    const std::ptrdiff_t b0 = (s.n0 + size_ - 1) / size_, b1 = (s.n1 + size_ - 1) / size_;
    CHECK(p.start0 == std::min(s.n0, rank_ * b0) && p.n0 == std::min(b0, s.n0 - p.start0),
          "block of n0: %td from %td", p.n0, p.start0);
    CHECK(p.start1 == std::min(s.n1, rank_ * b1) && p.n1 == std::min(b1, s.n1 - p.start1),
          "block of n1: %td from %td", p.n1, p.start1);
    CHECK(p.alloc >= std::max(p.n0 * s.n1, p.n1 * s.n0) * s.n2 && p.alloc >= 1, "alloc %td",
          p.alloc);
    std::ptrdiff_t n0_2d = -1, start_2d = -1;
    kavix_mpi_local_size_2d(s.n0, s.n1, MPI_COMM_WORLD, &n0_2d, &start_2d);
    CHECK(n0_2d == p.n0 && start_2d == p.start0, "2d block differs from 3d block");
}

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    kavix_mpi_init();
    test_local_sizes();
    test_estimated_plans_match_single_process();
    test_measured_plans_use_rank_zero_choice();
    test_keep_input();
    test_single_rank_communicator();
    test_convolution_round_trip();
    test_unsupported_lengths();
    test_execute_dft_refusals();
    kavix_mpi_cleanup();
    int all = 0;
    MPI_Allreduce(&failures, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank_ == 0) std::printf("%d ranks: %d failure(s)\n", size_, all);
    MPI_Finalize();
    return all == 0 ? 0 : 1;
}
