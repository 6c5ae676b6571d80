/*
 * Both forms show the whole colour table, whatever number of colours the page declares, and
 * neither reads the page's pixels.
 */
#include "media/PaletteFiles.h"

#include <cstdio>

IndexedImage paletteSwatch(const IndexedImage& page) {
    IndexedImage swatch;
    const int32_t rows = PALETTE_ENTRIES / SWATCH_COLUMNS;
    swatch.width = SWATCH_COLUMNS * SWATCH_SQUARE;
    swatch.height = rows * SWATCH_SQUARE;
    swatch.rgb = page.rgb;
    swatch.colors = PALETTE_ENTRIES;
    swatch.pixels.resize(static_cast<size_t>(swatch.width) * swatch.height);
    // Dividing first finds the square: x 35, y 20 gives 1 * 16 + 2, entry 18. The last square
    // gives 255, which still fits a byte.
    for (int32_t y = 0; y < swatch.height; ++y)
        for (int32_t x = 0; x < swatch.width; ++x)
            swatch.pixels[static_cast<size_t>(y) * swatch.width + x] =
                static_cast<uint8_t>(y / SWATCH_SQUARE * SWATCH_COLUMNS + x / SWATCH_SQUARE);
    return swatch;
}

std::string gimpPalette(const IndexedImage& page, const std::string& name) {
    std::string text = "GIMP Palette\nName: ";
    // A line break in the name would split the header; bytes from 0x80 up stay, keeping UTF-8
    // whole.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) text += c;
    text += "\nColumns: " + std::to_string(SWATCH_COLUMNS) + "\n#\n";
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %d\n", page.rgb[i * 3],
                      page.rgb[i * 3 + 1], page.rgb[i * 3 + 2], i);
        text += line;
    }
    return text;
}
