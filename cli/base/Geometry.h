// Sizes and rectangles as users write them ("320x240", "100x80+10+20"),
// and where a picture goes when it is fitted into a box with its aspect kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The largest side a size may name: FLIC and GIF sides are 16-bit.
inline constexpr int32_t MAX_PICTURE_SIDE = 65535;

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle: its size and its top-left corner.
struct Box {
    int32_t width = 0;
    int32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    bool operator==(const Box&) const = default;
};

// "WxH": decimal sides from 1 to MAX_PICTURE_SIDE.
std::optional<Size> parseSize(const std::string& text);
// "WxH+X+Y": a size and a corner from 0 (the corner may be left out: "WxH" is at +0+0).
std::optional<Box> parseBox(const std::string& text);
std::string sizeText(Size size);
std::string boxText(const Box& box);

// Where a picture of `picture`'s size lies when scaled to fit inside `frame`
// with its aspect kept and centred: the scale is the smaller of the two
// sides' ratios, each side rounded to the nearest pixel (at least 1), the
// margins split evenly with the odd pixel after the picture.
Box fitInside(Size picture, Size frame);
