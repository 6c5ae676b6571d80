// Call counting and fault injection for tests and hosts. Each thread counts
// and fails its own calls: a sweep on one thread is not disturbed by work on
// others, and a pause pauses only the thread that asks for it.
#include "MorvixInternal.h"

namespace morvix {

MORVIX_THREAD_LOCAL FaultState faults{};  // constant-initialised, safe to use before main

// The call of `service` just counted: whether an armed fault fires on it.
bool armedFaultFires(size_t service) {
    bool fail = (faults.failAt[kAnyService] != 0 &&
                 faults.calls[kAnyService] == faults.failAt[kAnyService]) ||
                (faults.failAt[service] != 0 && faults.calls[service] == faults.failAt[service]);
    if (fail) faults.fired = true;
    return fail;
}

}  // namespace morvix

using morvix::faults;
using morvix::kServices;

MORVIX_DEBUG_API bool morvixShouldFail(MorvixService service) {
    auto i = static_cast<size_t>(service);
    if (i >= kServices) return false;
    // Any itself counts once.
    if (i == morvix::kAnyService) {
        if (faults.paused) return false;
        ++faults.calls[i];
        return faults.armed && morvix::armedFaultFires(i);
    }
    return morvix::shouldFail(service);
}

MORVIX_DEBUG_API void morvixFailCall(MorvixService service, uint64_t n) {
    auto i = static_cast<size_t>(service);
    if (i >= kServices) return;
    faults.failAt[i] = n;
    faults.armed = false;
    for (uint64_t at : faults.failAt) faults.armed = faults.armed || at != 0;
}

MORVIX_DEBUG_API void morvixResetFaults() {
    bool paused = faults.paused;
    faults = morvix::FaultState{};
    faults.paused = paused;
}

MORVIX_DEBUG_API uint64_t morvixCallCount(MorvixService service) {
    auto i = static_cast<size_t>(service);
    return i < kServices ? faults.calls[i] : 0;
}

MORVIX_DEBUG_API void morvixPauseFaults(bool paused) { faults.paused = paused; }

MORVIX_DEBUG_API bool morvixFaultFired() { return faults.fired; }
