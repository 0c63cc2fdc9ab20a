// The heap the library allocates its records from, with test hooks.
#pragma once

#include <cstddef>

// malloc, unless a test has armed a failure (see kavix_fail_heap_after).
void *kavix_heap_alloc(std::size_t bytes);

// Tests only: after `successes` more successful heap allocations every
// further one fails; a negative value disarms the failure.
void kavix_fail_heap_after(int successes);

// Tests only: number of over-allocated blocks currently listed.
int kavix_alloc_list_length();

// Tests only: while on, the heap behind kavix_malloc hands out blocks 8 bytes
// off a 16-byte boundary (at most 64 live ones).
void kavix_misalign_heap_for_test(bool on);
