// Services of the host kernel that only hosts use, beside the krn* services
// a filter calls: why a write failed, a read-only mode, reading a bitmap's
// colour table, the largest bitmap the kernel makes, and moving colours
// between host colour tables and palettes.
// The filter never includes this.
// C as well as C++, like FilterRecords.h.
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "Morvix.h"

// Like the services of Morvix.h, every one of these may be called from any
// thread, and has C linkage so that hosts in C call them too.
#define MORVIX_HOST_API FLT_C_LINKAGE __attribute__((visibility("default")))

// The system's reason (an errno value) for the last write of this thread
// that did not reach its file: a short write, a truncation, or bytes held
// in a handle's window that could not be written later on, at close
// included, where the filter cannot see the loss. 0 when none since the
// last clear. A host checks it after a filter call that writes.
MORVIX_HOST_API int morvixWriteError();
MORVIX_HOST_API void morvixClearWriteError();
// While set for the calling thread, every file that thread opens is opened
// for reading only, whatever the caller asks (other threads open as they
// ask): an open for reading and writing gets a handle whose writes fail, an
// open that would create or truncate a file fails. A host that only reads
// sets it, so that an entry point which opens its file read-write while
// only reading it (the postage stamp's) never opens it for writing and
// works on a file the user cannot write.
MORVIX_HOST_API void morvixSetReadOnly(bool readOnly);

// Copies the colour table (count entries of blue, green, red, 0) into table
// (room for 256 entries); returns the entry count, 0 when there is none.
MORVIX_HOST_API int32_t morvixBitmapColors(const HostBitmap* bitmap, uint8_t* table);
// True when the descriptor has pixel storage.
MORVIX_HOST_API bool morvixBitmapHasPixels(const HostBitmap* bitmap);

// Largest pixel storage krnBitmapAllocate/Create will make, in bytes; one
// limit for every thread. Default 256 MiB (environment MORVIX_MAX_BITMAP_BYTES overrides it): a FLIC
// header may claim 65535 x 65535 pixels in 128 bytes.
MORVIX_HOST_API void morvixSetBitmapLimit(uint64_t bytes);
MORVIX_HOST_API uint64_t morvixBitmapLimit();
// True when a bitmap of this size and depth (8, 24 or 32 bits) would get
// its pixel storage under the limit: a host asks before it makes buffers of
// its own for such a picture.
MORVIX_HOST_API bool morvixBitmapFits(int32_t width, int32_t height, int32_t bitsPerPixel);

// `count` host colour entries (blue, green, red, 0) from as many red, green,
// blue triples.
static inline void hostColorsFromRgb(const uint8_t* rgb, int32_t count, uint8_t* table) {
    for (int32_t i = 0; i < count; ++i) {
        table[i * 4 + 0] = rgb[i * 3 + 2];
        table[i * 4 + 1] = rgb[i * 3 + 1];
        table[i * 4 + 2] = rgb[i * 3 + 0];
        table[i * 4 + 3] = 0;
    }
}

// `count` red, green, blue triples from as many host colour entries.
static inline void rgbFromHostColors(const uint8_t* table, int32_t count, uint8_t* rgb) {
    for (int32_t i = 0; i < count; ++i) {
        rgb[i * 3 + 0] = table[i * 4 + 2];
        rgb[i * 3 + 1] = table[i * 4 + 1];
        rgb[i * 3 + 2] = table[i * 4 + 0];
    }
}
