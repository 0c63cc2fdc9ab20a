// Arrays a planner refuses before it allocates or touches anything.
#pragma once

#include "kavix.h"

// False, after printing "<planner>: <name> is null, but planning<when> runs
// transforms on it.", when `array` is null; `when` qualifies which plans run
// transforms (" without KAVIX_ESTIMATE", or "" for every plan).
bool kavix_array_present(const kavix_complex *array, const char *planner, const char *name,
                         const char *when);

// What kavix_plan_dft_1d checks first: measured planning of 4 points or
// more runs transforms on both arrays, so neither may be null. Unsupported
// lengths pass, for the planner to report them with its own message.
bool kavix_arrays_fit_1d_planning(int n, const kavix_complex *in, const kavix_complex *out,
                                  int flags);
