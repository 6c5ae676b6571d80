// A contact sheet: pictures of one size laid out in a grid, left to right
// and top to bottom, without gaps, on one true-colour picture; cells past
// the last picture show the background colour.
#pragma once

#include <array>
#include <cstdint>

#include "base/Geometry.h"
#include "base/Image.h"

struct ContactSheet {
    Size cell;
    int32_t columns = 0;
    RgbImage sheet;
};

// The grid for `count` pictures of `cell`: `columns` of them a row (0: as
// many as make the grid as near square in cells as can be, the rows no more
// than the columns), as many rows as they need.
Size sheetGrid(int32_t count, int32_t columns);

// A sheet of `grid` cells of `cell`, every pixel `background`.
ContactSheet startSheet(Size cell, Size grid, const std::array<uint8_t, 3>& background);

// Puts the picture (of the cell's size) into cell `at` (0-based).
void placeInSheet(ContactSheet& sheet, int32_t at, const RgbImage& picture);
void placeInSheet(ContactSheet& sheet, int32_t at, const IndexedImage& picture);
