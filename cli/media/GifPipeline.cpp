#include "media/GifPipeline.h"

#include <cerrno>
#include <cstring>
#include <new>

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

// Writes the oldest frame handed over.
void writeNextFrame(GifWriter& gif) {
    EncodedGifFrame frame = gif.frames.take();
    keepFailure(gif, frame.error);
    if (gifWriterOk(gif)) putBytes(gif, frame.bytes);
    if (gifWriterOk(gif)) gif.onWritten(++gif.written);
}

}  // namespace

GifWriter::GifWriter(std::FILE* out, WorkerPool& pool, std::function<void(int32_t)> written)
    : file(out),
      onWritten(std::move(written)),
      frames(pool, static_cast<size_t>(pool.jobs()) + 1) {}

void gifPutPage(GifWriter& gif, const IndexedImage& page, int32_t delayMs) {
    if (!gifWriterOk(gif)) return;
    try {
        auto shown = std::make_shared<const IndexedImage>(page);
        if (gif.first == nullptr) {
            std::vector<uint8_t> head;
            std::string error;
            if (!encodeGifHead(page.width, page.height, page, head, error, gif.plays))
                return keepFailure(gif, error.empty() ? "cannot encode the GIF" : error);
            putBytes(gif, head);
            gif.first = shown;
        }
        while (gifWriterOk(gif) && gif.frames.full()) writeNextFrame(gif);
        if (!gifWriterOk(gif)) return;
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
