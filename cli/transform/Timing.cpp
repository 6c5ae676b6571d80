#include "transform/Timing.h"

#include <cstddef>

std::vector<int32_t> retimeCounts(int32_t pages, int32_t delayMs, int32_t fps) {
    // The new page slot that time t = i x delayMs ms falls nearest to is
    // round(t x fps / 1000), in integers.
    auto slot = [&](int64_t i) { return (2 * i * delayMs * fps + 1000) / 2000; };
    std::vector<int32_t> counts(static_cast<std::size_t>(pages > 0 ? pages : 0));
    for (int32_t i = 0; i < pages; ++i) counts[i] = static_cast<int32_t>(slot(i + 1) - slot(i));
    return counts;
}

int32_t delayForRate(int32_t fps) { return fps > 0 ? (1000 + fps / 2) / fps : 0; }
