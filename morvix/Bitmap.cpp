// Bitmap set-up, pixel storage, rows, colour tables, copies and release.
//
// Storage: rows of bytesPerLine bytes (padded to 32-bit words), in storage
// order; 8-bit pixels are colour indices, 24- and 32-bit pixels are blue,
// green, red (and a fourth byte). Row 0 is the first row in storage: the top
// row of a top-down bitmap, the bottom row of a bottom-up one (view
// perspective 4). Only krnBitmapAdjust reorders rows.
#include <algorithm>
#include <cstring>

#include "BitmapRecord.h"

using morvix::BitmapRecord;
using morvix::recordOf;
using morvix::setColors;

namespace {

bool fault() { return morvix::shouldFail(MorvixService::Bitmap); }

// krnBitmapInit without fault counting. The descriptor is taken as fresh
// memory; a live record it still holds is dropped, not leaked.
int32_t initDescriptor(HostBitmap* bitmap, uint32_t size, int32_t width, int32_t height,
                       int32_t bitsPerPixel) {
    if (bitmap == nullptr || size < HOST_BITMAP_SIZE || !morvix::validDepth(bitsPerPixel) ||
        width < 0 || height < 0)
        return MORVIX_ERR_BITMAP;
    uint64_t line = morvix::rowBytes(width, bitsPerPixel);
    if (line > UINT32_MAX) return MORVIX_ERR_LIMIT;
    if (BitmapRecord* old = recordOf(bitmap)) morvix::destroyRecord(bitmap, old);
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->structSize = HOST_BITMAP_SIZE;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerLine = static_cast<uint32_t>(line);
    bitmap->viewPerspective = VIEW_TOP_DOWN;
    bitmap->colorOrder = 1;
    bitmap->delay = 0;
    morvix::markInitialised(bitmap);
    return MORVIX_OK;
}

// krnBitmapAllocate without fault counting: zeroed pixels for the size the
// descriptor's fields give, replacing any pixels it had.
int32_t allocatePixels(HostBitmap* bitmap, int32_t flag) {
    if (flag != morvix::kAllocateZeroed || !morvix::isInitialised(bitmap) ||
        !morvix::validDepth(bitmap->bitsPerPixel))
        return MORVIX_ERR_BITMAP;
    uint32_t line;
    size_t bytes;
    int32_t r = morvix::storageSize(bitmap->width, bitmap->height, bitmap->bitsPerPixel, &line,
                                    &bytes);
    if (r != MORVIX_OK) return r;
    uint8_t* pixels = morvix::allocPixels(bytes, true, __LINE__);
    if (pixels == nullptr) return MORVIX_ERR_NOMEM;
    BitmapRecord* record = recordOf(bitmap);
    if (record == nullptr) {
        record = morvix::newRecord();
        if (record == nullptr) {
            morvix::freePixels(pixels);
            return MORVIX_ERR_NOMEM;
        }
        morvix::attachRecord(bitmap, record);
    }
    morvix::setPixels(record, pixels, bitmap->width, bitmap->height, bitmap->bitsPerPixel, line);
    morvix::publishGeometry(bitmap, record);
    return MORVIX_OK;
}

// Where a row call on `record` (null: no bitmap) moves its bytes: the
// storage of `row` and, in `*moved`, the byte count (`count`, at most a
// row's bytes); null with the failure code in `*moved` for a bad bitmap,
// buffer, count or row.
inline uint8_t* rowStorage(const BitmapRecord* record, const void* buffer, int32_t row,
                           int32_t count, uint32_t* moved) {
    if (record == nullptr || record->pixels == nullptr || buffer == nullptr || count < 0) {
        *moved = static_cast<uint32_t>(MORVIX_ERR_BITMAP);
        return nullptr;
    }
    if (row < 0 || row >= record->height) {
        *moved = static_cast<uint32_t>(MORVIX_ERR_ROW);
        return nullptr;
    }
    *moved = std::min(static_cast<uint32_t>(count), record->bytesPerLine);
    return record->pixels + static_cast<size_t>(row) * record->bytesPerLine;
}

inline int32_t getRow(const BitmapRecord* record, void* buffer, int32_t row, int32_t count) {
    uint32_t n;
    const uint8_t* from = rowStorage(record, buffer, row, count, &n);
    if (from != nullptr) std::memcpy(buffer, from, n);
    return static_cast<int32_t>(n);
}

inline int32_t putRow(const BitmapRecord* record, const void* buffer, int32_t row, int32_t count) {
    uint32_t n;
    uint8_t* to = rowStorage(record, buffer, row, count, &n);
    if (to != nullptr) std::memcpy(to, buffer, n);
    return static_cast<int32_t>(n);
}

constexpr size_t kBitmapService = static_cast<size_t>(MorvixService::Bitmap);

// The row calls' other path, out of line: a fault armed on this thread, or
// a bitmap whose record is not the one this thread found last.
__attribute__((noinline)) int32_t getRowLookedUp(const HostBitmap* bitmap, void* buffer, int32_t row,
                                                 int32_t count, bool armed) {
    if (armed && morvix::armedFaultFires(kBitmapService)) return MORVIX_ERR_FAULT;
    return getRow(recordOf(bitmap), buffer, row, count);
}

__attribute__((noinline)) int32_t putRowLookedUp(const HostBitmap* bitmap, const void* buffer,
                                                 int32_t row, int32_t count, bool armed) {
    if (armed && morvix::armedFaultFires(kBitmapService)) return MORVIX_ERR_FAULT;
    return putRow(recordOf(bitmap), buffer, row, count);
}

// The record of a set-up descriptor, made (without pixels) when it has none
// yet; null when memory is out.
BitmapRecord* recordForColors(HostBitmap* bitmap) {
    if (BitmapRecord* record = recordOf(bitmap)) return record;
    BitmapRecord* record = morvix::newRecord();
    if (record != nullptr) morvix::attachRecord(bitmap, record);
    return record;
}

}  // namespace

MORVIX_API int32_t krnBitmapInit(HostBitmap* bitmap, uint32_t size, int32_t width, int32_t height,
                                 int32_t bitsPerPixel) {
    if (fault()) return MORVIX_ERR_FAULT;
    return initDescriptor(bitmap, size, width, height, bitsPerPixel);
}

// Flag 1 (the only one): pixels cleared to 0.
MORVIX_API int32_t krnBitmapAllocate(HostBitmap* bitmap, int32_t flag) {
    if (fault()) return MORVIX_ERR_FAULT;
    return allocatePixels(bitmap, flag);
}

MORVIX_API int32_t krnBitmapClear(HostBitmap* bitmap) {
    if (fault()) return MORVIX_ERR_FAULT;
    BitmapRecord* record = recordOf(bitmap);
    if (record == nullptr || record->pixels == nullptr) return MORVIX_ERR_BITMAP;
    std::memset(record->pixels, 0, record->pixelBytes);
    return MORVIX_OK;
}

// An 8-bit bitmap takes 256 entries from colorTable; RGB bitmaps have no
// colour table and ignore it. The reserved values are not used.
MORVIX_API int32_t krnBitmapCreate(HostBitmap* bitmap, uint32_t size, int32_t flag, int32_t width,
                                   int32_t height, int32_t bitsPerPixel, int32_t colorOrder,
                                   const uint8_t* colorTable, int32_t viewPerspective,
                                   int32_t reserved1, int32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (fault()) return MORVIX_ERR_FAULT;
    int32_t r = initDescriptor(bitmap, size, width, height, bitsPerPixel);
    if (r != MORVIX_OK) return r;
    r = allocatePixels(bitmap, flag);
    if (r != MORVIX_OK) return r;
    if (colorTable != nullptr && bitsPerPixel == 8)
        setColors(recordOf(bitmap), colorTable, morvix::kMaxColors);
    bitmap->colorOrder = colorOrder;
    bitmap->viewPerspective = viewPerspective;
    return MORVIX_OK;
}

// The common path of a row call makes no call before its copy: no fault
// armed, and the bitmap's record the one this thread found last (a decoder
// works a row at a time on one bitmap).
MORVIX_API int32_t krnBitmapGetRow(HostBitmap* bitmap, void* buffer, int32_t row, int32_t count) {
    bool armed = morvix::countCall(MorvixService::Bitmap);
    const BitmapRecord* record = armed ? nullptr : morvix::lastRecordOf(bitmap);
    if (record == nullptr) return getRowLookedUp(bitmap, buffer, row, count, armed);
    return getRow(record, buffer, row, count);
}

MORVIX_API int32_t krnBitmapPutRow(HostBitmap* bitmap, const void* buffer, int32_t row,
                                   int32_t count) {
    bool armed = morvix::countCall(MorvixService::Bitmap);
    const BitmapRecord* record = armed ? nullptr : morvix::lastRecordOf(bitmap);
    if (record == nullptr) return putRowLookedUp(bitmap, buffer, row, count, armed);
    return putRow(record, buffer, row, count);
}

MORVIX_API int32_t krnBitmapPutColors(HostBitmap* bitmap, const uint8_t* table, int32_t count) {
    if (fault()) return MORVIX_ERR_FAULT;
    if (count < 0 || count > morvix::kMaxColors || (table == nullptr && count > 0))
        return MORVIX_ERR_BITMAP;
    if (!morvix::isInitialised(bitmap)) return MORVIX_ERR_BITMAP;
    BitmapRecord* record = recordForColors(bitmap);
    if (record == nullptr) return MORVIX_ERR_NOMEM;
    setColors(record, table, count);
    return MORVIX_OK;
}

// The destination's own record, if any, is dropped; the copy is made before
// that, so a failure leaves the destination as it was.
MORVIX_API int32_t krnBitmapCopyDescriptor(HostBitmap* destination, const HostBitmap* source,
                                           uint32_t size) {
    if (fault()) return MORVIX_ERR_FAULT;
    if (destination == nullptr || size < HOST_BITMAP_SIZE || !morvix::isInitialised(source))
        return MORVIX_ERR_BITMAP;
    if (destination == source) return MORVIX_OK;
    const BitmapRecord* from = recordOf(source);
    BitmapRecord* copy = nullptr;
    if (from != nullptr) {
        copy = morvix::newRecord();
        if (copy == nullptr) return MORVIX_ERR_NOMEM;
        static_cast<morvix::BitmapContents&>(*copy) = *from;
        copy->pixels = nullptr;
        if (from->pixels != nullptr) {
            copy->pixels = morvix::allocPixels(from->pixelBytes, false, __LINE__);
            if (copy->pixels == nullptr) {
                morvix::freeRecord(copy);
                return MORVIX_ERR_NOMEM;
            }
            std::memcpy(copy->pixels, from->pixels, from->pixelBytes);
        }
    }
    if (BitmapRecord* old = recordOf(destination)) morvix::destroyRecord(destination, old);
    morvix::describeAs(destination, source);
    if (copy != nullptr) morvix::attachRecord(destination, copy);
    return MORVIX_OK;
}

// The descriptor receives the bitmap's shared fields and colour table but no
// pixels, and keeps its own delay. A record it already holds is reused.
MORVIX_API int32_t krnBitmapCopyInfo(HostBitmap* descriptor, const HostBitmap* bitmap) {
    if (fault()) return MORVIX_ERR_FAULT;
    if (descriptor == nullptr || !morvix::isInitialised(bitmap)) return MORVIX_ERR_BITMAP;
    if (descriptor == bitmap) return MORVIX_OK;
    const BitmapRecord* from = recordOf(bitmap);
    BitmapRecord* info = recordOf(descriptor);
    if (from != nullptr && info == nullptr) {
        info = morvix::newRecord();
        if (info == nullptr) return MORVIX_ERR_NOMEM;
    } else if (from == nullptr && info != nullptr) {
        morvix::destroyRecord(descriptor, info);
        info = nullptr;
    }
    int32_t delay = descriptor->delay;
    morvix::describeAs(descriptor, bitmap);
    descriptor->delay = delay;
    if (info != nullptr) {
        morvix::setPixels(info, nullptr, from->width, from->height, from->bitsPerPixel,
                          from->bytesPerLine);
        info->pixelBytes = 0;
        setColors(info, from->colors, from->colorCount);
        morvix::attachRecord(descriptor, info);
    }
    return MORVIX_OK;
}

// Normalises the row order: a bottom-up bitmap (view perspective 4) has its
// rows reversed and becomes top-down (view perspective 1); any other bitmap
// is left as it is.
MORVIX_API int32_t krnBitmapAdjust(HostBitmap* bitmap) {
    if (fault()) return MORVIX_ERR_FAULT;
    BitmapRecord* record = recordOf(bitmap);
    if (record == nullptr || record->pixels == nullptr) return MORVIX_ERR_BITMAP;
    if (bitmap->viewPerspective != VIEW_BOTTOM_UP) return MORVIX_OK;
    size_t line = record->bytesPerLine;
    uint8_t* top = record->pixels;
    uint8_t* bottom = record->pixels + (static_cast<size_t>(record->height) - 1) * line;
    for (; top < bottom; top += line, bottom -= line) std::swap_ranges(top, top + line, bottom);
    bitmap->viewPerspective = VIEW_TOP_DOWN;
    return MORVIX_OK;
}

// Release and Free are not subject to fault injection, like krnMemFree: a
// release that fails would only leak. On a descriptor without a record of
// this kernel both do nothing and succeed.
MORVIX_API int32_t krnBitmapRelease(HostBitmap* bitmap) {
    if (BitmapRecord* record = recordOf(bitmap)) setColors(record, nullptr, 0);
    return MORVIX_OK;
}

MORVIX_API int32_t krnBitmapFree(HostBitmap* bitmap) {
    if (BitmapRecord* record = recordOf(bitmap)) morvix::destroyRecord(bitmap, record);
    return MORVIX_OK;
}

MORVIX_HOST_API int32_t morvixBitmapColors(const HostBitmap* bitmap, uint8_t* table) {
    const BitmapRecord* record = recordOf(bitmap);
    if (record == nullptr) return 0;
    if (table != nullptr)
        std::memcpy(table, record->colors, record->colorCount * morvix::kColorEntryBytes);
    return record->colorCount;
}

MORVIX_HOST_API bool morvixBitmapHasPixels(const HostBitmap* bitmap) {
    const BitmapRecord* record = recordOf(bitmap);
    return record != nullptr && record->pixels != nullptr;
}
