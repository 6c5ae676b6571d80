// fltInfo, then fltLoad of every page in order and of pages out of order,
// then fltFreeData; the file must not change.
#include "FuzzHost.h"

namespace {
constexpr int32_t MAX_PAGES_IN_ORDER = 32;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::writeScratch(data, size);
    FilterDataBlock state{};
    fz::loadPages(fz::scratchPath(), MAX_PAGES_IN_ORDER, &state);
    fz::freeState(&state);
    fz::checkNoLeaks("fltInfo/fltLoad/fltFreeData");
    fz::expectScratchUnchanged(data, size, "fltInfo/fltLoad");
    return 0;
}
