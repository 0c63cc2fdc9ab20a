/*
 * Draws the bench's CSV text by building a gnuplot script in memory and piping it to a gnuplot
 * process. The script carries the data inline, followed by the output settings and the plot
 * command, and the exit status of gnuplot decides whether the plot counts as written. The PATH
 * search runs first, so a missing gnuplot gets its own message. The bench also uses that search by
 * itself to tell a missing program from a failed plot, and puts the processor name in the title.
 * Nothing is kept between calls.
 */
#include "plot.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#define popen _popen
#define pclose _pclose
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
constexpr char path_separator = ';';
constexpr const char *executable_suffix = ".exe";
// Mode 0 asks only whether the file exists; Windows has no execute permission bit to test.
bool is_executable(const std::string &file) { return _access(file.c_str(), 0) == 0; }
#else
constexpr char path_separator = ':';
constexpr const char *executable_suffix = "";
bool is_executable(const std::string &file) { return access(file.c_str(), X_OK) == 0; }
#endif

bool ends_with(const std::string &s, const std::string &tail) {
    // The length test comes first, since the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A gnuplot string literal: single quotes, a quote inside doubled.
std::string quoted(const std::string &s) {
    // it's becomes 'it''s'. Inside single quotes gnuplot leaves backslashes alone, so Windows
    // paths pass through unchanged.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

std::string terminal_commands(const std::string &plot_path) {
    // The choice between the two PNG terminals is left to gnuplot itself, which knows what it was
    // built with. Any other ending gets SVG.
    if (ends_with(plot_path, ".png"))
        return "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) "
               "{ set terminal pngcairo size 960,600 font 'Sans,11' } "
               "else { set terminal png size 960,600 }\n";
    return "set terminal svg size 960,600 dynamic font 'Sans,12' background rgb 'white'\n";
}

// The data as a datablock; gnuplot ends it at the first line equal to the
// delimiter, which no CSV line is.
std::string data_block(const std::string &csv) {
    std::string block = "$bench << EOD\n" + csv;
    // Without the newline the last row and EOD would share a line, and gnuplot would not see the
    // end of the data.
    if (!csv.empty() && csv.back() != '\n') block += '\n';
    return block + "EOD\n";
}

// By shape (2D and 3D): one point per row of the table, named by its shape.
std::string plot_script(const std::string &plot_path, const std::string &csv,
                        const std::string &title, bool with_fftw, bool by_shape) {
    std::ostringstream s;
    // The data block has to precede the plot command that names $bench. Column numbers follow the
    // CSV header: 2 is the shape, 4 log2n, 6 and 8 the mflops of kavix and FFTW, and 0 is
    // gnuplot's own row counter. skip 1 drops the header row, and noenhanced keeps the underscore
    // in names like KAVIX_MEASURE from becoming a subscript.
    s << data_block(csv) << terminal_commands(plot_path) << "set output " << quoted(plot_path)
      << "\n"
      << "set datafile separator ','\n"
      << "set title " << quoted(title) << " noenhanced\n"
      << (by_shape ? "set xlabel 'shape (axis 0 first)'\n" : "set xlabel 'log2 N'\n")
      << "set ylabel 'speed (mflops = 5 N log2(N) / time in us)'\n"
      << (by_shape ? "set xtics rotate by 60 right font ',9'\nset bmargin 7\nset grid ytics\nset yrange [0:*]\n"
                   : "set xtics 1\nset mxtics 1\nset grid xtics ytics\nset yrange [0:*]\n")
      << "set key outside right top box\n"
      << "set style line 1 lc rgb '#c0392b' lw 2 pt 7 ps 1\n"
      << "set style line 2 lc rgb '#2c3e50' lw 2 pt 5 ps 1\n"
      << (by_shape ? "plot $bench skip 1 using 0:6:xtic(2) with linespoints ls 1 title 'kavix'"
                   : "plot $bench skip 1 using 4:6 with linespoints ls 1 title 'kavix'");
    if (with_fftw)
        s << (by_shape ? ", $bench skip 1 using 0:8 with linespoints ls 2 title 'FFTW'"
                       : ", $bench skip 1 using 4:8 with linespoints ls 2 title 'FFTW'");
    s << "\n";
    return s.str();
}

// "; the data are in F" or " (--csv FILE keeps the data)", for the messages.
std::string where_the_data_are(const std::string &kept_csv) {
    return kept_csv.empty() ? " (--csv FILE keeps the data)" : "; the data are in " + kept_csv;
}

}  // namespace

bool program_on_path(const char *name) {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, path_separator);) {
        // An empty entry means the current directory.
        std::string file = dir.empty() ? std::string(1, '.') : dir;
        file += '/';
        file += name;
        file += executable_suffix;
        // The first match in PATH order ends the search.
        if (is_executable(file)) return true;
    }
    return false;
}

std::string processor_name() {
    // Where this Linux file does not exist the stream fails to open, the loop does not run and the
    // fallback name is returned.
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        if (start != std::string::npos) return line.substr(start);
    }
    return "unknown processor";
}

bool plot_mflops(const std::string &plot_path, const std::string &csv, const std::string &title,
                 bool with_fftw, const std::string &kept_csv, bool by_shape) {
    const std::string data_note = where_the_data_are(kept_csv);
    // popen() starts a shell, which succeeds even when the program is missing. The absence would
    // show only as a failed exit status in pclose().
    if (!program_on_path("gnuplot")) {
        std::fprintf(stderr, "kavix bench: gnuplot is not installed, so no plot%s\n",
                     data_note.c_str());
        return false;
    }
    std::FILE *gp = popen("gnuplot", "w");
    if (!gp) {
        std::fprintf(stderr, "kavix bench: cannot start gnuplot, so no plot%s\n",
                     data_note.c_str());
        return false;
    }
    const std::string script = plot_script(plot_path, csv, title, with_fftw, by_shape);
    std::fputs(script.c_str(), gp);
    // pclose() waits for gnuplot to finish, so on success the file is complete when the caller
    // reports it.
    if (pclose(gp) != 0) {
        std::fprintf(stderr, "kavix bench: gnuplot failed to draw %s\n", plot_path.c_str());
        return false;
    }
    return true;
}
