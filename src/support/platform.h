// The two things the library asks of the platform: processor identification
// and a monotonic tick counter.
#pragma once

#include <cstdint>

struct cpu_identity {
    char vendor[13];       // leaf 0 vendor string, NUL-terminated ("" when unknown)
    std::uint32_t ecx1;    // leaf 1 ECX feature bits
    std::uint32_t edx1;    // leaf 1 EDX feature bits
};

// Leaf 0 and leaf 1 of the processor identification instruction (zeros on
// processors that have none).
cpu_identity platform_identify_cpu();

// Current value of the monotonic counter, in ticks.
std::int64_t platform_ticks();

// Ticks per second of platform_ticks().
std::int64_t platform_tick_frequency();
