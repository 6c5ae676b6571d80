// fltDeletePage of a page chosen by the first input byte and a count of
// pages by the second; the rest of the input is the file. What the deletion
// leaves must still load cleanly.
#include "FuzzHost.h"
#include "FuzzInput.h"

namespace {
constexpr int32_t MAX_PAGES_BEFORE_EDIT = 2;
constexpr int32_t MAX_PAGES_AFTER_EDIT = 16;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::setUpKernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Input in = fz::splitInput(data, size, 2);
    fz::writeScratch(in.file, in.fileSize);
    // A state made before the edit is used again after it, as a host that
    // keeps the document open would.
    FilterDataBlock state{};
    fz::loadPages(fz::scratchPath(), MAX_PAGES_BEFORE_EDIT, &state);
    const int32_t frames = fz::headerFrames(in);
    fz::deletePage(fz::scratchPath(), fz::pickPage(in.control[0], frames), fz::pickPage(in.control[1], frames));
    fz::loadPages(fz::scratchPath(), MAX_PAGES_AFTER_EDIT, &state);
    fz::freeState(&state);
    fz::checkNoLeaks("fltDeletePage and the loads around it");
    return 0;
}
