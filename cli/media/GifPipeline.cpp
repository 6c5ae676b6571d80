#include "media/GifPipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "MorvixHost.h"
#include "base/Messages.h"
#include "media/Gif.h"

namespace {

void keepFailure(GifWriter& gif, const std::string& error) {
    if (gif.error.empty()) gif.error = error;
}

void putBytes(GifWriter& gif, const std::vector<uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), gif.file) != bytes.size())
        keepFailure(gif, systemMessage(errno));
}

void writeFrame(GifWriter& gif, const EncodedGifFrame& frame) {
    keepFailure(gif, frame.error);
    if (gifWriterOk(gif)) putBytes(gif, frame.bytes);
    if (gifWriterOk(gif)) gif.onWritten(++gif.written);
}

// Writes the oldest frame handed over.
void writeNextFrame(GifWriter& gif) {
    gif.out--;
    writeFrame(gif, gif.frames.take());
}

EncodedGifFrame encodeFrame(const IndexedImage& page, const IndexedImage* before,
                            const IndexedImage& first, int32_t delay) {
    EncodedGifFrame frame;
    if (!encodeGifFrame(page, before, first, delay, frame.bytes, frame.error) &&
        frame.error.empty())
        frame.error = "cannot encode the GIF frame";
    return frame;
}

// The page shown last, for the next frame to compare with: copied over the
// page before it when no frame needs that one any more.
void keepShown(GifWriter& gif, const IndexedImage& page) {
    if (gif.previous == nullptr || gif.previous.use_count() != 1) {
        gif.previous = std::make_shared<IndexedImage>(page);
        return;
    }
    IndexedImage& kept = *gif.previous;
    kept.width = page.width;
    kept.height = page.height;
    kept.pixels.assign(page.pixels.begin(), page.pixels.end());
    kept.rgb = page.rgb;
    kept.colors = page.colors;
}

}  // namespace

// What one frame out holds, in buffers of its page's size: the page, the
// rectangle of its changed pixels with and without transparent ones, and
// the encoded bytes.
constexpr size_t FRAME_PAGE_BUFFERS = 4;

size_t gifFramesInFlight(unsigned jobs, size_t pageBytes) {
    size_t most = static_cast<size_t>(jobs) + 1;
    size_t frameBytes = std::max<size_t>(pageBytes, 1) * FRAME_PAGE_BUFFERS;
    return std::clamp<size_t>(morvixBitmapLimit() / frameBytes, 1, most);
}

GifWriter::GifWriter(std::FILE* out, WorkerPool& pool, std::function<void(int32_t)> written)
    : file(out),
      onWritten(std::move(written)),
      jobs(pool.jobs()),
      frames(pool, static_cast<size_t>(pool.jobs()) + 1) {}

void gifPutPage(GifWriter& gif, const IndexedImage& page, int32_t delayMs) {
    if (!gifWriterOk(gif)) return;
    try {
        if (gif.first == nullptr) {
            std::vector<uint8_t> head;
            std::string error;
            if (!encodeGifHead(page.width, page.height, page, head, error, gif.plays))
                return keepFailure(gif, error.empty() ? "cannot encode the GIF" : error);
            putBytes(gif, head);
            // Only page 1's colours are needed for the frames after it.
            auto palette = std::make_shared<IndexedImage>();
            palette->width = page.width;
            palette->height = page.height;
            palette->rgb = page.rgb;
            palette->colors = page.colors;
            gif.first = std::move(palette);
            gif.inFlight =
                gifFramesInFlight(gif.jobs, static_cast<size_t>(page.width) * page.height);
        }
        int32_t delay = gifDelayFromMs(delayMs);
        if (gif.inFlight == 1) {
            writeFrame(gif, encodeFrame(page, gif.previous.get(), *gif.first, delay));
            if (gifWriterOk(gif)) keepShown(gif, page);
            return;
        }
        while (gifWriterOk(gif) && (gif.frames.full() || gif.out >= gif.inFlight))
            writeNextFrame(gif);
        if (!gifWriterOk(gif)) return;
        auto shown = std::make_shared<IndexedImage>(page);
        gif.frames.add([shown, before = gif.previous, first = gif.first, delay] {
            return encodeFrame(*shown, before.get(), *first, delay);
        });
        gif.out++;
        gif.previous = std::move(shown);
    } catch (const std::bad_alloc&) {
        keepFailure(gif, "out of memory");
    }
}

void gifFinish(GifWriter& gif) {
    try {
        while (gifWriterOk(gif) && !gif.frames.empty()) writeNextFrame(gif);
        if (gifWriterOk(gif)) putBytes(gif, {GIF_TRAILER});
    } catch (const std::bad_alloc&) {
        keepFailure(gif, "out of memory");
    }
}
