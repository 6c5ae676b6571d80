#include "media/GifPipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/Messages.h"
#include "media/Gif.h"

namespace {

// Pages held at a time, as frames waiting to be encoded, being encoded (each
// with a form of its rectangle) or waiting to be written: a page for each
// thread and one more, but no more than this many bytes of pages, so that
// large pages take no more memory than they need to keep threads busy.
constexpr size_t HELD_PAGE_BYTES = size_t{16} << 20;

void keepFailure(GifWriter& gif, const std::string& error) {
    if (gif.error.empty()) gif.error = error;
}

void putBytes(GifWriter& gif, const std::vector<uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), gif.file) != bytes.size())
        keepFailure(gif, systemMessage(errno));
}

// Writes the oldest frame handed over.
void writeNextFrame(GifWriter& gif) {
    EncodedGifFrame frame = gif.frames.take();
    keepFailure(gif, frame.error);
    if (gifWriterOk(gif)) putBytes(gif, frame.bytes);
    if (gifWriterOk(gif)) gif.onWritten(++gif.written);
}

// Gives a page's buffer back for the pages to come, when few others wait:
// the handing thread takes one a page, so more would only hold memory.
constexpr size_t SPARES_KEPT = 2;
struct GiveBufferBack {
    std::shared_ptr<GifSpareBuffers> spares;
    void operator()(IndexedImage* image) const {
        try {
            std::lock_guard<std::mutex> lock(spares->mutex);
            if (spares->buffers.size() < SPARES_KEPT)
                spares->buffers.push_back(std::move(image->pixels));
        } catch (const std::bad_alloc&) {
            // no room to keep it: the buffer goes with the page
        }
        delete image;
    }
};

// The page as the frames hold it: a copy in a buffer a page before gave
// back, when there is one, so that pages do not each take fresh memory.
std::shared_ptr<const IndexedImage> holdPage(GifWriter& gif, const IndexedImage& page) {
    std::shared_ptr<IndexedImage> held(new IndexedImage, GiveBufferBack{gif.spares});
    {
        std::lock_guard<std::mutex> lock(gif.spares->mutex);
        if (!gif.spares->buffers.empty()) {
            held->pixels = std::move(gif.spares->buffers.back());
            gif.spares->buffers.pop_back();
        }
    }
    held->width = page.width;
    held->height = page.height;
    held->rgb = page.rgb;
    held->colors = page.colors;
    held->pixels.assign(page.pixels.begin(), page.pixels.end());
    return held;
}

}  // namespace

GifWriter::GifWriter(std::FILE* out, WorkerPool& pool, std::function<void(int32_t)> written)
    : file(out),
      onWritten(std::move(written)),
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
            auto palette = std::make_shared<IndexedImage>();
            palette->rgb = page.rgb;
            palette->colors = page.colors;
            gif.first = palette;
            const size_t pageBytes = std::max<size_t>(1, page.pixels.size());
            gif.frames.setWindow(std::min<size_t>(
                gif.frames.window(), std::max<size_t>(2, HELD_PAGE_BYTES / pageBytes)));
        }
        while (gifWriterOk(gif) && gif.frames.full()) writeNextFrame(gif);
        if (!gifWriterOk(gif)) return;
        auto shown = holdPage(gif, page);
        gif.frames.add([shown, before = gif.previous, first = gif.first,
                        delay = gifDelayFromMs(delayMs)] {
            EncodedGifFrame frame;
            if (!encodeGifFrame(*shown, before.get(), *first, delay, frame.bytes, frame.error) &&
                frame.error.empty())
                frame.error = "cannot encode the GIF frame";
            return frame;
        });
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
