// The kavix tool: its long-double reference, and the built program run as a
// user runs it (arguments, exit status, CSV, plot fallback, self-test).
#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_shape.h"
#include "reference_dft.h"
#include "test_util.h"

namespace {

// ---------------------------------------------------------------- reference

std::vector<std::complex<double>> random_complex(long n, unsigned seed) {
    // The random values go through a kt::buffer, which takes an int length, and are copied into a
    // vector because the tool's own reference_dft takes one.
    kt::buffer b(static_cast<int>(n));
    kt::fill_random(b.data(), static_cast<int>(n), seed);
    std::vector<std::complex<double>> x(n);
    for (long i = 0; i < n; ++i) x[i] = {b[i][0], b[i][1]};
    return x;
}

// Element k lands at 2k (real) and 2k + 1 (imaginary), the same layout direct_dft writes, so
// relative_rms_ld can compare the two index by index.
std::vector<long double> flatten(const std::vector<ld_complex> &a) {
    std::vector<long double> f;
    for (const ld_complex &v : a) {
        f.push_back(v.re);
        f.push_back(v.im);
    }
    return f;
}

// sqrt(sum |a - b|^2 / sum |b|^2) in long double.
long double relative_rms_ld(const std::vector<long double> &a, const std::vector<long double> &b) {
    // b is the reference and must hold at least as many values as a. If b is empty or all zero the
    // division gives NaN or infinity, and the callers' EXPECT_LT then fails rather than passing by
    // accident.
    long double num = 0, den = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        num += (a[i] - b[i]) * (a[i] - b[i]);
        den += b[i] * b[i];
    }
    return sqrtl(num / den);
}

// Direct multi-dimensional DFT in long double, axis 0 contiguous.
std::vector<long double> direct_dft(const std::vector<std::complex<double>> &x,
                                    const transform_shape &s, int sign) {
    // The L suffix matters: rounded to a double, this constant would be off by about 4e-17
    // relative, more than reference_tolerance allows.
    const long double two_pi = 6.283185307179586476925286766559L;
    const int n0 = s.len[0], n1 = s.len[1], n2 = s.len[2];
    std::vector<long double> y(2 * x.size(), 0.0L);
    // The cost grows with the square of the point count: 128 points already need 16384 sine and
    // cosine evaluations per axis set, so callers should keep shapes small.
    for (int k2 = 0; k2 < n2; ++k2)
        for (int k1 = 0; k1 < n1; ++k1)
            for (int k0 = 0; k0 < n0; ++k0) {
                long double re = 0, im = 0;
                for (int t2 = 0; t2 < n2; ++t2)
                    for (int t1 = 0; t1 < n1; ++t1)
                        for (int t0 = 0; t0 < n0; ++t0) {
                            // Each product is reduced modulo its axis length first, since whole
                            // turns change nothing and small angles keep cosl and sinl accurate.
                            // With n0 = 8, k0 = 5, t0 = 7, the product 35 becomes 3, giving 3/8 of
                            // a turn instead of 35/8.
                            const long double turns =
                                static_cast<long double>((k0 * t0) % n0) / n0 +
                                static_cast<long double>((k1 * t1) % n1) / n1 +
                                static_cast<long double>((k2 * t2) % n2) / n2;
                            // A sign of -1 gives exp(-i a), +1 its conjugate. Neither direction
                            // divides by the point count, so a scaled result would not match.
                            const long double a = sign * two_pi * turns;
                            const std::complex<double> v = x[t0 + n0 * (t1 + n1 * t2)];
                            re += v.real() * cosl(a) - v.imag() * sinl(a);
                            im += v.real() * sinl(a) + v.imag() * cosl(a);
                        }
                // Output uses the same order as input: for 4x4x4, the point (1, 2, 3) is at 1 + 4
                // * (2 + 4 * 3) = 57, so its parts go to y[114] and y[115].
                const long at = k0 + n0 * (k1 + static_cast<long>(n1) * k2);
                y[2 * at] = re;
                y[2 * at + 1] = im;
            }
    return y;
}

// Far below double rounding (2^-53 = 1.1e-16): the reference adds nothing
// visible to the double errors it measures.
constexpr long double reference_tolerance = 1e-17L;

TEST(ToolReference, OneDimensionalMatchesDirectLongDoubleDft) {
    for (int n = 1; n <= 512; n *= 2)
        for (int sign : {-1, 1}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " " + kt::direction_name(sign));
            const std::vector<std::complex<double>> x = random_complex(n, 7 + n);
            kt::buffer b(n);
            for (int i = 0; i < n; ++i) {
                b[i][0] = x[i].real();
                b[i][1] = x[i].imag();
            }
            const std::vector<long double> direct = kt::reference_dft(b.data(), n, sign);
            // For a power of two the count of trailing zero bits is its log2: 512 gives 9, and 1
            // gives 0, the single-point transform.
            const std::vector<ld_complex> fast = reference_dft(x, split_shape(1, std::countr_zero(static_cast<unsigned>(n))), sign);
            EXPECT_LT(relative_rms_ld(flatten(fast), direct), reference_tolerance);
        }
}

TEST(ToolReference, MultiDimensionalMatchesDirectLongDoubleDft) {
    // Each pair is the number of axes and log2 of the total point count. The last one, {3, 2}, is
    // 2x2x1 and so covers an axis of length 1.
    for (auto [dims, log2n] : {std::pair{2, 5}, {2, 6}, {3, 6}, {3, 7}, {3, 2}})
        for (int sign : {-1, 1}) {
            const transform_shape s = split_shape(dims, log2n);
            SCOPED_TRACE(s.text() + " " + kt::direction_name(sign));
            const std::vector<std::complex<double>> x = random_complex(s.total(), 3 + log2n);
            EXPECT_LT(relative_rms_ld(flatten(reference_dft(x, s, sign)), direct_dft(x, s, sign)),
                      reference_tolerance);
        }
}

TEST(ToolReference, RelativeRmsErrorOfKnownPerturbation) {
    // Reference (3, 4), (0, 0); result off by (0.3, -0.4) in the first
    // element: |diff| = 0.5, |ref| = 5.
    const std::vector<ld_complex> ref{{3, 4}, {0, 0}};
    const double y[] = {3.3, 3.6, 0, 0};
    // 3.3 and 3.6 have no exact binary form, so the expected 0.5 / 5 = 0.1 is met within a small
    // tolerance.
    EXPECT_NEAR(relative_rms_error(y, ref), 0.1, 1e-15);
    // These small integers are exact in double, so the differences vanish and the error can be
    // compared with zero exactly.
    const double exact[] = {3, 4, 0, 0};
    EXPECT_EQ(relative_rms_error(exact, ref), 0.0);
}

TEST(ToolShape, SplitsPointsOverAxesLongestFirst) {
    struct case_t {
        int dims, log2n;
        const char *text;
    };
    // Exponents left over after an even split go to the first axes: 11 over two axes is 6 + 5, 10
    // over three is 4 + 3 + 3, and 2 over three is 1 + 1 + 0.
    for (const case_t &c : {case_t{1, 10, "1024"}, {2, 11, "64x32"}, {2, 4, "4x4"},
                            {3, 10, "16x8x8"}, {3, 2, "2x2x1"}}) {
        const transform_shape s = split_shape(c.dims, c.log2n);
        EXPECT_EQ(s.text(), c.text);
        // All three lengths are multiplied whatever dims is, so this also requires unused axes to
        // have length 1, not 0.
        EXPECT_EQ(static_cast<long>(s.len[0]) * s.len[1] * s.len[2], s.total());
    }
}

// ------------------------------------------------------------- the program

struct tool_run {
    // The tool's exit status, or -1 when run_program could not start it or saw no normal exit.
    int status;
    std::string out, err;
};

// A file that cannot be opened yields an empty string, not an error, so callers notice a missing
// file through their checks on the content or line count.
std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Unique per process, so that test runs of several build trees at once do
// not read each other's files.
std::string scratch_path(const std::string &name) {
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // The test name keeps tests within one process apart, while repeated calls with the same name
    // in one test return the same path. Call it from a running test: outside one,
    // current_test_info() is null.
    return testing::TempDir() + "kavix_tool_test_" + std::to_string(pid) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

#if defined(_WIN32)
// One word of the tool's command line as its C runtime splits it.
std::string quoted_word(const std::string &s) { return '"' + s + '"'; }

// The tool lies beside this program: Windows builds keep all programs and
// the DLL in one directory.
std::string tool_path() {
    char self[MAX_PATH];
    // GetModuleFileNameA fills self before the string constructor reads it, and its return value
    // is the length without the terminator.
    const std::string here(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
    const std::string tool = KAVIX_TOOL_PATH;
    // With no separator in a path, find_last_of returns npos, and adding 1 wraps to 0: the
    // directory is then empty, or the whole tool path is taken as the file name.
    return here.substr(0, here.find_last_of("\\/") + 1) +
           tool.substr(tool.find_last_of("\\/") + 1);
}

// The child can use this handle only because it is marked inheritable and CreateProcessA is told
// to pass handles on. CREATE_ALWAYS empties an existing file. The caller closes the handle.
HANDLE inheritable_file(const std::string &path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the tool directly (no command interpreter, whose quoting rules
// differ from the runtime's); `env` NAME=VALUE holds for the tool only.
int run_program(const std::string &args, const std::string &env, const std::string &out,
                const std::string &err) {
    std::string name, saved;
    bool had_value = false;
    // The child gets a copy of this process's environment, so the variable is set here, and its
    // old value is kept to be put back after the run.
    if (!env.empty()) {
        name = env.substr(0, env.find('='));
        char value[32768];
        // The result is the length without the terminator, 0 for a variable that is not set, or
        // the needed size if the buffer is too small; only a complete copy is saved.
        const DWORD len = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
        had_value = len > 0 && len < sizeof value;
        if (had_value) saved.assign(value, len);
        SetEnvironmentVariableA(name.c_str(), env.substr(name.size() + 1).c_str());
    }
    // With no application name passed, Windows takes the program from the first word, so the
    // quotes keep a path with spaces in one piece. The string is not const because CreateProcessA
    // takes a writable pointer.
    std::string command_line = quoted_word(tool_path()) + " " + args;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored; with it all three should be set, so
    // standard input is passed through as it is.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_file(out);
    startup.hStdError = inheritable_file(err);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    DWORD status = static_cast<DWORD>(-1);
    if (started) {
        // The exit code is final only once the process has ended; asked earlier, Windows would
        // report it as still active. Waiting also means the output is complete before run_tool
        // reads it.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // This process must drop its handles before run_tool removes the files, because they were
    // opened without delete sharing.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    // A null value deletes the variable, which restores the state of one that was not set before.
    if (!name.empty()) SetEnvironmentVariableA(name.c_str(), had_value ? saved.c_str() : nullptr);
    return started ? static_cast<int>(status) : -1;
}

bool gnuplot_installed() { return SearchPathA(nullptr, "gnuplot.exe", nullptr, 0, nullptr, nullptr) > 0; }
#else
// One shell word.
std::string quoted_word(const std::string &s) { return "'" + s + "'"; }

int run_program(const std::string &args, const std::string &env, const std::string &out,
                const std::string &err) {
    // An assignment in front of a shell command holds for that command alone, so the line looks
    // like PATH=/x 'tool' args >'out' 2>'err'. With an empty env it merely starts with a space.
    const std::string command = env + " " + quoted_word(KAVIX_TOOL_PATH) + " " + args + " >" +
                                quoted_word(out) + " 2>" + quoted_word(err);
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, and WEXITSTATUS has a meaning only
    // after a normal exit. The -1 cannot be mistaken for a real status, which lies in 0 to 255.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool gnuplot_installed() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }
#endif

// Runs the tool with `args` (words quoted with quoted_word where needed),
// `env` set for it (e.g. "PATH=/x").
tool_run run_tool(const std::string &args, const std::string &env = "") {
    const std::string out = scratch_path("stdout"), err = scratch_path("stderr");
    const int status = run_program(args, env, out, err);
    // Both files are read after the run has ended and before they are removed, so nothing is left
    // over for the next run in the same test.
    tool_run r{status, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    // A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
    // The exact line counts in the tests rely on this.
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> csv_fields(const std::string &line) {
    std::vector<std::string> fields;
    std::string f;
    bool quoted = false;
    // Quote characters switch the quoted state and are dropped, so commas between them stay in the
    // field: 1,"a,b", gives the fields 1, a,b and an empty one.
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) {
            fields.push_back(f);
            f.clear();
        } else f += c;
    }
    // The last field has no comma after it. Pushing it even when empty keeps the count right for
    // rows that end in blank columns.
    fields.push_back(f);
    return fields;
}

// Compared with the first CSV line as a whole, so a renamed, added or moved column fails. The enum
// below must keep the same order.
const char documented_header[] =
    "dims,shape,n,log2n,kavix_us,kavix_mflops,fftw_us,fftw_mflops,speed_kavix_over_fftw,"
    "kavix_plan_s,fftw_plan_s,kavix_variant,kavix_map,kavix_rms_error,fftw_rms_error";

// Values count up from 0 and serve as indexes into csv_fields' result; column_count must stay
// last, as it is the expected number of fields, 15.
enum column {
    c_dims, c_shape, c_n, c_log2n, c_kavix_us, c_kavix_mflops, c_fftw_us, c_fftw_mflops,
    c_speed, c_kavix_plan, c_fftw_plan, c_variant, c_map, c_kavix_err, c_fftw_err, column_count
};

std::vector<std::string> split_on(const std::string &text, const std::string &sep) {
    std::vector<std::string> parts;
    // Empty text means no parts, not one empty part, so a row with no axis to choose for matches
    // an empty set of lengths.
    if (text.empty()) return parts;
    std::size_t start = 0;
    // Each round continues just past the separator it found, and the rest after the last one is
    // pushed below. sep must not be empty, or start would never move and the loop would not end.
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

#if defined(KAVIX_TOOL_TEST_FFTW)
constexpr bool with_fftw = true;
#else
constexpr bool with_fftw = false;
#endif

// Checks one data row of a bench CSV for `expected_log2n` points.
void expect_sane_row(const std::vector<std::string> &f, int dims, int expected_log2n) {
    // An ASSERT leaves this function at once, so the indexing below stays in range; the caller
    // carries on with its next row.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(column_count));
    const double n = std::ldexp(1.0, expected_log2n);
    EXPECT_EQ(std::stoi(f[c_dims]), dims);
    EXPECT_EQ(std::stod(f[c_n]), n);
    EXPECT_EQ(std::stoi(f[c_log2n]), expected_log2n);
    EXPECT_EQ(f[c_shape], split_shape(dims, expected_log2n).text());

    const double kus = std::stod(f[c_kavix_us]);
    EXPECT_GT(kus, 0.0);
    // The rate counts 5 n log2(n) operations, and operations per microsecond are Mflops: for n =
    // 16, 5 * 16 * 4 = 320, so 2 us gives 160. The tolerance is relative, to allow for rounding in
    // the printed numbers.
    EXPECT_NEAR(std::stod(f[c_kavix_mflops]), 5 * n * expected_log2n / kus,
                1e-4 * std::stod(f[c_kavix_mflops]));
    EXPECT_GE(std::stod(f[c_kavix_plan]), 0.0);
    EXPECT_LT(std::stod(f[c_kavix_err]), 1e-14);
    EXPECT_GT(std::stod(f[c_kavix_err]), 0.0) << "a double transform of random data is not exact";
    // One choice per distinct axis length of at least 4 (shorter axes have
    // no kernel passes and nothing to choose), " / " between them.
    const transform_shape shape = split_shape(dims, expected_log2n);
    // The set merges equal axes, so 16x8x8 expects two entries, one for 16 and one for 8.
    std::set<int> lengths;
    for (int d = 0; d < dims; ++d)
        if (shape.len[d] >= 4) lengths.insert(shape.len[d]);
    const std::vector<std::string> variants = split_on(f[c_variant], " / "),
                                   maps = split_on(f[c_map], " / ");
    EXPECT_EQ(variants.size(), lengths.size()) << f[c_variant];
    ASSERT_EQ(maps.size(), lengths.size()) << f[c_map];
    for (std::size_t i = 0; i < maps.size(); ++i) {
        EXPECT_FALSE(variants[i].empty());
        EXPECT_TRUE(maps[i].size() == 1 && maps[i][0] >= '0' && maps[i][0] <= '5') << maps[i];
    }

    if (with_fftw) {
        const double fus = std::stod(f[c_fftw_us]);
        EXPECT_GT(fus, 0.0);
        EXPECT_NEAR(std::stod(f[c_fftw_mflops]), 5 * n * expected_log2n / fus,
                    1e-4 * std::stod(f[c_fftw_mflops]));
        // Speed is FFTW's time over kavix's, so values above 1 mean kavix is faster: 3 us against
        // 2 us gives 1.5.
        EXPECT_NEAR(std::stod(f[c_speed]), fus / kus, 1e-4 * fus / kus);
        EXPECT_GE(std::stod(f[c_fftw_plan]), 0.0);
        EXPECT_LT(std::stod(f[c_fftw_err]), 1e-14);
    } else {
        // Without FFTW its columns are still present but blank. They are compared as text, since
        // std::stod throws on an empty string.
        for (column c : {c_fftw_us, c_fftw_mflops, c_speed, c_fftw_plan, c_fftw_err})
            EXPECT_EQ(f[c], "") << "column " << c;
    }
}

// Runs `kavix bench <args> --csv F` for 2^from..2^to and checks every row.
void expect_bench_csv(const std::string &args, int dims, int from, int to) {
    const std::string csv = scratch_path("bench.csv");
    // Tests call this helper several times with the same path, so an old file is removed first;
    // otherwise a run that wrote nothing could pass on earlier data.
    std::remove(csv.c_str());
    const tool_run r = run_tool("bench " + args + " --from " + std::to_string(from) + " --to " +
                                std::to_string(to) + " --csv " + quoted_word(csv));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Quiet on a standard error that is not a terminal: no progress bar.
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(slurp(csv));
    // One line per size plus the header: 4 to 6 gives 6 - 4 + 2 = 4 lines, and size k is then at
    // index k - from + 1.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(to - from + 2)) << slurp(csv);
    EXPECT_EQ(lines[0], documented_header);
    for (int k = from; k <= to; ++k) {
        SCOPED_TRACE("log2n=" + std::to_string(k));
        expect_sane_row(csv_fields(lines[k - from + 1]), dims, k);
    }
    // The table on standard output has a row per size too.
    EXPECT_NE(r.out.find(split_shape(dims, to).text() + " "), std::string::npos) << r.out;
}

TEST(ToolBench, CsvHasDocumentedColumnsAndSaneNumbers) {
    expect_bench_csv("", 1, 4, 6);
}

TEST(ToolBench, EveryPlanningModeDirectionAndPlacementCompletes) {
    // Each option is tried alone, then all three together; the pairs are not run.
    for (const char *args : {"--estimate", "--inplace", "--backward", "--estimate --inplace --backward"}) {
        SCOPED_TRACE(args);
        expect_bench_csv(args, 1, 4, 5);
    }
}

TEST(ToolBench, MultiDimensionalWhenTheLibraryHasIt) {
#if defined(KAVIX_TOOL_TEST_MULTIDIM)
    expect_bench_csv("--dims 2", 2, 4, 7);
    expect_bench_csv("--dims 3 --inplace", 3, 5, 7);
#else
    // A library built without these transforms must refuse with status 2 and say why.
    const tool_run r = run_tool("bench --dims 2 --from 4 --to 4");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no 2D/3D transforms"), std::string::npos) << r.err;
#endif
}

TEST(ToolBench, BadArgumentsGiveTheUsageLineAndStatusTwo) {
    // The cases cover exponents out of range or in the wrong order, values that are not whole
    // numbers, options with their value missing, an unsupported plot type, an unknown option and a
    // stray word.
    for (const char *args :
         {"--from 1", "--to 27", "--from 6 --to 5", "--from x", "--from", "--to 4.5",
          "--dims 0", "--dims 4", "--plot out.pdf", "--plot", "--csv", "--frobnicate", "16"}) {
        SCOPED_TRACE(args);
        const tool_run r = run_tool(std::string("bench ") + args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: kavix bench"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is run";
    }
    const tool_run r = run_tool("frobnicate");
    EXPECT_EQ(r.status, 2);
    // An unknown command needs only the general usage text, so the shorter string is searched for
    // here.
    EXPECT_NE(r.err.find("usage: kavix"), std::string::npos) << r.err;
}

TEST(ToolBench, WithoutGnuplotSaysSoInOneLineAndStillWritesTheCsv) {
    // The csv path is not given to the tool: the test expects the data next to the plot, under the
    // same name with .svg replaced by .csv.
    const std::string plot = scratch_path("plot.svg"), csv = scratch_path("plot.csv");
    std::remove(plot.c_str());
    std::remove(csv.c_str());
    // This PATH hides gnuplot from the tool even on machines that have it.
    const tool_run r = run_tool("bench --from 4 --to 5 --plot " + quoted_word(plot), "PATH=/nonexistent");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find("gnuplot is not installed"), std::string::npos) << err[0];
    EXPECT_NE(err[0].find(csv), std::string::npos) << "names where the data went";
    EXPECT_FALSE(std::ifstream(plot).good());
    const std::vector<std::string> lines = lines_of(slurp(csv));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], documented_header);
}

TEST(ToolBench, PlotsSvgAndPngThroughGnuplot) {
    if (!gnuplot_installed()) GTEST_SKIP() << "gnuplot is not installed";
    for (const char *name : {"plot.svg", "plot.png"}) {
        SCOPED_TRACE(name);
        const std::string plot = scratch_path(name), csv = scratch_path("data.csv");
        std::remove(plot.c_str());
        const tool_run r = run_tool("bench --from 4 --to 5 --estimate --csv " +
                                    quoted_word(csv) + " --plot " + quoted_word(plot));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string image = slurp(plot);
        // SVG is text, so both its tag and the legend can be searched for; for PNG only the start
        // of the file signature is checked.
        if (std::string(name).ends_with(".svg")) {
            EXPECT_NE(image.find("<svg"), std::string::npos);
            EXPECT_NE(image.find("kavix"), std::string::npos) << "legend";
        } else {
            // The hex escape ends at P, which is not a hex digit, so the literal is the byte 0x89
            // followed by PNG, four bytes in all.
            EXPECT_EQ(image.substr(0, 4), "\x89PNG");
        }
    }
}

// -------------------------------------------------------------- self-test

TEST(ToolSelftest, ExitStatusFollowsTheVerdict) {
    EXPECT_EQ(run_tool("selftest 16").status, 0);
    EXPECT_EQ(run_tool("selftest 1024 --backward").status, 0);
    EXPECT_NE(run_tool("selftest 12").status, 0);
    // 16 passes on its own above, so the failure here must come from 12, and a good size must not
    // hide it.
    EXPECT_NE(run_tool("selftest 16 12").status, 0) << "one bad size fails the run";
}

TEST(ToolDefaultRun, SelfTestLinesThenTheBenchTable) {
    const tool_run r = run_tool("");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    int verdicts = 0;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // picks out the verdict lines.
    for (const std::string &l : lines)
        if (l.rfind("self-test", 0) == 0) {
            ++verdicts;
            EXPECT_NE(l.find(" ok: "), std::string::npos) << l;
        }
    EXPECT_EQ(verdicts, 6) << "16, 1024 and 65536, both directions";
    // One table row per size from 2^4 to 2^20, in order.
    std::size_t at = 0;
    for (int k = 4; k <= 20; ++k) {
        // The size is right-aligned in 12 columns: 16 gets ten spaces before it, 1048576 gets
        // five.
        const std::string row_start = std::string(12 - std::to_string(1 << k).size(), ' ') +
                                      std::to_string(1 << k) + " ";
        // Searching on from the previous match enforces the order of the rows. The leading newline
        // ties the match to a line start, so 16 cannot match inside a longer number.
        at = r.out.find("\n" + row_start, at);
        ASSERT_NE(at, std::string::npos) << "no row for 2^" << k;
    }
}

}  // namespace
