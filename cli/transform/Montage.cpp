/*
 * Grid arithmetic for a contact sheet and the copying of pictures into its cells. startSheet
 * allocates the whole sheet and paints the background; placeInSheet then fills cells in any order,
 * since a cell's place follows from its index and the column count alone. The index must lie in
 * the grid and the picture must cover the cell, as neither is checked here.
 */
#include "transform/Montage.h"

#include <cstring>

namespace {

// Copies the cell's rows: `pixel(x, y)` gives the three bytes of a picture pixel.
template <typename Pixel>
void fillCell(ContactSheet& sheet, int32_t at, Pixel pixel) {
    // Cell 5 of a sheet with 3 columns starts 2 cell widths from the left and 1 cell height down.
    const int32_t left = at % sheet.columns * sheet.cell.width;
    const int32_t top = at / sheet.columns * sheet.cell.height;
    for (int32_t y = 0; y < sheet.cell.height; ++y) {
        uint8_t* row =
            &sheet.sheet.rgb[(static_cast<size_t>(top + y) * sheet.sheet.width + left) * 3];
        for (int32_t x = 0; x < sheet.cell.width; ++x) std::memcpy(row + x * 3, pixel(x, y), 3);
    }
}

}  // namespace

Size sheetGrid(int32_t count, int32_t columns) {
    if (count < 1) return {0, 0};
    // Five pictures stop the search at 3 columns, as 2 x 2 is below 5 and 3 x 3 is not; rounding
    // up then gives 2 rows.
    if (columns < 1)
        for (columns = 1; int64_t{columns} * columns < count;) ++columns;
    return {columns, (count + columns - 1) / columns};
}

ContactSheet startSheet(Size cell, Size grid, const std::array<uint8_t, 3>& background) {
    ContactSheet out;
    out.cell = cell;
    out.columns = grid.width;
    out.sheet.width = cell.width * grid.width;
    out.sheet.height = cell.height * grid.height;
    out.sheet.rgb.resize(static_cast<size_t>(out.sheet.width) * out.sheet.height * 3);
    for (size_t i = 0; i < out.sheet.rgb.size(); i += 3)
        std::memcpy(&out.sheet.rgb[i], background.data(), 3);
    return out;
}

void placeInSheet(ContactSheet& sheet, int32_t at, const RgbImage& picture) {
    fillCell(sheet, at, [&](int32_t x, int32_t y) {
        return &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
    });
}

void placeInSheet(ContactSheet& sheet, int32_t at, const IndexedImage& picture) {
    fillCell(sheet, at, [&](int32_t x, int32_t y) {
        return &picture.rgb[picture.pixels[static_cast<size_t>(y) * picture.width + x] * 3];
    });
}
