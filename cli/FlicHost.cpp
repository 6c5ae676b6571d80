/*
 * Acts as the host of the FLIC filter library: fills in its request records, supplies the
 * callbacks it calls, and converts between the host's bitmaps and the tool's images. On loading,
 * the filter pushes rows into receiveRow, which copies them into one page buffer that loadPages
 * hands to a sink page by page. On saving, the page becomes a host bitmap first and the filter
 * pulls its rows through sourceInfo, sourceRows and sourceDone. Bitmaps made for a call are
 * released on success and failure alike, and results come back as status codes.
 */
#include "FlicHost.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "MorvixHost.h"

namespace {

// Reads a bitmap's colour table into the image's palette; the entry count.
int32_t fromHostTable(const HostBitmap* bitmap, IndexedImage& image) {
    uint8_t table[HOST_COLOR_TABLE_SIZE] = {};
    int32_t count = morvixBitmapColors(bitmap, table);
    // A negative count is an error and is treated as an empty table; a count above the palette
    // size is cut to it so the conversion stays inside image.rgb.
    if (count < 0) count = 0;
    if (count > PALETTE_ENTRIES) count = PALETTE_ENTRIES;
    // loadPages reuses one image for all its pages, so entries past `count` would otherwise keep
    // the colours of the page before. They become black.
    image.rgb.fill(0);
    rgbFromHostColors(table, count, image.rgb.data());
    return count;
}

// Also called after a create or load that failed, so callers need only one way out.
void disposeBitmap(HostBitmap* bitmap) {
    krnBitmapRelease(bitmap);
    krnBitmapFree(bitmap);
}

// ---- Loading ----------------------------------------------------------------

struct LoadContext {
    // Passed through the filter as an integer and turned back into a pointer in receiveRow. It
    // lives on the stack of loadOnePage, so it is valid only during that load call.
    IndexedImage* image;
    RowStores stores;
    // Rows received so far, compared with the page height once the filter has returned.
    int32_t rows = 0;
};

// A copy whose stores bypass the caches (where the processor has them).
void copyStreamed(uint8_t* to, const uint8_t* from, size_t size) {
#if defined(__SSE2__)
    constexpr size_t BLOCK = 16;
    size_t i = 0;
    // Streaming stores need a 16-byte aligned destination, so single bytes are copied up to the
    // first boundary. For 320 bytes to an address 5 past a boundary, that is 11 bytes, then 19
    // blocks (304 bytes), then 5 bytes in the last loop. The source may have any alignment, hence
    // the unaligned load.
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

// The filter calls this for each row it has decoded. Rows may come in any order, since each is
// placed by its index.
int32_t receiveRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t, int32_t rowIndex,
                   int32_t rowCount, int64_t) {
    auto* ctx = reinterpret_cast<LoadContext*>(hostValue);
    IndexedImage& image = *ctx->image;
    // The pixel buffer was sized from the file information, not from this page. A row index
    // outside it, or a different width, would make the copy run past the buffer or the row, so the
    // page is refused.
    if (row == nullptr || rowCount != 1 || rowIndex < 0 || rowIndex >= image.height ||
        output->width != image.width)
        return HOST_BAD_PAGE;
    uint8_t* to = image.pixels.data() + static_cast<size_t>(rowIndex) * image.width;
    if (ctx->stores == RowStores::Streamed)
        copyStreamed(to, row, static_cast<size_t>(image.width));
    else
        std::memcpy(to, row, static_cast<size_t>(image.width));
    ctx->rows++;
    return FLT_OK;
}

int32_t loadOnePage(const FilterLib& lib, const std::string& path, FilterDataBlock& data,
                    int32_t page, IndexedImage& image, RowStores stores, int32_t& delay) {
    LoadContext ctx{&image, stores};
    HostBitmap output{};
    output.structSize = HOST_BITMAP_SIZE;
    PageOptions options{0, page};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.output = &output;
    request.rows = receiveRow;
    request.callbackValue = reinterpret_cast<int64_t>(&ctx);
    request.hostValue = reinterpret_cast<int64_t>(&ctx);
    // The same data block goes into every load of one loadPages call, which is how the filter's
    // state passes from page to page.
    request.data = &data;
    request.page = &options;
    int32_t result = lib.load(&request);
    // Success from the filter is not enough: if a page of 200 rows delivered only 199, the buffer
    // would still show part of the page before it, so the load fails instead.
    if (result == FLT_OK && (ctx.rows != image.height || output.height != image.height))
        result = HOST_BAD_PAGE;
    if (result == FLT_OK) {
        delay = output.delay;
        fromHostTable(&output, image);
        image.colors = PALETTE_ENTRIES;  // a FLIC page always carries 256 colours
    }
    // The delay and colours have been copied out by now, and the pixels were copied row by row
    // during the load, so nothing refers to the bitmap any more.
    disposeBitmap(&output);
    return result;
}

// ---- Saving -------------------------------------------------------------------

int32_t sourceInfo(HostBitmap* source, HostBitmap** sourceDescriptor, int32_t, uint32_t*,
                   uint8_t** rowBuffer, int32_t, int64_t, int64_t, uint8_t** colorData) {
    *sourceDescriptor = source;
    *rowBuffer = static_cast<uint8_t*>(std::calloc(source->bytesPerLine > 0 ? source->bytesPerLine : 1, 1));
    *colorData = static_cast<uint8_t*>(std::calloc(COLOR_DATA_TABLE_OFFSET + HOST_COLOR_TABLE_SIZE, 1));
    // The row buffer is at least one byte long, so a null pointer here means that memory ran out
    // and not that a row was empty. Both pointers are already stored in the filter's variables,
    // where sourceDone can free them.
    if (*rowBuffer == nullptr || *colorData == nullptr) return FLT_ERR_NOMEM;
    // The colours go behind the first COLOR_DATA_TABLE_OFFSET bytes, which stay zero from calloc.
    morvixBitmapColors(source, *colorData + COLOR_DATA_TABLE_OFFSET);
    return FLT_OK;
}

int32_t sourceRows(HostBitmap*, HostBitmap* sourceDescriptor, uint8_t* rowBuffer, int32_t rowIndex,
                   int32_t, uint32_t, int64_t, int64_t, uint8_t*) {
    int32_t moved = krnBitmapGetRow(sourceDescriptor, rowBuffer, rowIndex,
                                    static_cast<int32_t>(sourceDescriptor->bytesPerLine));
    // The kernel returns the number of bytes moved while the filter expects a status: 320 bytes
    // become FLT_OK, and a negative error code is passed on unchanged.
    return moved > 0 ? FLT_OK : moved;
}

void sourceDone(HostBitmap*, HostBitmap** sourceDescriptor, uint32_t*, uint8_t** rowBuffer,
                uint8_t** colorData) {
    // Frees the two buffers that sourceInfo allocated; free accepts null if one of them was not
    // obtained. The descriptor is savePage's own bitmap, so its pointer is only cleared and
    // savePage disposes of it.
    std::free(*rowBuffer);
    std::free(*colorData);
    *rowBuffer = nullptr;
    *colorData = nullptr;
    *sourceDescriptor = nullptr;
}

// Makes an 8-bit, top-down bitmap with the full palette. On failure the bitmap may be partly
// built, and the caller still has to dispose of it.
int32_t makePageBitmap(HostBitmap* bitmap, const IndexedImage& page) {
    uint8_t table[HOST_COLOR_TABLE_SIZE];
    hostColorsFromRgb(page.rgb.data(), PALETTE_ENTRIES, table);
    int32_t r = krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, page.width, page.height, 8, 1, table,
                                VIEW_TOP_DOWN, 0, 0);
    for (int32_t y = 0; r == FLT_OK && y < page.height; ++y) {
        int32_t moved = krnBitmapPutRow(bitmap, page.pixels.data() + static_cast<size_t>(y) * page.width,
                                        y, page.width);
        // A short row counts as a failure: -5 is returned as it is, but 300 bytes moved of 320
        // carry no error code and become MORVIX_ERR_BITMAP.
        if (moved != page.width) r = moved < 0 ? moved : MORVIX_ERR_BITMAP;
    }
    return r;
}

// A 24-bit bitmap; host pixels are blue, green, red.
int32_t makeStampBitmap(HostBitmap* bitmap, const RgbImage& stamp) {
    int32_t r = krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, stamp.width, stamp.height, 24, 1,
                                nullptr, VIEW_TOP_DOWN, 0, 0);
    // Rows are handed over without padding: a stamp 100 pixels wide uses 300 bytes.
    std::vector<uint8_t> row(static_cast<size_t>(stamp.width) * 3);
    for (int32_t y = 0; r == FLT_OK && y < stamp.height; ++y) {
        const uint8_t* src = stamp.rgb.data() + static_cast<size_t>(y) * stamp.width * 3;
        for (size_t x = 0; x < static_cast<size_t>(stamp.width); ++x) {
            // The first and third bytes change places, so red 10, green 20, blue 30 is stored as
            // 30, 20, 10.
            row[x * 3 + 0] = src[x * 3 + 2];
            row[x * 3 + 1] = src[x * 3 + 1];
            row[x * 3 + 2] = src[x * 3 + 0];
        }
        int32_t moved = krnBitmapPutRow(bitmap, row.data(), y, static_cast<int32_t>(row.size()));
        if (moved != static_cast<int32_t>(row.size())) r = moved < 0 ? moved : MORVIX_ERR_BITMAP;
    }
    return r;
}

// A write that did not reach the file is the cause of whatever the filter
// reports, and a failure even when it reports success (bytes lost at close).
int32_t withWriteCheck(int32_t result) {
    return morvixWriteError() != 0 ? HOST_WRITE_FAILED : result;
}

}  // namespace

// Fills `info` only on success; otherwise the caller's record is left as it was. The file is
// closed before the result is looked at, so both outcomes release it.
int32_t readFileInfo(const FilterLib& lib, const std::string& path, FlicFileInfo& info) {
    int64_t file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    if (file == KRN_NO_FILE) return FLT_ERR_OPEN_READ;
    FileInfoRecord record{};
    PageOptions options{0, 1};
    InfoRequest request{file, &record, nullptr, &options};
    int32_t result = lib.info(&request);
    krnFileClose(file);
    if (result == FLT_OK) {
        info.format = record.format;
        info.width = record.width;
        info.height = record.height;
        info.depth = record.bitsPerPixel;
        info.pages = record.pageCount;
    }
    return result;
}

// Loads the pages from `first` to `last`, both included, and stops at the first failure. The sink
// gets the same image object each time, so it must use or copy the pixels before it returns. An
// empty range returns FLT_OK without calling the sink.
int32_t loadPages(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                  int32_t first, int32_t last, const PageSink& sink, RowStores stores) {
    // The document stays open while its pages are read: the kernel then keeps
    // what the filter has read of the file from one page's load to the next.
    // The page buffer is made only for a page the kernel's bitmap limit allows.
    if (!morvixBitmapFits(info.width, info.height, 8)) return MORVIX_ERR_LIMIT;
    // A failed open is not treated as an error here, because each load request names the file by
    // its path and does not use this handle.
    int64_t document = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    FilterDataBlock data{};
    IndexedImage image;
    image.width = info.width;
    image.height = info.height;
    image.pixels.assign(static_cast<size_t>(info.width) * info.height, 0);
    int32_t result = FLT_OK;
    for (int32_t page = first; page <= last && result == FLT_OK; ++page) {
        int32_t delay = 0;
        result = loadOnePage(lib, path, data, page, image, stores, delay);
        if (stores == RowStores::Streamed) endStreamedStores();
        // A sink that returns false ends the loop with HOST_STOPPED, so the caller can tell a
        // deliberate stop from a filter error.
        if (result == FLT_OK && !sink(page, image, delay)) result = HOST_STOPPED;
    }
    // The filter may have left state in the block during any of the loads, including one that
    // failed, so it is freed after the loop whatever the result.
    if (data.state != nullptr) lib.freeData(data.state, 0);
    if (document != KRN_NO_FILE) krnFileClose(document);
    return result;
}

int32_t readStamp(const FilterLib& lib, const std::string& path, IndexedImage& stamp) {
    HostBitmap bitmap{};
    bitmap.structSize = HOST_BITMAP_SIZE;
    StampRequest request{path.c_str(), &bitmap};
    int32_t result = lib.getStamp(&request);
    // Checked before the sizes are used: a negative height would turn into a huge allocation, and
    // the copy below relies on one byte per pixel.
    if (result == FLT_OK && (bitmap.bitsPerPixel != 8 || bitmap.width <= 0 || bitmap.height <= 0))
        result = HOST_BAD_PAGE;
    if (result == FLT_OK) {
        stamp.width = bitmap.width;
        stamp.height = bitmap.height;
        stamp.pixels.assign(static_cast<size_t>(bitmap.width) * bitmap.height, 0);
        // This is the size of the bitmap's own table, which can be smaller than the indices in
        // use. With 16 colours and a highest index of 20, the loop at the end raises the count to
        // 21, and entries 16 to 20 are the black ones fromHostTable cleared.
        stamp.colors = fromHostTable(&bitmap, stamp);
        for (int32_t y = 0; y < bitmap.height && result == FLT_OK; ++y) {
            // The image is stored from the top down. In a bottom-up bitmap of 100 rows, row 0 is
            // the lowest and goes to image row 99.
            int32_t imageRow = bitmap.viewPerspective == VIEW_BOTTOM_UP ? bitmap.height - 1 - y : y;
            uint8_t* row = stamp.pixels.data() + static_cast<size_t>(imageRow) * bitmap.width;
            if (krnBitmapGetRow(&bitmap, row, y, bitmap.width) != bitmap.width) result = HOST_BAD_PAGE;
        }
        // Indices beyond the colour table show as black rather than reach past the palette.
        for (uint8_t p : stamp.pixels)
            if (p >= stamp.colors) stamp.colors = p + 1;
    }
    disposeBitmap(&bitmap);
    return result;
}

// Turns the page, and the stamp if there is one, into host bitmaps, then lets the filter write
// them to `path`. The target's flags decide whether the page starts the file, is appended, or is
// inserted or replaced at target.page.
int32_t savePage(const FilterLib& lib, const std::string& path, const IndexedImage& page,
                 const SaveTarget& target, const RgbImage* stamp) {
    HostBitmap source{};
    HostBitmap stampBitmap{};
    int32_t result = makePageBitmap(&source, page);
    source.delay = target.delayMs;  // the source descriptor the filter reads the delay from
    // Tells whether the stamp bitmap was attempted, not whether it succeeded, so one that failed
    // halfway is still disposed of below.
    bool stampMade = result == FLT_OK && stamp != nullptr;
    if (stampMade) result = makeStampBitmap(&stampBitmap, *stamp);
    if (result == FLT_OK) {
        PageOptions options{target.pageFlags, target.page};
        SaveRequest request{};
        request.fileName = path.c_str();
        request.source = &source;
        request.bitsPerPixel = 8;
        request.format = FORMAT_FLC;
        request.saveFlags = target.saveFlags;
        request.options.stamp = stamp != nullptr ? &stampBitmap : nullptr;
        request.options.page = &options;
        request.sourceInfo = sourceInfo;
        request.sourceDone = sourceDone;
        request.sourceRows = sourceRows;
        // The write error is remembered between calls, so it is cleared right before the save; an
        // earlier failure would otherwise be charged to this page.
        morvixClearWriteError();
        result = withWriteCheck(lib.save(&request));
    }
    // The filter reads rows from this bitmap during the save, so it can be released only after the
    // save has returned.
    disposeBitmap(&source);
    if (stampMade) disposeBitmap(&stampBitmap);
    return result;
}

// Edits the file at `path` in place, so runDelete passes the temporary copy. The write error is
// cleared and checked around the call as in savePage, because removing a page also writes to the
// file.
int32_t deletePage(const FilterLib& lib, const std::string& path, int32_t page) {
    DeletePageRequest request{path.c_str(), page};
    morvixClearWriteError();
    return withWriteCheck(lib.deletePage(&request));
}
