// plan, selftest, probe and version.
#include "tool_commands.h"

#include <cstring>
#include <string>
#include <vector>

#include "kavix.h"
#include "selftest_report.h"
#include "tool_util.h"

#ifndef KAVIX_TOOL_PACKAGE_VERSION
// Carries out plan, selftest, probe and version, and prints the command list. A command reads its
// words from left to right and stops with status 2 at the first one it cannot use, before any
// planning or testing starts. plan has the library describe its choice and may then run a
// self-test for the candidates' times; selftest gathers one result per length and direction and
// judges them together at the end. Nothing is kept from one command to the next. The package
// version comes from the build and reads "unknown" when the build defines none.
#define KAVIX_TOOL_PACKAGE_VERSION "unknown"
#endif

namespace {

// At 2^26 points the 16 bytes per point that aligned_array asks for come to 2^30, which still fits
// an int; 2^27 points would need 2^31, which does not. Raising this limit means widening that
// product first.
constexpr long largest_length = 1L << 26;

// The flag bits of include/kavix.h; the self-test takes nothing else.
constexpr long public_flags = KAVIX_UNALIGNED | KAVIX_KEEP_INPUT | KAVIX_ESTIMATE |
                              KAVIX_SCALAR_ONLY | KAVIX_VERBOSE | KAVIX_INPLACE;

// A transform length argument: 1..2^26 (the library itself says which of
// these are not powers of two).
bool parse_length(const char *word, long &n) {
    // parse_int also takes hexadecimal and octal, so 0x400 means 1024 and 010 means 8. n is
    // written even when the range test then fails, so callers may use it only after a true result.
    return parse_int(word, n) && n >= 1 && n <= largest_length;
}

std::string length_error(const char *word) {
    return std::string("N must be 1..2^26 (67108864), not '") + word + "'";
}

// Every candidate's time from the self-test, which runs each (row, map) once
// and prints it; the planner's own timings are not printed.
void print_candidate_times(int n, int sign, int flags) {
    // cmd_plan sets KAVIX_VERBOSE for its own planning; it is cleared here, while the other flags,
    // such as KAVIX_ESTIMATE, still apply to the self-test.
    const selftest_result r = run_selftest(n, sign, flags & ~KAVIX_VERBOSE);
    const std::vector<std::string> lines = candidate_lines(r.printed);
    // Without candidate lines the heading is left out too, and the plan command still counts as
    // done.
    if (lines.empty()) return;
    std::printf("\nSelf-test single-run times of every candidate (row, map); planning times "
                "each several times and keeps the best, so its choice can differ from the "
                "fastest here:\n");
    for (const std::string &line : lines) std::printf("%s\n", line.c_str());
}

// Plans n points on arrays of its own, released before anything else runs;
// the library prints what it does, the tool how long it took.
bool show_plan(int n, int sign, int flags) {
    // Both arrays belong to this scope, so they are freed on each return, and a self-test that
    // follows does not have to share memory with them.
    aligned_array in(n), out(n);
    if (!in.p || !out.p) return false;
    const double t0 = kavix_get_wtime();
    kavix_plan *plan = kavix_plan_dft_1d(n, in.p, out.p, sign, flags);
    // The interval covers whatever the library prints while planning, since cmd_plan always asks
    // for verbose planning.
    const double t1 = kavix_get_wtime();
    if (!plan) return false;
    std::printf("planning took %.6f s\n", t1 - t0);
    kavix_destroy_plan(plan);
    return true;
}

// Returns 0 when there is nothing to complain about and otherwise 2, so a caller can pass a
// non-zero result straight on as its exit status. Only the first extra word is named.
int no_arguments(const char *command, int argc, char **argv) {
    return argc > 0 ? argument_error(command, unexpected_word(argv[0])) : 0;
}

}  // namespace

// The limits and defaults in this text are written out by hand: 1..2^26 repeats largest_length and
// 4..2^20 repeats the loop in cmd_selftest, so they must be changed together. The text is also the
// format string, so a literal percent sign would have to be doubled.
void print_usage(std::FILE *to) {
    std::fprintf(
        to,
        "usage: kavix [command]\n"
        "  (no command)                 self-test of a few sizes, then the 1D bench table\n"
        "                               from 2^4 to 2^20 (against FFTW when built with it)\n"
        "  plan N [--backward] [--verbose] [--estimate]\n"
        "                               show what the planner chooses for length N\n"
        "                               (1..2^26); --verbose adds every candidate's time\n"
        "  bench [--dims 1|2|3] [--from A] [--to B] [--estimate] [--inplace] [--backward]\n"
        "        [--keep-input] [--pad P] [--threads T[,T...]] [--csv FILE]\n"
        "        [--plot FILE.svg|FILE.png]\n"
        "                               time 2^A..2^B points (2 <= A <= B <= 26, default\n"
        "                               4..20; with --dims 2 or 3 and no range, a list of\n"
        "                               shapes) side by side with FFTW; rows padded by P;\n"
        "                               one table per thread count; accuracy against a\n"
        "                               long-double FFT\n"
        "  selftest [N ...] [--backward] [--flags F]\n"
        "                               test every kernel variant (default 4..2^20, both\n"
        "                               directions; F a combination of the flags of\n"
        "                               kavix.h); exits non-zero on any failure\n"
        "  wisdom -o FILE SIZE...       plan sizes (1d:65536, 1d:2^10..2^20, 2d:512x512,\n"
        "                               3d:64x64x64) and write their wisdom to FILE\n"
        "  (plan and bench take --wisdom FILE: plan from that wisdom first)\n"
        "  probe                        multiply-add probe\n"
        "  version                      version number and label\n"
        "  help, --help                 this list\n");
}

// Options and the length may come in any order. Exactly one length is accepted: in "plan 1024
// 2048" the second number no longer matches the length branch and is reported as an unexpected
// argument.
int cmd_plan(int argc, char **argv) {
    long n = 0;
    int sign = KAVIX_FORWARD, flags = KAVIX_VERBOSE;
    bool have_n = false, candidate_times = false;
    for (int i = 0; i < argc; ++i) {
        long v;
        if (!std::strcmp(argv[i], "--backward")) sign = KAVIX_BACKWARD;
        else if (!std::strcmp(argv[i], "--verbose")) candidate_times = true;
        else if (!std::strcmp(argv[i], "--estimate")) flags |= KAVIX_ESTIMATE;
        else if (!have_n && parse_int(argv[i], v)) {
            // The word is known to be a number here, so a failure can only be one of range, and
            // the message can name the limits instead of calling the word unexpected.
            if (!parse_length(argv[i], n)) return argument_error("plan", length_error(argv[i]));
            have_n = true;
        } else return argument_error("plan", unexpected_word(argv[i]));
    }
    if (!have_n) return argument_error("plan", "give a length N (1..2^26)");
    if (!show_plan(static_cast<int>(n), sign, flags)) return 1;
    if (candidate_times) print_candidate_times(static_cast<int>(n), sign, flags);
    return 0;
}

// Each length is run in each chosen direction. With no arguments that is 19 lengths (2^2 to 2^20)
// times 2 directions, 38 runs; "1024 --backward" is a single run. A length given twice is tested
// twice.
int cmd_selftest(int argc, char **argv) {
    std::vector<int> sizes;
    std::vector<int> signs = {KAVIX_FORWARD, KAVIX_BACKWARD};
    int flags = 0;
    for (int i = 0; i < argc; ++i) {
        long v;
        if (!std::strcmp(argv[i], "--backward")) signs = {KAVIX_BACKWARD};
        else if (!std::strcmp(argv[i], "--flags")) {
            if (i + 1 == argc) return argument_error("selftest", "--flags needs a value");
            const char *word = argv[++i];
            // Bits outside public_flags are refused, not masked away, so a mistyped value cannot
            // quietly test something else. The message prints the mask itself and so follows
            // changes to public_flags.
            if (!parse_int(word, v) || v < 0 || (v & ~public_flags) != 0) {
                char mask[16];
                std::snprintf(mask, sizeof mask, "0x%lx", public_flags);
                return argument_error("selftest", std::string("--flags must combine the flag "
                                                              "bits of kavix.h (") +
                                                      mask + "), not '" + word + "'");
            }
            flags = static_cast<int>(v);
        } else if (parse_int(argv[i], v)) {
            // The second parse writes the same value into v again; what it adds is the range check
            // before the narrowing to int.
            if (!parse_length(argv[i], v)) return argument_error("selftest", length_error(argv[i]));
            sizes.push_back(static_cast<int>(v));
        } else return argument_error("selftest", unexpected_word(argv[i]));
    }
    if (sizes.empty())
        for (int k = 2; k <= 20; ++k) sizes.push_back(1 << k);

    std::vector<selftest_result> results;
    for (int n : sizes)
        for (int sign : signs) {
            results.push_back(run_selftest(n, sign, flags));
            // run_selftest holds back what the library prints, so it is replayed here; the flush
            // makes each run's lines appear as it ends, even when the output goes to a pipe or
            // file.
            std::fputs(results.back().printed.c_str(), stdout);
            std::fflush(stdout);
        }
    std::printf("\n");
    int failed = 0;
    for (const selftest_result &r : results) {
        std::printf("%s\n", verdict_line(r).c_str());
        // A count of -1, a self-test that could not run, is a failure just as a positive count is,
        // so the test is for non-zero and not for greater than zero.
        if (r.failures != 0) ++failed;
    }
    std::printf("%s\n", summary_line(static_cast<int>(results.size()), failed).c_str());
    return failed ? 1 : 0;
}

int cmd_probe(int argc, char **argv) {
    if (const int bad = no_arguments("probe", argc, argv)) return bad;
    const int verdict = kavix_test_fma();
    std::printf("The verdict comes from timing this build's multiply-add form (compiled "
                "without contraction, as all of kavix is), not from the processor's feature "
                "bits; planning times the FMA and AVX2 kernels itself.\n");
    // The exit status separates only negative results from the rest; scripts cannot tell from it
    // which verdict the probe reached.
    return verdict >= 0 ? 0 : 1;
}

int cmd_version(int argc, char **argv) {
    if (const int bad = no_arguments("version", argc, argv)) return bad;
    // kavix_version is given no buffer size, so the label with its terminating zero has to fit
    // these 8 bytes.
    char label[8] = {0};
    int v = kavix_version(label);
    std::printf("kavix %d %s\n", v, label);
    std::printf("package %s\n", KAVIX_TOOL_PACKAGE_VERSION);
    return 0;
}
