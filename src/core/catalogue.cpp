// variant_table and twiddle_builders: the rows the planner times, in order.
#include "core/catalogue.h"

#include "kernels/kernels.h"

namespace {
constexpr int needs_sse2_aligned = caps_sse2 | kavix_caps_aligned;             // 0x100040
constexpr int needs_sse3_aligned = caps_sse2 | caps_sse3 | kavix_caps_aligned;  // 0x1000c0
// 16-byte aligned arrays suffice: the 256-bit accesses are unaligned loads and stores.
constexpr int needs_avx2_aligned = caps_avx2 | caps_fma3 | kavix_caps_aligned;  // 0x100300
}  // namespace

// A row's index is the code the planner prints and stores in plan_1d::variant.
// Rows whose kernels are not built for this target stand in place, disabled,
// so that every index keeps its meaning.
constinit const kernel_variant variant_table[variant_rows + 1] = {
    // kind  name  required  enabled  fwd_r4  fwd_r8  bwd_r4  bwd_r8  [family beyond the slot tables]
    {0, "normal", 0, 1, &normal_r4_fwd_slots, &normal_r8_fwd_slots, &normal_r4_bwd_slots, &normal_r8_bwd_slots},
#if KAVIX_HAVE_X86_KERNELS
    {0, "SSE2 (1)", needs_sse2_aligned, 1, &sse2a_r4_fwd_slots, &sse2_r8_fwd_slots, &sse2a_r4_bwd_slots, &sse2_r8_bwd_slots},
    {0, "SSE2 (2)", needs_sse2_aligned, 1, &sse2b_r4_fwd_slots, &sse2_r8_fwd_slots, &sse2b_r4_bwd_slots, &sse2_r8_bwd_slots},
    {0, "SSE3", needs_sse3_aligned, 1, &sse3_r4_fwd_slots, &sse2_r8_fwd_slots, &sse3_r4_bwd_slots, &sse2_r8_bwd_slots},
    {0, "SSE3 (H)", needs_sse3_aligned, 1, &sse3h_r4_fwd_slots, &sse2_r8_fwd_slots, &sse3h_r4_bwd_slots, &sse2_r8_bwd_slots},
#else
    {.table_kind = 0, .name = "SSE2 (1)", .required = needs_sse2_aligned, .enabled = 0},
    {.table_kind = 0, .name = "SSE2 (2)", .required = needs_sse2_aligned, .enabled = 0},
    {.table_kind = 0, .name = "SSE3", .required = needs_sse3_aligned, .enabled = 0},
    {.table_kind = 0, .name = "SSE3 (H)", .required = needs_sse3_aligned, .enabled = 0},
#endif
    {1, "FMA", 0, 1, &fma_r4_fwd_slots, &fma_r8_fwd_slots, &fma_r4_bwd_slots, &fma_r8_bwd_slots},
#if defined(KAVIX_HAVE_AVX2_KERNELS)
    {2, "AVX2", needs_avx2_aligned, 1, &avx2_r4_fwd_slots, &avx2_r8_fwd_slots, &avx2_r4_bwd_slots, &avx2_r8_bwd_slots, &avx2_family},
#else
    {.table_kind = 2, .name = "AVX2", .required = needs_avx2_aligned, .enabled = 0},
#endif
    {.table_kind = -1, .name = nullptr},  // end row
};

static_assert(sizeof(variant_table) / sizeof(variant_table[0]) == variant_rows + 1);

namespace {
long one_entry_per_point(int n) { return 2L * n; }
}  // namespace

constinit const twiddle_builder twiddle_builders[table_kinds] = {
    {"Normal Table", build_normal_table, one_entry_per_point},
    {"FMA Table", build_fma_table, one_entry_per_point},
    {"AVX2 Table", build_avx2_table, avx2_table_doubles},
};

int table_buffer_bytes(int n) {
    long doubles = 0;
    for (const twiddle_builder &b : twiddle_builders)
        if (b.doubles(n) > doubles) doubles = b.doubles(n);
    return static_cast<int>(8 * doubles);
}
