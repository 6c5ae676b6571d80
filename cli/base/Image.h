// Pictures as the tool passes them between PNG files, the quantizer and the
// filter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int32_t PALETTE_ENTRIES = 256;

// 8-bit colour indices on a palette of up to 256 colours.
struct IndexedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;                 // width x height, top row first
    std::array<uint8_t, PALETTE_ENTRIES * 3> rgb{};  // red, green, blue per entry
    int32_t colors = 0;                          // entries in use (the rest are black)
};

// 8-bit red, green, blue per pixel, top row first.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The colours of an indexed image, pixel by pixel.
RgbImage toRgb(const IndexedImage& image);
