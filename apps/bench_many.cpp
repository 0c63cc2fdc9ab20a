// `kavix bench --many`: three families of batches, each timed with kavix and
// FFTW on arrays from kavix_malloc, single thread, measured plans:
//   contiguous   howmany = 1000 transforms of n = 4..4096 (idist = n)
//   interleaved  howmany = 64 transforms of n = 64..4096 (istride = 64, idist = 1)
//   middle       the middle axis of a 64x64x64 array: one plan of 64 lines
//                (istride = 64, idist = 1) run on each of the 64 planes
//                through new-array execution
// Times are the fastest of several rounds, each repeated to last 20 ms,
// the two libraries alternating so that both see the same machine.
#include "bench_many.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kavix.h"
#include "tool_util.h"

#if defined(KAVIX_TOOL_FFTW)
#include <fftw3.h>
#endif

namespace {

struct many_case {
    const char *name;
    // `stride` separates neighbouring points of one transform and `dist` the first points of
    // neighbouring transforms, both counted in complex elements.
    int n, howmany, stride, dist;
    int planes;      // executions on consecutive planes (new-array execute)
    int plane_size;  // elements between planes
};

// An empty name selects all three families. A name that matches none gives an empty list, and the
// table then has only its heading.
std::vector<many_case> cases(const std::string &only) {
    std::vector<many_case> list;
    if (only.empty() || only == "contiguous")
        for (int n = 4; n <= 4096; n *= 2) list.push_back({"contiguous", n, 1000, 1, n, 1, 0});
    if (only.empty() || only == "interleaved")
        for (int n = 64; n <= 4096; n *= 2) list.push_back({"interleaved", n, 64, 64, 1, 1, 0});
    if (only.empty() || only == "middle") list.push_back({"middle", 64, 64, 64, 1, 64, 64 * 64});
    return list;
}

// Length of the arrays a case needs. For one plane it is the index of the last point of the last
// transform, plus one: n = 4 with 1000 contiguous transforms gives 999 * 4 + 3 + 1 = 4000. The
// middle case takes whole planes, 64 * 4096 = 262144.
long elements(const many_case &c) {
    const long one_plane = static_cast<long>(c.howmany - 1) * c.dist +
                           static_cast<long>(c.n - 1) * c.stride + 1;
    return c.planes > 1 ? static_cast<long>(c.planes) * c.plane_size : one_plane;
}

// The values depend only on the index, so both libraries can be given identical input by calling
// this before each.
void fill(kavix_complex *a, long count) {
    for (long i = 0; i < count; ++i) {
        a[i][0] = std::sin(0.37 * static_cast<double>(i));
        a[i][1] = std::cos(0.11 * static_cast<double>(i));
    }
}

// One library's runs of a case: plan on (in, out), then run every plane.
struct subject {
    virtual ~subject() = default;
    // Returns false when no plan could be made. Planning may overwrite both arrays, so they are
    // filled afterwards.
    virtual bool plan(const many_case &c, kavix_complex *in, kavix_complex *out) = 0;
    virtual void run(const many_case &c, kavix_complex *in, kavix_complex *out) = 0;
};

struct kavix_subject final : subject {
    kavix_plan *p = nullptr;
    ~kavix_subject() override { kavix_destroy_plan(p); }
    bool plan(const many_case &c, kavix_complex *in, kavix_complex *out) override {
        // Input and output share stride and distance, so the result has the layout of the input
        // and elements() is the right size for both arrays.
        p = kavix_plan_many_dft(1, &c.n, c.howmany, in, nullptr, c.stride, c.dist, out, nullptr,
                                c.stride, c.dist, KAVIX_FORWARD, KAVIX_MEASURE);
        return p != nullptr;
    }
    void run(const many_case &c, kavix_complex *in, kavix_complex *out) override {
        // A single plane runs on the arrays the plan was made for, so `in` and `out` must be those
        // same arrays.
        if (c.planes == 1) {
            kavix_execute(p);
            return;
        }
        // The plan was made on plane 0 and is applied to the others by moving both pointers; plane
        // 2 of the middle case starts at element 8192.
        for (int z = 0; z < c.planes; ++z)
            kavix_execute_dft(p, in + static_cast<long>(z) * c.plane_size,
                              out + static_cast<long>(z) * c.plane_size);
    }
};

#if defined(KAVIX_TOOL_FFTW)
struct fftw_subject final : subject {
    fftw_plan p = nullptr;
    ~fftw_subject() override {
        // The pointer is still null if plan() was never called or failed.
        if (p) fftw_destroy_plan(p);
    }
    bool plan(const many_case &c, kavix_complex *in, kavix_complex *out) override {
        p = fftw_plan_many_dft(1, &c.n, c.howmany, reinterpret_cast<fftw_complex *>(in), nullptr,
                               c.stride, c.dist, reinterpret_cast<fftw_complex *>(out), nullptr,
                               c.stride, c.dist, FFTW_FORWARD, FFTW_MEASURE | FFTW_DESTROY_INPUT);
        return p != nullptr;
    }
    void run(const many_case &c, kavix_complex *in, kavix_complex *out) override {
        if (c.planes == 1) {
            fftw_execute(p);
            return;
        }
        // New-array execution needs arrays aligned like those of the plan. Planes are 4096
        // elements of 16 bytes apart, 65536 bytes, so each keeps the alignment of the first.
        for (int z = 0; z < c.planes; ++z)
            fftw_execute_dft(p, reinterpret_cast<fftw_complex *>(in + static_cast<long>(z) * c.plane_size),
                             reinterpret_cast<fftw_complex *>(out + static_cast<long>(z) * c.plane_size));
    }
};
#endif

// Microseconds of one run (all planes) of the subject: repeats lasting 20 ms.
double time_once(subject &s, const many_case &c, kavix_complex *in, kavix_complex *out) {
    // Doubles the count until one batch lasts 20 ms and divides that batch by its count; shorter
    // batches are discarded. A run of 3 us stops at 8192 repetitions, since 4096 take only about
    // 12 ms.
    long reps = 1;
    for (;;) {
        const double t0 = kavix_get_wtime();
        for (long r = 0; r < reps; ++r) s.run(c, in, out);
        const double t = kavix_get_wtime() - t0;
        if (t >= 0.02) return 1e6 * t / static_cast<double>(reps);
        reps *= 2;
    }
}

#if defined(KAVIX_TOOL_FFTW)
// Relative RMS difference of the two results.
double difference(const kavix_complex *a, const kavix_complex *b, long count) {
    // `b` is the reference: the squared differences are divided by its squared size. Real and
    // imaginary parts count alike, and an all-zero reference gives 0 instead of a division by
    // zero.
    long double num = 0, den = 0;
    for (long i = 0; i < count; ++i)
        for (int k = 0; k < 2; ++k) {
            const long double d = static_cast<long double>(a[i][k]) - b[i][k];
            num += d * d;
            den += static_cast<long double>(b[i][k]) * b[i][k];
        }
    return den > 0 ? static_cast<double>(std::sqrt(num / den)) : 0.0;
}
#endif

}  // namespace

int cmd_bench_many(int argc, char **argv) {
    std::string only, csv_path;
    int rounds = 5;
    for (int i = 0; i < argc; ++i) {
        long v;
        // An option that takes a value is accepted only if another argument follows; otherwise it
        // falls through to the usage text and status 2.
        if (!std::strcmp(argv[i], "--case") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--csv") && i + 1 < argc) csv_path = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc && parse_int(argv[i + 1], v) && v > 0)
            rounds = static_cast<int>(v), ++i;
        else {
            std::fprintf(stderr, "usage: kavix bench --many [--case contiguous|interleaved|middle]"
                                 " [--rounds R] [--csv FILE]\n");
            return 2;
        }
    }
    std::FILE *csv = csv_path.empty() ? nullptr : std::fopen(csv_path.c_str(), "w");
    if (csv) std::fprintf(csv, "case,n,howmany,stride,dist,planes,fftw_us,kavix_us,fftw_over_kavix\n");
    std::printf("%-12s %5s %8s %12s %12s %7s %10s\n", "case", "n", "howmany", "fftw_us", "kavix_us",
                "ratio", "rel_diff");
    for (const many_case &c : cases(only)) {
        const long count = elements(c);
        // `kept` holds kavix's result while `out` is used again for FFTW's.
        aligned_array in(static_cast<int>(count)), out(static_cast<int>(count)),
            kept(static_cast<int>(count));
        if (!in.p || !out.p || !kept.p) return 1;
        kavix_subject k;
        if (!k.plan(c, in.p, out.p)) return 1;
        // 1e30 lets the first measured time win the minimum. `tf` stays 0 in a tool without FFTW,
        // which later makes the ratio 0.
        double tk = 1e30, tf = 0;
#if defined(KAVIX_TOOL_FFTW)
        fftw_subject f;
        if (!f.plan(c, in.p, out.p)) return 1;
        tf = 1e30;
#endif
        // Both plans exist by now, so no planning can disturb the input written here. It is
        // refilled before each timing because a run may overwrite it.
        for (int r = 0; r < rounds; ++r) {
            fill(in.p, count);
            tk = std::min(tk, time_once(k, c, in.p, out.p));
#if defined(KAVIX_TOOL_FFTW)
            fill(in.p, count);
            tf = std::min(tf, time_once(f, c, in.p, out.p));
#endif
        }
        // One clean run of each for the comparison of results.
        double diff = 0;
        fill(in.p, count);
        k.run(c, in.p, out.p);
        std::memcpy(kept.p, out.p, 16 * static_cast<std::size_t>(count));
#if defined(KAVIX_TOOL_FFTW)
        fill(in.p, count);
        // Clears kavix's result, so that elements FFTW failed to write would show up as a
        // difference.
        std::memset(out.p, 0, 16 * static_cast<std::size_t>(count));
        f.run(c, in.p, out.p);
        diff = difference(kept.p, out.p, count);
#endif
        // Above 1 means that kavix was faster.
        const double ratio = tf > 0 ? tf / tk : 0;
        // The table shows the total number of transforms, 64 * 64 = 4096 for the middle case,
        // while the CSV file keeps howmany and planes apart.
        std::printf("%-12s %5d %8d %12.3f %12.3f %7.2f %10.2e\n", c.name, c.n,
                    c.howmany * c.planes, tf, tk, ratio, diff);
        // Shows each row as soon as it is measured, even when the output is a pipe.
        std::fflush(stdout);
        if (csv)
            std::fprintf(csv, "%s,%d,%d,%d,%d,%d,%.4f,%.4f,%.3f\n", c.name, c.n, c.howmany,
                         c.stride, c.dist, c.planes, tf, tk, ratio);
    }
    if (csv) std::fclose(csv);
    return 0;
}
