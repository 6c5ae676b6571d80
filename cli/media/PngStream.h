// A stream of PNG images one after another, as `ffmpeg -f image2pipe -c:v
// png -` writes them: each image ends with its IEND chunk and the next
// begins right after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the open stream `fd` to its end and splits it into its PNG images
// (their bytes as they came, still compressed). False with the reason when
// the stream holds no image, something that is not a PNG image, or ends
// inside one.
bool splitPngStream(int fd, std::vector<std::vector<uint8_t>>& images, std::string& error);
