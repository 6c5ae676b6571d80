/*
 * Turns packed pixel arrays and red, green, blue palettes into host bitmaps, either with the
 * pixels copied in or as a bare descriptor. The kernel calls run inside a HostWork scope, so that
 * a host's hook can tell them from the filter's. Kernel errors go back to the caller, who ends
 * each bitmap with disposeBitmap.
 */
#include "Pictures.h"

#include <algorithm>
#include <vector>

#include "HostWork.h"
#include "MorvixHost.h"

namespace kit {

namespace {

// A host colour table (256 entries) from up to 256 palette entries.
void hostTableOf(const uint8_t* rgb, int32_t colors, uint8_t* table) {
    // Clearing first leaves the entries past `colors` black, and the whole table when there is no
    // palette.
    std::fill(table, table + HOST_COLOR_TABLE_SIZE, 0);
    if (rgb != nullptr) hostColorsFromRgb(rgb, std::clamp(colors, 0, PALETTE_COLORS), table);
}

// A row written whole, or why not.
int32_t putRow(HostBitmap* bitmap, const uint8_t* row, int32_t y, int32_t bytes) {
    int32_t moved = krnBitmapPutRow(bitmap, row, y, bytes);
    if (moved == bytes) return FLT_OK;
    // A negative result is the kernel's own error and is kept; a short count has no code of its
    // own and becomes MORVIX_ERR_BITMAP.
    return moved < 0 ? moved : MORVIX_ERR_BITMAP;
}

}  // namespace

int32_t makePageBitmap(HostBitmap* bitmap, const PagePicture& page) {
    HostWork work;
    uint8_t table[HOST_COLOR_TABLE_SIZE];
    hostTableOf(page.rgb, page.colors, table);
    int32_t r = krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, page.width, page.height, 8, 1, table,
                                page.viewPerspective, 0, 0);
    // A failed create skips the loop, and the first row that fails ends it with its error in `r`.
    for (int32_t y = 0; r == FLT_OK && y < page.height; ++y) {
        r = putRow(bitmap, page.pixels + static_cast<size_t>(y) * page.width,
                   pageStorageRow(page, y), page.width);
    }
    return r;
}

// Sets up size and orientation without copying pixels; savePage pairs it with callbacks that fetch
// rows and colours from the picture.
int32_t describePage(HostBitmap* bitmap, const PagePicture& page) {
    HostWork work;
    int32_t r = krnBitmapInit(bitmap, HOST_BITMAP_SIZE, page.width, page.height, 8);
    if (r != MORVIX_OK) return r;
    bitmap->colorOrder = 1;
    bitmap->viewPerspective = page.viewPerspective;
    return FLT_OK;
}

void pageColorTable(const PagePicture& page, uint8_t* table) {
    hostTableOf(page.rgb, page.colors, table);
}

int32_t makeStampBitmap(HostBitmap* bitmap, const StampPicture& stamp) {
    HostWork work;
    const bool indexed = stamp.bitsPerPixel == 8;
    uint8_t table[HOST_COLOR_TABLE_SIZE];
    hostTableOf(stamp.rgb, stamp.colors, table);
    int32_t r =
        krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, stamp.width, stamp.height, stamp.bitsPerPixel,
                        1, indexed ? table : nullptr, VIEW_TOP_DOWN, 0, 0);
    // Source rows are packed without padding: 10 pixels take 10 bytes when indexed, otherwise 30.
    const size_t rowBytes = static_cast<size_t>(stamp.width) * (indexed ? 1 : 3);
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; r == FLT_OK && y < stamp.height; ++y) {
        const uint8_t* from = stamp.pixels + static_cast<size_t>(y) * rowBytes;
        if (indexed) {
            std::copy(from, from + rowBytes, row.begin());
        } else {  // host pixels are blue, green, red
            for (size_t x = 0; x < static_cast<size_t>(stamp.width); ++x) {
                row[x * 3 + 0] = from[x * 3 + 2];
                row[x * 3 + 1] = from[x * 3 + 1];
                row[x * 3 + 2] = from[x * 3 + 0];
            }
        }
        // The bitmap was created top-down, so `y` serves as the storage row without the mapping a
        // page needs.
        r = putRow(bitmap, row.data(), y, static_cast<int32_t>(rowBytes));
    }
    return r;
}

// savePage also calls this after a failed describePage, on a descriptor it had zeroed beforehand.
void disposeBitmap(HostBitmap* bitmap) {
    HostWork work;
    krnBitmapRelease(bitmap);
    krnBitmapFree(bitmap);
}

}  // namespace kit
