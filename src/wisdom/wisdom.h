// Wisdom: the planner's measured choices, kept per plan key for the rest of
// the process and exported to and imported from text.
#pragma once

#include <string>

#include "core/catalogue.h"
#include "core/records.h"

// The stored choice of a one-dimensional plan when the wisdom holds one the
// plan can run (its row eligible for p's flags and processor, its map
// binding at p's length). Binds nothing.
bool kavix_wisdom_choice_1d(const plan_1d *p, candidate &choice);
// Remembers a measured choice for p's key (replacing an older one).
void kavix_wisdom_remember_1d(const plan_1d *p, candidate choice);

// The same for the order of work of a two- or three-dimensional plan,
// stored by its label: the label, or empty when the wisdom has none.
std::string kavix_wisdom_order(const kavix_plan *plan, int flags);
void kavix_wisdom_remember_order(const kavix_plan *plan, int flags, const char *label);

// Tests: the file kavix_import_system_wisdom reads (null restores the default).
void kavix_set_system_wisdom_path_for_test(const char *path);
// Tests: the processor line of this process's wisdom header.
const char *kavix_wisdom_processor_line();
