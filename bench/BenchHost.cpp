/*
 * Drives the linked filter as a host program would, through the kit helpers. openDocument fills a
 * Document with the file handle and decoder state, loadPage uses that state while storeRow
 * collects the rows, and closeDocument releases both. Saving, stamps and deletion work from a path
 * and need no open Document.
 */
#include "BenchHost.h"

#include <cstring>

#include "FilterCalls.h"
#include "LinkedFilter.h"
#include "MorvixHost.h"

namespace bench {

namespace {

// hostValue carries the PageSink that loadPage passes along with this callback. Rows are placed by
// index, one byte per pixel, and the buffer grows as needed but never shrinks.
int32_t storeRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t, int32_t rowIndex,
                 int32_t, int64_t) {
    auto* sink = reinterpret_cast<PageSink*>(hostValue);
    size_t width = static_cast<size_t>(output->width);
    size_t end = (static_cast<size_t>(rowIndex) + 1) * width;
    if (sink->pixels.size() < end) sink->pixels.resize(end);
    std::memcpy(sink->pixels.data() + static_cast<size_t>(rowIndex) * width, row, width);
    sink->width = output->width;
    sink->rows++;
    return 1;
}

}  // namespace

int32_t openDocument(const std::string& path, Document* document) {
    document->path = path;
    document->file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    if (document->file == KRN_NO_FILE) return FLT_ERR_OPEN_READ;
    PageOptions options{0, 1};
    // If this fails the handle is still open, so the caller has to call closeDocument all the
    // same.
    return kit::fileInfo(linkedFilter(), document->file, &document->info, &document->data,
                         &options);
}

void closeDocument(Document* document) {
    kit::freeState(linkedFilter(), &document->data);
    if (document->file != KRN_NO_FILE) krnFileClose(document->file);
    // Marks the handle as gone, so a second call does not close it again.
    document->file = KRN_NO_FILE;
}

int32_t loadPage(Document* document, int32_t page, PageSink* sink) {
    return kit::loadPage(linkedFilter(), document->path, page, &document->data, storeRow, sink,
                         nullptr);
}

int32_t savePage(const std::string& path, const Scene& scene, const Bytes& pixels,
                 const kit::SaveSettings& settings) {
    // The picture only points into pixels and scene.rgb; pixels must hold width x height bytes.
    kit::PagePicture picture{.width = scene.width,
                             .height = scene.height,
                             .pixels = pixels.data(),
                             .rgb = scene.rgb.data(),
                             .colors = kit::PALETTE_COLORS};
    return kit::savePage(linkedFilter(), path, picture, nullptr, settings);
}

// Both sizes are written even on failure, so check the result before using them.
int32_t getStamp(const std::string& path, int32_t* width, int32_t* height) {
    kit::LoadedStamp stamp;
    int32_t r = kit::getStamp(linkedFilter(), path, stamp, false);
    *width = stamp.width;
    *height = stamp.height;
    return r;
}

int32_t deletePage(const std::string& path, int32_t page, int32_t count, uint32_t flags) {
    return kit::deletePage(linkedFilter(), path, page, count, flags);
}

}  // namespace bench
