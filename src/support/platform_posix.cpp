// Platform layer for POSIX systems: cpuid through the compiler's header and
// CLOCK_MONOTONIC in nanoseconds.
#include <sys/mman.h>

#include <ctime>
#include <cstring>

#include "support/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

// XGETBV as an instruction of its own, so that this file needs no -mxsave.
// Only called when leaf 1 shows OSXSAVE, i.e. when the instruction exists.
std::uint64_t read_xcr0() {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

}  // namespace
#endif

cpu_identity platform_identify_cpu() {
    cpu_identity id{};
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        const unsigned max_leaf = a;
        // The vendor string is EBX, EDX, ECX in that order.
        std::memcpy(id.vendor + 0, &b, 4);
        std::memcpy(id.vendor + 4, &d, 4);
        std::memcpy(id.vendor + 8, &c, 4);
        id.vendor[12] = '\0';
        if (max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
            id.ecx1 = c;
            id.edx1 = d;
            if (c & (1u << 27)) id.xcr0 = read_xcr0();  // OSXSAVE
        }
        if (max_leaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) id.ebx7 = b;
    }
#endif
    return id;
}

std::int64_t platform_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t platform_tick_frequency() { return 1000000000; }

void *platform_zeroed_pages(std::size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
    madvise(p, bytes, MADV_NOHUGEPAGE);  // a written entry must not fault in 2 MiB
#endif
    return p;
}

void platform_release_pages(void *pages, std::size_t bytes) {
    if (pages) munmap(pages, bytes);
}
