// The delays of an animation's frames as one FLIC file shows them: FLIC
// has one delay for every page, so frames of other delays either take the
// most common one, or are each repeated for as many pages of a common
// delay as their own delay lasts (--keep-timing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The delay most frames carry (of equally common ones, the one met first).
int32_t mostCommonDelay(const std::vector<int32_t>& delaysMs);

// Pages of one delay that show every frame for its own delay.
struct RepeatPlan {
    int32_t delayMs = 0;           // the pages' delay: the largest that divides every delay
    std::vector<int32_t> repeats;  // pages for each frame, at least 1
    int64_t pages = 0;             // all of them
};
RepeatPlan repeatPlan(const std::vector<int32_t>& delaysMs);

// "frame delays vary from A to B ms; " and what became of them, or "" when
// they do not vary: the most common delay for all, or (`plan` given) the
// pages that repeat them.
std::string timingNote(const std::vector<int32_t>& delaysMs, const RepeatPlan* plan);
