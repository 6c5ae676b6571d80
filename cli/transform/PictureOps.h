// What --crop, --resize and --fit do to each picture before it becomes a
// page: a rectangle cut out first, then a new size, either exactly (the
// aspect as given) or fitted inside a box with its aspect kept, the rest of
// the box filled with the background colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/Image.h"
#include "base/Geometry.h"

struct PictureOps {
    std::optional<Box> crop;
    std::optional<Size> resize;
    std::optional<Size> fit;
    std::array<uint8_t, 3> background{};  // the letterbox around a fitted picture
    uint64_t maxBytes = 0;                // what a resize may hold at once; 0 for no limit

    bool any() const { return crop || resize || fit; }
};

// The size a picture of `size` has after the operations.
Size sizeAfter(const PictureOps& ops, Size size);

// Applies the operations to a picture held as colour indices (`indexed`,
// in `page`) or as colours (in `rgb`). True colour is resized with the
// Lanczos filter; indices keep their palette and take the nearest pixel.
// An indexed picture letterboxed in a colour its palette lacks, with no
// entry free for it, becomes a true-colour one (`indexed` turns false),
// resized all the same by the nearest pixel.
// False with a reason when the crop reaches past the picture or the
// result, or the work of making it, would hold more than `maxBytes`.
bool applyPictureOps(const PictureOps& ops, bool& indexed, IndexedImage& page, RgbImage& rgb,
                     std::string& error);
