#include "Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "FileOps.h"
#include "Messages.h"
#include "MorvixHost.h"
#include "PngStream.h"
#include "Quantize.h"
#include "StdinInput.h"

namespace fs = std::filesystem;

int usageError(const std::string& command, const std::string& reason) {
    std::string name = command.empty() ? "flic" : "flic " + command;
    std::fprintf(stderr, "flic: %s\nTry '%s --help'.\n", reason.c_str(), name.c_str());
    return EXIT_USAGE;
}

int failure(const std::string& subject, const std::string& reason) {
    reportError(subject, reason);
    return EXIT_FAILED;
}

bool openAnimation(const FilterLib& lib, const std::string& path, bool exclusive, LockedFile& file,
                   FlicFileInfo& info, const std::string& shown) {
    const std::string& subject = shown.empty() ? path : shown;
    std::string error;
    if (!file.lock(path, exclusive, error)) {
        failure(subject, error);
        return false;
    }
    if (!exclusive) noteInput(file.status());
    int32_t result = readFileInfo(lib, file.name(), info);
    if (result != FLT_OK) {
        failure(subject, resultMessage(result));
        return false;
    }
    return true;
}

std::string noPixelsReason(const FlicFileInfo& info) {
    if (info.width > 0 && info.height > 0 && info.pages > 0) return "";
    return "the file has no pixels to show (" + std::to_string(info.width) + "x" + std::to_string(info.height) +
           ", " + std::to_string(info.pages) + " page" + (info.pages == 1 ? "" : "s") + ")";
}

namespace {

// Images read from streams by prepareImages, by operand.
std::map<std::string, PngImage>& streamedImages() {
    static std::map<std::string, PngImage> images;
    return images;
}

// The PNG images standard input held, still compressed, by the name
// expandStdinImages gave them.
std::map<std::string, std::vector<uint8_t>>& stdinImages() {
    static std::map<std::string, std::vector<uint8_t>> images;
    return images;
}

}  // namespace

bool expandStdinImages(std::vector<std::string>& images) {
    auto dash = std::find(images.begin(), images.end(), STDIN_OPERAND);
    if (dash == images.end()) return true;
    std::vector<std::vector<uint8_t>> pngs;
    std::string error;
    if (isatty(STDIN_FILENO)) error = "is a terminal; pipe PNG images into it";
    if (!error.empty() || !splitPngStream(STDIN_FILENO, pngs, error)) {
        failure(STDIN_NAME, error);
        return false;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < pngs.size(); ++i) {
        names.push_back(std::string(STDIN_NAME) + ", image " + std::to_string(i + 1));
        stdinImages()[names.back()] = std::move(pngs[i]);
    }
    dash = images.erase(dash);
    images.insert(dash, names.begin(), names.end());
    return true;
}

bool prepareImages(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        struct stat status;
        int cause = 0;
        if (!statusOf(path, status, cause) || S_ISDIR(status.st_mode)) continue;  // reported when read
        if (S_ISREG(status.st_mode)) {
            noteInput(status);
            continue;
        }
        if (streamedImages().count(path) != 0) continue;
        PngImage png;
        std::string error;
        if (!readPng(path, png, error)) {
            failure(path, error);
            return false;
        }
        streamedImages()[path] = std::move(png);
    }
    return true;
}

namespace {

constexpr char TRANSPARENCY_DROPPED[] = "transparency dropped (FLIC pages are opaque)";

// readPicture without its messages: false with the reason in `error`.
// Reads what prepareImages read without changing it, so threads may share it.
bool loadPicture(const std::string& path, PngImage& png, PngUse use, std::string& error) {
    auto streamed = streamedImages().find(path);
    auto fromStdin = stdinImages().find(path);
    if (fromStdin != stdinImages().end()) {
        if (!readPngBytes(fromStdin->second, png, error, use) && error.empty()) error = "cannot read the picture";
    } else if (streamed != streamedImages().end()) {
        png = streamed->second;  // read for a page: is it fit for this use too?
        error = pictureTooLarge(static_cast<uint32_t>(png.page.width), static_cast<uint32_t>(png.page.height),
                                png.indexed, use);
    } else if (!readPng(path, png, error, use) && error.empty()) {
        error = "cannot read the picture";
    }
    return error.empty();
}

}  // namespace

bool readPicture(const std::string& path, PngImage& png, PngUse use) {
    std::string error;
    if (!loadPicture(path, png, use, error)) {
        failure(path, error);
        return false;
    }
    if (png.hadAlpha) reportNote(path, TRANSPARENCY_DROPPED);
    return true;
}

LoadedImage loadImage(const std::string& path, bool wantColours) {
    LoadedImage out;
    PngImage png;
    if (!loadPicture(path, png, wantColours ? PngUse::StampSource : PngUse::Page, out.error)) return out;
    if (png.hadAlpha) out.notes.push_back(TRANSPARENCY_DROPPED);
    if (png.indexed) {
        out.page = std::move(png.page);
        if (wantColours) out.colours = toRgb(out.page);
        out.ok = true;
        return out;
    }
    bool quantized = false;
    if (!toIndexed(png.rgb, out.page, quantized, out.error)) return out;
    if (quantized) out.notes.push_back("more than 256 colours, reduced to 256");
    if (wantColours) out.colours = std::move(png.rgb);
    out.ok = true;
    return out;
}

bool takeImage(const std::string& path, LoadedImage& loaded, IndexedImage& page, RgbImage* colours) {
    for (const auto& note : loaded.notes) reportNote(path, note);
    if (!loaded.ok) {
        failure(path, loaded.error);
        return false;
    }
    page = std::move(loaded.page);
    if (colours != nullptr) *colours = std::move(loaded.colours);
    return true;
}

bool readImage(const std::string& path, IndexedImage& page, RgbImage* colours) {
    LoadedImage loaded = loadImage(path, colours != nullptr);
    return takeImage(path, loaded, page, colours);
}

void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height) {
    if (page.width == width && page.height == height) return;
    reportNote(path, std::to_string(page.width) + "x" + std::to_string(page.height) +
                         " is resized to the animation's " + std::to_string(width) + "x" +
                         std::to_string(height));
}

int32_t readStampOf(const FilterLib& lib, const std::string& name, IndexedImage& stamp) {
    morvixSetReadOnly(true);
    int32_t result = readStamp(lib, name, stamp);
    morvixSetReadOnly(false);
    return result;
}

std::string baseName(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    return stem.empty() ? "page" : stem;
}

bool pageOperand(const std::string& command, const std::string& path, const std::string& text,
                 int32_t last, const std::string& range, int32_t& page, int& status) {
    auto number = parsePageNumber(text);
    if (!number) {
        status = usageError(command, "PAGE must be a page number from 1, not '" + text + "'");
        return false;
    }
    if (*number > last) {
        status = failure(path, "page " + text + " is out of range (" + range + ")");
        return false;
    }
    page = *number;
    return true;
}

bool jobsOption(const std::string& command, const ParsedArgs& args, unsigned& jobs, int& status) {
    if (!args.has("jobs")) {
        jobs = std::min(availableCpus(), static_cast<unsigned>(MAX_JOBS));
        return true;
    }
    auto n = parseJobCount(args.value("jobs"));
    if (!n) {
        status = usageError(command, "--jobs needs a number from 1 to " + std::to_string(MAX_JOBS) + ", not '" +
                                         args.value("jobs") + "'");
        return false;
    }
    jobs = *n;
    return true;
}
