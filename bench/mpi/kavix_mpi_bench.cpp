// kavix-mpi-bench: distributed kavix transforms against FFTW-MPI
// (FFTW_MEASURE), both forward and out of place on the same arrays, under
// mpirun. Times are the slowest rank's, the best of --reps runs with the two
// libraries alternating; kavix's time is also split into local transforms
// and exchanges.
//   mpirun -np P kavix-mpi-bench [--dims 2|3] [--from A] [--to B] [--reps R]
//                                [--transposed] [--estimate] [--steps]
#include <mpi.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavix_mpi.h"
#include "mpi/mpi_plan.h"
#ifdef KAVIX_MPI_BENCH_FFTW
#include <fftw3-mpi.h>
#endif

namespace {

// Times distributed transforms of growing square or cubic shapes and prints one table row for
// each. main starts MPI and sets the rank and process count here before anything reads them, then
// calls bench_shape once per size. There planning, barriers and reductions are collective, so all
// ranks must take the same path through the code, and only rank 0 prints. Both libraries are set
// up after MPI_Init and cleaned up before MPI_Finalize.
int rank_ = 0, size_ = 1;

// from and to are log2 of the length along each dimension, so the defaults run from 1024 x 1024 to
// 8192 x 8192.
struct options {
    int dims = 2, from = 10, to = 13, reps = 5;
    bool transposed = false, estimate = false, steps = false;
};

// Words it does not know are skipped without a message, and an option at the end of the line
// without its value reads as 0. reps is held to at least 1, because later code divides by it and
// takes the last element of the list of times.
options parse(int argc, char **argv) {
    options o;
    bool from_set = false, to_set = false;
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        auto next = [&] { return a + 1 < argc ? std::atoi(argv[++a]) : 0; };
        if (s == "--dims") o.dims = next();
        else if (s == "--from") o.from = next(), from_set = true;
        else if (s == "--to") o.to = next(), to_set = true;
        else if (s == "--reps") o.reps = std::max(1, next());
        else if (s == "--transposed") o.transposed = true;
        else if (s == "--estimate") o.estimate = true;
        else if (s == "--steps") o.steps = true;
    }
    // The smaller 3D defaults, 128^3 and 256^3, are applied after the loop so that --dims may come
    // before or after the range. The two flags are needed because an explicit 10 looks the same as
    // the default.
    if (o.dims == 3) {
        if (!from_set) o.from = 7;
        if (!to_set) o.to = 8;
    }
    return o;
}

// Arrays in huge pages where the system grants them, for both libraries.
kavix_complex *allocate(std::ptrdiff_t elements) {
    // Rounds the size up to whole 2 MiB blocks, since aligned_alloc wants a multiple of the
    // alignment: 131072 elements take exactly 2 MiB, and 131073 take 4 MiB.
    const std::size_t bytes = (static_cast<std::size_t>(elements) * 16 + (2u << 20) - 1) &
                              ~static_cast<std::size_t>((2u << 20) - 1);
    void *p = std::aligned_alloc(2u << 20, bytes);
    // This is only a hint and its result is ignored; if it is refused, the memory works with
    // ordinary pages.
    if (p) madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<kavix_complex *>(p);
}

// The values depend on the index and the rank alone, so each run of either library starts from the
// same input.
void fill(kavix_complex *a, std::ptrdiff_t count) {
    for (std::ptrdiff_t e = 0; e < count; ++e) {
        a[e][0] = std::sin(0.001 * static_cast<double>(e + rank_));
        a[e][1] = 0.5;
    }
}

// Seconds of the slowest rank.
template <typename F>
double timed(F run) {
    // The barrier lines the ranks up, so that waiting for a late one is not counted as transform
    // time. The maximum goes back to all ranks: with 2.0, 2.1 and 2.6 ms each of them returns 2.6.
    // All ranks must therefore call this together.
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    run();
    double t = MPI_Wtime() - t0, worst = 0;
    MPI_Allreduce(&t, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return worst;
}

// The kinds not listed here, move_mt among them, count as local work in the split.
bool is_exchange(step_kind k) { return k == step_kind::to_middle || k == step_kind::to_rows; }

void bench_shape(const options &o, int log2n) {
    const std::ptrdiff_t n = std::ptrdiff_t{1} << log2n;
    // With 1 as the third length in 2D, one product gives the local element count for both cases.
    const std::ptrdiff_t n2 = o.dims == 3 ? n : 1;
    ptrdiff_t local_n0, start0, local_n1, start1;
    // The transposed form of the size query is used whether or not --transposed was given. Of the
    // values it fills in, only local_n0 is used further on.
    std::ptrdiff_t alloc = o.dims == 2 ? kavix_mpi_local_size_2d_transposed(
                                             n, n, MPI_COMM_WORLD, &local_n0, &start0,
                                             &local_n1, &start1)
                                       : kavix_mpi_local_size_3d_transposed(
                                             n, n, n, MPI_COMM_WORLD, &local_n0, &start0,
                                             &local_n1, &start1);
#ifdef KAVIX_MPI_BENCH_FFTW
    ptrdiff_t f0, fs0, f1, fs1;
    const std::ptrdiff_t falloc =
        o.dims == 2 ? fftw_mpi_local_size_2d_transposed(n, n, MPI_COMM_WORLD, &f0, &fs0, &f1, &fs1)
                    : fftw_mpi_local_size_3d_transposed(n, n, n, MPI_COMM_WORLD, &f0, &fs0, &f1,
                                                        &fs1);
    // Both libraries work on the same two arrays, so these must hold the larger of the two
    // requirements.
    alloc = std::max(alloc, falloc);
#endif
    kavix_complex *in = allocate(alloc), *out = allocate(alloc);
    int have = in && out, all = 0;
    // The ranks have to agree on the outcome: if one gave up alone, the others would wait for it
    // forever in the collective planning calls. When any rank lacks memory, all of them free what
    // they got and go on to the next size.
    MPI_Allreduce(&have, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
    if (!all) {
        if (rank_ == 0) std::printf("%s: not enough memory\n", std::to_string(n).c_str());
        std::free(in);
        std::free(out);
        return;
    }
    const int kflags = (o.estimate ? KAVIX_ESTIMATE : KAVIX_MEASURE) |
                       (o.transposed ? KAVIX_MPI_TRANSPOSED_OUT : 0);
    double t_plan = MPI_Wtime();
    kavix_plan *kp = o.dims == 2
                         ? kavix_mpi_plan_dft_2d(n, n, in, out, MPI_COMM_WORLD, KAVIX_FORWARD, kflags)
                         : kavix_mpi_plan_dft_3d(n, n, n, in, out, MPI_COMM_WORLD, KAVIX_FORWARD,
                                                 kflags);
    // This is each rank's own time, without a reduction, so the table shows rank 0's planning
    // time.
    t_plan = MPI_Wtime() - t_plan;
    double f_plan = 0;
#ifdef KAVIX_MPI_BENCH_FFTW
    const unsigned fflags = (o.estimate ? FFTW_ESTIMATE : FFTW_MEASURE) |
                            (o.transposed ? FFTW_MPI_TRANSPOSED_OUT : 0);
    f_plan = MPI_Wtime();
    fftw_plan fp =
        o.dims == 2
            ? fftw_mpi_plan_dft_2d(n, n, reinterpret_cast<fftw_complex *>(in),
                                   reinterpret_cast<fftw_complex *>(out), MPI_COMM_WORLD,
                                   FFTW_FORWARD, fflags)
            : fftw_mpi_plan_dft_3d(n, n, n, reinterpret_cast<fftw_complex *>(in),
                                   reinterpret_cast<fftw_complex *>(out), MPI_COMM_WORLD,
                                   FFTW_FORWARD, fflags);
    f_plan = MPI_Wtime() - f_plan;
#endif
    mpi_plan *mp = distributed_plan_of(kp);
    // Clears the step times once, after planning, so that they add up over the runs below and
    // nothing recorded earlier is mixed in.
    std::fill(mp->step_seconds, mp->step_seconds + max_steps, 0.0);
    const std::ptrdiff_t count = local_n0 * n * n2;
    double best_k = 1e30, best_f = 1e30;
    std::vector<double> all_k, all_f;
    for (int r = 0; r < o.reps; ++r) {
        for (int lib = 0; lib < 2; ++lib) {
            // Run 0 takes kavix first, run 1 FFTW first, and so on, so neither library gains from
            // a fixed position. Without FFTW the second value of which does no more than refill
            // the input.
            const int which = (r + lib) % 2;  // alternate which runs first
            // Refilled before each run and outside the timed part.
            fill(in, count);
            if (which == 0) {
                const double t = timed([&] { kavix_mpi_execute(kp); });
                best_k = std::min(best_k, t);
                all_k.push_back(t);
            }
#ifdef KAVIX_MPI_BENCH_FFTW
            else {
                const double t = timed([&] { fftw_execute(fp); });
                best_f = std::min(best_f, t);
                all_f.push_back(t);
            }
#endif
        }
    }
    // Kavix's split, mean per execution, slowest rank.
    double local = 0, exch = 0;
    // Picks the sum to add to by the kind of step. The step times are totals over all runs, hence
    // the division by reps.
    for (int s = 0; s < mp->nsteps; ++s)
        (is_exchange(mp->kinds[s]) ? exch : local) += mp->step_seconds[s] / o.reps;
    double split[2] = {local, exch}, worst[2];
    // The maximum is taken for each of the two figures on its own, so they may come from different
    // ranks and need not add up to one run's time.
    MPI_Allreduce(split, worst, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    // Sorted in ascending order, so the last element is the worst run.
    std::sort(all_k.begin(), all_k.end());
    std::sort(all_f.begin(), all_f.end());
    if (rank_ == 0) {
        const std::string name = o.dims == 2 ? std::to_string(n) + "^2" : std::to_string(n) + "^3";
        const double worst_k = all_k.back();
        std::printf("%-7s %2d  %9.2f %9.2f", name.c_str(), size_, 1e3 * best_k, 1e3 * worst_k);
        // The list stays empty in a build without FFTW, and dashes then fill its columns. The
        // ratio is FFTW's best over kavix's best: 12 ms against 8 ms gives 1.50, and above 1 kavix
        // is faster.
        if (!all_f.empty())
            std::printf("  %9.2f %9.2f  %5.2f", 1e3 * best_f, 1e3 * all_f.back(), best_f / best_k);
        else
            std::printf("  %9s %9s  %5s", "-", "-", "-");
        std::printf("  %9.2f %9.2f  %7.1f %7.1f\n", 1e3 * worst[0], 1e3 * worst[1], t_plan,
                    f_plan);
        if (o.steps) {
            // Indexed by the numeric value of step_kind, so the names must stay in the order of
            // that enumeration and grow with it.
            static const char *names[] = {"planes", "to_middle", "to_rows", "lines_mm",
                                          "lines_mt", "lines_tm", "move_mt"};
            for (int s = 0; s < mp->nsteps; ++s)
                std::printf("    %-10s %9.2f ms (rank 0)\n", names[static_cast<int>(mp->kinds[s])],
                            1e3 * mp->step_seconds[s] / o.reps);
        }
        std::fflush(stdout);
    }
#ifdef KAVIX_MPI_BENCH_FFTW
    fftw_destroy_plan(fp);
#endif
    // mp was obtained from kp and must not be used after this; the step times are read before it.
    kavix_mpi_destroy_plan(kp);
    std::free(in);
    std::free(out);
}

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    kavix_mpi_init();
#ifdef KAVIX_MPI_BENCH_FFTW
    fftw_mpi_init();
#endif
    const options o = parse(argc, argv);
    if (rank_ == 0) {
        std::printf("forward, out of place%s, %s plans; times in ms (best, worst of %d)\n",
                    o.transposed ? ", transposed output" : "",
                    o.estimate ? "estimated" : "measured", o.reps);
        std::printf("%-7s %2s  %9s %9s  %9s %9s  %5s  %9s %9s  %7s %7s\n", "shape", "P",
                    "kavix", "(worst)", "fftw", "(worst)", "ratio", "k.local", "k.exch",
                    "plan.k s", "plan.f s");
    }
    // A range whose start lies above its end prints the heading and no rows.
    for (int l = o.from; l <= o.to; ++l) bench_shape(o, l);
    kavix_mpi_cleanup();
#ifdef KAVIX_MPI_BENCH_FFTW
    fftw_mpi_cleanup();
#endif
    MPI_Finalize();
    return 0;
}
