// The LZW-compressed image data of a GIF frame, as giflib lays it out: the
// minimum code size, the codes in data sub-blocks of 255 bytes (the last
// shorter), the block terminator. The dictionary is one small hash table
// per thread, cleared when it fills, so a frame costs a look-up a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the image data of `count` 8-bit pixels (a frame's rows one after
// another) to `out`. Throws std::bad_alloc when `out` cannot grow.
void appendGifImageData(const uint8_t* pixels, size_t count, std::vector<uint8_t>& out);
