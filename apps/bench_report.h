// Rows of a bench run, printed as a table and written as CSV.
//
// CSV columns, in this order (empty field: not measured, or no FFTW):
//   dims, shape, n, log2n,
//   kavix_us, kavix_mflops, fftw_us, fftw_mflops,
//   speed_kavix_over_fftw  (FFTW time / kavix time: above 1, kavix is faster),
//   kavix_plan_s, fftw_plan_s,
//   kavix_variant, kavix_map  (the planner's choice; with several distinct
//                              axis lengths one per length, axis 0 first,
//                              " / " between them),
//   kavix_rms_error, fftw_rms_error  (relative RMS against the long-double
//                                     reference; sizes up to 2^20)
// Times are per transform in microseconds, the median of the batches;
// mflops = 5 N log2(N) / time in microseconds, N the total number of points.
#ifndef KAVIX_APPS_BENCH_REPORT_H
#define KAVIX_APPS_BENCH_REPORT_H

#include <string>
#include <vector>

#include "bench.h"
#include "bench_shape.h"

struct library_result {
    bool ran = false;
    double seconds = 0;       // per transform
    double plan_seconds = 0;
    double error = -1;        // negative: not measured
    planner_choices choices;
};

struct bench_row {
    transform_shape shape;
    library_result kavix;
    library_result fftw;
};

extern const char bench_csv_header[];

double mflops(const transform_shape &shape, double seconds);
// "1D forward out-of-place, KAVIX_MEASURE against FFTW_MEASURE"
std::string describe_run(const bench_options &opt, bool with_fftw);

void print_table_header(const bench_options &opt, bool with_fftw);
void print_table_row(const bench_row &row, bool with_fftw);
// The rows as CSV text, header first.
std::string bench_csv(const std::vector<bench_row> &rows);
// False, after a message on standard error, when the file cannot be written.
bool write_csv(const std::string &path, const std::vector<bench_row> &rows);

#endif
