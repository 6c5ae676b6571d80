// The test build's hooks, read from the environment:
//   FLIC_DEBUG_FAIL_WRITE=n  the n-th file write of the run fails
//   FLIC_CHECK_LEAKS=1       every kernel block and handle left alive at the
//                            end is listed on standard error, and the exit
//                            status is then EXIT_LEAKED
//   FLIC_DEBUG_STOP=STEP:N   the run stops itself at a step of a write
//   FLIC_DEBUG_NAMED_TEMPS=1 temporary files are named from the start
//                            (see base/TestPoints.h for both)
#include "TestHooks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <atomic>

#include "base/TestPoints.h"

#include "Leaks.h"
#include "MorvixDebug.h"

namespace {

constexpr int EXIT_LEAKED = 3;

bool reportKernelLeaks() {
    std::vector<std::string> alive = kit::leftAlive();
    for (const std::string& line : alive) std::fprintf(stderr, "flic: leak: %s\n", line.c_str());
    return !alive.empty();
}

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

void startTestHooks() {
    if (const char* n = std::getenv("FLIC_DEBUG_FAIL_WRITE"))
        morvixFailCall(MorvixService::FileWrite, std::strtoull(n, nullptr, 10));
}

int finishTestHooks(int status) {
    const char* check = std::getenv("FLIC_CHECK_LEAKS");
    if (check != nullptr && *check == '1' && reportKernelLeaks()) return EXIT_LEAKED;
    return status;
}
