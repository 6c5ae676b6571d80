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

// The same for several files in one ffmpeg run (its start-up costs more
// than decoding small files); one entry a file, in order.
struct FfmpegInput {
    std::string path;
    int width;
    int height;
};
struct FfmpegFile {
    bool ok = false;
    std::vector<FfmpegFrame> frames;
};
std::vector<FfmpegFile> ffmpegDecodeAll(const std::vector<FfmpegInput>& inputs);

// The frame rate ffprobe reads from the file (its r_frame_rate, e.g. "20/1").
std::string ffprobeRate(const std::string& path);

}  // namespace th
