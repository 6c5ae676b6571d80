// The ffmpeg command-line decoder as an independent reader of FLIC files.
#pragma once

#include <string>
#include <vector>

#include "FlicBuilder.h"

namespace th {

struct FfmpegFrame {
    fb::Bytes pixels;  // width x height indices, top row first
    fb::Bytes rgb;     // 768 bytes: red, green, blue
};

// Every frame ffmpeg decodes from the file (a ring frame comes out as one
// extra frame). Empty when ffmpeg fails; `ok` tells which.
std::vector<FfmpegFrame> ffmpegDecode(const std::string& path, int width, int height,
                                      bool* ok = nullptr);

}  // namespace th
