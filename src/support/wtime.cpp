// kavix_get_wtime: seconds from the platform's monotonic counter.
#include <atomic>
#include <cstdint>

#include "kavix.h"
#include "support/platform.h"

namespace {
// Fetched on the first call and kept; 0 until then.
constinit std::atomic<std::int64_t> tick_frequency{0};
}  // namespace

extern "C" KAVIX_API double kavix_get_wtime(void) {
    std::int64_t frequency = tick_frequency.load(std::memory_order_relaxed);
    if (frequency == 0) {
        frequency = platform_tick_frequency();
        tick_frequency.store(frequency, std::memory_order_relaxed);
    }
    return static_cast<double>(platform_ticks()) / static_cast<double>(frequency);
}
