// The kavix tool: its long-double reference and self-test bound, and the
// built program run as a user runs it (arguments and their errors, exit
// status, CSV, plot, self-test verdicts, plan, probe, version).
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

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_shape.h"
#include "reference_dft.h"
#include "selftest_bound.h"
#include "support/selftest.h"
#include "test_util.h"

namespace {

// ---------------------------------------------------------------- reference

std::vector<std::complex<double>> random_complex(long n, unsigned seed) {
    // The test buffer takes an int length, so n has to fit one. The values are copied because
    // reference_dft wants a vector of std::complex, not the buffer's pairs.
    kt::buffer b(static_cast<int>(n));
    kt::fill_random(b.data(), static_cast<int>(n), seed);
    std::vector<std::complex<double>> x(n);
    for (long i = 0; i < n; ++i) x[i] = {b[i][0], b[i][1]};
    return x;
}

// Element i lands at 2i (real) and 2i + 1 (imaginary). direct_dft fills its result in the same
// layout, which relative_rms_ld needs because it compares index by index.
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
    // The loop runs over a, so b must be at least as long. An all-zero b makes the quotient
    // infinite or NaN, and either one fails the callers' EXPECT_LT instead of passing unnoticed.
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
    // The L suffix matters: as a double literal the constant would be off by about 2.4e-16, and
    // the angles built from it would miss the 1e-17 tolerance of the tests.
    const long double two_pi = 6.283185307179586476925286766559L;
    const int n0 = s.len[0], n1 = s.len[1], n2 = s.len[2];
    std::vector<long double> y(2 * x.size(), 0.0L);
    for (int k2 = 0; k2 < n2; ++k2)
        for (int k1 = 0; k1 < n1; ++k1)
            for (int k0 = 0; k0 < n0; ++k0) {
                long double re = 0, im = 0;
                for (int t2 = 0; t2 < n2; ++t2)
                    for (int t1 = 0; t1 < n1; ++t1)
                        for (int t0 = 0; t0 < n0; ++t0) {
                            // Each product is reduced modulo its axis length before the division,
                            // so an axis adds less than one turn and the sine and cosine see small
                            // arguments. With n0 = 8, k0 = 5 and t0 = 7, 35 % 8 = 3 gives 3/8 of a
                            // turn. The products are int, which the short axes used here never
                            // strain.
                            const long double turns =
                                static_cast<long double>((k0 * t0) % n0) / n0 +
                                static_cast<long double>((k1 * t1) % n1) / n1 +
                                static_cast<long double>((k2 * t2) % n2) / n2;
                            const long double a = sign * two_pi * turns;
                            // Axis 0 varies fastest: in a 4x4x2 shape the point (1, 2, 1) sits at
                            // 1 + 4 * (2 + 4 * 1) = 25. The output index below follows the same
                            // rule. Axes the shape does not use must have length 1, so that their
                            // loops run once.
                            const std::complex<double> v = x[t0 + n0 * (t1 + n1 * t2)];
                            // Real and imaginary parts of v * exp(i * a). Nothing divides by the
                            // number of points, so the backward direction is compared unscaled.
                            re += v.real() * cosl(a) - v.imag() * sinl(a);
                            im += v.real() * sinl(a) + v.imag() * cosl(a);
                        }
                const long at = k0 + n0 * (k1 + static_cast<long>(n1) * k2);
                y[2 * at] = re;
                y[2 * at + 1] = im;
            }
    return y;
}

// Far below double rounding (2^-53 = 1.1e-16): the reference adds nothing
// visible to the double errors it measures.
constexpr long double reference_tolerance = 1e-17L;

// Checks the tool's fast reference against the quadratic sum of the test helpers, for every power
// of two from 1 to 512. Both get the same samples, once as a vector and once as a buffer.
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
            // For a power of two the count of trailing zero bits is its exponent: 8 = 0b1000 gives
            // 3, and n = 1 gives 0. countr_zero accepts unsigned types only, hence the cast.
            const std::vector<ld_complex> fast = reference_dft(x, split_shape(1, std::countr_zero(static_cast<unsigned>(n))), sign);
            EXPECT_LT(relative_rms_ld(flatten(fast), direct), reference_tolerance);
        }
}

// The shapes mix equal and unequal axes, and {3, 2} is 2x2x1, with an axis of one point. Sizes
// stay small because direct_dft costs the square of the point count: 128 points already take 16384
// terms.
TEST(ToolReference, MultiDimensionalMatchesDirectLongDoubleDft) {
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
    // 3.3 and 3.6 have no exact double, so 0.5 / 5 comes out only near 0.1. The second input
    // consists of small integers that convert exactly, so there the error must be exactly zero.
    EXPECT_NEAR(relative_rms_error(y, ref), 0.1, 1e-15);
    const double exact[] = {3, 4, 0, 0};
    EXPECT_EQ(relative_rms_error(exact, ref), 0.0);
}

TEST(ToolShape, SplitsPointsOverAxesLongestFirst) {
    struct case_t {
        int dims, log2n;
        const char *text;
    };
    // The exponent is shared out evenly and what is left over goes to the first axes: 11 over two
    // axes is 6 + 5, hence 64x32, and 10 over three is 4 + 3 + 3, hence 16x8x8. With 2 over three
    // axes the last gets exponent 0 and length 1.
    for (const case_t &c : {case_t{1, 10, "1024"}, {2, 11, "64x32"}, {2, 4, "4x4"},
                            {3, 10, "16x8x8"}, {3, 2, "2x2x1"}}) {
        const transform_shape s = split_shape(c.dims, c.log2n);
        EXPECT_EQ(s.text(), c.text);
        // All three lengths are multiplied whatever dims is, so this also holds unused axes to
        // length 1, which direct_dft depends on.
        EXPECT_EQ(static_cast<long>(s.len[0]) * s.len[1] * s.len[2], s.total());
    }
}

// ------------------------------------------------------------- the program

struct tool_run {
    // Exit status of the tool, or -1 when it could not be started or, on POSIX, did not exit
    // normally. The tests expect 0, 1 or 2, so -1 fails them.
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that ask
// whether a file exists therefore open an ifstream themselves and look at good().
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
    // current_test_info() is null outside a running test, so this may be called only from within
    // one. The same name asked for twice in one test gives the same path; callers that care about
    // leftovers remove the file first.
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
    // The call returns the length of the path it wrote, which becomes the length of the string. On
    // failure that is 0, leaving `here` empty and the tool's name without a directory.
    const std::string here(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
    const std::string tool = KAVIX_TOOL_PATH;
    // When no separator is found, npos + 1 wraps to 0: a bare tool name is kept whole and an empty
    // directory stays empty. D:\b\t.exe and src/kavix.exe combine to D:\b\kavix.exe.
    return here.substr(0, here.find_last_of("\\/") + 1) +
           tool.substr(tool.find_last_of("\\/") + 1);
}

// The TRUE in the attributes makes the handle inheritable; without it the child could not write to
// the file even though CreateProcessA is told to pass handles on. CREATE_ALWAYS empties a file
// left by an earlier run. The caller closes the handle.
HANDLE inheritable_file(const std::string &path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the tool directly (no command interpreter, whose quoting rules
// differ from the runtime's); `env` NAME=VALUE holds for the tool only.
int run_program(const std::string &args, const std::string &env, const std::string &out,
                const std::string &err) {
    // The child inherits this process's environment, so the variable is changed here, kept until
    // the child has ended and then put back. Only one NAME=VALUE is handled, and other threads
    // would see the change in the meantime.
    std::string name, saved;
    bool had_value = false;
    if (!env.empty()) {
        name = env.substr(0, env.find('='));
        char value[32768];
        // The result is 0 for a missing or empty variable, and the size needed when the buffer is
        // too small. Only a length strictly inside the buffer therefore counts as a value that was
        // read.
        const DWORD len = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
        had_value = len > 0 && len < sizeof value;
        if (had_value) saved.assign(value, len);
        SetEnvironmentVariableA(name.c_str(), env.substr(name.size() + 1).c_str());
    }
    // CreateProcessA gets no separate program name, so it takes the first word of this line; the
    // quotes keep a path with spaces in one piece. The string is not const because the parameter
    // is a writable pointer.
    std::string command_line = quoted_word(tool_path()) + " " + args;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_file(out);
    startup.hStdError = inheritable_file(err);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // Preset so that a failing GetExitCodeProcess also shows up as -1 and not as success.
    DWORD status = static_cast<DWORD>(-1);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Closed whether or not the child started. While a handle stayed open, the std::remove in
    // run_tool would fail, since the files are not opened for shared deletion.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    // A null value deletes the variable, which is how one that was not set before gets back to
    // that state.
    if (!name.empty()) SetEnvironmentVariableA(name.c_str(), had_value ? saved.c_str() : nullptr);
    return started ? static_cast<int>(status) : -1;
}

// With no buffer given, the result is the size that would be needed, so anything above 0 means the
// program was found.
bool gnuplot_installed() { return SearchPathA(nullptr, "gnuplot.exe", nullptr, 0, nullptr, nullptr) > 0; }
#else
// One shell word.
std::string quoted_word(const std::string &s) { return "'" + s + "'"; }

// Goes through the shell: a leading NAME=VALUE applies to that one command only, and an empty env
// leaves just a blank. args is read by the shell as it stands, so words with special characters
// must already have been through quoted_word.
int run_program(const std::string &args, const std::string &env, const std::string &out,
                const std::string &err) {
    const std::string command = env + " " + quoted_word(KAVIX_TOOL_PATH) + " " + args + " >" +
                                quoted_word(out) + " 2>" + quoted_word(err);
    const int raw = std::system(command.c_str());
    // system() returns a wait status, not the exit code; on Linux an exit with 2 arrives as 512.
    // WEXITSTATUS is meaningful only after WIFEXITED has said yes.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool gnuplot_installed() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }
#endif

// Runs the tool with `args` (words quoted with quoted_word where needed),
// `env` set for it (e.g. "PATH=/x").
tool_run run_tool(const std::string &args, const std::string &env = "") {
    const std::string out = scratch_path("stdout"), err = scratch_path("stderr");
    const int status = run_program(args, env, out, err);
    // The files can be read here because run_program returns only after the tool has ended, and
    // they must be read before they are removed below. Removing them lets one test run the tool
    // several times under the same two names.
    tool_run r{status, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// A final newline does not add an empty line: "a\nb\n" gives two lines and an empty text gives
// none. The tests that count from the end of the output rely on this.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> csv_fields(const std::string &line) {
    std::vector<std::string> fields;
    std::string f;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) {
            fields.push_back(f);
            f.clear();
        } else f += c;
    }
    fields.push_back(f);
    return fields;
}

// Compared as a whole with the first line of the CSV, so a renamed, moved or added column fails.
// Change it together with the column enum, which indexes the same fields by position.
const char documented_header[] =
    "dims,shape,n,log2n,kavix_us,kavix_mflops,fftw_us,fftw_mflops,speed_kavix_over_fftw,"
    "kavix_plan_s,fftw_plan_s,kavix_variant,kavix_map,kavix_rms_error,fftw_rms_error";

// The order must be that of documented_header. column_count stays last so that its value, 15, is
// the number of fields a row must have.
enum column {
    c_dims, c_shape, c_n, c_log2n, c_kavix_us, c_kavix_mflops, c_fftw_us, c_fftw_mflops,
    c_speed, c_kavix_plan, c_fftw_plan, c_variant, c_map, c_kavix_err, c_fftw_err, column_count
};

// An empty text gives no parts rather than one empty part, so a row with no axis to choose for
// matches an empty set of lengths. sep must not be empty: find would return the same position
// forever.
std::vector<std::string> split_on(const std::string &text, const std::string &sep) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

#if defined(KAVIX_TOOL_TEST_FFTW)
// A constant instead of conditional code, so that both branches in expect_sane_row are compiled in
// every build and cannot fall behind.
constexpr bool with_fftw = true;
#else
constexpr bool with_fftw = false;
#endif

// Checks one data row of a bench CSV for `expected_log2n` points.
void expect_sane_row(const std::vector<std::string> &f, int dims, int expected_log2n) {
    // Needed before any indexing below. ASSERT leaves only this function, so the caller goes on to
    // its next row.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(column_count));
    const double n = std::ldexp(1.0, expected_log2n);
    EXPECT_EQ(std::stoi(f[c_dims]), dims);
    EXPECT_EQ(std::stod(f[c_n]), n);
    EXPECT_EQ(std::stoi(f[c_log2n]), expected_log2n);
    EXPECT_EQ(f[c_shape], split_shape(dims, expected_log2n).text());

    const double kus = std::stod(f[c_kavix_us]);
    EXPECT_GT(kus, 0.0);
    // The rate is 5 n log2(n) operations over the time in microseconds: 16 points make 5 * 16 * 4
    // = 320, which in 2 us is 160 mflops. The relative tolerance of 1e-4 leaves room for the
    // rounding of both printed numbers.
    EXPECT_NEAR(std::stod(f[c_kavix_mflops]), 5 * n * expected_log2n / kus,
                1e-4 * std::stod(f[c_kavix_mflops]));
    EXPECT_GE(std::stod(f[c_kavix_plan]), 0.0);
    EXPECT_LT(std::stod(f[c_kavix_err]), 1e-14);
    EXPECT_GT(std::stod(f[c_kavix_err]), 0.0) << "a double transform of random data is not exact";
    // One choice per distinct axis length of at least 4 (shorter axes have
    // no kernel passes and nothing to choose), " / " between them.
    const transform_shape shape = split_shape(dims, expected_log2n);
    // A set, because axes of equal length share one choice: 16x8x8 expects two entries, 4x4 one
    // and 2x2x1 none.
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
        // FFTW's time over kavix's, so a value above 1 means kavix was faster: 3 us against 2 us
        // gives 1.5.
        EXPECT_NEAR(std::stod(f[c_speed]), fus / kus, 1e-4 * fus / kus);
        EXPECT_GE(std::stod(f[c_fftw_plan]), 0.0);
        EXPECT_LT(std::stod(f[c_fftw_err]), 1e-14);
    } else {
        // Without FFTW the columns are still there but empty, which keeps the position of every
        // other field and the count checked at the top.
        for (column c : {c_fftw_us, c_fftw_mflops, c_speed, c_fftw_plan, c_fftw_err})
            EXPECT_EQ(f[c], "") << "column " << c;
    }
}

// Runs `kavix bench <args> --csv F` for 2^from..2^to and checks every row.
void expect_bench_csv(const std::string &args, int dims, int from, int to) {
    const std::string csv = scratch_path("bench.csv");
    // Removing a leftover file makes sure that the rows checked below were written by this run.
    std::remove(csv.c_str());
    const tool_run r = run_tool("bench " + args + " --from " + std::to_string(from) + " --to " +
                                std::to_string(to) + " --csv " + quoted_word(csv));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Quiet on a standard error that is not a terminal: no progress bar.
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(slurp(csv));
    // One line per size plus the header: 4 to 6 is three sizes and four lines. The size 2^k is
    // then found at index k - from + 1.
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
    // Each option alone, then all together, so that a clash between them shows as well.
    // SCOPED_TRACE names the combination that failed.
    for (const char *args : {"--estimate", "--inplace", "--backward", "--estimate --inplace --backward"}) {
        SCOPED_TRACE(args);
        expect_bench_csv(args, 1, 4, 5);
    }
}

TEST(ToolBench, MultiDimensionalWhenTheLibraryHasIt) {
#if defined(KAVIX_TOOL_TEST_MULTIDIM)
    // The ranges cover equal and unequal axes. Three dimensions start at 2^5, which is 4x4x2, so
    // one row has an axis too short to have a choice.
    expect_bench_csv("--dims 2", 2, 4, 7);
    expect_bench_csv("--dims 3 --inplace", 3, 5, 7);
#else
    // Built without these transforms, the tool must refuse the option with status 2 and a message,
    // like any other command line it cannot serve.
    const tool_run r = run_tool("bench --dims 2 --from 4 --to 4");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no 2D/3D transforms"), std::string::npos) << r.err;
#endif
}

// ------------------------------------------------------------ command line

// Refused command lines: status 2, nothing run (empty standard output), and
// one line saying what is wrong.
struct refused_case {
    std::string args, message;
};

// Compares the whole of standard error, so a second line such as a usage text fails too. Each
// message is given without its newline, which is added here.
void expect_refused(const std::vector<refused_case> &cases) {
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.args);
        const tool_run r = run_tool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "") << "nothing is run";
    }
}

TEST(ToolCommandLine, UnknownCommandsAndStrayArgumentsAreNamed) {
    // Besides plain typos the list holds a command that differs only in case, an option valid for
    // bench but not for plan, and a plan with a valid option but no length, which must read the
    // same as a plan with nothing after it.
    expect_refused({
        {"frobnicate", "kavix: unknown command 'frobnicate' (kavix --help lists them)"},
        {"Bench", "kavix: unknown command 'Bench' (kavix --help lists them)"},
        {"bench --frobnicate", "kavix bench: unknown option '--frobnicate'"},
        {"bench 16", "kavix bench: unexpected argument '16'"},
        {"plan --inplace 16", "kavix plan: unknown option '--inplace'"},
        {"plan 16 32", "kavix plan: unexpected argument '32'"},
        {"plan", "kavix plan: give a length N (1..2^26)"},
        {"plan --backward", "kavix plan: give a length N (1..2^26)"},
        {"selftest 16 sixteen", "kavix selftest: unexpected argument 'sixteen'"},
        {"selftest --forward", "kavix selftest: unknown option '--forward'"},
        {"probe --verbose", "kavix probe: unknown option '--verbose'"},
        {"version 2", "kavix version: unexpected argument '2'"},
    });
}

TEST(ToolCommandLine, ValuesOutsideTheirRangeAreRefusedWithTheRange) {
    // The edges are tested just outside the range: 1 and 27 for an exponent, 67108865 = 2^26 + 1
    // for a length. "--to 3" alone is refused because --from defaults to 4. In "selftest 16 -16"
    // the first length is valid, yet nothing may run, so all arguments are checked before the work
    // starts.
    expect_refused({
        {"bench --from 1", "kavix bench: --from must be 2..26, not '1'"},
        {"bench --from 30", "kavix bench: --from must be 2..26, not '30'"},
        {"bench --from x", "kavix bench: --from must be 2..26, not 'x'"},
        {"bench --to 27", "kavix bench: --to must be 2..26, not '27'"},
        {"bench --to 4.5", "kavix bench: --to must be 2..26, not '4.5'"},
        {"bench --dims 0", "kavix bench: --dims must be 1..3, not '0'"},
        {"bench --dims 4", "kavix bench: --dims must be 1..3, not '4'"},
        {"bench --from 6 --to 5", "kavix bench: --from (6) must not exceed --to (5)"},
        {"bench --to 3", "kavix bench: --from (4) must not exceed --to (3)"},
        {"bench --plot out.pdf",
         "kavix bench: --plot FILE must end in .svg or .png, not 'out.pdf'"},
        {"bench --from", "kavix bench: --from needs a value"},
        {"bench --dims", "kavix bench: --dims needs a value"},
        {"bench --plot", "kavix bench: --plot needs a value"},
        {"bench --csv", "kavix bench: --csv needs a value"},
        {"plan 0", "kavix plan: N must be 1..2^26 (67108864), not '0'"},
        {"plan 134217728", "kavix plan: N must be 1..2^26 (67108864), not '134217728'"},
        {"selftest 67108865", "kavix selftest: N must be 1..2^26 (67108864), not '67108865'"},
        {"selftest 16 -16", "kavix selftest: N must be 1..2^26 (67108864), not '-16'"},
        {"selftest --flags", "kavix selftest: --flags needs a value"},
    });
}

TEST(ToolCommandLine, SelftestFlagsOutsideThePublicBitsAreRefused) {
    // 0x320052: KAVIX_UNALIGNED, _KEEP_INPUT, _ESTIMATE, _SCALAR_ONLY,
    // _VERBOSE and _INPLACE.
    std::vector<refused_case> cases;
    // 0x1, 0x4, 0x400000 and 0x80000000 are single bits outside the mask, the last one also beyond
    // a signed 32-bit int. -1 sets every bit, 999999999 mixes bits in and out of the mask, and
    // "ten" is no number.
    for (const char *flags : {"999999999", "-1", "0x1", "0x4", "0x400000", "0x80000000", "ten"})
        cases.push_back({std::string("selftest 1024 --flags ") + flags,
                         std::string("kavix selftest: --flags must combine the flag bits of "
                                     "kavix.h (0x320052), not '") +
                             flags + "'"});
    expect_refused(cases);
}

TEST(ToolCommandLine, OutputFilesAreCheckedBeforeTheRun) {
    const std::string missing_dir = scratch_path("missing");
    for (const char *option : {"--plot", "--csv"}) {
        SCOPED_TRACE(option);
        // The third character tells the options apart, 'p' in --plot and 'c' in --csv. The plot
        // path needs an accepted extension, or the check of the extension would refuse it before
        // the path is tried.
        const std::string path = missing_dir + "/x." + (option[2] == 'p' ? "svg" : "csv");
        const tool_run r = run_tool(std::string("bench --from 4 --to 4 ") + option + " " +
                                    quoted_word(path));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "kavix bench: cannot write " + path + ": No such file or directory\n");
        EXPECT_EQ(r.out, "") << "refused before the run";
    }
    // The check leaves no file behind where the path can be written.
    const std::string plot = scratch_path("checked.svg");
    std::remove(plot.c_str());
    // 30 is outside the range for --from, so the run is refused while the plot path itself could
    // be written.
    const tool_run r = run_tool("bench --from 30 --plot " + quoted_word(plot));
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(std::ifstream(plot).good());
}

TEST(ToolCommandLine, HelpPrintsTheUsageOnStandardOutput) {
    // Help wins over everything else on the line, even over "--from 30", which is refused when it
    // stands without --help.
    for (const char *args : {"--help", "-h", "help", "bench --help", "selftest 16 -h",
                             "plan --help", "bench --from 30 --help"}) {
        SCOPED_TRACE(args);
        const tool_run r = run_tool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        // The same idiom is used further down for single lines.
        EXPECT_EQ(r.out.rfind("usage: kavix [command]\n", 0), 0u) << r.out;
        for (const char *command :
             {"  plan N", "  bench [", "  selftest [", "  probe", "  version"})
            EXPECT_NE(r.out.find(command), std::string::npos) << command;
    }
}

// ------------------------------------------------------------------ bench

TEST(ToolBench, WithoutGnuplotSaysSoInOneLineAndWritesOnlyTheCsvAskedFor) {
    // `beside` is the plot's path with .csv for its extension, the place where a data file for
    // gnuplot might be left. It must not exist after a run that did not ask for it.
    const std::string plot = scratch_path("plot.svg"), beside = scratch_path("plot.csv"),
                      csv = scratch_path("data.csv");
    for (const std::string *f : {&plot, &beside, &csv}) std::remove(f->c_str());

    // An empty search path hides an installed gnuplot from the tool. The status stays 0, because
    // the measurements succeeded and only the drawing is missing.
    tool_run r = run_tool("bench --from 4 --to 5 --plot " + quoted_word(plot), "PATH=/nonexistent");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "kavix bench: gnuplot is not installed, so no plot (--csv FILE keeps the data)\n");
    EXPECT_FALSE(std::ifstream(plot).good());
    EXPECT_FALSE(std::ifstream(beside).good()) << "no CSV without --csv";

    r = run_tool("bench --from 4 --to 5 --plot " + quoted_word(plot) + " --csv " + quoted_word(csv),
                 "PATH=/nonexistent");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "kavix bench: gnuplot is not installed, so no plot; the data are in " + csv + "\n");
    const std::vector<std::string> lines = lines_of(slurp(csv));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], documented_header);
    EXPECT_FALSE(std::ifstream(beside).good());
}

TEST(ToolBench, PlotsSvgAndPngThroughGnuplot) {
    if (!gnuplot_installed()) GTEST_SKIP() << "gnuplot is not installed";
    for (const char *name : {"plot.svg", "plot.png"})
        for (bool with_csv : {true, false}) {
            SCOPED_TRACE(std::string(name) + (with_csv ? " with --csv" : ""));
            const std::string plot = scratch_path(name), csv = scratch_path("data.csv"),
                              beside = scratch_path("plot.csv");
            // Both passes over with_csv use the same paths, so files of the pass before would
            // upset the existence checks below.
            for (const std::string *f : {&plot, &csv, &beside}) std::remove(f->c_str());
            const tool_run r =
                run_tool("bench --from 4 --to 6 --estimate --plot " + quoted_word(plot) +
                         (with_csv ? " --csv " + quoted_word(csv) : std::string()));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(std::ifstream(csv).good(), with_csv);
            EXPECT_FALSE(std::ifstream(beside).good());
            const std::string image = slurp(plot);
            if (std::string(name).ends_with(".svg")) {
                EXPECT_NE(image.find("<svg"), std::string::npos);
                EXPECT_NE(image.find("kavix"), std::string::npos) << "legend";
                EXPECT_NE(image.find("<path"), std::string::npos) << "the data were drawn";
            } else {
                // The escape ends at P, which is no hexadecimal digit, so the literal is the byte
                // 0x89 followed by PNG. These four bytes come before the first line break of the
                // signature, so reading the file in text mode does not alter them.
                EXPECT_EQ(image.substr(0, 4), "\x89PNG");
            }
        }
}

// -------------------------------------------------------------- self-test

// The number after `key` in `line`, e.g. the 1.5e-13 of "err=1.5e-13".
double number_after(const std::string &line, const std::string &key) {
    // -1 marks a missing key. Times and errors are never negative, so a check for >= 0 fails on
    // it. strtod stops by itself at the first character that is not part of the number.
    const std::size_t at = line.find(key);
    return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + key.size(), nullptr);
}

// The format has to be the one the tool prints with, since the result is pasted into an expected
// line: 1.6e-7 becomes "1.6e-07".
std::string one_digit(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1e", v);
    return buf;
}

TEST(ToolSelftest, KeepsTheLibraryLinesThenOneVerdictPerLengthAndASummary) {
    const tool_run r = run_tool("selftest 16 1024");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 6u);
    // Two lengths in two directions give four verdicts, and the summary makes five. The size check
    // above keeps end() - 5 within the vector and leaves at least one line for the library.
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail[4], "self-test: all 4 lengths and directions ok");

    // Each verdict agrees with the library's lines of its run: the count of
    // candidates, the largest err, the "is selected" line.
    struct run_lines {
        int candidates = 0;
        double largest = 0;
        std::string selected;
    };
    std::vector<run_lines> runs;
    for (const std::string &l : std::vector<std::string>(lines.begin(), lines.end() - 5)) {
        // A "Testing " line opens a run and the lines after it belong to that run. A candidate is
        // known by its tab and "t=", and 12 is the length of " is selected", which leaves the
        // winner's name.
        if (l.rfind("Testing ", 0) == 0) runs.emplace_back();
        else if (l.find("\tt=") != std::string::npos) {
            ASSERT_FALSE(runs.empty()) << l;
            ++runs.back().candidates;
            runs.back().largest = std::max(runs.back().largest, number_after(l, ",err="));
        } else if (l.ends_with(" is selected")) runs.back().selected = l.substr(0, l.size() - 12);
    }
    ASSERT_EQ(runs.size(), 4u) << r.out;
    const char *const heads[] = {
        "self-test       16 forward  ok: ", "self-test       16 backward ok: ",
        "self-test     1024 forward  ok: ", "self-test     1024 backward ok: "};
    // 16 * 1e-8 is 1.6e-07, and 1024 * 1e-8 = 1.024e-05 is printed as 1.0e-05.
    const char *const bounds[] = {"bound n*1e-8 = 1.6e-07", "bound n*1e-8 = 1.6e-07",
                                  "bound n*1e-8 = 1.0e-05", "bound n*1e-8 = 1.0e-05"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(heads[i]);
        // With a single candidate the largest error and the fastest choice would agree by
        // themselves and the line below would prove little.
        EXPECT_GT(runs[i].candidates, 1);
        EXPECT_EQ(tail[i], heads[i] + std::to_string(runs[i].candidates) +
                               " candidates, largest err " + one_digit(runs[i].largest) + ", " +
                               bounds[i] + ", fastest " + runs[i].selected);
    }
}

TEST(ToolSelftest, UnsupportedLengthsFailTheRunWithTheLibrarysMessage) {
    // 12 is no power of two. --backward leaves one direction, so there are two verdicts. Status 1
    // says that a test failed, as opposed to 2 for a refused command line, and the good length
    // before it is still reported as ok.
    const tool_run r = run_tool("selftest 16 12 --backward");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("n=12: not supported.\n"), std::string::npos) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].rfind("self-test       16 backward ok: ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2],
              "self-test       12 backward FAILED: not a supported length (powers of two only)");
    EXPECT_EQ(lines.back(), "self-test: 1 of 2 lengths and directions FAILED");
}

TEST(ToolSelftest, LengthsBelowFourPassWithNothingToCompare) {
    const tool_run r = run_tool("selftest 1 2 --backward");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    for (int i : {0, 1})
        EXPECT_EQ(lines[lines.size() - 3 + i],
                  std::string("self-test        ") + "12"[i] +
                      " backward ok: nothing to compare (below 4 points there are no kernel "
                      "passes)");
}

TEST(ToolSelftest, FlagsReachTheLibrary) {
    // Scalar only: the vector rows drop out of the candidates.
    const tool_run all = run_tool("selftest 64"), scalar = run_tool("selftest 64 --flags 0x20000");
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(scalar.status, 0) << scalar.out;
    EXPECT_EQ(scalar.out.find("SSE"), std::string::npos) << scalar.out;
    EXPECT_NE(scalar.out.find("normal [table=0,code=0,map=0]"), std::string::npos);
    EXPECT_EQ(lines_of(scalar.out).back(), "self-test: all 2 lengths and directions ok");
    // Fewer candidates print fewer lines, so the shorter output shows that the flag took away rows
    // that run without it.
    EXPECT_LT(scalar.out.size(), all.out.size());
}

TEST(ToolSelftest, PrintedBoundIsTheLibrarysBound) {
    // Where the rounding bound takes over from n * 1e-8 the tool says so.
    for (int n : {4, 1024, 1 << 16, 1 << 17, 1 << 20})
        for (int sign : {-1, 1}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " " + kt::direction_name(sign));
            kt::buffer in(n), ref(n);
            for (int j = 0; j < n; ++j) {
                // A ramp: for n = 4 the samples are (1, 4), (2, 3), (3, 2), (4, 1). The library's
                // tolerance is given the transform of this signal while selftest_bound gets only
                // n, so changing the signal can break the agreement checked below.
                in[j][0] = j + 1.0;
                in[j][1] = static_cast<double>(n - j);
            }
            kavix_plan *p = kavix_plan_dft_1d(n, in.data(), ref.data(), sign,
                                              KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
            ASSERT_NE(p, nullptr);
            kavix_execute(p);
            kavix_destroy_plan(p);
            EXPECT_NEAR(selftest_bound(n), kavix_selftest_tolerance(n, ref.data()),
                        1e-9 * selftest_bound(n));
            // The lengths lie on both sides of the switch: at 2^16 the bound n * 1e-8 still rules,
            // from 2^17 on the rounding bound is the larger.
            EXPECT_EQ(selftest_rounding_bound(n) > selftest_size_bound(n), n >= (1 << 17));
        }
}

// ------------------------------------------------------- plan, probe, version

TEST(ToolPlan, VerboseAddsEveryCandidatesSelfTestTime) {
    const tool_run plain = run_tool("plan 1024"), verbose = run_tool("plan 1024 --verbose");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const std::string heading =
        "Self-test single-run times of every candidate (row, map); planning times each several "
        "times and keeps the best, so its choice can differ from the fastest here:";
    for (const tool_run *r : {&plain, &verbose}) {
        // The library's planning lines, as they are: rows without times.
        EXPECT_EQ(r->out.rfind("Planning 1024-point forward transform....\n", 0), 0u) << r->out;
        EXPECT_NE(r->out.find("          normal [table=0,code=0]\t\n"), std::string::npos);
        EXPECT_NE(r->out.find(" is selected\nplanning took "), std::string::npos);
    }
    // A plain plan must not show any time, neither under the heading nor among the planning lines.
    EXPECT_EQ(plain.out.find(heading), std::string::npos);
    EXPECT_EQ(plain.out.find("t="), std::string::npos);

    const std::vector<std::string> lines = lines_of(verbose.out);
    const auto at = std::find(lines.begin(), lines.end(), heading);
    ASSERT_NE(at, lines.end()) << verbose.out;
    std::set<std::string> rows_planned, rows_timed;
    // The key is the text before the closing bracket, such as "normal [table=0,code=0" with its
    // indentation. The timed lines below are cut before ",map=", which leaves the same text, so
    // the two sets can be compared. A row timed with several maps counts once.
    for (auto l = lines.begin(); l != at; ++l)
        if (l->ends_with("]\t")) rows_planned.insert(l->substr(0, l->find(']')));
    ASSERT_NE(at + 1, lines.end()) << "no candidate lines";
    for (auto l = at + 1; l != lines.end(); ++l) {
        EXPECT_NE(l->find(",map="), std::string::npos) << *l;
        // number_after gives -1 when the key is missing, so this also demands that every line
        // after the heading carries a time.
        EXPECT_GE(number_after(*l, "]\tt="), 0.0) << *l;
        rows_timed.insert(l->substr(0, l->find(",map=")));
    }
    EXPECT_EQ(rows_timed, rows_planned) << "every row planning tried, and only those";
}

TEST(ToolProbe, ExplainsItsVerdictAfterTheLibrarysLines) {
    const tool_run r = run_tool("probe");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("normal: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("FMA instructions are ", 0), 0u);
    EXPECT_EQ(lines[2], "The verdict comes from timing this build's multiply-add form (compiled "
                        "without contraction, as all of kavix is), not from the processor's "
                        "feature bits; planning times the FMA and AVX2 kernels itself.");
}

TEST(ToolVersion, LibraryVersionThenPackageVersion) {
    // Filled with zeros so that the label ends properly as a string. The number and label come
    // from the library linked into this test and must match what the tool prints.
    char label[8] = {0};
    const int number = kavix_version(label);
    const tool_run r = run_tool("version");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "kavix " + std::to_string(number) + " " + label);
    // regex_match must cover the whole line, so nothing may follow the three numbers. Their values
    // are not checked.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("package [0-9]+\\.[0-9]+\\.[0-9]+")))
        << lines[1];
}

// ------------------------------------------------------------ default run

TEST(ToolDefaultRun, SelfTestVerdictsThenTheBenchTable) {
    const tool_run r = run_tool("");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    int verdicts = 0;
    for (const std::string &l : lines)
        if (l.rfind("self-test ", 0) == 0) {
            ++verdicts;
            EXPECT_NE(l.find(" ok: "), std::string::npos) << l;
        }
    EXPECT_EQ(verdicts, 6) << "16, 1024 and 65536, both directions";
    EXPECT_NE(r.out.find("\nself-test: all 6 lengths and directions ok\n"), std::string::npos);
    EXPECT_EQ(r.out.find("\tt="), std::string::npos) << "the library's lines are condensed";
    // One table row per size from 2^4 to 2^20, in order.
    std::size_t at = 0;
    for (int k = 4; k <= 20; ++k) {
        // The size is right-aligned in 12 columns: ten blanks before 16, five before 1048576. The
        // newline put in front ties the match to the start of a line.
        const std::string row_start = std::string(12 - std::to_string(1 << k).size(), ' ') +
                                      std::to_string(1 << k) + " ";
        // Each search starts where the last row was found, so a row out of order is not found and
        // the test fails.
        at = r.out.find("\n" + row_start, at);
        ASSERT_NE(at, std::string::npos) << "no row for 2^" << k;
    }
}

}  // namespace
