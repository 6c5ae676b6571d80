// Pillow (Debian's python3-pil, run with /usr/bin/python3) as an independent
// reader of FLIC files.
#pragma once

#include <string>
#include <vector>

#include "Ffmpeg.h"

namespace th {

// Every page Pillow decodes from each file (it leaves the ring frame out),
// as indices and an RGB palette; a file Pillow fails on gives what it read
// before the failure, and `ok` false.
struct PillowFile {
    bool ok = false;
    std::vector<FfmpegFrame> pages;
};
std::vector<PillowFile> pillowDecode(const std::vector<std::string>& paths);

}  // namespace th
