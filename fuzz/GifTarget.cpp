// The tool's GIF reader on the input, with limits of its own that keep one
// input small: whatever the input, no crash and nothing left behind; a file
// is walked whole before its first frame is decoded, every frame comes in
// order with its indices filling the part of it on the screen, and a
// reading stopped by a callback says no reason.
#include <vector>

#include "FuzzScratch.h"
#include "media/Gif.h"

namespace {

constexpr GifLimits LIMITS{.maxBytes = 4u << 20, .bytesPerPixel = 3, .maxFrames = 64};
// Frames a sink takes before it stops the reading, in the second run.
constexpr int32_t STOP_AFTER = 2;

bool onScreen(const CanvasRect& r, const GifSummary& gif) {
    return r.left >= 0 && r.top >= 0 && r.width >= 0 && r.height >= 0 &&
           int64_t{r.left} + r.width <= gif.width && int64_t{r.top} + r.height <= gif.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::writeScratch(data, size);
    for (int32_t stopAfter : {LIMITS.maxFrames + 1, STOP_AFTER}) {
        GifSummary summary;
        bool summarized = false;
        int32_t frames = 0;
        bool stopped = false;
        std::string error;
        bool read = readGif(
            fz::scratchPath(), LIMITS,
            [&](const GifSummary& walked) {
                summary = walked;
                summarized = true;
                if (walked.frames.empty() ||
                    walked.frames.size() > static_cast<size_t>(LIMITS.maxFrames) ||
                    uint64_t{static_cast<uint32_t>(walked.width)} *
                            static_cast<uint32_t>(walked.height) * LIMITS.bytesPerPixel >
                        LIMITS.maxBytes)
                    fz::fail("a summary beyond the limits", "readGif");
                return true;
            },
            [&](const GifFrame& frame) {
                if (!summarized || frame.index != frames || frame.pixels == nullptr ||
                    !onScreen(frame.rect, summary) ||
                    frame.pixels->size() !=
                        static_cast<size_t>(frame.rect.width) * frame.rect.height)
                    fz::fail("a frame out of order or not filling its place", "readGif");
                stopped = ++frames == stopAfter;
                return !stopped;
            },
            error);
        if (read && static_cast<size_t>(frames) != summary.frames.size())
            fz::fail("frames other than the summary's", "readGif");
        if (!read && stopped != error.empty())
            fz::fail(stopped ? "a stopped reading with a reason" : "a failure without a reason",
                     "readGif");
    }
    fz::expectScratchUnchanged(data, size, "readGif");
    return 0;
}
