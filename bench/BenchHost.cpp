#include "BenchHost.h"

#include <cstdlib>
#include <cstring>

#include "MorvixHost.h"

namespace bench {

namespace {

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

// valueA of the save points at the page's 256 host colour entries.
int32_t sourceInfo(HostBitmap* source, HostBitmap** sourceDescriptor, int32_t, uint32_t*,
                   uint8_t** rowBuffer, int32_t, int64_t valueA, int64_t, uint8_t** colorData) {
    *sourceDescriptor = source;
    *rowBuffer = static_cast<uint8_t*>(std::calloc(source->bytesPerLine ? source->bytesPerLine : 1, 1));
    *colorData = static_cast<uint8_t*>(std::calloc(COLOR_DATA_TABLE_OFFSET + HOST_COLOR_TABLE_SIZE, 1));
    std::memcpy(*colorData + COLOR_DATA_TABLE_OFFSET, reinterpret_cast<const uint8_t*>(valueA),
                HOST_COLOR_TABLE_SIZE);
    return 1;
}

int32_t sourceRows(HostBitmap*, HostBitmap* sourceDescriptor, uint8_t* rowBuffer, int32_t rowIndex,
                   int32_t, uint32_t, int64_t, int64_t, uint8_t*) {
    int32_t r = krnBitmapGetRow(sourceDescriptor, rowBuffer, rowIndex,
                                static_cast<int32_t>(sourceDescriptor->bytesPerLine));
    return r > 0 ? 1 : r;
}

void sourceDone(HostBitmap*, HostBitmap** sourceDescriptor, uint32_t*, uint8_t** rowBuffer,
                uint8_t** colorData) {
    std::free(*rowBuffer);
    std::free(*colorData);
    *rowBuffer = nullptr;
    *colorData = nullptr;
    *sourceDescriptor = nullptr;
}

}  // namespace

int32_t openDocument(const std::string& path, Document* document) {
    document->path = path;
    document->file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    if (document->file == KRN_NO_FILE) return FLT_ERR_OPEN_READ;
    PageOptions options{0, 1};
    InfoRequest request{document->file, &document->info, &document->data, &options};
    return fltInfo(&request);
}

void closeDocument(Document* document) {
    if (document->data.state != nullptr) fltFreeData(document->data.state, 0);
    document->data.state = nullptr;
    if (document->file != KRN_NO_FILE) krnFileClose(document->file);
    document->file = KRN_NO_FILE;
}

int32_t loadPage(Document* document, int32_t page, PageSink* sink) {
    HostBitmap output{};
    PageOptions options{0, page};
    LoadRequest request{};
    request.fileName = document->path.c_str();
    request.output = &output;
    request.rows = storeRow;
    request.callbackValue = 0;
    request.hostValue = reinterpret_cast<int64_t>(sink);
    request.data = &document->data;
    request.page = &options;
    int32_t r = fltLoad(&request);
    krnBitmapRelease(&output);
    krnBitmapFree(&output);
    return r;
}

int32_t savePage(const std::string& path, int32_t width, int32_t height, const Bytes& pixels,
                 const Bytes& rgb, uint32_t saveFlags, uint32_t pageFlags, int32_t page) {
    uint8_t table[HOST_COLOR_TABLE_SIZE];
    hostColorsFromRgb(rgb.data(), 256, table);
    HostBitmap source{};
    if (krnBitmapCreate(&source, HOST_BITMAP_SIZE, 1, width, height, 8, 1, table,
                        VIEW_TOP_DOWN, 0, 0) != 1)
        return FLT_ERR_NOMEM;
    for (int32_t y = 0; y < height; ++y)
        krnBitmapPutRow(&source, pixels.data() + static_cast<size_t>(y) * width, y, width);

    PageOptions options{pageFlags, page};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.source = &source;
    request.bitsPerPixel = 8;
    request.format = FORMAT_FLC;
    request.saveFlags = saveFlags;
    request.options.valueA = reinterpret_cast<int64_t>(table);
    request.options.page = &options;
    request.sourceInfo = sourceInfo;
    request.sourceDone = sourceDone;
    request.sourceRows = sourceRows;
    int32_t r = fltSave(&request);
    krnBitmapRelease(&source);
    krnBitmapFree(&source);
    return r;
}

int32_t getStamp(const std::string& path, int32_t* width, int32_t* height) {
    HostBitmap bitmap{};
    bitmap.structSize = HOST_BITMAP_SIZE;
    StampRequest request{path.c_str(), &bitmap};
    int32_t r = fltGetStamp(&request);
    *width = bitmap.width;
    *height = bitmap.height;
    krnBitmapRelease(&bitmap);
    krnBitmapFree(&bitmap);
    return r;
}

int32_t deletePage(const std::string& path, int32_t page) {
    DeletePageRequest request{path.c_str(), page};
    return fltDeletePage(&request);
}

}  // namespace bench
