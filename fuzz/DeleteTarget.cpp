// fltDeletePage of a page chosen by the first input byte and a count of
// pages by the second, whose top bit asks for a compact file
// (DELETE_COMPRESSED); the rest of the input is the file. What the deletion
// leaves must still load cleanly.
#include "FuzzHost.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Input in = fz::splitInput(data, size, 2);
    fz::writeScratch(in.file, in.fileSize);
    const int32_t frames = fz::headerFrames(in);
    fz::editBetweenLoads(
        [&] {
            fz::deletePage(fz::scratchPath(), fz::pickPage(in.control[0], frames),
                           fz::pickPage(in.control[1], frames),
                           (in.control[1] & 0x80) != 0 ? DELETE_COMPRESSED : 0);
        },
        "fltDeletePage and the loads around it");
    return 0;
}
