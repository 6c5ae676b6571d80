/*
 * Turns the sequence options into the final list of page numbers: pages are chosen, then repeated
 * or dropped for the rate, then reversed. The rate works on positions in the chosen list, not page
 * numbers, so a page listed twice is counted separately at each place.
 */
#include "transform/PagePlan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/Messages.h"

// Counts are differences of rounded slots, so rounding errors do not add up. Three pages of 50 ms
// at 10 fps have slots 0, 1, 1, 2 and counts 1, 0, 1.
std::vector<int32_t> retimeCounts(int32_t pages, int32_t delayMs, int32_t fps) {
    // The new page slot that time t = i x delayMs ms falls nearest to is
    // round(t x fps / 1000), in integers.
    auto slot = [&](int64_t i) { return (2 * i * delayMs * fps + 1000) / 2000; };
    std::vector<int32_t> counts(static_cast<std::size_t>(pages > 0 ? pages : 0));
    for (int32_t i = 0; i < pages; ++i)
        counts[i] = static_cast<int32_t>(std::min<int64_t>(slot(i + 1) - slot(i), INT32_MAX));
    return counts;
}

int32_t delayForRate(int32_t fps) { return fps > 0 ? (1000 + fps / 2) / fps : 0; }

bool makePagePlan(const SequenceSettings& settings, int32_t pages, int32_t delayMs, int32_t most,
                  std::vector<int32_t>& plan, std::string& error) {
    std::vector<int32_t> chosen;
    if (!chosenPages(settings.pages, pages, chosen, error)) return false;
    plan.clear();
    if (settings.rate) {
        if (delayMs <= 0) {
            error =
                "its delay is 0 (as fast as the player shows pages), so --rate has no rate to "
                "change; give it a delay with flic set --delay";
            return false;
        }
        std::vector<int32_t> counts =
            retimeCounts(static_cast<int32_t>(chosen.size()), delayMs, *settings.rate);
        // Summed in 64 bits and checked before the plan is filled, so a huge rate is refused
        // without allocating its pages.
        int64_t total = 0;
        for (int32_t c : counts) total += c;
        if (total > most) {
            error = "at " + std::to_string(*settings.rate) + " pages per second it would have " +
                    std::to_string(total) + " pages, more than " + std::to_string(most);
            return false;
        }
        for (size_t i = 0; i < chosen.size(); ++i) plan.insert(plan.end(), counts[i], chosen[i]);
    } else {
        plan = chosen;
    }
    if (plan.empty()) {
        error = "no page would remain: " +
                countText(static_cast<int64_t>(chosen.size()), "page", "pages") + " of " +
                std::to_string(delayMs) + " ms take less than half of one page at " +
                std::to_string(settings.rate.value_or(0)) + " pages per second";
        return false;
    }
    // Reversed last, so the result mirrors the forward plan: counts 1, 0 keep the first page,
    // where reversing earlier would keep the second.
    if (settings.reverse) std::reverse(plan.begin(), plan.end());
    return true;
}
