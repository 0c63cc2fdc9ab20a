// The processor capability word and the eligibility test of a variant row.
#pragma once

#include <atomic>

#include "core/catalogue.h"

// Capability bits of cpu_features.
constexpr int cpu_vendor_g = 0x1;      // leaf 0 vendor string begins with "G"
constexpr int cpu_vendor_other = 0x2;  // leaf 0 vendor string begins with another letter
constexpr int cpu_mmx = 0x10;          // leaf 1, EDX bit 23
constexpr int cpu_sse = 0x20;          // leaf 1, EDX bit 25
constexpr int cpu_sse2 = 0x40;         // leaf 1, EDX bit 26
constexpr int cpu_sse3 = 0x80;         // leaf 1, ECX bit 0
// The 256-bit bits count only when the OS saves YMM state: leaf 1 ECX bit 27
// (OSXSAVE) and XCR0 bits 1 and 2 (XMM and YMM state) must both be set.
constexpr int cpu_avx2 = 0x100;        // leaf 7 EBX bit 5
constexpr int cpu_fma3 = 0x200;        // leaf 1 ECX bit 12
static_assert(cpu_sse2 == caps_sse2 && cpu_sse3 == caps_sse3);
static_assert(cpu_avx2 == caps_avx2 && cpu_fma3 == caps_fma3);
static_assert(((cpu_avx2 | cpu_fma3) & (0xf3 | kavix_caps_aligned)) == 0);

// -1 until kavix_detect_cpu has run (detection is idempotent, so threads
// that race to it store the same word).
extern std::atomic<int> cpu_features;

// Fills cpu_features from the processor identification.
void kavix_detect_cpu();

// cpu_features after detection (detecting on first use).
int kavix_cpu_features();

// The capability word a plan with these flags offers: cpu_features, plus the
// alignment bit unless the flags carry KAVIX_UNALIGNED.
int plan_capabilities(int flags);

// Whether a row may run for a plan with these flags and capability word.
bool is_eligible(const kernel_variant &row, int flags, int caps);

// Tests only: replaces the detected word (a negative value re-arms detection).
void kavix_set_cpu_features_for_test(int word);

// Calls visit(row, index) for every row a plan may run, in table order, with
// the plan's own table buffer holding that row's kind: the builder runs only
// when the kind changes from one eligible row to the next.
template <typename Visit>
void for_each_eligible_row(plan_1d *p, Visit visit) {
    const int caps = plan_capabilities(p->flags);
    int built_kind = -1;
    for (int i = 0; variant_table[i].name; ++i) {
        const kernel_variant &row = variant_table[i];
        if (!is_eligible(row, p->flags, caps)) continue;
        if (row.table_kind != built_kind) {
            twiddle_builders[row.table_kind].build(p);
            built_kind = row.table_kind;
        }
        visit(row, i);
    }
}
