// Services of the host imaging kernel that a filter calls: files by handle,
// tracked memory, and bitmaps.
//
// Threads: every service may be called from any thread, by several threads
// at once. What a call works on belongs to one thread at a time: an open
// file handle (its position and the bytes it buffers) and a HostBitmap
// descriptor with its pixels and colour table. Threads may use different
// handles of the same file, and different bitmaps, at the same time; a
// handle or a bitmap may move to another thread when the host hands it over
// (a hand-over that orders the two threads' work, such as a mutex or a
// thread join). A memory block may be freed on any thread.
//
// C as well as C++, like FilterRecords.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FilterRecords.h"

#define MORVIX_API FLT_C_LINKAGE __attribute__((visibility("default")))

// ---- Files ----------------------------------------------------------------
// Open flags and permissions use the C runtime's values.
FLT_CONSTANT(int32_t, KRN_O_RDONLY, 0x0);
FLT_CONSTANT(int32_t, KRN_O_RDWR, 0x2);
FLT_CONSTANT(int32_t, KRN_O_CREAT, 0x100);
FLT_CONSTANT(int32_t, KRN_S_IREAD, 0x100);
FLT_CONSTANT(int32_t, KRN_S_IWRITE, 0x80);
FLT_CONSTANT(int64_t, KRN_NO_FILE, -1);

FLT_CONSTANT(int32_t, KRN_SEEK_SET, 0);
FLT_CONSTANT(int32_t, KRN_SEEK_CUR, 1);
FLT_CONSTANT(int32_t, KRN_SEEK_END, 2);

// Handle, or -1. Opening a missing file without KRN_O_CREAT fails.
MORVIX_API int64_t krnFileOpen(const char* name, int32_t flags, int32_t permission);
MORVIX_API void krnFileClose(int64_t file);
// Bytes read (fewer at the end of the file), or -1.
MORVIX_API int32_t krnFileRead(int64_t file, void* buffer, uint32_t count);
// Bytes written, or -1. A count of 0 truncates the file at the current position.
MORVIX_API int32_t krnFileWrite(int64_t file, const void* buffer, uint32_t count);
// New position, or -1.
MORVIX_API int64_t krnFileSeek(int64_t file, int64_t offset, int32_t origin);

// A file's version: what the kernel can tell of a file's bytes at one
// moment, so that a caller keeping what it read of them from one open to
// the next (a decoder's state) can learn later, without reading the file
// again, that they are still the file's. It is the file's identity (device,
// inode, size, modification and change times in nanoseconds) and, for a
// file that changed recently, a count of its changes kept by a watch on
// the file. A version with a watch holds the watch until it is released.
typedef struct KrnFileVersion {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modified;  // nanoseconds since 1970
    int64_t changed;   // the status change time, nanoseconds since 1970
    uint64_t watch;    // the watch counting the file's changes; 0: none
    uint64_t changes;  // what the watch had counted
    uint32_t vouches;  // KRN_VERSION_* bits: what makes a later change show
} KrnFileVersion;
// The identity alone shows any later change: the file had not changed for
// longer than a tick of any file system's clock when it was taken.
FLT_CONSTANT(uint32_t, KRN_VERSION_SETTLED, 1);
// The watch counts every later write and truncation, by any process.
FLT_CONSTANT(uint32_t, KRN_VERSION_WATCHED, 2);
// The version of an open file as it is now, with the handle's own writes in
// it: MORVIX_OK, or -1 for a handle that is not open (the version is then
// all zero and vouches for nothing).
MORVIX_API int32_t krnFileVersion(int64_t file, KrnFileVersion* version);
// Lets the version's watch go; the version is all zero afterwards.
MORVIX_API void krnFileVersionRelease(KrnFileVersion* version);
// MORVIX_OK when the file's bytes are still those it had at `earlier`
// (`now` taken later, of the same file's name or handle), 0 when they may
// differ. Not seen: writes through a shared writable mapping, which change
// no time until the system writes the pages back and raise no event, and
// changes that another machine makes to a file on a network file system.
MORVIX_API int32_t krnFileVersionSame(const KrnFileVersion* earlier, const KrnFileVersion* now);

// ---- Memory ---------------------------------------------------------------
// Every block records the caller's source file and line.
MORVIX_API void* krnMemAlloc(size_t size, size_t count, int32_t line, const char* file);
MORVIX_API void krnMemFree(void* block, int32_t line, const char* file);
MORVIX_API void* krnMemAllocEx(int32_t kind, size_t size, int32_t line, const char* file);
MORVIX_API void krnMemFreeEx(void* block, int32_t line, const char* file);
MORVIX_API void krnMemSet(void* block, int32_t value, size_t count);
MORVIX_API void krnMemCopy(void* destination, const void* source, size_t count);

// ---- Bitmaps --------------------------------------------------------------
// Results: MORVIX_OK on success, else a failure code (MORVIX_ERR_*). Row
// operations return the byte count moved.
enum FLT_AS_INT32 {
    MORVIX_OK = 1,
    MORVIX_ERR_BITMAP = -200,  // bad descriptor or arguments
    MORVIX_ERR_NOMEM = -201,   // pixel storage could not be allocated
    MORVIX_ERR_LIMIT = -202,   // bitmap beyond the host's size limit
    MORVIX_ERR_ROW = -203,     // row index out of range
    MORVIX_ERR_FAULT = -204,   // failure injected through the debug interface
};

FLT_CONSTANT(int32_t, KRN_RESIZE_KEEP_INDICES, 2);

// krnBitmapColorReduce flags; both must be set (0x10010): map onto the table
// given, to the nearest colour without dithering.
FLT_CONSTANT(uint32_t, KRN_REDUCE_USE_TABLE, 0x10000);
FLT_CONSTANT(uint32_t, KRN_REDUCE_NEAREST, 0x10);

// 8-bit bitmaps hold colour indices and a colour table; 24- and 32-bit
// bitmaps hold pixels as blue, green, red (and 0), like host colour entries.

// Sets up a descriptor without pixels.
MORVIX_API int32_t krnBitmapInit(HostBitmap* bitmap, uint32_t size, int32_t width, int32_t height,
                                 int32_t bitsPerPixel);
MORVIX_API int32_t krnBitmapAllocate(HostBitmap* bitmap, int32_t flag);
MORVIX_API int32_t krnBitmapClear(HostBitmap* bitmap);
// Sets up and allocates; colorTable holds host colour entries (may be null).
MORVIX_API int32_t krnBitmapCreate(HostBitmap* bitmap, uint32_t size, int32_t flag, int32_t width,
                                   int32_t height, int32_t bitsPerPixel, int32_t colorOrder,
                                   const uint8_t* colorTable, int32_t viewPerspective,
                                   int32_t reserved1, int32_t reserved2);
// Rows are addressed in storage order: with view perspective 4 (bottom-up)
// row 0 is the bottom row of the image. count is at most bytesPerLine.
MORVIX_API int32_t krnBitmapGetRow(HostBitmap* bitmap, void* buffer, int32_t row, int32_t count);
MORVIX_API int32_t krnBitmapPutRow(HostBitmap* bitmap, const void* buffer, int32_t row,
                                   int32_t count);
// Entries are blue, green, red, 0.
MORVIX_API int32_t krnBitmapPutColors(HostBitmap* bitmap, const uint8_t* table, int32_t count);
MORVIX_API int32_t krnBitmapResize(HostBitmap* bitmap, int32_t width, int32_t height, int32_t mode);
MORVIX_API int32_t krnBitmapColorReduce(HostBitmap* source, HostBitmap* destination, uint32_t size,
                                        int32_t bitsPerPixel, uint32_t flags, const uint8_t* table,
                                        int32_t reserved1, int32_t count, int32_t reserved2,
                                        int32_t reserved3);
MORVIX_API int32_t krnBitmapCopyDescriptor(HostBitmap* destination, const HostBitmap* source,
                                           uint32_t size);
MORVIX_API int32_t krnBitmapCopyInfo(HostBitmap* descriptor, const HostBitmap* bitmap);
MORVIX_API int32_t krnBitmapAdjust(HostBitmap* bitmap);
MORVIX_API int32_t krnBitmapRelease(HostBitmap* bitmap);
MORVIX_API int32_t krnBitmapFree(HostBitmap* bitmap);
