#include "Ffmpeg.h"

#include <cstdio>

#include "MorvixHost.h"

namespace th {

std::vector<FfmpegFrame> ffmpegDecode(const std::string& path, int width, int height, bool* ok) {
    std::vector<FfmpegFrame> frames;
    std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt pal8 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (ok != nullptr) *ok = false;
    if (pipe == nullptr) return frames;
    fb::Bytes all;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) all.insert(all.end(), buffer, buffer + n);
    int status = pclose(pipe);
    // Each frame: the pixels, then 256 palette entries of blue, green, red,
    // alpha: host colour entries.
    size_t pixels = static_cast<size_t>(width) * height;
    size_t frameSize = pixels + 1024;
    for (size_t at = 0; at + frameSize <= all.size(); at += frameSize) {
        FfmpegFrame f;
        f.pixels.assign(all.begin() + at, all.begin() + at + pixels);
        f.rgb.resize(768);
        rgbFromHostColors(&all[at + pixels], 256, f.rgb.data());  // alpha stands where hosts keep 0
        frames.push_back(std::move(f));
    }
    if (ok != nullptr) *ok = status == 0 && all.size() % frameSize == 0;
    return frames;
}

}  // namespace th
