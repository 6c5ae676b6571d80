// Placeholder kernel: every service fails until the real one lands.
#include "MorvixDebug.h"

// Answers the whole kernel interface with fixed results: no function reads its arguments, keeps
// state or calls another, so the order of calls makes no difference. Handles come back as -1,
// blocks as null, and file transfers and bitmap operations as -200, while the debug queries report
// nothing alive, counted or fired. Memory.cpp and Resample.cpp define some of the same functions,
// so one program cannot link this file together with them.
MORVIX_API int64_t krnFileOpen(const char*, int32_t, int32_t) {
    return -1;
}

MORVIX_API void krnFileClose(int64_t) {
    
}

// The result is negative rather than 0, which keeps it apart from a short read that delivers no
// bytes; the buffer is left unwritten.
MORVIX_API int32_t krnFileRead(int64_t, void*, uint32_t) {
    return -200;
}

MORVIX_API int32_t krnFileWrite(int64_t, const void*, uint32_t) {
    return -200;
}

MORVIX_API int64_t krnFileSeek(int64_t, int64_t, int32_t) {
    return -1;
}

MORVIX_API void* krnMemAlloc(size_t, size_t, int32_t, const char*) {
    return nullptr;
}

MORVIX_API void krnMemFree(void*, int32_t, const char*) {
    
}

// Null for kind 1 as well, so callers take their out-of-memory path.
MORVIX_API void* krnMemAllocEx(int32_t, size_t, int32_t, const char*) {
    return nullptr;
}

MORVIX_API void krnMemFreeEx(void*, int32_t, const char*) {
    
}

MORVIX_API void krnMemSet(void*, int32_t, size_t) {
    
}

MORVIX_API void krnMemCopy(void*, const void*, size_t) {
    
}

MORVIX_API int32_t krnBitmapInit(HostBitmap*, uint32_t, int32_t, int32_t, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapAllocate(HostBitmap*, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapClear(HostBitmap*) {
    return -200;
}

MORVIX_API int32_t krnBitmapCreate(HostBitmap*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t) {
    return -200;
}

// The row buffer is untouched, so its contents mean nothing unless the caller checks the result
// first.
MORVIX_API int32_t krnBitmapGetRow(HostBitmap*, void*, int32_t, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapPutRow(HostBitmap*, const void*, int32_t, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapPutColors(HostBitmap*, const uint8_t*, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapResize(HostBitmap*, int32_t, int32_t, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapColorReduce(HostBitmap*, HostBitmap*, uint32_t, int32_t, uint32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapCopyDescriptor(HostBitmap*, const HostBitmap*, uint32_t) {
    return -200;
}

MORVIX_API int32_t krnBitmapCopyInfo(HostBitmap*, const HostBitmap*) {
    return -200;
}

MORVIX_API int32_t krnBitmapAdjust(HostBitmap*) {
    return -200;
}

MORVIX_API int32_t krnBitmapRelease(HostBitmap*) {
    return -200;
}

MORVIX_API int32_t krnBitmapFree(HostBitmap*) {
    return -200;
}

// An empty list agrees with the allocators above, which hand out no blocks.
MORVIX_DEBUG_API std::vector<MorvixBlock> morvixLiveBlocks() {
    return {};
}

MORVIX_DEBUG_API std::vector<MorvixOpenFile> morvixOpenFiles() {
    return {};
}

MORVIX_DEBUG_API void morvixFailCall(MorvixService, uint64_t) {
    
}

MORVIX_DEBUG_API void morvixResetFaults() {
    
}

MORVIX_DEBUG_API uint64_t morvixCallCount(MorvixService) {
    return 0;
}

// Arming has no effect here: after morvixFailCall(service, 1) the next call still gets false.
MORVIX_DEBUG_API bool morvixShouldFail(MorvixService) {
    return false;
}

MORVIX_DEBUG_API void morvixPauseFaults(bool) {
    
}

MORVIX_DEBUG_API bool morvixFaultFired() {
    return false;
}

MORVIX_DEBUG_API void morvixSetBitmapLimit(uint64_t) {
    
}

// Stays 0 whatever was passed to morvixSetBitmapLimit, which stores nothing.
MORVIX_DEBUG_API uint64_t morvixBitmapLimit() {
    return 0;
}

MORVIX_DEBUG_API int32_t morvixBitmapColors(const HostBitmap*, uint8_t*) {
    return -200;
}

MORVIX_DEBUG_API bool morvixBitmapHasPixels(const HostBitmap*) {
    return false;
}
