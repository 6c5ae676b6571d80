// What only hosts and tests use: live blocks, open handles, fault injection,
// host-side bitmap access and limits. The filter never includes this.
//
// Threads: like the services in Morvix.h, all of these may be called from
// any thread. The lists of live blocks and open handles hold every thread's;
// taken while other threads work, they may be out of date on return. Fault
// injection is per thread: the counters, the armed faults, the pause and the
// fired flag are the calling thread's own, and a new thread starts with none
// counted or armed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../host/Morvix.h"

// C++ linkage: only C++ hosts and tests use these.
#define MORVIX_DEBUG_API __attribute__((visibility("default")))

struct MorvixBlock {
    const void* address;
    size_t size;
    std::string file;   // caller's source file as passed to the allocator
    int32_t line;
};

struct MorvixOpenFile {
    int64_t handle;
    std::string name;
};

// Every block still allocated (filter blocks and the host's own bitmap storage).
MORVIX_DEBUG_API std::vector<MorvixBlock> morvixLiveBlocks();
// Every handle still open.
MORVIX_DEBUG_API std::vector<MorvixOpenFile> morvixOpenFiles();
// The system's reason (an errno value) for the last write of this thread
// that did not reach its file: a short write, a truncation, or bytes held
// in a handle's window that could not be written later on, at close
// included, where the filter cannot see the loss. 0 when none since the
// last clear. A host checks it after a filter call that writes.
MORVIX_DEBUG_API int morvixWriteError();
MORVIX_DEBUG_API void morvixClearWriteError();
// While set for the calling thread, every file that thread opens is opened
// for reading only, whatever the caller asks (other threads open as they ask): an open for reading and writing gets a handle
// whose writes fail, an open that would create or truncate a file fails. A
// host that only reads sets it, so that an entry point which opens its file
// read-write while only reading it (the postage stamp's) never opens it for
// writing and works on a file the user cannot write.
MORVIX_DEBUG_API void morvixSetReadOnly(bool readOnly);
// Releases the kernel refused or found wrong since the program started: a
// pointer it never handed out, its own bitmap storage, or a block released
// by the other free call (krnMemFree of a krnMemAllocEx block or the reverse;
// such a block is released all the same). Each one is reported on stderr.
MORVIX_DEBUG_API uint64_t morvixBadFrees();

// Services whose calls can be counted and failed.
enum class MorvixService : int32_t {
    Any = 0,       // every service below, counted together
    FileOpen,      // fails with -1
    FileRead,      // short read: delivers no bytes, returns 0
    FileWrite,     // short write: writes nothing, returns 0 (a truncating write fails with -1)
    FileSeek,      // fails with -1
    MemAlloc,      // krnMemAlloc and krnMemAllocEx return null
    Bitmap,        // any krnBitmap* operation returns MORVIX_ERR_FAULT (except Release
                   // and Free: like krnMemFree and krnFileClose they never fail)
    Callback,      // host callbacks of the test and tool hosts (they ask morvixShouldFail)
    Count_
};

// Fails the n-th call (1-based, counted from the last reset) of a service on
// the calling thread. n = 0 clears the fault for that service.
MORVIX_DEBUG_API void morvixFailCall(MorvixService service, uint64_t n);
// Clears every fault and every call counter of the calling thread.
MORVIX_DEBUG_API void morvixResetFaults();
// Calls the calling thread made since its last reset.
MORVIX_DEBUG_API uint64_t morvixCallCount(MorvixService service);
// Counts one call of a service and tells whether it must fail. Used by the
// kernel itself and by host callbacks (MorvixService::Callback).
MORVIX_DEBUG_API bool morvixShouldFail(MorvixService service);
// While paused, the calling thread's calls are neither counted nor failed:
// hosts pause around their own kernel work so that a sweep counts only the
// filter's calls.
MORVIX_DEBUG_API void morvixPauseFaults(bool paused);
// True once an injected fault has fired on the calling thread since its last reset.
MORVIX_DEBUG_API bool morvixFaultFired();

// Largest pixel storage krnBitmapAllocate/Create will make, in bytes; one
// limit for every thread.
// Default 256 MiB (environment MORVIX_MAX_BITMAP_BYTES overrides it): a FLIC
// header may claim 65535 x 65535 pixels in 128 bytes.
MORVIX_DEBUG_API void morvixSetBitmapLimit(uint64_t bytes);
MORVIX_DEBUG_API uint64_t morvixBitmapLimit();
// True when a bitmap of this size and depth (8, 24 or 32 bits) would get
// its pixel storage under the limit: a host asks before it makes buffers of
// its own for such a picture.
MORVIX_DEBUG_API bool morvixBitmapFits(int32_t width, int32_t height, int32_t bitsPerPixel);

// Host-side bitmap access.
// Copies the colour table (count entries of blue, green, red, 0) into table
// (room for 256 entries); returns the entry count, 0 when there is none.
MORVIX_DEBUG_API int32_t morvixBitmapColors(const HostBitmap* bitmap, uint8_t* table);
// True when the descriptor has pixel storage.
MORVIX_DEBUG_API bool morvixBitmapHasPixels(const HostBitmap* bitmap);
