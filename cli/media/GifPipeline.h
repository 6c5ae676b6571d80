// An animated GIF written to a stream as its pages come. Each page's frame
// is encoded on a worker pool (it needs only its page, the page before it
// and page 1's palette) and written in page order as it comes back, a page
// for each thread and one more held at a time.
//
// The writer keeps its first failure: once a step fails, every later step
// does nothing, so the caller hands its pages over and looks once at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Image.h"
#include "base/WorkerPool.h"
#include "media/Gif.h"

// One page's GIF frame, or why it could not be encoded.
struct EncodedGifFrame {
    std::vector<uint8_t> bytes;
    std::string error;
};

// Pixel buffers of pages no frame needs any more, for the pages to come;
// pages go back to it from whichever thread lets them go.
struct GifSpareBuffers {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;
};

struct GifWriter {
    // `onWritten(n)` runs on the handing thread as n = 1, 2, ... frames are written.
    GifWriter(std::FILE* out, WorkerPool& pool, std::function<void(int32_t)> onWritten);

    std::FILE* file;
    std::function<void(int32_t)> onWritten;
    std::shared_ptr<GifSpareBuffers> spares = std::make_shared<GifSpareBuffers>();
    int32_t plays = GIF_PLAYS_FOREVER;  // how often the GIF plays, set before the first page
    OrderedResults<EncodedGifFrame> frames;
    // Page 1's palette (no pixels), the global colour table.
    std::shared_ptr<const IndexedImage> first;
    std::shared_ptr<const IndexedImage> previous;  // the page handed over last
    int32_t written = 0;
    std::string error;  // the first failure; "" while none
};

inline bool gifWriterOk(const GifWriter& gif) { return gif.error.empty(); }

// Hands the next page over, shown for `delayMs`; the first writes the
// file's head (its size and palette the screen's) before its frame.
void gifPutPage(GifWriter& gif, const IndexedImage& page, int32_t delayMs);
// Writes the frames still out, then the trailer.
void gifFinish(GifWriter& gif);
