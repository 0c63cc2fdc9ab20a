// The heap the library allocates its records from, with test hooks.
#pragma once

#include <cstddef>

// malloc, unless a test has armed a failure (see kavix_fail_heap_after).
void *kavix_heap_alloc(std::size_t bytes);

// A block for kavix_free, like kavix_malloc's, of at least a page, that
// starts half a page away (modulo 4 KiB) from `partner`: the scratch a chain
// of passes alternates with the partner array. Two arrays at one offset
// within their pages slow every pass between them (see alloc.cpp). Smaller
// blocks come from kavix_malloc as they are.
void *kavix_malloc_apart_from(int bytes, const void *partner);

// Tests only: after `successes` more successful heap allocations every
// further one fails; a negative value disarms the failure.
void kavix_fail_heap_after(int successes);

// Tests only: number of over-allocated blocks currently listed.
int kavix_alloc_list_length();

// Tests only: while on, the heap behind kavix_malloc hands out blocks 8 bytes
// off a 16-byte boundary (at most 64 live ones).
void kavix_misalign_heap_for_test(bool on);
