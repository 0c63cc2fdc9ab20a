// `kavix bench --many`: batches of transforms through the advanced
// interface, side by side with FFTW's plan_many (when the tool has it).
#ifndef KAVIX_APPS_BENCH_MANY_H
#define KAVIX_APPS_BENCH_MANY_H

// Arguments after "--many": [--csv FILE] [--case contiguous|interleaved|middle].
int cmd_bench_many(int argc, char **argv);

#endif
