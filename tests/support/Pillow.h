// Pillow (Debian's python3-pil, run with /usr/bin/python3) as an independent
// reader of FLIC files.
#pragma once

#include <string>
#include <vector>

#include "Ffmpeg.h"

namespace th {

// Every page Pillow decodes from each file (it leaves the ring frame out),
// as indices and an RGB palette; a file Pillow fails on gives what it read
// before the failure, and `ok` false. `ring`: what Pillow shows one frame
// past the last page, stepping on into the ring frame as a player that
// loops would (Pillow's own step to the next frame); `ringOk` false when it
// cannot (no ring frame, or one Pillow refuses).
struct PillowFile {
    bool ok = false;
    std::vector<FfmpegFrame> pages;
    bool ringOk = false;
    FfmpegFrame ring;
};
std::vector<PillowFile> pillowDecode(const std::vector<std::string>& paths);

}  // namespace th
