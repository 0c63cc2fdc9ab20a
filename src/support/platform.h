// What the library asks of the platform: processor identification, a
// monotonic tick counter and pages that cost memory only where written.
#pragma once

#include <cstddef>
#include <cstdint>

struct cpu_identity {
    char vendor[13];       // leaf 0 vendor string, NUL-terminated ("" when unknown)
    std::uint32_t ecx1;    // leaf 1 ECX feature bits
    std::uint32_t edx1;    // leaf 1 EDX feature bits
    std::uint32_t ebx7;    // leaf 7 (subleaf 0) EBX feature bits, 0 when leaf 7 is absent
    std::uint64_t xcr0;    // XCR0 as XGETBV reports it, 0 unless leaf 1 shows OSXSAVE
};

// Leaves 0, 1 and 7 of the processor identification instruction and the
// state-save register XCR0 (zeros on processors that have none).
cpu_identity platform_identify_cpu();

// Current value of the monotonic counter, in ticks.
std::int64_t platform_ticks();

// Ticks per second of platform_ticks().
std::int64_t platform_tick_frequency();

// `bytes` of fresh pages that read as zero and take memory (small pages)
// only where written, or null; released with platform_release_pages.
void *platform_zeroed_pages(std::size_t bytes);
void platform_release_pages(void *pages, std::size_t bytes);
