#include "filter/FlicHost.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FilterCalls.h"
#include "MorvixHost.h"

namespace {

// ---- Loading ----------------------------------------------------------------

// Where the rows of one load go: the image's pixels, which stay in place
// for the length of the load.
struct LoadContext {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    RowStores stores;
    int32_t rows = 0;
};

// A copy whose stores bypass the caches (where the processor has them).
void copyStreamed(uint8_t* to, const uint8_t* from, size_t size) {
#if defined(__SSE2__)
    constexpr size_t BLOCK = 16;
    size_t i = 0;
    for (; i < size && reinterpret_cast<uintptr_t>(to + i) % BLOCK != 0; ++i) to[i] = from[i];
    for (; i + BLOCK <= size; i += BLOCK)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    for (; i < size; ++i) to[i] = from[i];
#else
    std::memcpy(to, from, size);
#endif
}

// Streamed stores are not ordered with later ones: this makes them visible
// before the page is handed to another thread.
void endStreamedStores() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

int32_t receiveRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t, int32_t rowIndex,
                   int32_t rowCount, int64_t) {
    auto* ctx = reinterpret_cast<LoadContext*>(hostValue);
    if (!kit::rowFitsPage(output, row, rowIndex, rowCount, ctx->width, ctx->height))
        return HOST_BAD_PAGE;
    auto width = static_cast<size_t>(ctx->width);
    uint8_t* to = ctx->pixels + static_cast<size_t>(rowIndex) * width;
    if (ctx->stores == RowStores::Streamed)
        copyStreamed(to, row, width);
    else
        std::memcpy(to, row, width);
    ctx->rows++;
    return FLT_OK;
}

int32_t loadOnePage(const FilterLib& lib, const std::string& path, FilterDataBlock& data,
                    kit::LoadedOutput& output, int32_t page, IndexedImage& image, RowStores stores,
                    int32_t& delay) {
    LoadContext ctx{.pixels = image.pixels.data(),
                    .width = image.width,
                    .height = image.height,
                    .stores = stores};
    int32_t result = kit::loadPage(lib, path, page, &data, receiveRow, &ctx, &output);
    if (result == FLT_OK && (ctx.rows != image.height || output.height != image.height))
        result = HOST_BAD_PAGE;
    if (result == FLT_OK) {
        delay = output.delay;
        std::copy(std::begin(output.rgb), std::end(output.rgb), image.rgb.begin());
        image.colors = PALETTE_ENTRIES;  // a FLIC page always carries 256 colours
    }
    return result;
}

// A write that did not reach the file is the cause of whatever the filter
// reports, and a failure even when it reports success (bytes lost at close).
int32_t withWriteCheck(int32_t result) {
    return morvixWriteError() != 0 ? HOST_WRITE_FAILED : result;
}

}  // namespace

int32_t readFileInfo(const FilterLib& lib, const std::string& path, FlicFileInfo& info) {
    FileInfoRecord record{};
    PageOptions options{0, 1};
    int32_t result = kit::fileInfo(lib, path, &record, nullptr, &options);
    if (result == FLT_OK) {
        info.format = record.format;
        info.width = record.width;
        info.height = record.height;
        info.depth = record.bitsPerPixel;
        info.pages = record.pageCount;
    }
    return result;
}

int32_t loadPages(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                  int32_t first, int32_t last, const PageSink& sink, RowStores stores) {
    // The document stays open while its pages are read: the kernel then keeps
    // what the filter has read of the file from one page's load to the next.
    // The page buffer is made only for a page the kernel's bitmap limit allows.
    if (!morvixBitmapFits(info.width, info.height, 8)) return MORVIX_ERR_LIMIT;
    int64_t document = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    FilterDataBlock data{};
    kit::LoadedOutput output;  // one descriptor for every page
    IndexedImage image;
    image.width = info.width;
    image.height = info.height;
    image.pixels.assign(static_cast<size_t>(info.width) * info.height, 0);
    int32_t result = FLT_OK;
    for (int32_t page = first; page <= last && result == FLT_OK; ++page) {
        int32_t delay = 0;
        result = loadOnePage(lib, path, data, output, page, image, stores, delay);
        if (stores == RowStores::Streamed) endStreamedStores();
        if (result == FLT_OK && !sink(page, image, delay)) result = HOST_STOPPED;
    }
    kit::freeState(lib, &data);
    if (document != KRN_NO_FILE) krnFileClose(document);
    return result;
}

int32_t readStamp(const FilterLib& lib, const std::string& path, IndexedImage& stamp) {
    kit::LoadedStamp loaded;
    int32_t result = kit::getStamp(lib, path, loaded);
    if (result == FLT_OK &&
        (loaded.bitsPerPixel != 8 || loaded.width <= 0 || loaded.height <= 0 || !loaded.rowsWhole))
        result = HOST_BAD_PAGE;
    if (result == FLT_OK) {
        stamp.width = loaded.width;
        stamp.height = loaded.height;
        stamp.pixels.assign(static_cast<size_t>(loaded.width) * loaded.height, 0);
        for (int32_t y = 0; y < loaded.height; ++y) {
            int32_t imageRow = loaded.viewPerspective == VIEW_BOTTOM_UP ? loaded.height - 1 - y : y;
            std::memcpy(stamp.pixels.data() + static_cast<size_t>(imageRow) * loaded.width,
                        loaded.pixels.data() + static_cast<size_t>(y) * loaded.width,
                        static_cast<size_t>(loaded.width));
        }
        stamp.colors = std::clamp(loaded.colorCount, 0, PALETTE_ENTRIES);
        stamp.rgb.fill(0);
        rgbFromHostColors(loaded.colors.data(), stamp.colors, stamp.rgb.data());
        // Indices beyond the colour table show as black rather than reach past the palette.
        for (uint8_t p : stamp.pixels)
            if (p >= stamp.colors) stamp.colors = p + 1;
    }
    return result;
}

int32_t savePage(const FilterLib& lib, const std::string& path, const IndexedImage& page,
                 const kit::SaveSettings& settings, const RgbImage* stamp) {
    kit::PagePicture picture{.width = page.width,
                             .height = page.height,
                             .pixels = page.pixels.data(),
                             .rgb = page.rgb.data(),
                             .colors = PALETTE_ENTRIES};
    kit::StampPicture stampPicture;
    if (stamp != nullptr)
        stampPicture = kit::StampPicture{.width = stamp->width,
                                         .height = stamp->height,
                                         .bitsPerPixel = 24,
                                         .pixels = stamp->rgb.data()};
    morvixClearWriteError();
    return withWriteCheck(
        kit::savePage(lib, path, picture, stamp != nullptr ? &stampPicture : nullptr, settings));
}

int32_t saveDelay(const FilterLib& lib, const std::string& path, int32_t delayMs) {
    // The filter takes the delay from the source's descriptor and reads none
    // of its pixels: a page of one pixel serves.
    IndexedImage carrier{.width = 1, .height = 1, .pixels = {0}};
    return savePage(lib, path, carrier,
                    {.pageFlags = PAGE_DELAY_ONLY | PAGE_DELAY_GIVEN, .delay = delayMs}, nullptr);
}

int32_t deletePage(const FilterLib& lib, const std::string& path, int32_t page, int32_t count,
                   uint32_t flags) {
    morvixClearWriteError();
    return withWriteCheck(kit::deletePage(lib, path, page, count, flags));
}
