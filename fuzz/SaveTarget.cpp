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

fz::SaveArgs argsFrom(const fz::Input& in) {
    const uint8_t mode = in.control[0] & 3;
    const uint8_t pick = in.control[0] >> 4;
    // Pages 1, 2, the last, one past it, 0 and -1 matter most; the rest spread out.
    const int32_t frames = fz::headerFrames(in);
    const int32_t picks[16] = {1, 2, frames, frames + 1, 0, -1, 3, frames - 1,
                               frames / 2, 1, 2, frames, 5, 7, 65535, 1};
    // Append, insert, replace, or no page flag (or both) with the page picked.
    const uint32_t modeFlags[4] = {0, PAGE_INSERT, PAGE_REPLACE, pick & 1 ? PAGE_FLAGS_MASK : 0u};
    return {
        .width = 1 + (in.control[1] & 15) * 3,
        .height = 1 + (in.control[1] >> 4) * 2,
        .seed = in.control[1],
        .bottomUp = (in.control[0] & 8) != 0,
        .withStamp = (in.control[0] & 4) != 0,
        .settings = {.saveFlags = mode == 0 ? SAVE_APPEND : 0u,
                     .pageFlags = modeFlags[mode] | (in.fileSize % 2 != 0 ? PAGE_COMPRESSED : 0u),
                     .page = picks[pick]},
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Input in = fz::splitInput(data, size, 2);
    fz::writeScratch(in.file, in.fileSize);
    fz::editBetweenLoads([&] { fz::savePage(fz::scratchPath(), argsFrom(in)); }, "fltSave and the loads around it");
    return 0;
}
