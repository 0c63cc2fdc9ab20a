// `kavix bench --real`: real-data transforms against FFTW's, side by side.
#ifndef KAVIX_APPS_BENCH_REAL_H
#define KAVIX_APPS_BENCH_REAL_H

// Whether the bench arguments ask for the real-data bench.
bool bench_real_requested(int argc, char **argv);
// Runs it; the arguments are those after "bench". Returns the exit status.
int cmd_bench_real(int argc, char **argv);

#endif
