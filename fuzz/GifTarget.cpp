// The tool's GIF reader on the input, with limits of its own that keep one
// input small: whatever the input, no crash and nothing left behind; a file
// is walked whole before its first frame, every frame comes as a whole
// screen, and a reading stopped by a callback says no reason.
#include <vector>

#include "FuzzScratch.h"
#include "media/Gif.h"

namespace {

constexpr GifLimits LIMITS{.maxPixels = 1u << 20, .maxFrames = 64};
// Frames a sink takes before it stops the reading, in the second run.
constexpr int32_t STOP_AFTER = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::writeScratch(data, size);
    for (int32_t stopAfter : {LIMITS.maxFrames + 1, STOP_AFTER}) {
        size_t frames = 0;
        size_t summarized = 0;
        bool stopped = false;
        std::string error;
        bool read = readGif(
            fz::scratchPath(), LIMITS,
            [&](const GifSummary& summary) {
                summarized = summary.delays.size();
                if (summarized == 0 || summarized > static_cast<size_t>(LIMITS.maxFrames))
                    fz::fail("a summary of no frame or of too many", "readGif");
                return true;
            },
            [&](int32_t frame, const RgbImage& shown) {
                if (frame != static_cast<int32_t>(frames) || shown.width <= 0 ||
                    shown.height <= 0 ||
                    static_cast<uint64_t>(shown.width) * shown.height > LIMITS.maxPixels ||
                    shown.rgb.size() != static_cast<size_t>(shown.width) * shown.height * 3)
                    fz::fail("a frame out of order or not a whole screen", "readGif");
                stopped = ++frames == static_cast<size_t>(stopAfter);
                return !stopped;
            },
            error);
        if (read && frames != summarized) fz::fail("frames other than the summary's", "readGif");
        if (!read && stopped != error.empty())
            fz::fail(stopped ? "a stopped reading with a reason" : "a failure without a reason",
                     "readGif");
    }
    fz::expectScratchUnchanged(data, size, "readGif");
    return 0;
}
