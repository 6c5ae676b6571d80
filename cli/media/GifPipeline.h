// An animated GIF written to a stream as its pages come. Each page's frame
// is encoded on a worker pool (it needs only its page, the page before it
// and page 1's palette) and written in page order as it comes back, a page
// for each thread and one more held at a time, as many as the memory they
// take allows (gifFramesInFlight).
//
// The writer keeps its first failure: once a step fails, every later step
// does nothing, so the caller hands its pages over and looks once at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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

// How many frames of pages of `pageBytes` pixels may be out at a time on a
// pool of `jobs` threads: one for each thread and one more, as long as the
// memory they take together, counted as it will be allocated (each frame
// holds its page and the buffers its encoding makes of that size), stays
// within the kernel's bitmap limit; never fewer than one.
size_t gifFramesInFlight(unsigned jobs, size_t pageBytes);

struct GifWriter {
    // `onWritten(n)` runs on the handing thread as n = 1, 2, ... frames are written.
    GifWriter(std::FILE* out, WorkerPool& pool, std::function<void(int32_t)> onWritten);

    std::FILE* file;
    std::function<void(int32_t)> onWritten;
    int32_t plays = GIF_PLAYS_FOREVER;  // how often the GIF plays, set before the first page
    unsigned jobs;
    // Frames out at a time, set by page 1's size. At 1 each frame is encoded
    // on the handing thread from the page it is handed, which then needs no
    // copy of its own.
    size_t inFlight = 1;
    size_t out = 0;  // frames handed to the pool and not yet written
    OrderedResults<EncodedGifFrame> frames;
    // Page 1's palette, the global colour table, without its pixels.
    std::shared_ptr<const IndexedImage> first;
    std::shared_ptr<IndexedImage> previous;  // the page handed over last
    int32_t written = 0;
    std::string error;  // the first failure; "" while none
};

inline bool gifWriterOk(const GifWriter& gif) { return gif.error.empty(); }

// Hands the next page over, shown for `delayMs`; the first writes the
// file's head (its size and palette the screen's) before its frame.
void gifPutPage(GifWriter& gif, const IndexedImage& page, int32_t delayMs);
// Writes the frames still out, then the trailer.
void gifFinish(GifWriter& gif);
