// The LZW-compressed image data of a GIF frame, as giflib lays it out: the
// minimum code size, the codes in data sub-blocks of 255 bytes (the last
// shorter), the block terminator. The dictionary is one small hash table
// per thread, cleared when it fills, with each code's last extensions in
// front of it and its strings of one repeated pixel by length, so a frame
// costs at most a look-up a pixel and a run one a code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the image data of `count` 8-bit pixels (a frame's rows one after
// another) to `out`. Throws std::bad_alloc when `out` cannot grow.
void appendGifImageData(const uint8_t* pixels, size_t count, std::vector<uint8_t>& out);

// Of two sets of pixels for one rectangle, the one whose image data is
// smaller, or both when that is too close to tell, judged on a sample of
// their rows: the rows for which inGifSample holds (every sixteenth group
// of four, an eighth of one encoding for both). Rectangles of few pixels
// are always worth both.
enum class GifSmaller { First, Second, Both };
bool inGifSample(int32_t row);
GifSmaller smallerGifSample(const std::vector<uint8_t>& firstSample,
                            const std::vector<uint8_t>& secondSample, size_t pixels);
