// `kavix bench`: kavix and (when the tool was built with it) FFTW timed on
// the same sizes in one run, with planning time, planner choice and
// accuracy against a long-double reference.
#ifndef KAVIX_APPS_BENCH_H
#define KAVIX_APPS_BENCH_H

#include <string>
#include <vector>

struct bench_options {
    int dims = 1;
    int from = 4;  // log2 of the total number of points
    int to = 20;
    bool estimate = false;
    bool inplace = false;
    bool backward = false;
    bool keep_input = false;  // KAVIX_KEEP_INPUT against FFTW_PRESERVE_INPUT
    int pad = 0;              // elements of padding after each row (2D and 3D)
    std::vector<int> threads{1};  // one table per count
    bool range_given = false;     // --from or --to: 2^A..2^B; else the shape list of --dims
    std::string csv;   // write the rows here when not empty
    std::string plot;  // draw mflops here (.svg or .png) when not empty; no CSV file for it

    int sign() const { return backward ? 1 : -1; }
    int flags_threads = 1;  // the count of the table being run
};

// What the kavix planner chose for one axis length: variant row name and
// stage map, e.g. "SSE3" and "2".
struct planner_choice {
    std::string variant;
    std::string map;
};
// One per distinct axis length, axis 0 first.
using planner_choices = std::vector<planner_choice>;

// Parses the arguments after "bench"; says what is wrong and returns 2 on a
// bad one (or on an output file it could not write), otherwise runs the
// bench and returns its exit status.
int cmd_bench(int argc, char **argv);

// Runs the bench as `opt` says: table on standard output, progress on
// standard error when it is a terminal, CSV and plot files when asked for.
// Returns 0, or 1 when a plan or a file could not be made.
int run_bench(const bench_options &opt);

#endif
