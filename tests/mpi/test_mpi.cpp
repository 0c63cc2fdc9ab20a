// Distributed transforms against the single-process library, run by ctest
// under mpirun with 1 to 4 ranks. Every case gathers the result on rank 0
// and compares it bit for bit with a single-process transform made with the
// same kernels: KAVIX_ESTIMATE plans against kavix_plan_dft_2d/_3d, measured
// plans against lines transformed one by one with the kernels rank 0 chose.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/plan_1d.h"
#include "kavix_mpi.h"
#include "mpi/mpi_plan.h"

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

// Single-process transform of the whole array with the estimated kernels
// (with KAVIX_KEEP_INPUT a 2D plan transforms the columns first).
std::vector<double> reference_estimate(const shape &s, int sign, int flags = 0) {
    const int nt = static_cast<int>(s.total());
    auto *a = static_cast<kavix_complex *>(kavix_malloc(16 * nt));
    auto *b = static_cast<kavix_complex *>(kavix_malloc(16 * nt));
    kavix_plan *p =
        s.dims == 2
            ? kavix_plan_dft_2d(static_cast<int>(s.n1), static_cast<int>(s.n0),
                                static_cast<int>(s.n1), a, b, sign, KAVIX_ESTIMATE | flags)
            : kavix_plan_dft_3d(static_cast<int>(s.n2), static_cast<int>(s.n1),
                                static_cast<int>(s.n0), static_cast<int>(s.n2),
                                static_cast<int>(s.n1 * s.n2), a, b, sign, KAVIX_ESTIMATE);
    std::vector<double> x = global_input(s);
    std::memcpy(a, x.data(), x.size() * sizeof(double));
    kavix_execute(p);
    std::memcpy(x.data(), b, x.size() * sizeof(double));
    kavix_destroy_plan(p);
    kavix_free(a);
    kavix_free(b);
    return x;
}

// Lines along one axis of the row-layout array, each gathered, transformed
// by `p` and put back.
void transform_axis(const shape &s, plan_1d *p, int axis, std::vector<double> &x) {
    const std::ptrdiff_t n[3] = {s.n0, s.n1, s.n2};
    const std::ptrdiff_t stride[3] = {s.n1 * s.n2, s.n2, 1};
    const std::ptrdiff_t len = n[axis];
    std::vector<double> line(2 * len), scratch(2 * len);
    auto *c = reinterpret_cast<kavix_complex *>(x.data());
    for (std::ptrdiff_t e = 0; e < s.total(); ++e) {
        const std::ptrdiff_t coord = (e / stride[axis]) % len;
        if (coord != 0) continue;  // e starts a line
        for (std::ptrdiff_t t = 0; t < len; ++t)
            std::memcpy(&line[2 * t], c[e + t * stride[axis]], 16);
        kavix_execute_inplace_dft_1d(p, reinterpret_cast<kavix_complex *>(line.data()),
                                     reinterpret_cast<kavix_complex *>(scratch.data()));
        for (std::ptrdiff_t t = 0; t < len; ++t)
            std::memcpy(c[e + t * stride[axis]], &line[2 * t], 16);
    }
}

// Axes in the order a plan transforms them: the last first, or the first
// (the local one of a transposed input) first.
std::vector<int> axis_order(const shape &s, bool transposed_in) {
    if (s.dims == 2) return transposed_in ? std::vector<int>{0, 1} : std::vector<int>{1, 0};
    return transposed_in ? std::vector<int>{0, 2, 1} : std::vector<int>{2, 1, 0};
}

// Single-process transform, axis by axis in `order`, with the kernels a
// distributed plan chose (or the estimated ones when `mp` is null).
std::vector<double> reference_lines(const shape &s, int sign, const std::vector<int> &order,
                                    const mpi_plan *mp) {
    std::vector<double> x = global_input(s);
    const std::ptrdiff_t n[3] = {s.n0, s.n1, s.n2};
    std::vector<double> row(2 * std::max({s.n0, s.n1, s.n2})), spare(row.size());
    auto *r = reinterpret_cast<kavix_complex *>(row.data());
    auto *w = reinterpret_cast<kavix_complex *>(spare.data());
    for (int axis : order) {
        const int len = static_cast<int>(n[axis]);
        const plan_1d *chosen = mp ? (axis == 0 ? mp->axis_i : axis == 1 ? mp->axis_j : mp->axis_k)
                                   : nullptr;
        kavix_plan *h = chosen && chosen->log2n >= 2
                            ? kavix_plan_dft_1d_with(len, r, w, sign, KAVIX_INPLACE,
                                                     chosen->variant, chosen->map)
                            : kavix_plan_dft_1d(len, r, w, sign, KAVIX_ESTIMATE | KAVIX_INPLACE);
        transform_axis(s, h->axis0, axis, x);
        kavix_destroy_plan(h);
    }
    return x;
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

// Plans, fills, executes once and gathers.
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
        kavix_execute(plan);
        const std::ptrdiff_t count = (t_out ? p.n1 * s.n0 : p.n0 * s.n1) * s.n2;
        std::vector<double> g = gather(out, count, comm);
        int rank = 0;
        MPI_Comm_rank(comm, &rank);
        if (rank == 0) r.rows = as_rows(s, g, t_out);
        if (reference && rank == 0)
            *reference = reference_lines(s, sign, axis_order(s, t_in), mpi_record(plan));
        kavix_destroy_plan(plan);
    }
    if (!inplace) kavix_free(out);
    kavix_free(in);
    return r;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

// Equal to rounding: the single-process planners may take another order of
// work (tiny shapes have straight-line transforms of their own), which
// rounds differently.
bool same_to_rounding(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    double scale = 0, diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        scale = std::max(scale, std::fabs(b[i]));
        diff = std::max(diff, std::fabs(a[i] - b[i]));
    }
    return diff <= 1e-13 * std::max(scale, 1.0);
}

const shape shapes[] = {
    {2, 8, 16, 1},   // rows divide evenly among 1, 2, 4 ranks, not among 3
    {2, 16, 4, 1},   // fewer columns than ranks at 3 and 4 ranks
    {2, 2, 32, 1},   // more ranks than rows: ranks without rows take part
    {2, 1, 8, 1},    // one row
    {3, 4, 8, 16},
    {3, 8, 2, 4},    // fewer middle lengths than ranks
    {3, 2, 16, 8},   // more ranks than planes
};

const int flag_sets[] = {0, KAVIX_MPI_TRANSPOSED_OUT, KAVIX_MPI_TRANSPOSED_IN,
                         KAVIX_MPI_TRANSPOSED_IN | KAVIX_MPI_TRANSPOSED_OUT};

void test_estimated_plans_match_single_process() {
    for (const shape &s : shapes)
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            std::vector<double> ref[2];
            if (rank_ == 0) {
                ref[0] = reference_lines(s, sign, axis_order(s, false), nullptr);
                ref[1] = reference_lines(s, sign, axis_order(s, true), nullptr);
                // The reference is the library's own transform of the array.
                CHECK(same_to_rounding(ref[0], reference_estimate(s, sign)),
                      "%s: reference differs", s.name().c_str());
                if (s.dims == 2)
                    CHECK(same_to_rounding(ref[1], reference_estimate(s, sign, KAVIX_KEEP_INPUT)),
                          "%s: columns-first reference differs", s.name().c_str());
            }
            for (int flags : flag_sets)
                for (bool inplace : {false, true}) {
                    run_result r = run_distributed(s, MPI_COMM_WORLD, sign,
                                                   flags | KAVIX_ESTIMATE, inplace, nullptr);
                    CHECK(r.planned, "%s: no plan", s.name().c_str());
                    const bool t_in = flags & KAVIX_MPI_TRANSPOSED_IN;
                    if (rank_ == 0)
                        CHECK(same_bits(r.rows, ref[t_in]), "%s sign %d flags %#x %s: differs",
                              s.name().c_str(), sign, flags,
                              inplace ? "in place" : "out of place");
                }
        }
}

// Rank 0's measured kernels run everywhere: the result is the
// single-process one with those kernels, and every rank holds the same.
void test_measured_plans_use_rank_zero_choice() {
    const shape measured[] = {{2, 64, 256, 1}, {3, 16, 32, 64}};
    for (const shape &s : measured) {
        std::vector<double> ref;
        run_result r = run_distributed(s, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_MEASURE, false,
                                       &ref);
        CHECK(r.planned, "%s: no measured plan", s.name().c_str());
        if (rank_ == 0) CHECK(same_bits(r.rows, ref), "%s measured: differs", s.name().c_str());

        const local_part p = local_of(s, MPI_COMM_WORLD);
        auto *a = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
        auto *b = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
        kavix_plan *plan = plan_for(s, a, b, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_MEASURE);
        const mpi_plan *mp = mpi_record(plan);
        int mine[6] = {mp->axis_i->variant, mp->axis_i->map, mp->axis_j->variant,
                       mp->axis_j->map, s.dims == 3 ? mp->axis_k->variant : 0,
                       s.dims == 3 ? mp->axis_k->map : 0};
        int root[6];
        std::memcpy(root, mine, sizeof mine);
        MPI_Bcast(root, 6, MPI_INT, 0, MPI_COMM_WORLD);
        CHECK(std::memcmp(root, mine, sizeof mine) == 0, "%s: kernels differ from rank 0's",
              s.name().c_str());
        kavix_destroy_plan(plan);
        kavix_free(a);
        kavix_free(b);
    }
}

// KAVIX_KEEP_INPUT: the input survives and the result is unchanged.
void test_keep_input() {
    const shape s{3, 8, 4, 16};
    std::vector<double> ref = rank_ == 0 ? reference_lines(s, KAVIX_FORWARD, axis_order(s, false), nullptr)
                                         : std::vector<double>{};
    const local_part p = local_of(s, MPI_COMM_WORLD);
    auto *in = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    auto *out = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    kavix_plan *plan = plan_for(s, in, out, MPI_COMM_WORLD, KAVIX_FORWARD,
                                KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
    fill_local(s, p, false, in);
    std::vector<double> before(reinterpret_cast<double *>(in),
                               reinterpret_cast<double *>(in) + 2 * p.n0 * s.n1 * s.n2);
    kavix_execute(plan);
    CHECK(std::memcmp(before.data(), in, before.size() * 8) == 0, "input changed");
    std::vector<double> g = gather(out, p.n0 * s.n1 * s.n2, MPI_COMM_WORLD);
    if (rank_ == 0) CHECK(same_bits(g, ref), "keep-input result differs");
    kavix_destroy_plan(plan);
    kavix_free(in);
    kavix_free(out);
}

// A communicator of one rank: every rank transforms a whole array alone.
void test_single_rank_communicator() {
    const shape s{2, 16, 8, 1};
    std::vector<double> ref = reference_estimate(s, KAVIX_FORWARD);
    run_result r = run_distributed(s, MPI_COMM_SELF, KAVIX_FORWARD, KAVIX_ESTIMATE, false, nullptr);
    CHECK(r.planned && same_bits(r.rows, ref), "MPI_COMM_SELF: differs");
}

// Forward with the transposed output, backward from it: n times the input.
void test_convolution_round_trip() {
    const shape s{3, 8, 16, 4};
    const local_part p = local_of(s, MPI_COMM_WORLD);
    auto *a = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    auto *b = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * p.alloc)));
    kavix_plan *fwd = plan_for(s, a, b, MPI_COMM_WORLD, KAVIX_FORWARD, KAVIX_MPI_TRANSPOSED_OUT);
    kavix_plan *bwd = plan_for(s, b, a, MPI_COMM_WORLD, KAVIX_BACKWARD, KAVIX_MPI_TRANSPOSED_IN);
    fill_local(s, p, false, a);
    kavix_execute(fwd);
    kavix_execute(bwd);
    double worst = 0;
    for (std::ptrdiff_t i = 0; i < p.n0; ++i)
        for (std::ptrdiff_t j = 0; j < s.n1; ++j)
            for (std::ptrdiff_t k = 0; k < s.n2; ++k) {
                double v[2];
                value_at(p.start0 + i, j, k, v);
                const kavix_complex &got = a[at_rows(s, i, j, k)];
                const double scale = static_cast<double>(s.total());
                worst = std::max({worst, std::fabs(got[0] / scale - v[0]),
                                  std::fabs(got[1] / scale - v[1])});
            }
    CHECK(worst < 1e-13, "round trip error %g", worst);
    kavix_destroy_plan(fwd);
    kavix_destroy_plan(bwd);
    kavix_free(a);
    kavix_free(b);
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

// Unsupported lengths: a null plan on every rank, one line on rank 0.
void test_unsupported_lengths() {
    struct bad {
        shape s;
        const char *line;
    };
    const bad cases[] = {{{2, 6, 8, 1}, "n=6: not supported.\n"},
                         {{2, 8, 12, 1}, "n=12: not supported.\n"},
                         {{3, 4, 4, 0}, "n=0: not supported.\n"}};
    kavix_complex *a = static_cast<kavix_complex *>(kavix_malloc(16 * 256));
    for (const bad &c : cases) {
        kavix_plan *plan = nullptr;
        const std::string text =
            captured_stdout([&] { plan = plan_for(c.s, a, a, MPI_COMM_WORLD, KAVIX_FORWARD, 0); });
        CHECK(plan == nullptr, "%s: plan for an unsupported length", c.s.name().c_str());
        CHECK(text == (rank_ == 0 ? c.line : ""), "%s: printed \"%s\"", c.s.name().c_str(),
              text.c_str());
        kavix_destroy_plan(plan);
    }
    kavix_free(a);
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
    kavix_mpi_cleanup();
    int all = 0;
    MPI_Allreduce(&failures, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank_ == 0) std::printf("%d ranks: %d failure(s)\n", size_, all);
    MPI_Finalize();
    return all == 0 ? 0 : 1;
}
