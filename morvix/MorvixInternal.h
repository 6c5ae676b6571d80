// Pieces shared by the kernel's own source files; not part of any interface.
//
// The kernel keeps plain global state and takes no locks: its callers (a
// filter and its host) call it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorvixDebug.h"

namespace morvix {

// Call counters and armed faults (see MorvixDebug.h). Kept here so that the
// kernel's own services check them inline, without a call through the
// library's exported symbol.
inline constexpr size_t kServices = static_cast<size_t>(MorvixService::Count_);
inline constexpr size_t kAnyService = static_cast<size_t>(MorvixService::Any);

struct FaultState {
    uint64_t calls[kServices];
    uint64_t failAt[kServices];  // 0: no fault armed
    bool armed;                  // some failAt is not 0
    bool paused;
    bool fired;
};

extern FaultState faults;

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

}  // namespace morvix
