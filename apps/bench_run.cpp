// The bench loop: per size, plan both libraries, check their accuracy on one
// random input, then time them in alternating batches and keep the medians.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "bench.h"
#include "bench_report.h"
#include "bench_subject.h"
#include "plot.h"
#include "progress.h"
#include "reference_dft.h"
#include "tool_util.h"

namespace {

// calibrate() stops at the first repetition count whose batch lasts this long. With batch_count at
// 5, the timed part of one size then takes about 0.1 s per library, plus calibration and warm-up
// runs. A transform slower than 20 ms gets a single repetition.
constexpr double batch_target_seconds = 0.02;
// Odd, so that median() picks a true middle value rather than the upper of two.
constexpr int batch_count = 5;
constexpr int largest_checked_log2 = 20;  // the reference costs O(N log N) long doubles
constexpr int smallest_log2 = 2;
constexpr int largest_log2 = 26;

// Uniform in [-0.5, 0.5), the same for both libraries and for every run.
std::vector<std::complex<double>> random_input(long n, int seed) {
    // The caller passes log2 of the point count as the seed, so 16x64 and 32x32 start from the
    // same random sequence, while different sizes start from different ones.
    std::mt19937_64 gen(0x6b61766978ULL + static_cast<unsigned>(seed));
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<std::complex<double>> x(n);
    // Braces evaluate left to right, so the real part is drawn before the imaginary one. As
    // function arguments the two draws would have no fixed order.
    for (auto &v : x) v = {u(gen), u(gen)};
    return x;
}

// Repetitions that make one batch last at least the target time.
long calibrate(transform_subject &s, const std::vector<std::complex<double>> &x) {
    s.load(x);
    long reps = 1;
    for (;;) {
        const double t = s.time_batch(reps);
        // The cap ends the loop even if the clock keeps reporting zero.
        if (t >= batch_target_seconds || reps >= (1L << 30)) return reps;
        // Aim a little past the target, but grow at most tenfold per step so
        // one disturbed short batch cannot inflate the count wildly.
        const double scale = t > 0 ? std::min(10.0, 1.2 * batch_target_seconds / t) : 10.0;
        // If one run takes 1 ms, the scale is min(10, 0.024 / 0.001) = 10, giving 10 repetitions.
        // Those take 10 ms, so the scale is 2.4 and the count becomes 24, about 24 ms. The reps +
        // 1 guarantees progress: one run of 19.9 ms gives a scale of 1.206, which truncates back
        // to 1 and would otherwise loop for good.
        reps = std::max(reps + 1, static_cast<long>(reps * scale));
    }
}

// Seconds per transform over one batch, from the bench input and warm caches.
double time_one_batch(transform_subject &s, const std::vector<std::complex<double>> &x,
                      long reps) {
    // Earlier executions may have overwritten the input array, so it is filled again before every
    // batch.
    s.load(x);
    // The time of this run is dropped. It brings the arrays back into the caches, because the
    // other library's batch usually ran in between.
    s.time_batch(1);
    return s.time_batch(reps) / reps;
}

// Takes a copy, so sorting leaves the caller's times in batch order. The vector must not be empty.
// For 3, 1, 9, 2, 4 the sorted middle is 3, and the outlier 9 has no influence.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// An n2 of 0 asks for a 2D shape. Its third length is then stored as 1, so products over all three
// lengths still give the point count.
transform_shape shape_of(int n0, int n1, int n2) {
    transform_shape s;
    s.dims = n2 ? 3 : 2;
    s.len[0] = n0;
    s.len[1] = n1;
    s.len[2] = n2 ? n2 : 1;
    // The product is formed in long rather than int. The loop below raises log2_total until
    // 2^log2_total reaches it: 8 x 65536 = 524288 gives 19.
    const long points = long{n0} * n1 * s.len[2];
    while ((1L << s.log2_total) < points) ++s.log2_total;
    return s;
}

// The shapes `--dims 2` and `--dims 3` time without --from/--to: tiny ones,
// squares (cubes) with their 2:1 and 1:2 neighbours, long thin ones and
// mixed 3D ones; with threads, the large ones only.
std::vector<transform_shape> listed_shapes(int dims, bool threaded) {
    std::vector<transform_shape> v;
    if (dims == 2) {
        if (!threaded)
            for (int n : {2, 4, 8}) v.push_back(shape_of(n, n, 0));
        // Single-threaded, n = 32 adds 16x32, 32x32 and 64x32. The two guards trim the ends, so
        // 8x16 and 8192x4096 are not run. Threaded, only the squares 512, 1024, 2048 and 4096
        // remain.
        for (int n = threaded ? 512 : 16; n <= 4096; n *= 2) {
            if (n > 16 && !threaded) v.push_back(shape_of(n / 2, n, 0));
            v.push_back(shape_of(n, n, 0));
            if (n < 4096 && !threaded) v.push_back(shape_of(n * 2, n, 0));
        }
        if (!threaded) {
            // Both have 2^19 points but opposite memory layouts: 65536 rows of 8 points here, 8
            // rows of 65536 points in the next line.
            v.push_back(shape_of(8, 65536, 0));
            v.push_back(shape_of(65536, 8, 0));
        }
        return v;
    }
    if (!threaded)
        for (int n : {2, 4}) v.push_back(shape_of(n, n, n));
    for (int n = threaded ? 64 : 8; n <= 256; n *= 2) v.push_back(shape_of(n, n, n));
    if (!threaded)
        for (const int *l : {(const int[]){16, 32, 64}, (const int[]){64, 32, 16},
                             (const int[]){128, 4, 8}, (const int[]){4, 8, 128}})
            v.push_back(shape_of(l[0], l[1], l[2]));
    return v;
}

std::vector<transform_shape> shapes_to_run(const bench_options &opt) {
    std::vector<transform_shape> v;
    // 1D runs always walk the range. 2D and 3D do so only when --from or --to was given, with one
    // shape per power of two.
    if (opt.dims == 1 || opt.range_given) {
        for (int k = opt.from; k <= opt.to; ++k) v.push_back(split_shape(opt.dims, k));
        return v;
    }
    // This looks at the whole list, not at the count of the current table. With --threads 1,2 the
    // one-thread table also gets the short list, so the tables cover the same shapes. The list
    // must not be empty.
    return listed_shapes(opt.dims, opt.threads.size() > 1 || opt.threads[0] > 1);
}

// Pairs a library with the place for its figures. Both pointers are borrowed: run_table() owns the
// subject and the row, and both outlive the measure_size() call.
struct contender {
    transform_subject *subject;
    library_result *result;
};

// Works in a fixed order: plan, check, calibrate, time. A contender that fails to plan is left out
// of the later steps and keeps seconds at 0 and error at -1. The others are still measured.
void measure_size(const transform_shape &shape, const bench_options &opt,
                       std::vector<contender> contenders, progress_bar &bar, int step) {
    const std::string size_name = "2^" + std::to_string(shape.log2_total) + " (" + shape.text() + ")";
    const std::vector<std::complex<double>> x = random_input(shape.total(), shape.log2_total);

    bar.show(step, size_name + " planning");
    std::vector<contender> ready;
    for (contender c : contenders) {
        // Planning allocates new arrays, so the input is loaded only after this call.
        c.result->ran = c.subject->plan(shape, opt);
        c.result->plan_seconds = c.subject->plan_seconds;
        c.result->choices = c.subject->choices;
        if (c.result->ran) ready.push_back(c);
    }

    // Above the limit the error stays negative, which the table and the CSV take as not measured.
    // The reference is computed once and shared by both libraries.
    if (shape.log2_total <= largest_checked_log2 && !ready.empty()) {
        bar.show(step, size_name + " accuracy");
        const std::vector<ld_complex> ref = reference_dft(x, shape, opt.sign());
        for (contender c : ready) {
            // One execution only: a second would transform what the first
            // left in the input array.
            c.subject->load(x);
            c.subject->time_batch(1);
            c.result->error = relative_rms_error(c.subject->result_points().data(), ref);
        }
    }

    bar.show(step, size_name + " timing");
    std::vector<long> reps;
    // Each library gets its own count, so a faster one runs more repetitions to fill the same
    // batch time. reps and times run parallel to ready, index by index.
    for (contender c : ready) reps.push_back(calibrate(*c.subject, x));
    std::vector<std::vector<double>> times(ready.size());
    // The batches go round by round, one per library, instead of all five of one library first. A
    // slow drift in clock speed or machine load then hits both alike.
    for (int b = 0; b < batch_count; ++b)
        for (std::size_t i = 0; i < ready.size(); ++i)
            times[i].push_back(time_one_batch(*ready[i].subject, x, reps[i]));
    for (std::size_t i = 0; i < ready.size(); ++i) ready[i].result->seconds = median(times[i]);
}

bool plot_extension_ok(const std::string &path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = path.substr(dot);
    return ext == ".svg" || ext == ".png";
}

// Options with an integer value in a range.
struct ranged_option {
    // The member pointer lets set_ranged() store into whichever int field the table row names.
    // Both limits are inclusive.
    const char *name;
    int bench_options::*field;
    int lowest, highest;
};
// This table drives the parsing, the range check and the error text, so a further integer option
// needs just a row here.
constexpr ranged_option ranged_options[] = {
    {"--dims", &bench_options::dims, 1, 3},
    {"--from", &bench_options::from, smallest_log2, largest_log2},
    {"--to", &bench_options::to, smallest_log2, largest_log2},
    {"--pad", &bench_options::pad, 0, 4096},
};

const ranged_option *find_ranged(const char *name) {
    for (const ranged_option &o : ranged_options)
        if (!std::strcmp(o.name, name)) return &o;
    return nullptr;
}

// On false opt is unchanged. The range is checked while the value is still a long, so the cast to
// int loses nothing.
bool set_ranged(bench_options &opt, const ranged_option &o, const char *value) {
    long v = 0;
    if (!parse_int(value, v) || v < o.lowest || v > o.highest) return false;
    opt.*o.field = static_cast<int>(v);
    return true;
}

std::string range_error(const ranged_option &o, const char *value) {
    return std::string(o.name) + " must be " + std::to_string(o.lowest) + ".." +
           std::to_string(o.highest) + ", not '" + value + "'";
}

// Whether `path` can be written, tried before the run rather than after it;
// a file the trial creates is removed again.
bool writable(const std::string &path, std::string &why) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    // Append mode creates a missing file but does not truncate an existing one, so results from an
    // earlier run survive the trial.
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) std::remove(path.c_str());
    return true;
}

// The checks that need the whole command line; 0 when it can run.
int check_bench_options(const bench_options &opt) {
    // Equal limits are fine and run a single size.
    if (opt.from > opt.to)
        return argument_error("bench", "--from (" + std::to_string(opt.from) +
                                           ") must not exceed --to (" + std::to_string(opt.to) +
                                           ")");
    if (!opt.plot.empty() && !plot_extension_ok(opt.plot))
        return argument_error("bench",
                              "--plot FILE must end in .svg or .png, not '" + opt.plot + "'");
    if (opt.inplace && opt.keep_input)
        return argument_error("bench", "--inplace and --keep-input exclude each other");
    if (opt.dims > 1 && !kavix_has_multidim())
        return argument_error("bench", "this build of kavix has no 2D/3D transforms");
    // Last on purpose: a command refused for another reason has not touched the file system. An
    // empty path means the option was not given.
    for (const std::string *path : {&opt.csv, &opt.plot}) {
        std::string why;
        if (!path->empty() && !writable(*path, why))
            return argument_error("bench", "cannot write " + *path + ": " + why);
    }
    return 0;
}

}  // namespace

// Must run before load() or result_points(), which find points through these fields. Padding
// follows axis 0 only, and the result counts complex elements, not doubles. A 16x32x64 shape with
// pad 4 has rows of 20 elements and 32 * 64 = 2048 rows, so 40960 elements.
long transform_subject::set_layout(const transform_shape &shape, const bench_options &opt) {
    n0_ = shape.len[0];
    const int pad = shape.dims > 1 ? opt.pad : 0;
    ld1_ = n0_ + pad;
    rows_ = static_cast<int>(shape.total() / n0_);
    return static_cast<long>(ld1_) * rows_;
}

// Skips the padding and leaves it unwritten. With rows of 16 points and pad 4, point 17 lies at 17
// / 16 * 20 + 1 = 21, so it fills doubles 42 and 43. x must hold no more points than the plan.
void transform_subject::load(const std::vector<std::complex<double>> &x) {
    double *dst = input();
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long at = offset_of(static_cast<long>(i));
        dst[2 * at] = x[i].real();
        dst[2 * at + 1] = x[i].imag();
    }
}

// The reverse of load(): the result array is read with the same row spacing as the input, and the
// points come out closed up for comparison with the reference.
std::vector<double> transform_subject::result_points() const {
    const double *src = result();
    const long points = static_cast<long>(rows_) * n0_;
    std::vector<double> v(2 * points);
    for (long i = 0; i < points; ++i) {
        const long at = offset_of(i);
        v[2 * i] = src[2 * at];
        v[2 * i + 1] = src[2 * at + 1];
    }
    return v;
}

namespace {

// One table at opt.flags_threads threads.
int run_table(const bench_options &opt, std::vector<bench_row> &rows) {
    std::unique_ptr<transform_subject> kavix = make_kavix_subject();
    std::unique_ptr<transform_subject> fftw = make_fftw_subject();
    // The thread count applies to plans made later, so it is set before the first one. If it is
    // refused, FFTW is dropped and this table shows kavix alone.
    if (fftw && !fftw_set_threads(opt.flags_threads)) fftw.reset();
    const bool with_fftw = fftw != nullptr;
    print_table_header(opt, with_fftw);

    // Only a kavix planning failure turns this to 1. An FFTW failure is reported but does not
    // change the exit status.
    int status = 0;
    const std::vector<transform_shape> shapes = shapes_to_run(opt);
    progress_bar bar(static_cast<int>(shapes.size()));
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        bench_row row;
        row.shape = shapes[i];
        std::vector<contender> contenders{{kavix.get(), &row.kavix}};
        if (with_fftw) contenders.push_back({fftw.get(), &row.fftw});
        measure_size(row.shape, opt, contenders, bar, static_cast<int>(i));
        // The bar shares the terminal with the messages and the table row, so it goes first.
        bar.clear();
        if (!row.kavix.ran) {
            std::fprintf(stderr, "kavix bench: kavix could not plan %s\n", row.shape.text().c_str());
            status = 1;
        }
        if (with_fftw && !row.fftw.ran)
            std::fprintf(stderr, "kavix bench: FFTW could not plan %s\n", row.shape.text().c_str());
        print_table_row(row, with_fftw);
        rows.push_back(row);
    }
    return status;
}

}  // namespace

// Prints one table per thread count and gathers all rows in one list, so the CSV file and the plot
// are written once, after the last table.
int run_bench(const bench_options &opt) {
    int status = 0;
    std::vector<bench_row> rows;
    bool with_fftw = false;
    for (std::size_t t = 0; t < opt.threads.size(); ++t) {
        // A copy per pass carries the current count in flags_threads, while the full list stays
        // available to shapes_to_run().
        bench_options one = opt;
        one.flags_threads = opt.threads[t];
        if (t) std::printf("\n");
        status |= run_table(one, rows);
        with_fftw = make_fftw_subject() != nullptr && fftw_set_threads(1);
    }

    if (!opt.csv.empty()) {
        // The CSV is written before the plot, because the plot's messages may point to that file
        // as holding the data. If writing fails, no plot is tried.
        if (!write_csv(opt.csv, rows)) return 1;
        std::printf("wrote %s\n", opt.csv.c_str());
    }
    if (!opt.plot.empty()) {
        bench_options first = opt;
        first.flags_threads = opt.threads[0];
        const std::string title = std::string(with_fftw ? "kavix and FFTW" : "kavix") + ", " +
                                  describe_run(first, with_fftw) + " -- " + processor_name();
        // A missing gnuplot leaves the exit status alone. If gnuplot is installed and the plot
        // still fails, the run ends with 1.
        if (plot_mflops(opt.plot, bench_csv(rows), title, with_fftw, opt.csv, opt.dims > 1))
            std::printf("wrote %s\n", opt.plot.c_str());
        else if (program_on_path("gnuplot"))
            status = 1;
    }
    return status;
}

// "1,2,4,8": counts from 1 to 1024.
bool parse_thread_list(const char *text, std::vector<int> &out) {
    out.clear();
    std::string s(text);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        long v = 0;
        // For the last item comma is npos, and substr() clips the oversized length to the end of
        // the text.
        if (!parse_int(s.substr(start, comma - start).c_str(), v) || v < 1 || v > 1024)
            return false;
        out.push_back(static_cast<int>(v));
        // Success is reported only after a push, so the list then holds at least one count, as the
        // reads of threads[0] require.
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

int cmd_bench(int argc, char **argv) {
    bench_options opt;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        const ranged_option *ranged = find_ranged(a);
        const bool file_option = !std::strcmp(a, "--csv") || !std::strcmp(a, "--plot");
        const bool threads_option = !std::strcmp(a, "--threads");
        if (ranged && (!std::strcmp(a, "--from") || !std::strcmp(a, "--to"))) opt.range_given = true;
        // The order of these branches matters. A missing value is caught before the last two
        // branches step to the next argument, and unknown words are refused earlier, so ranged is
        // not null in the final branch.
        if (!std::strcmp(a, "--estimate")) opt.estimate = true;
        else if (!std::strcmp(a, "--keep-input")) opt.keep_input = true;
        else if (threads_option && i + 1 < argc) {
            if (!parse_thread_list(argv[++i], opt.threads))
                return argument_error("bench", std::string("--threads must be counts 1..1024 "
                                                           "separated by commas, not '") +
                                                   argv[i] + "'");
        }
        else if (!std::strcmp(a, "--inplace")) opt.inplace = true;
        else if (!std::strcmp(a, "--backward")) opt.backward = true;
        else if (!ranged && !file_option) return argument_error("bench", unexpected_word(a));
        else if (i + 1 == argc) return argument_error("bench", std::string(a) + " needs a value");
        else if (file_option) (!std::strcmp(a, "--csv") ? opt.csv : opt.plot) = argv[++i];
        else if (!set_ranged(opt, *ranged, argv[++i]))
            return argument_error("bench", range_error(*ranged, argv[i]));
    }
    if (const int bad = check_bench_options(opt)) return bad;
    return run_bench(opt);
}
