// A page's colour table as pictures and palette files show it: a swatch of
// 16 x 16 squares, entry 0 at the top left and entry 255 at the bottom
// right, and the GIMP palette format (.gpl), which GIMP, Inkscape, Krita
// and Aseprite read.
#pragma once

#include <cstdint>
#include <string>

#include "base/Image.h"

// The squares' side in the swatch, in pixels.
inline constexpr int32_t SWATCH_SQUARE = 16;
inline constexpr int32_t SWATCH_COLUMNS = 16;

// The swatch: an indexed picture of the 256 entries, each a square of SWATCH_SQUARE pixels.
IndexedImage paletteSwatch(const IndexedImage& page);

// The .gpl text of the 256 entries, named `name` (control characters left out).
std::string gimpPalette(const IndexedImage& page, const std::string& name);
