/*
 * Runs the ffmpeg tools through a shell and cuts their raw output into frames. One file is read
 * from standard output; several go through one run that writes a .raw file beside each input. Both
 * ways end in `framesOf`, which relies on the caller's width and height, as raw video carries no
 * sizes.
 */
#include "Ffmpeg.h"

#include "MorvixHost.h"
#include "TestHost.h"

namespace th {

namespace {

// Each frame: the pixels, then 256 palette entries of blue, green, red,
// alpha: host colour entries.
std::vector<FfmpegFrame> framesOf(const fb::Bytes& all, int width, int height, bool* whole) {
    std::vector<FfmpegFrame> frames;
    size_t pixels = static_cast<size_t>(width) * height;
    size_t frameSize = pixels + 1024;
    // Only full frames are taken. At 32 x 8 a frame is 256 + 1024 = 1280 bytes, so 3000 bytes give
    // two frames, and the 440 left over make `whole` false. Empty output gives no frames and
    // counts as whole.
    for (size_t at = 0; at + frameSize <= all.size(); at += frameSize) {
        FfmpegFrame f;
        f.pixels.assign(all.begin() + at, all.begin() + at + pixels);
        f.rgb.resize(768);
        rgbFromHostColors(&all[at + pixels], 256, f.rgb.data());  // alpha stands where hosts keep 0
        frames.push_back(std::move(f));
    }
    *whole = all.size() % frameSize == 0;
    return frames;
}

}  // namespace

std::vector<FfmpegFrame> ffmpegDecode(const std::string& path, int width, int height, bool* ok) {
    int status = 0;
    fb::Bytes all = commandOutput(
        "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt pal8 - 2>/dev/null",
        &status);
    bool whole = false;
    std::vector<FfmpegFrame> frames = framesOf(all, width, height, &whole);
    if (ok != nullptr) *ok = status == 0 && whole;
    return frames;
}

std::vector<FfmpegFile> ffmpegDecodeAll(const std::vector<FfmpegInput>& inputs) {
    std::string in, out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        in += " -i '" + inputs[i].path + "'";
        // The map ties output i to input i; without it ffmpeg would choose a stream from among all
        // the inputs for each output.
        out += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt pal8 '" + inputs[i].path +
               ".raw'";
    }
    int status = 0;
    commandOutput("ffmpeg -nostdin -v error -y" + in + out + " 2>/dev/null", &status);
    std::vector<FfmpegFile> files;
    for (const FfmpegInput& input : inputs) {
        FfmpegFile file;
        bool whole = false;
        const std::string raw = input.path + ".raw";
        if (fileExists(raw)) {
            file.frames = framesOf(readFile(raw), input.width, input.height, &whole);
            std::remove(raw.c_str());
        }
        // The run has one exit status, so a failure on one input makes `ok` false for all of them,
        // though frames already written are still returned. A missing .raw file leaves `whole`
        // false.
        file.ok = status == 0 && whole;
        files.push_back(std::move(file));
    }
    return files;
}

std::string ffprobeRate(const std::string& path) {
    int status = 0;
    fb::Bytes out = commandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
        "-of default=noprint_wrappers=1:nokey=1 '" +
            path + "' 2>/dev/null",
        &status);
    std::string rate(out.begin(), out.end());
    while (!rate.empty() && (rate.back() == '\n' || rate.back() == '\r')) rate.pop_back();
    return rate;
}

}  // namespace th
