// fltSave into the fuzzed file: append, insert or replace a page (or a save
// with no page flags), chosen by two control bytes; the rest of the input is
// the file. What the save leaves must still load cleanly, also with the
// state of loads made before it.
//   control[0]: bits 0-1 mode, bit 2 stamp, bit 3 bottom-up source, bits 4-7 page pick
//   control[1]: source width 1 + (low nibble) x 3, height 1 + (high nibble) x 2
//   an odd file length asks for compressed pages
#include "FuzzHost.h"
#include "FuzzInput.h"

namespace {

constexpr int32_t MAX_PAGES_BEFORE_EDIT = 2;
constexpr int32_t MAX_PAGES_AFTER_EDIT = 16;

fz::SaveArgs argsFrom(const fz::Input& in) {
    const uint8_t mode = in.control[0] & 3;
    const uint8_t pick = in.control[0] >> 4;
    fz::SaveArgs saveArgs;
    saveArgs.withStamp = (in.control[0] & 4) != 0;
    saveArgs.bottomUp = (in.control[0] & 8) != 0;
    saveArgs.width = 1 + (in.control[1] & 15) * 3;
    saveArgs.height = 1 + (in.control[1] >> 4) * 2;
    saveArgs.seed = in.control[1];
    // Pages 1, 2, the last, one past it, 0 and -1 matter most; the rest spread out.
    const int32_t frames = fz::headerFrames(in);
    const int32_t picks[16] = {1, 2, frames, frames + 1, 0, -1, 3, frames - 1,
                               frames / 2, 1, 2, frames, 5, 7, 65535, 1};
    saveArgs.page = picks[pick];
    switch (mode) {
        case 0: saveArgs.saveFlags = SAVE_APPEND; break;
        case 1: saveArgs.pageFlags = PAGE_INSERT; break;
        case 2: saveArgs.pageFlags = PAGE_REPLACE; break;
        default: saveArgs.pageFlags = pick & 1 ? PAGE_FLAGS_MASK : 0; break;
    }
    if (in.fileSize % 2 != 0) saveArgs.pageFlags |= PAGE_COMPRESSED;
    return saveArgs;
}

}  // namespace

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
    fz::savePage(fz::scratchPath(), argsFrom(in));
    fz::loadPages(fz::scratchPath(), MAX_PAGES_AFTER_EDIT, &state);
    fz::freeState(&state);
    fz::checkNoLeaks("fltSave and the loads around it");
    return 0;
}
