// The tool's PNG reader on the input, as a page and as a postage stamp's
// source, from memory and from a file: whatever the input, no crash and
// nothing left behind, and a picture that is read fills its size within the
// kernel's bitmap limit.
#include <cstdio>
#include <vector>

#include "FuzzScratch.h"
#include "MorvixHost.h"
#include "media/Png.h"

namespace {

void checkPicture(const PngImage& png) {
    if (png.indexed) {
        const IndexedImage& page = png.page;
        if (page.width <= 0 || page.height <= 0 ||
            page.pixels.size() != static_cast<size_t>(page.width) * page.height ||
            page.colors < 1 || page.colors > PALETTE_ENTRIES)
            fz::fail("an indexed picture that does not fill its size", "readPng");
        if (!morvixBitmapFits(page.width, page.height, 8))
            fz::fail("a picture beyond the bitmap limit", "readPng");
        return;
    }
    const RgbImage& rgb = png.rgb;
    if (rgb.width <= 0 || rgb.height <= 0 ||
        rgb.rgb.size() != static_cast<size_t>(rgb.width) * rgb.height * 3)
        fz::fail("a true-colour picture that does not fill its size", "readPng");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    for (PngUse use : {PngUse::Page, PngUse::StampSource}) {
        PngImage png;
        std::string error;
        if (readPngBytes(bytes, png, error, use))
            checkPicture(png);
        else if (error.empty())
            fz::fail("a failure without a reason", "readPngBytes");
    }
    fz::writeScratch(data, size);
    PngImage png;
    std::string error;
    bool read = readPng(fz::scratchPath(), png, error);
    if (read) checkPicture(png);
    // A header that says indices (it may not tell) is the reader's word too.
    if (read && pngHeaderSaysIndexed(fz::scratchPath()) && !png.indexed)
        fz::fail("the header's colour type against the picture read", "pngHeaderSaysIndexed");
    fz::expectScratchUnchanged(data, size, "readPng");
    return 0;
}
