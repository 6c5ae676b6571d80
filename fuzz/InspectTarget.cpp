// flicInspect of the file, its ring frame decoded too; every record it
// hands over must be whole and the file must not change.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FlicInspect.h"
#include "FuzzHost.h"

namespace {

void onProblem(int64_t, const FlicInspectProblem* problem) {
    if (strnlen(problem->text, sizeof problem->text) == sizeof problem->text ||
        std::strcmp(flicInspectRuleName(problem->rule), "unknown") == 0 ||
        (problem->severity != FLIC_INSPECT_ERROR && problem->severity != FLIC_INSPECT_WARNING)) {
        std::fprintf(stderr, "flicInspect: a problem record is not whole\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::writeScratch(data, size);
    FlicInspectSink sink{.value = 0, .frame = nullptr, .chunk = nullptr, .problem = onProblem};
    FlicInspectSummary summary;
    flicInspect(fz::scratchPath().c_str(), FLIC_INSPECT_STRUCTURE | FLIC_INSPECT_RING, &sink, &summary);
    fz::checkNoLeaks("flicInspect");
    fz::expectScratchUnchanged(data, size, "flicInspect");
    return 0;
}
