// The test build's hooks, read from the environment:
//   FLIC_DEBUG_FAIL_WRITE=n  the n-th file write of the run fails
//   FLIC_CHECK_LEAKS=1       every kernel block and handle left alive at the
//                            end is listed on standard error, and the exit
//                            status is then EXIT_LEAKED
#include "TestHooks.h"

#include <cstdio>
#include <cstdlib>

#include "MorvixDebug.h"

namespace {

constexpr int EXIT_LEAKED = 3;

bool reportKernelLeaks() {
    bool any = false;
    for (const auto& b : morvixLiveBlocks()) {
        std::fprintf(stderr, "flic: leak: %zu bytes from %s:%d\n", b.size, b.file.c_str(), b.line);
        any = true;
    }
    for (const auto& f : morvixOpenFiles()) {
        std::fprintf(stderr, "flic: leak: open handle %lld for %s\n", static_cast<long long>(f.handle),
                     f.name.c_str());
        any = true;
    }
    return any;
}

}  // namespace

void startTestHooks() {
    if (const char* n = std::getenv("FLIC_DEBUG_FAIL_WRITE"))
        morvixFailCall(MorvixService::FileWrite, std::strtoull(n, nullptr, 10));
}

int finishTestHooks(int status) {
    const char* check = std::getenv("FLIC_CHECK_LEAKS");
    if (check != nullptr && *check == '1' && reportKernelLeaks()) return EXIT_LEAKED;
    return status;
}
