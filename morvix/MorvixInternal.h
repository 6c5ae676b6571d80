// Pieces shared by the kernel's own source files; not part of any interface.
//
// Threads: every service may be called from any thread. Each table (handles,
// blocks, bitmap records, shared files) has a lock of its own. The calls a
// decoder makes by the thousand (small reads from a handle's window, row
// access) take none: handles are found in slots that never move, and each
// thread remembers the bitmap records it used last, which are never given
// back to the system. Fault injection is per thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "MorvixDebug.h"

namespace morvix {

// Call counters and armed faults (see MorvixDebug.h), one set per thread.
// Kept here so that the kernel's own services check them inline, without a
// call through the library's exported symbol.
inline constexpr size_t kServices = static_cast<size_t>(MorvixService::Count_);
inline constexpr size_t kAnyService = static_cast<size_t>(MorvixService::Any);

struct FaultState {
    uint64_t calls[kServices];
    uint64_t failAt[kServices];  // 0: no fault armed
    bool armed;                  // some failAt is not 0
    bool paused;
    bool fired;
};

// Per-thread state of the kernel lives in the initial-exec TLS model: an
// access is one load relative to the thread pointer, with no call, which the
// hot paths need. The kernel's thread-local state stays far below the static
// TLS room glibc keeps for libraries loaded with dlopen.
#define MORVIX_THREAD_LOCAL thread_local constinit __attribute__((tls_model("initial-exec")))

extern MORVIX_THREAD_LOCAL FaultState faults;

// The lock of a kernel table. It spins a little before it sleeps: a table is
// held for well under a microsecond, less than what a sleep and a wake-up
// cost when threads meet on it.
struct TableLock {
    pthread_mutex_t mutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
};

bool armedFaultFires(size_t service);

// Counts one call of a service (and of Any) and tells whether a fault is
// armed; only then armedFaultFires(service) must be asked. For hot paths
// that keep the fault check out of line.
inline bool countCall(MorvixService service) {
    if (faults.paused) return false;
    ++faults.calls[kAnyService];
    ++faults.calls[static_cast<size_t>(service)];
    return faults.armed;
}

// Counts one call of a service (and of Any) and tells whether it must fail.
inline bool shouldFail(MorvixService service) {
    if (faults.paused) return false;
    auto i = static_cast<size_t>(service);
    ++faults.calls[kAnyService];
    ++faults.calls[i];
    return faults.armed && armedFaultFires(i);
}

// Storage the kernel keeps for itself (bitmap records and pixels). It is
// listed among the live blocks under this file name, so that a bitmap the
// filter never frees shows up as a leak.
inline constexpr const char* kHostBlockFile = "morvix/Bitmap";

// Allocates tracked host storage, zero-filled when `zero` is set; null when
// the system has no memory. Not subject to fault injection.
void* hostAlloc(size_t bytes, bool zero, int32_t line);
void hostFree(void* block);
// Lists (and stops listing) storage the kernel keeps by other means.
void hostTrack(const void* block, size_t bytes, int32_t line);
void hostUntrack(const void* block);

}  // namespace morvix
