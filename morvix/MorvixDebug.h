// What only tests and debugging hosts use: live blocks, open handles, fault
// injection. The host-side services every host may use are in MorvixHost.h.
// The filter never includes this.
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

#include "../host/MorvixHost.h"

// C++ linkage: only C++ hosts and tests use these.
#define MORVIX_DEBUG_API __attribute__((visibility("default")))

struct MorvixBlock {
    const void* address;
    size_t size;
    std::string file;  // caller's source file as passed to the allocator
    int32_t line;
};

struct MorvixOpenFile {
    int64_t handle;
    std::string name;
};

// Every block still allocated (filter blocks and the host's own bitmap storage).
MORVIX_DEBUG_API std::vector<MorvixBlock> morvixLiveBlocks();
// Every handle still open. The descriptors the kernel keeps of closed
// read-only handles are none of them: it keeps them only while another
// handle on the same file is open, and closes them when the last one closes.
MORVIX_DEBUG_API std::vector<MorvixOpenFile> morvixOpenFiles();
// Every watch that file versions hold (krnFileVersion), with how many of
// them hold it: a version never released keeps its watch.
struct MorvixWatch {
    uint64_t id;
    uint32_t holders;
};
MORVIX_DEBUG_API std::vector<MorvixWatch> morvixWatches();
// Releases the kernel refused or found wrong since the program started: a
// pointer it never handed out, its own bitmap storage, or a block released
// by the other free call (krnMemFree of a krnMemAllocEx block or the reverse;
// such a block is released all the same). Each one is reported on stderr.
MORVIX_DEBUG_API uint64_t morvixBadFrees();
// The most bytes the live blocks held at once since the last reset (or
// since the program started), and the reset, which starts the count again
// from what is alive now.
MORVIX_DEBUG_API uint64_t morvixPeakBytes();
MORVIX_DEBUG_API void morvixResetPeakBytes();

// Services whose calls can be counted and failed.
enum class MorvixService : int32_t {
    Any = 0,    // every service below, counted together
    FileOpen,   // fails with -1
    FileRead,   // short read: delivers no bytes, returns 0
    FileWrite,  // short write: writes nothing, returns 0 (a truncating write fails with -1)
    FileSeek,   // fails with -1
    MemAlloc,   // krnMemAlloc and krnMemAllocEx return null
    Bitmap,     // any krnBitmap* operation returns MORVIX_ERR_FAULT (except Release
                // and Free: like krnMemFree and krnFileClose they never fail)
    Callback,   // host callbacks of the test host (they ask morvixShouldFail)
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
