// A new frame rate by repeating or dropping pages, the running time kept.
#pragma once

#include <cstdint>
#include <vector>

// How often each of `pages` pages shown for `delayMs` each appears when
// they are shown at `fps` pages per second instead: page i (0-based) covers
// the time from i x delayMs to (i + 1) x delayMs, and appears once for each
// new page whose time slot it starts nearest to. Page i appears
// round((i + 1) x r) - round(i x r) times, r = delayMs x fps / 1000, halves
// rounded up; 0 drops it. (ffmpeg's fps filter places frames so.)
std::vector<int32_t> retimeCounts(int32_t pages, int32_t delayMs, int32_t fps);

// The delay of a page at `fps` pages per second, to the nearest millisecond.
int32_t delayForRate(int32_t fps);
