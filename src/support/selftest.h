// The self-test's error bound.
#pragma once

#include "kavix.h"

// A candidate fails when its error sum exceeds this.
double kavix_selftest_tolerance(int n, const kavix_complex *ref);
