// Platform layer for Windows: cpuid through the compiler's intrinsic and the
// high-resolution performance counter.
#include <windows.h>

#include <cstring>

#include "support/platform.h"

#if defined(_MSC_VER)
#include <intrin.h>
static void cpuid(int leaf, unsigned r[4]) {
    int regs[4];
    __cpuid(regs, leaf);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned>(regs[i]);
}
#else
#include <cpuid.h>
static void cpuid(int leaf, unsigned r[4]) { __cpuid(leaf, r[0], r[1], r[2], r[3]); }
#endif

cpu_identity platform_identify_cpu() {
    cpu_identity id{};
    unsigned r[4];
    cpuid(0, r);
    std::memcpy(id.vendor + 0, &r[1], 4);  // EBX
    std::memcpy(id.vendor + 4, &r[3], 4);  // EDX
    std::memcpy(id.vendor + 8, &r[2], 4);  // ECX
    id.vendor[12] = '\0';
    if (r[0] >= 1) {
        cpuid(1, r);
        id.ecx1 = r[2];
        id.edx1 = r[3];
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
