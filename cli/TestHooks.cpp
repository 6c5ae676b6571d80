// The test build's hooks, read from the environment:
//   FLIC_DEBUG_FAIL_WRITE=n  the n-th file write of the run fails
//   FLIC_CHECK_LEAKS=1       every kernel block and handle left alive at the
//                            end is listed on standard error, and the exit
//                            status is then EXIT_LEAKED
//   FLIC_REPORT_PEAK=1       the most bytes the kernel's tracked blocks (the
//                            filter's memory and the bitmaps' pixels) held
//                            at once is said on standard error at the end
// and, from the files library's test stops (TestStops.cpp, linked in beside
// this file), FLIC_DEBUG_STOP=STEP:N and FLIC_DEBUG_NAMED_TEMPS=1.
#include "TestHooks.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Leaks.h"
#include "MorvixDebug.h"

namespace {

constexpr int EXIT_LEAKED = 3;

bool reportKernelLeaks() {
    std::vector<std::string> alive = kit::leftAlive();
    for (const std::string& line : alive) std::fprintf(stderr, "flic: leak: %s\n", line.c_str());
    return !alive.empty();
}

}  // namespace

void startTestHooks() {
    if (const char* n = std::getenv("FLIC_DEBUG_FAIL_WRITE"))
        morvixFailCall(MorvixService::FileWrite, std::strtoull(n, nullptr, 10));
}

int finishTestHooks(int status) {
    if (const char* peak = std::getenv("FLIC_REPORT_PEAK"); peak != nullptr && *peak == '1')
        std::fprintf(stderr, "flic: peak: %llu bytes\n",
                     static_cast<unsigned long long>(morvixPeakBytes()));
    const char* check = std::getenv("FLIC_CHECK_LEAKS");
    if (check != nullptr && *check == '1' && reportKernelLeaks()) return EXIT_LEAKED;
    return status;
}
