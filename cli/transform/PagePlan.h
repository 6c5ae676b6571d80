// Which pages a new animation takes from a file, in what order and how
// often: a list of pages (--pages), backwards (--reverse), and a new frame
// rate by repeating or dropping pages with the running time kept (--rate).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/PageList.h"

struct SequenceSettings {
    std::optional<std::vector<PageSpan>> pages;  // else every page
    bool reverse = false;
    std::optional<int32_t> rate;  // pages per second

    bool any() const { return pages || reverse || rate; }
};

// How often each of `pages` pages shown for `delayMs` each appears when
// they are shown at `fps` pages per second instead: page i (0-based) covers
// the time from i x delayMs to (i + 1) x delayMs, and appears once for each
// new page whose time slot it starts nearest to. Page i appears
// round((i + 1) x r) - round(i x r) times, r = delayMs x fps / 1000, halves
// rounded up; 0 drops it. (ffmpeg's fps filter places frames so.)
std::vector<int32_t> retimeCounts(int32_t pages, int32_t delayMs, int32_t fps);

// The delay of a page at `fps` pages per second, to the nearest millisecond.
int32_t delayForRate(int32_t fps);

// The pages (1-based, in the order they are shown) of a file of `pages`
// pages shown for `delayMs` each: those --pages names, each as often as
// --rate has it, then backwards for --reverse. False with the reason when a
// page lies past the last, the rate needs a delay the file does not have,
// no page would remain, or more than `most` would.
bool makePagePlan(const SequenceSettings& settings, int32_t pages, int32_t delayMs, int32_t most,
                  std::vector<int32_t>& plan, std::string& error);
