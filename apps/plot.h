// mflops against log2 N for kavix and FFTW, drawn by gnuplot from the bench
// rows as CSV.
#ifndef KAVIX_APPS_PLOT_H
#define KAVIX_APPS_PLOT_H

#include <string>

// True when `name` is an executable file in one of the PATH directories.
bool program_on_path(const char *name);

// The processor's model name as the system reports it, or
// "unknown processor".
std::string processor_name();

// Draws the bench CSV text `csv` into `plot_path`, an SVG or PNG file by
// its extension, with `title` above the plot; the data go to gnuplot inline,
// so no file but the plot is written. Without gnuplot it says so in one line
// on standard error, naming `kept_csv` as where the data are when it is not
// empty. Returns whether the plot was written.
bool plot_mflops(const std::string &plot_path, const std::string &csv, const std::string &title,
                 bool with_fftw, const std::string &kept_csv, bool by_shape = false);

#endif
