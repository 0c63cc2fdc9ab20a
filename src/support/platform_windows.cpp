// Platform layer for Windows: cpuid through the compiler's intrinsic and the
// high-resolution performance counter.
#include <windows.h>

#include <cstring>

#include "support/platform.h"

#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
static void cpuid(int leaf, unsigned r[4]) {
    int regs[4];
    __cpuidex(regs, leaf, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned>(regs[i]);
}
// _xgetbv needs no compiler flag with this compiler.
static std::uint64_t read_xcr0() { return _xgetbv(0); }
#else
#include <cpuid.h>
static void cpuid(int leaf, unsigned r[4]) { __cpuid_count(leaf, 0, r[0], r[1], r[2], r[3]); }
// XGETBV as an instruction of its own, so that this file needs no -mxsave.
static std::uint64_t read_xcr0() {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}
#endif

cpu_identity platform_identify_cpu() {
    cpu_identity id{};
    unsigned r[4];
    cpuid(0, r);
    const unsigned max_leaf = r[0];
    std::memcpy(id.vendor + 0, &r[1], 4);  // EBX
    std::memcpy(id.vendor + 4, &r[3], 4);  // EDX
    std::memcpy(id.vendor + 8, &r[2], 4);  // ECX
    id.vendor[12] = '\0';
    if (max_leaf >= 1) {
        cpuid(1, r);
        id.ecx1 = r[2];
        id.edx1 = r[3];
        if (id.ecx1 & (1u << 27)) id.xcr0 = read_xcr0();  // OSXSAVE: XGETBV exists
    }
    if (max_leaf >= 7) {
        cpuid(7, r);
        id.ebx7 = r[1];
    }
    return id;
}

std::int64_t platform_ticks() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

std::int64_t platform_tick_frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

void *platform_zeroed_pages(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void platform_release_pages(void *pages, std::size_t) {
    if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}
