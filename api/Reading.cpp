// Opening an animation, its pages and its postage stamp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Internal.h"
#include "MorvixHost.h"

namespace {

using flicapi::filter;
using flicapi::fromFilter;

// The kernel's files of this thread opened read-only while it lives, so that
// an entry point that opens its file read-write (the stamp's) works on a file
// the user cannot write, and never writes it.
struct ReadOnly {
    // The destructor sets false rather than the earlier value, so two of these must not be nested
    // on a thread: the end of the inner one would lift the outer one's protection.
    ReadOnly() { morvixSetReadOnly(true); }
    ~ReadOnly() { morvixSetReadOnly(false); }
};

// Where the rows of one load go.
struct PageRows {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    // Rows stored so far, which readPage compares with the page's height.
    int32_t rows = 0;
};

// A row the filter delivers is stored only where it fits the page.
int32_t receiveRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t, int32_t rowIndex,
                   int32_t rowCount, int64_t) {
    // The host value carries the address of the PageRows that readPage keeps on its stack during
    // the load.
    auto* page = reinterpret_cast<PageRows*>(hostValue);
    // Must come before the copy, which trusts rowIndex and reads a full width from row.
    if (!kit::rowFitsPage(output, row, rowIndex, rowCount, page->width, page->height))
        return FLT_ERR_FORMAT;
    std::memcpy(page->pixels + static_cast<size_t>(rowIndex) * page->width, row,
                static_cast<size_t>(page->width));
    page->rows++;
    return FLT_OK;
}

// Both sides are widened before the product, so it is not computed in 32 bits.
size_t pixelsOf(const flic_info& info) {
    return static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
}

int openFile(const char* path, flic_file** out) {
    // The caller's pointer is cleared before anything can fail and set only at the end, so a
    // failed open leaves it null.
    if (out == nullptr) return FLIC_ERR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return FLIC_ERR_ARGUMENT;
    auto* file = new flic_file;
    file->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) {
        delete file;
        return FLIC_ERR_OPEN;
    }
    // With descriptor 7 this is /proc/self/fd/7, which works only while that descriptor is open.
    file->name = "/proc/self/fd/" + std::to_string(file->fd);
    ReadOnly readOnly;
    file->document = krnFileOpen(file->name.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    FileInfoRecord record{};
    PageOptions options{0, 1};
    int32_t result = file->document == KRN_NO_FILE
                         ? FLT_ERR_OPEN_READ
                         : kit::fileInfo(filter(), file->document, &record, nullptr, &options);
    if (result != FLT_OK) {
        // flic_close also takes a half-opened file: it skips a document that was not opened.
        flic_close(file);
        return fromFilter(result);
    }
    // A format other than FORMAT_FLI is reported as FLC.
    file->info = flic_info{record.format == FORMAT_FLI ? FLIC_FORMAT_FLI : FLIC_FORMAT_FLC,
                           record.width, record.height, record.pageCount};
    *out = file;
    return FLIC_OK;
}

int readPage(flic_file* file, int32_t page, uint8_t* pixels, size_t size, uint8_t* palette,
             int32_t* delay) {
    if (file == nullptr || pixels == nullptr) return FLIC_ERR_ARGUMENT;
    // Pages count from 1.
    if (page < 1 || page > file->info.pages) return FLIC_ERR_PAGE;
    // One byte per pixel, so the pixel count is also the size needed.
    if (size < pixelsOf(file->info)) return FLIC_ERR_ARGUMENT;
    if (!morvixBitmapFits(file->info.width, file->info.height, 8)) return FLIC_ERR_LIMIT;
    ReadOnly readOnly;
    PageRows rows{pixels, file->info.width, file->info.height};
    int32_t result =
        kit::loadPage(filter(), file->name, page, &file->data, receiveRow, &rows, &file->output);
    // A load that reports success must also have delivered every row at the height flic_open
    // found, or the caller would get a page with gaps. On failure pixels may already be partly
    // overwritten.
    if (result == FLT_OK &&
        (rows.rows != file->info.height || file->output.height != file->info.height))
        result = FLT_ERR_FORMAT;
    if (result != FLT_OK) return fromFilter(result);
    // Palette and delay are optional and are written only after a whole page.
    if (palette != nullptr) std::memcpy(palette, file->output.rgb, kit::PALETTE_BYTES);
    if (delay != nullptr) *delay = file->output.delay;
    return FLIC_OK;
}

int readPageRgb(flic_file* file, int32_t page, uint8_t* rgb, size_t size, int32_t* delay) {
    if (file == nullptr || rgb == nullptr) return FLIC_ERR_ARGUMENT;
    size_t pixels = pixelsOf(file->info);
    // Dividing avoids overflow in pixels * 3. A 320 x 200 page has 64000 pixels, so 191999 bytes
    // give 63999 and are refused.
    if (size / 3 < pixels) return FLIC_ERR_ARGUMENT;
    // The buffer stays with the file, so later pages need no new allocation.
    file->indices.resize(pixels);
    uint8_t palette[kit::PALETTE_BYTES];
    int result = readPage(file, page, file->indices.data(), pixels, palette, delay);
    if (result != FLIC_OK) return result;
    // An index is at most 255, whose colour is bytes 765 to 767, the last of the palette.
    for (size_t i = 0; i < pixels; ++i) std::memcpy(rgb + i * 3, palette + file->indices[i] * 3, 3);
    return FLIC_OK;
}

// With null pixels this gives the dimensions, and the palette if asked for, so a caller can size
// its buffer and call again.
int readStamp(flic_file* file, int32_t* width, int32_t* height, uint8_t* pixels, size_t size,
              uint8_t* palette) {
    if (file == nullptr || width == nullptr || height == nullptr) return FLIC_ERR_ARGUMENT;
    ReadOnly readOnly;
    kit::LoadedStamp stamp;
    int32_t result = kit::getStamp(filter(), file->name, stamp, pixels != nullptr);
    if (result == FLT_OK &&
        (stamp.bitsPerPixel != 8 || stamp.width <= 0 || stamp.height <= 0 || !stamp.rowsWhole))
        result = FLT_ERR_FORMAT;
    if (result != FLT_OK) return fromFilter(result);
    *width = stamp.width;
    *height = stamp.height;
    size_t bytes = static_cast<size_t>(stamp.width) * static_cast<size_t>(stamp.height);
    if (pixels != nullptr) {
        // Width and height are already set here, so a caller whose buffer is too small learns the
        // size needed.
        if (size < bytes) return FLIC_ERR_ARGUMENT;
        for (int32_t y = 0; y < stamp.height; ++y) {
            // The result is top-down: in a bottom-up stamp 100 rows high, stored row 0 goes to row
            // 99.
            int32_t row = stamp.viewPerspective == VIEW_BOTTOM_UP ? stamp.height - 1 - y : y;
            std::memcpy(pixels + static_cast<size_t>(row) * stamp.width,
                        stamp.pixels.data() + static_cast<size_t>(y) * stamp.width,
                        static_cast<size_t>(stamp.width));
        }
    }
    if (palette != nullptr) {
        // Entries beyond the stamp's own colours stay black; the count is clamped, so a negative
        // one converts none.
        std::memset(palette, 0, kit::PALETTE_BYTES);
        rgbFromHostColors(stamp.colors.data(), std::clamp(stamp.colorCount, 0, kit::PALETTE_COLORS),
                          palette);
    }
    return FLIC_OK;
}

}  // namespace

extern "C" {

FLIC_API int flic_open(const char* path, flic_file** file) {
    return flicapi::guarded([&] { return openFile(path, file); });
}

FLIC_API void flic_close(flic_file* file) {
    if (file == nullptr) return;
    // The descriptor is closed after the state and the document, since the file's name leads
    // through it.
    kit::freeState(filter(), &file->data);
    if (file->document != KRN_NO_FILE) krnFileClose(file->document);
    if (file->fd >= 0) close(file->fd);
    delete file;
}

FLIC_API int flic_get_info(const flic_file* file, flic_info* info) {
    if (file == nullptr || info == nullptr) return FLIC_ERR_ARGUMENT;
    *info = file->info;
    return FLIC_OK;
}

// Reads of one flic_file share its decoder state and output, so they must not run at the same time
// on several threads.
FLIC_API int flic_read_page(flic_file* file, int32_t page, uint8_t* pixels, size_t size,
                            uint8_t* palette, int32_t* delay_ms) {
    return flicapi::guarded([&] { return readPage(file, page, pixels, size, palette, delay_ms); });
}

FLIC_API int flic_read_page_rgb(flic_file* file, int32_t page, uint8_t* rgb, size_t size,
                                int32_t* delay_ms) {
    return flicapi::guarded([&] { return readPageRgb(file, page, rgb, size, delay_ms); });
}

FLIC_API int flic_read_stamp(flic_file* file, int32_t* width, int32_t* height, uint8_t* pixels,
                             size_t size, uint8_t* palette) {
    return flicapi::guarded([&] { return readStamp(file, width, height, pixels, size, palette); });
}

}  // extern "C"
