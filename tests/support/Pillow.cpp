#include "Pillow.h"

#include <cstdlib>

#include "TestHost.h"

namespace th {

namespace {

// For each file: a status byte (1 read, 0 failed), width and height (2 bytes
// each), the page count (4 bytes), then each page's indices and 768 palette
// bytes; then a byte 1 and the frame after the last page, or a byte 0.
const char* const SCRIPT = R"(
import struct, sys
from PIL import Image
out = sys.stdout.buffer
for path in sys.argv[1:]:
    pages, ok, size, ring = [], 1, (0, 0), b'\0'
    def shown(im):
        pal = bytes((im.getpalette() or [])[:768])
        return im.tobytes() + pal + bytes(768 - len(pal))
    try:
        im = Image.open(path)
        size = im.size
        for i in range(im.n_frames):
            im.seek(i)
            pages.append(shown(im))
        try:
            im._seek(im.n_frames)
            ring = b'\1' + shown(im)
        except Exception:
            pass
    except Exception:
        ok = 0
    out.write(struct.pack('<BHHI', ok, size[0], size[1], len(pages)) + b''.join(pages) + ring)
)";

}  // namespace

std::vector<PillowFile> pillowDecode(const std::vector<std::string>& paths) {
    std::string command = "/usr/bin/python3 -c \"$FLIC_PILLOW_SCRIPT\"";
    for (const std::string& p : paths) command += " '" + p + "'";
    setenv("FLIC_PILLOW_SCRIPT", SCRIPT, 1);
    std::vector<PillowFile> files;
    // Empty when python3 cannot be started: no file read.
    const fb::Bytes all = commandOutput(command + " 2>/dev/null");
    auto le = [&all](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | all[at + i];
        return v;
    };
    size_t at = 0;
    while (files.size() < paths.size() && at + 9 <= all.size()) {
        PillowFile file;
        file.ok = all[at] == 1;
        const size_t pixels = static_cast<size_t>(le(at + 1, 2)) * le(at + 3, 2);
        uint32_t count = le(at + 5, 4);
        at += 9;
        auto frameAt = [&](size_t from) {
            FfmpegFrame page;
            page.pixels.assign(all.begin() + from, all.begin() + from + pixels);
            page.rgb.assign(all.begin() + from + pixels, all.begin() + from + pixels + 768);
            return page;
        };
        for (uint32_t i = 0; i < count && at + pixels + 768 <= all.size(); ++i, at += pixels + 768)
            file.pages.push_back(frameAt(at));
        if (at < all.size() && all[at++] == 1 && at + pixels + 768 <= all.size()) {
            file.ringOk = true;
            file.ring = frameAt(at);
            at += pixels + 768;
        }
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace th
