/*
 * Turns measured rows into an aligned table on standard output and into CSV text that can be
 * written to a file. Both outputs format their numbers through the same helper types and differ
 * only in the number style they pass. A value that was not measured becomes an empty string, which
 * the table prints as a dash and the CSV leaves as an empty cell. The table heading and its rows
 * must be given the same with_fftw, because it decides which columns exist.
 */
#include "bench_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench_subject.h"

// Names 15 columns in the order in which bench_csv() prints them; a change to one needs the same
// change in the other.
const char bench_csv_header[] =
    "dims,shape,n,log2n,kavix_us,kavix_mflops,fftw_us,fftw_mflops,speed_kavix_over_fftw,"
    "kavix_plan_s,fftw_plan_s,kavix_variant,kavix_map,kavix_rms_error,fftw_rms_error";

namespace {

// Number formats of the table and of the CSV file (which keeps more digits).
struct number_style {
    // Each is a printf format for exactly one double, as field() passes it.
    const char *time_us, *mflops, *ratio, *plan_s, *error;
};
constexpr number_style table_style{"%.4f", "%.1f", "%.3f", "%.6f", "%.2e"};
constexpr number_style csv_style{"%.6g", "%.6g", "%.6g", "%.6g", "%.3e"};

// `v` in `fmt`, or "" when it was not measured.
std::string field(bool present, const char *fmt, double v) {
    if (!present) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The numeric fields of one library in one row.
struct library_fields {
    // Everything is empty if the library did not run. A negative error means that no accuracy was
    // computed, so only that field stays empty. The member `mflops` hides the function of that
    // name, hence the `::` in the initialiser.
    std::string time_us, mflops, plan_s, error;
    library_fields(const library_result &r, const transform_shape &s, const number_style &st)
        : time_us(field(r.ran, st.time_us, r.seconds * 1e6)),
          mflops(field(r.ran, st.mflops, ::mflops(s, r.seconds))),
          plan_s(field(r.ran, st.plan_s, r.plan_seconds)),
          error(field(r.ran && r.error >= 0, st.error, r.error)) {}
};

// The quotient is computed even when a time is missing, but field() then drops it, so no infinity
// or NaN reaches the output.
std::string speed_ratio(const bench_row &row, const number_style &st) {
    return field(row.kavix.ran && row.fftw.ran && row.kavix.seconds > 0, st.ratio,
                 row.fftw.seconds / row.kavix.seconds);
}

// "SSE3 (map 2)" for one axis length, "SSE3 (2) / FMA (0)" for several.
std::string choice_text(const planner_choices &choices) {
    // No choices gives a dash, which keeps the column filled when nothing was parsed from the
    // planner's output.
    if (choices.empty()) return "-";
    if (choices.size() == 1) return choices[0].variant + " (map " + choices[0].map + ")";
    std::string text;
    for (const planner_choice &c : choices)
        text += (text.empty() ? "" : " / ") + c.variant + " (" + c.map + ")";
    return text;
}

// One field of every choice, " / " between them.
std::string joined(const planner_choices &choices, std::string planner_choice::*field) {
    // The member pointer picks which part to join, so variants and maps come out in the same axis
    // order, e.g. "SSE3 / FMA" and "2 / 0".
    std::string text;
    for (const planner_choice &c : choices) text += (text.empty() ? "" : " / ") + c.*field;
    return text;
}

// The result points into `s`. A temporary string passed here lives until the end of the full
// printf call, so use the pointer there and do not store it.
const char *or_dash(const std::string &s) { return s.empty() ? "-" : s.c_str(); }

}  // namespace

double mflops(const transform_shape &shape, double seconds) {
    // For 1024 points log2 is 10, so the count is 5 * 1024 * 10 = 51200 operations; at 2 us that
    // is 25600 mflops. A time of zero gives 0 instead of a division by zero.
    return seconds > 0 ? 5.0 * shape.total() * shape.log2_total / (seconds * 1e6) : 0.0;
}

std::string describe_run(const bench_options &opt, bool with_fftw) {
    // In-place is tested first, so keep_input is not mentioned for such a run. Padding appears
    // only from two dimensions on, as 1D has no rows to pad.
    std::string d = std::to_string(opt.dims) + "D " + (opt.backward ? "backward" : "forward") +
                    (opt.inplace ? " in-place" : opt.keep_input ? " out-of-place keeping the input"
                                                                : " out-of-place") +
                    (opt.pad && opt.dims > 1 ? ", rows padded by " + std::to_string(opt.pad) : "") +
                    ", " + (opt.estimate ? "KAVIX_ESTIMATE" : "KAVIX_MEASURE");
    if (opt.flags_threads > 1) d += ", " + std::to_string(opt.flags_threads) + " threads";
    if (with_fftw) d += std::string(" against ") + (opt.estimate ? "FFTW_ESTIMATE" : "FFTW_MEASURE");
    return d;
}

void print_table_header(const bench_options &opt, bool with_fftw) {
    std::printf("kavix bench: %s\n", describe_run(opt, with_fftw).c_str());
    if (with_fftw)
        std::printf("FFTW: %s\n", fftw_description().c_str());
    else
        std::printf("FFTW: not found when this tool was built; kavix alone\n");
    std::printf("time: per transform, median of interleaved batches; "
                "mflops = 5 N log2(N) / time in us\n");
    if (with_fftw) std::printf("speed = FFTW time / kavix time (above 1: kavix is faster)\n");
    std::printf("error: relative RMS against a long-double FFT (sizes up to 2^20)\n");
    if (with_fftw)
        std::printf("%12s %11s %9s %11s %9s %7s %12s %12s  %-24s %10s %10s\n", "N", "kavix us",
                    "mflops", "FFTW us", "mflops", "speed", "kavix plan s", "FFTW plan s",
                    "kavix choice", "kavix err", "FFTW err");
    else
        std::printf("%12s %11s %9s %12s  %-24s %10s\n", "N", "kavix us", "mflops",
                    "kavix plan s", "kavix choice", "kavix err");
    std::fflush(stdout);
}

void print_table_row(const bench_row &row, bool with_fftw) {
    const library_fields k(row.kavix, row.shape, table_style), f(row.fftw, row.shape, table_style);
    const std::string n = row.shape.text(), chosen = choice_text(row.kavix.choices);
    // Widths and column order repeat those of the heading in print_table_header(), so change them
    // together.
    if (with_fftw)
        std::printf("%12s %11s %9s %11s %9s %7s %12s %12s  %-24s %10s %10s\n", n.c_str(),
                    or_dash(k.time_us), or_dash(k.mflops), or_dash(f.time_us), or_dash(f.mflops),
                    or_dash(speed_ratio(row, table_style)), or_dash(k.plan_s), or_dash(f.plan_s),
                    chosen.c_str(), or_dash(k.error), or_dash(f.error));
    else
        std::printf("%12s %11s %9s %12s  %-24s %10s\n", n.c_str(), or_dash(k.time_us),
                    or_dash(k.mflops), or_dash(k.plan_s), chosen.c_str(), or_dash(k.error));
    // Makes each row visible at once, as later sizes may take long.
    std::fflush(stdout);
}

std::string bench_csv(const std::vector<bench_row> &rows) {
    std::string text = std::string(bench_csv_header) + "\n";
    for (const bench_row &r : rows) {
        const library_fields k(r.kavix, r.shape, csv_style), w(r.fftw, r.shape, csv_style);
        char line[1024];
        // The two joined fields are quoted, so a comma in a variant or map would not start a new
        // column.
        std::snprintf(line, sizeof line, "%d,%s,%ld,%d,%s,%s,%s,%s,%s,%s,%s,\"%s\",\"%s\",%s,%s\n",
                      r.shape.dims, r.shape.text().c_str(), r.shape.total(), r.shape.log2_total,
                      k.time_us.c_str(), k.mflops.c_str(), w.time_us.c_str(), w.mflops.c_str(),
                      speed_ratio(r, csv_style).c_str(), k.plan_s.c_str(), w.plan_s.c_str(),
                      joined(r.kavix.choices, &planner_choice::variant).c_str(),
                      joined(r.kavix.choices, &planner_choice::map).c_str(), k.error.c_str(),
                      w.error.c_str());
        text += line;
    }
    return text;
}

bool write_csv(const std::string &path, const std::vector<bench_row> &rows) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "kavix bench: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const std::string text = bench_csv(rows);
    // A short write is only remembered here, because the file still has to be closed.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose() comes first in the condition so that it runs in either case. Its result matters
    // too: buffered data may reach the disk only now, and a full disk can show up here.
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "kavix bench: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
