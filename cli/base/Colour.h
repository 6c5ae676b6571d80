// Colours the user names (--background) and what shows through a
// transparent or partly transparent pixel: the pixel laid over that colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using Colour = std::array<uint8_t, 3>;  // red, green, blue

// What transparent pixels are laid over when --background does not say.
inline constexpr Colour DEFAULT_BACKGROUND = {255, 255, 255};
inline constexpr char DEFAULT_BACKGROUND_NAME[] = "white";

// "#RRGGBB", "RRGGBB", "#RGB" (each digit doubled) or one of the names
// black, white, red, green, blue, yellow, cyan, magenta, grey (or gray);
// letter case does not matter. Nothing otherwise.
std::optional<Colour> parseColour(const std::string& text);

// One channel of a pixel of `alpha` (0 transparent to 255 opaque) laid over
// the same channel of the background, rounded to the nearest.
inline uint8_t overBackground(uint8_t value, uint8_t alpha, uint8_t background) {
    return static_cast<uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

// 0xRRGGBB, for comparing and hashing colours.
inline uint32_t colourKey(const uint8_t* rgb) {
    return uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
}
