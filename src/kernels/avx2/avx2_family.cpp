// The "AVX2" family record: its members beyond the slot tables and their
// limits, for the planner. Generic code: it only names the members.
#include <array>

#include "core/family.h"
#include "kernels/avx2/avx2_batched.h"
#include "kernels/avx2/avx2_limits.h"
#include "kernels/kernels.h"

// Tiny 2D/3D arrays (avx2_small.cpp).
extern const std::array<small_nd_fn, 2 * small_nd_entries> avx2_small_fwd, avx2_small_bwd;

namespace {

// These constants have to agree with the tables named below. The four-step tables, for example,
// are indexed by log2 of the stage length and hold null outside their range (tails below 2^10), so
// a split naming such a length would fetch a null kernel.
constinit const family_limits limits{
    .group_head_log2_max = avx2_limits::group_head_log2_max,
    .group_tail_log2_max = avx2_limits::group_tail_log2_max,
    .group_column_tail_log2_max = avx2_limits::group_column_tail_log2_max,
    .group_wide_head_log2_max = avx2_limits::group_wide_head_log2_max,
    .group_long_tail_from_log2 = avx2_limits::group_long_tail_from_log2,
    .whole_log2_min = avx2_limits::whole_log2_min,
    .whole_log2_max = avx2_limits::whole_log2_max,
    .radix16_chain_log2_min = avx2_limits::radix16_chain_log2_min,
    .four_step_log2_min = avx2_limits::four_step_log2_min,
    .four_step_log2_max = avx2_limits::four_step_log2_max,
    .four_step_splits = avx2_limits::four_step_splits,
    .four_step_middle_log2_min = avx2_limits::four_step_middle_log2_min,
    .four_step_middle_splits = avx2_limits::four_step_middle_splits,
    .cached_tail_log2_max = avx2_limits::cached_tail_log2_max,
    .batched_log2_max = avx2_batched_log2_max,
};

// The four-step tables decay to pointers to their entry 0, so a 2^10-point tail is entry 10. The
// ranged forms take an extra first and end; the full four-step stages call them over the whole
// range. cached_tail differs from four_step_tail only in scattering with plain stores.
constinit const family_members forward{
    .radix16 = &avx2_r16_fwd_slots,
    .head_group = avx2_head_fwd,
    .tail_group = avx2_tail_fwd,
    .whole = avx2_whole_fwd,
    .four_step_head = avx2_four_step_head_fwd,
    .four_step_tail = avx2_four_step_tail_fwd,
    .cached_tail = avx2_four_step_tail_cached_fwd,
    .ranged_head_group = avx2_head_part_fwd,
    .ranged_tail_group = avx2_tail_part_fwd,
    .ranged_four_step_head = avx2_four_step_head_part_fwd,
    .ranged_four_step_tail = avx2_four_step_tail_part_fwd,
    .ranged_cached_tail = avx2_four_step_tail_cached_part_fwd,
    .batched = avx2_batched_fwd,
    .small_nd = avx2_small_fwd.data(),
};

// Mirrors forward member for member. Both directions share their types, so a fwd table listed here
// would still compile and run the opposite transform in that stage alone.
constinit const family_members backward{
    .radix16 = &avx2_r16_bwd_slots,
    .head_group = avx2_head_bwd,
    .tail_group = avx2_tail_bwd,
    .whole = avx2_whole_bwd,
    .four_step_head = avx2_four_step_head_bwd,
    .four_step_tail = avx2_four_step_tail_bwd,
    .cached_tail = avx2_four_step_tail_cached_bwd,
    .ranged_head_group = avx2_head_part_bwd,
    .ranged_tail_group = avx2_tail_part_bwd,
    .ranged_four_step_head = avx2_four_step_head_part_bwd,
    .ranged_four_step_tail = avx2_four_step_tail_part_bwd,
    .ranged_cached_tail = avx2_four_step_tail_cached_part_bwd,
    .batched = avx2_batched_bwd,
    .small_nd = avx2_small_bwd.data(),
};

}  // namespace

// Positional order matters: forward and backward have the same type, so swapping them would
// compile and reverse every transform's direction. Only addresses are kept, which stay valid
// because the records have static storage.
constinit const kernel_family avx2_family{&limits, &forward, &backward};
