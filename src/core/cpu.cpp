// Capability detection and the eligibility test shared by the measured
// planner, the estimate and the self-test.
#include "core/cpu.h"

#include "support/platform.h"

// Condenses CPUID bits into one cached capability word and tests kernel rows against it. The first
// query triggers detection. A plan's flags may then add the alignment bit before is_eligible
// compares the word with a row's required bits.
constinit std::atomic<int> cpu_features{-1};

namespace {

bool os_saves_ymm(const cpu_identity &id) {
    constexpr std::uint64_t xmm_and_ymm = 0x6;  // XCR0 bits 1 and 2
    return (id.ecx1 & (1u << 27)) && (id.xcr0 & xmm_and_ymm) == xmm_and_ymm;
}

}  // namespace

void kavix_detect_cpu() {
    cpu_identity id = platform_identify_cpu();
    int word = id.vendor[0] == 'G' ? cpu_vendor_g : cpu_vendor_other;
    if (id.edx1 & (1u << 23)) word |= cpu_mmx;
    if (id.edx1 & (1u << 25)) word |= cpu_sse;
    if (id.edx1 & (1u << 26)) word |= cpu_sse2;
    if (id.ecx1 & (1u << 0)) word |= cpu_sse3;
    // With XCR0 = 0x2 the mask yields 0x2, not 0x6, so neither bit is set even if the processor
    // reports both.
    if (os_saves_ymm(id)) {
        if (id.ebx7 & (1u << 5)) word |= cpu_avx2;
        if (id.ecx1 & (1u << 12)) word |= cpu_fma3;
    }
    // Stored once, when complete, so concurrent readers never see a partial word.
    cpu_features = word;
}

int kavix_cpu_features() {
    if (cpu_features.load(std::memory_order_relaxed) < 0) kavix_detect_cpu();
    return cpu_features.load(std::memory_order_relaxed);
}

int plan_capabilities(int flags) {
    int caps = kavix_cpu_features();
    if (!(flags & KAVIX_UNALIGNED)) caps |= kavix_caps_aligned;
    return caps;
}

bool is_eligible(const kernel_variant &row, int flags, int caps) {
    if (!row.enabled) return false;
    if ((flags & KAVIX_SCALAR_ONLY) && (row.required & caps_vector)) return false;
    // Every required bit must be present: 0x300 against caps 0x140 leaves 0x100, so the row is
    // refused.
    return (row.required & caps) == row.required;
}

void kavix_set_cpu_features_for_test(int word) { cpu_features = word; }
