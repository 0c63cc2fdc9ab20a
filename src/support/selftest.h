// The per-row step of the self-test.
#pragma once

#include "core/records.h"

int kavix_test_variant(plan_1d *p, const slot_table *r4, const slot_table *r8, int kind,
                       int code, const char *name, const kavix_complex *ref);

// A combination fails when its error sum exceeds this.
double kavix_selftest_tolerance(int n, const kavix_complex *ref);
