// fltGetStamp; the file, although opened read-write, must not change.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::writeScratch(data, size);
    fz::getStamp(fz::scratchPath());
    fz::checkNoLeaks("fltGetStamp");
    fz::expectScratchUnchanged(data, size, "fltGetStamp");
    return 0;
}
