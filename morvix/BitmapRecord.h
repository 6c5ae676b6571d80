// The kernel's private state behind a HostBitmap descriptor.
//
// A descriptor's `host` area holds a pointer to a heap record and a mark left
// by krnBitmapInit. The pointer is only believed when the record is in the
// registry of records and names this very descriptor as its owner, so a
// descriptor of uninitialised, zeroed or copied memory is never trusted.
//
// Records are never given back to the system: a freed record waits in the
// registry for reuse. A pointer once found in the registry therefore always
// points at a record, and a thread checks the record it used last by its
// owner alone, without the registry's lock, even after another thread freed
// or reused it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MorvixInternal.h"

namespace morvix {

inline constexpr int32_t kMaxColors = 256;
inline constexpr size_t kColorEntryBytes = 4;  // blue, green, red, 0
inline constexpr int32_t kAllocateZeroed = 1;  // the one krnBitmapAllocate flag

// What a record holds for its bitmap; all 0 in a new record.
struct BitmapContents {
    // Geometry of the pixel storage; the kernel bounds every access by these,
    // never by the descriptor's shared fields.
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t bytesPerLine;
    uint8_t* pixels;  // null when the bitmap has no pixels
    size_t pixelBytes;
    int32_t colorCount;
    uint8_t colors[kMaxColors * kColorEntryBytes];
};

struct BitmapRecord : BitmapContents {
    std::atomic<const HostBitmap*> owner{nullptr};  // null while the record is free
    BitmapRecord* nextFree = nullptr;               // the registry's list of free records
};

// Where the descriptor's host area keeps its record pointer.
inline constexpr size_t kRecordSlot = 0;

// The records this thread found in the registry last, the latest first, so
// that the calls on the few bitmaps a load or a save works with (a decoder's
// row calls above all) skip the registry and its lock.
inline constexpr int kFoundRecords = 4;
extern MORVIX_THREAD_LOCAL const BitmapRecord* lastFound[kFoundRecords];

// True when `record` is one of the registry's (and, from then on, the
// latest of lastFound).
bool inRegistry(const BitmapRecord* record);

// The record pointer the descriptor's host area holds, not yet believed;
// null for no descriptor.
inline BitmapRecord* claimedRecord(const HostBitmap* bitmap) {
    if (bitmap == nullptr) return nullptr;
    BitmapRecord* record;
    std::memcpy(&record, bitmap->host + kRecordSlot, sizeof record);
    return record;
}

// The descriptor's live record when it is the one this thread found last,
// else null (recordOf then tells): a lookup without a call, for the row
// calls' common path.
inline BitmapRecord* lastRecordOf(const HostBitmap* bitmap) {
    BitmapRecord* record = claimedRecord(bitmap);
    if (record == nullptr || record != lastFound[0]) return nullptr;
    return record->owner.load(std::memory_order_acquire) == bitmap ? record : nullptr;
}

// The descriptor's live record, or null. Inline: the record found last
// needs no more than two loads and two compares.
inline BitmapRecord* recordOf(const HostBitmap* bitmap) {
    BitmapRecord* record = claimedRecord(bitmap);
    if (record == nullptr) return nullptr;
    if (record != lastFound[0] && !inRegistry(record)) return nullptr;
    return record->owner.load(std::memory_order_acquire) == bitmap ? record : nullptr;
}

// True when krnBitmapInit set the descriptor up (with or without a record).
bool isInitialised(const HostBitmap* bitmap);
// Marks the descriptor as set up; used after its memory was overwritten.
void markInitialised(HostBitmap* bitmap);

// A new record without pixels or colours, not yet attached; null without memory.
BitmapRecord* newRecord();
// Makes the descriptor the record's owner and stores the record in its host area.
void attachRecord(HostBitmap* bitmap, BitmapRecord* record);
// Drops the record's pixels and frees the record (attached or not).
void freeRecord(BitmapRecord* record);
// Frees the descriptor's record and forgets it in the descriptor.
void destroyRecord(HostBitmap* bitmap, BitmapRecord* record);

bool validDepth(int32_t bitsPerPixel);
// Bytes per row: rows are padded to whole 32-bit words.
uint64_t rowBytes(int32_t width, int32_t bitsPerPixel);
// Row length and storage size of a width x height bitmap: 1, or
// MORVIX_ERR_LIMIT for a non-positive size or storage beyond the limit.
int32_t storageSize(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t* bytesPerLine,
                    size_t* bytes);

uint8_t* allocPixels(size_t bytes, bool zero, int32_t line);
void freePixels(uint8_t* pixels);

// Replaces the record's pixels with storage of the given geometry.
void setPixels(BitmapRecord* record, uint8_t* pixels, int32_t width, int32_t height,
               int32_t bitsPerPixel, uint32_t bytesPerLine);

// Replaces the colour table with `count` entries (0 to 256) of `table`.
void setColors(BitmapRecord* record, const uint8_t* table, int32_t count);

// Copies the record's geometry into the descriptor's shared fields.
void publishGeometry(HostBitmap* bitmap, const BitmapRecord* record);

// Overwrites the descriptor as fresh memory with the shared fields of
// `fields` (structure size 272) and marks it set up, without a record. The
// caller drops or detaches the record it held first.
void describeAs(HostBitmap* descriptor, const HostBitmap* fields);

}  // namespace morvix
