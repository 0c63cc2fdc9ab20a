// kavix_get_wtime: seconds from the platform's monotonic counter.
#include <cstdint>

#include "kavix.h"
#include "support/platform.h"

namespace {
// Fetched on the first call and kept; 0 until then.
constinit std::int64_t tick_frequency = 0;
}  // namespace

extern "C" KAVIX_API double kavix_get_wtime(void) {
    if (tick_frequency == 0) tick_frequency = platform_tick_frequency();
    return static_cast<double>(platform_ticks()) / static_cast<double>(tick_frequency);
}
