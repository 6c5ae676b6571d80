/*
 * Settles on one delay for frames whose delays differ, by vote or by splitting them into equal
 * pages, and words the outcome. timingNote prints the plan it is handed, which must come from the
 * same delays.
 */
#include "media/FrameTiming.h"

#include <algorithm>
#include <map>
#include <numeric>

int32_t mostCommonDelay(const std::vector<int32_t>& delaysMs) {
    if (delaysMs.empty()) return 0;
    std::map<int32_t, size_t> counts;
    size_t most = 0;
    for (int32_t d : delaysMs) most = std::max(most, ++counts[d]);
    // Searching the list, not the sorted map, settles ties by first appearance: 100, 40 gives 100.
    return *std::find_if(delaysMs.begin(), delaysMs.end(),
                         [&](int32_t d) { return counts[d] == most; });
}

RepeatPlan repeatPlan(const std::vector<int32_t>& delaysMs) {
    RepeatPlan plan;
    // gcd(0, d) is d, so starting from 0 is neutral. Delays 100, 40 and 0 give 20, then repeats 5,
    // 2 and 1.
    for (int32_t d : delaysMs) plan.delayMs = std::gcd(plan.delayMs, std::max(d, 0));
    for (int32_t d : delaysMs) {
        // With no positive delay the divisor is still 0, so each frame gets one page.
        const int32_t pages = plan.delayMs > 0 ? std::max(d, 0) / plan.delayMs : 1;
        plan.repeats.push_back(std::max(pages, 1));
        plan.pages += plan.repeats.back();
    }
    return plan;
}

std::string timingNote(const std::vector<int32_t>& delaysMs, const RepeatPlan* plan) {
    if (delaysMs.empty()) return "";
    const auto [low, high] = std::minmax_element(delaysMs.begin(), delaysMs.end());
    if (*low == *high) return "";
    std::string note =
        "frame delays vary from " + std::to_string(*low) + " to " + std::to_string(*high) + " ms; ";
    if (plan == nullptr)
        return note + "the most common, " + std::to_string(mostCommonDelay(delaysMs)) +
               " ms, is the animation's delay (--keep-timing keeps them all)";
    return note + "each frame is repeated to last its delay: " + std::to_string(plan->pages) +
           " pages of " + std::to_string(plan->delayMs) + " ms for " +
           std::to_string(delaysMs.size()) + " frames";
}
