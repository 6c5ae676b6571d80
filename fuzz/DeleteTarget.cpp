// fltDeletePage of a page chosen by the first input byte; the rest of the
// input is the file. What the deletion leaves must still load cleanly.
#include "FuzzHost.h"
#include "FuzzInput.h"

namespace {
constexpr int32_t MAX_PAGES_AFTER_EDIT = 16;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::setUpKernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Input in = fz::splitInput(data, size, 1);
    fz::writeScratch(in.file, in.fileSize);
    fz::deletePage(fz::scratchPath(), fz::pickPage(in.control[0], fz::headerFrames(in)));
    fz::loadPages(fz::scratchPath(), MAX_PAGES_AFTER_EDIT);
    return 0;
}
