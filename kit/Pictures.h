// Host bitmaps made from the pictures a host holds. Every kernel result is
// checked.
#pragma once

#include <cstdint>

#include "FilterRecords.h"

namespace kit {

inline constexpr int32_t PALETTE_COLORS = 256;
inline constexpr int32_t PALETTE_BYTES = PALETTE_COLORS * 3;

// A page: 8-bit indices, top row first, on a palette of `colors` red, green,
// blue triples (at most 256 are used; the rest of the table is black).
// VIEW_BOTTOM_UP stores the rows in the bitmap bottom-up.
struct PagePicture {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;
    const uint8_t* rgb = nullptr;
    int32_t colors = 0;
    int32_t viewPerspective = VIEW_TOP_DOWN;
};

// The bitmap row that holds the page's row `y`, and the page row a bitmap
// row holds: the same row top-down, the mirror one bottom-up.
inline int32_t pageStorageRow(const PagePicture& page, int32_t y) {
    return page.viewPerspective == VIEW_BOTTOM_UP ? page.height - 1 - y : y;
}

// A postage stamp's source: 24 bits (red, green, blue per pixel) or 8 bits
// (indices on `rgb`, as in PagePicture); top row first.
struct StampPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 24;
    const uint8_t* pixels = nullptr;
    const uint8_t* rgb = nullptr;
    int32_t colors = 0;
};

// Each makes `bitmap` hold the picture: FLT_OK, or the kernel's result
// (MORVIX_ERR_BITMAP for a row it took short). Dispose of the bitmap
// whichever it returns.
int32_t makePageBitmap(HostBitmap* bitmap, const PagePicture& page);
// A descriptor of the page's size, depth and row order without pixels, for
// a save whose source rows come from the picture itself; dispose of it as
// of a bitmap.
int32_t describePage(HostBitmap* bitmap, const PagePicture& page);
// The page's palette as a host colour table of 256 entries.
void pageColorTable(const PagePicture& page, uint8_t* table);
int32_t makeStampBitmap(HostBitmap* bitmap, const StampPicture& stamp);
// Releases the pixels and the descriptor's kernel state; harmless on a
// descriptor that has none.
void disposeBitmap(HostBitmap* bitmap);

}  // namespace kit
