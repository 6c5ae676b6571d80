// True-colour pages made into colour indices, without a quantizer library:
// the page's own colours when it has at most 256, else 256 chosen by median
// cut, with each pixel mapped to the nearest of them by the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flicapi {

// Fills `palette` (768 bytes) with the colours of `pixels` red, green, blue
// triples: exactly, in order of first appearance, when there are at most
// 256 (the rest black), else 256 chosen for them. True when exact.
bool choosePalette(const uint8_t* rgb, size_t pixels, uint8_t* palette);

// The indices of a width x height RGB page on `palette`: exact colours keep
// their entry, others get the nearest entry. A flic.h code.
int mapToPalette(const uint8_t* rgb, int32_t width, int32_t height, const uint8_t* palette,
                 uint8_t* indices);

}  // namespace flicapi
