// Call counting and fault injection for tests and hosts.
#include "MorvixInternal.h"

namespace {

constexpr size_t kServices = static_cast<size_t>(MorvixService::Count_);
constexpr size_t kAny = static_cast<size_t>(MorvixService::Any);

struct FaultState {
    uint64_t calls[kServices];
    uint64_t failAt[kServices];  // 0: no fault armed
    bool paused;
    bool fired;
};

FaultState faults{};  // constant-initialised, safe to use before main

}  // namespace

MORVIX_DEBUG_API bool morvixShouldFail(MorvixService service) {
    size_t i = static_cast<size_t>(service);
    if (faults.paused || i >= kServices) return false;
    uint64_t total = ++faults.calls[kAny];
    bool fail = faults.failAt[kAny] != 0 && total == faults.failAt[kAny];
    if (i != kAny) {
        uint64_t own = ++faults.calls[i];
        fail = fail || (faults.failAt[i] != 0 && own == faults.failAt[i]);
    }
    if (fail) faults.fired = true;
    return fail;
}

MORVIX_DEBUG_API void morvixFailCall(MorvixService service, uint64_t n) {
    size_t i = static_cast<size_t>(service);
    if (i < kServices) faults.failAt[i] = n;
}

MORVIX_DEBUG_API void morvixResetFaults() {
    bool paused = faults.paused;
    faults = FaultState{};
    faults.paused = paused;
}

MORVIX_DEBUG_API uint64_t morvixCallCount(MorvixService service) {
    size_t i = static_cast<size_t>(service);
    return i < kServices ? faults.calls[i] : 0;
}

MORVIX_DEBUG_API void morvixPauseFaults(bool paused) { faults.paused = paused; }

MORVIX_DEBUG_API bool morvixFaultFired() { return faults.fired; }
