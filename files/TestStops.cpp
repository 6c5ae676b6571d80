// The test points of a test build (see TestPoints.h), read from the environment:
//   FLIC_DEBUG_STOP=STEP:N   the program stops itself (SIGSTOP) the N-th
//                            time it reaches STEP of a write
//   FLIC_DEBUG_NAMED_TEMPS=1 temporary files are named from the start
// Linked only into test builds (flic_test_hooks, flic_api_probe), whose
// strong symbols replace the weak ones of TestPoints.cpp.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestPoints.h"

namespace {

// FLIC_DEBUG_STOP=STEP:N, read once.
struct StopRequest {
    std::string step;
    unsigned long long at = 0;  // 0: no stop
};

const StopRequest& stopRequest() {
    static const StopRequest request = [] {
        StopRequest r;
        const char* text = std::getenv("FLIC_DEBUG_STOP");
        const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
        if (colon == nullptr) return r;
        r.step.assign(text, colon);
        r.at = std::strtoull(colon + 1, nullptr, 10);
        return r;
    }();
    return request;
}

std::atomic<unsigned long long> stepsReached{0};

}  // namespace

void testPoint(const char* step) {
    const StopRequest& request = stopRequest();
    if (request.at == 0 || request.step != step) return;
    if (stepsReached.fetch_add(1) + 1 == request.at) std::raise(SIGSTOP);
}

bool testNamedTemps() {
    static const bool named = [] {
        const char* value = std::getenv("FLIC_DEBUG_NAMED_TEMPS");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return named;
}
