// Pages handed in through flic.h made ready for the filter, and saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FilterCalls.h"
#include "flic.h"

namespace flicapi {

// A page as the filter takes it: indices on a palette of 256 colours.
struct ReadyPage {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* indices = nullptr;
    const uint8_t* palette = nullptr;
    std::vector<uint8_t> ownIndices;  // made from an RGB page
    uint8_t ownPalette[kit::PALETTE_BYTES] = {};
};

// Checks `page` and makes it ready at width x height (an RGB page gets its
// palette and indices here). A flic.h code.
int preparePage(const flic_page* page, int32_t width, int32_t height, ReadyPage& ready);

// fltSave of the page into the file the filter opens as `name`, stored in
// its smallest form; with `stamp`, the page is also the postage stamp's
// source. A flic.h code; a write the kernel could not complete is a failure
// whatever the filter says.
int savePage(const std::string& name, const ReadyPage& page, kit::SaveSettings settings,
             bool stamp);

}  // namespace flicapi
