#include "Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "FileOps.h"
#include "Messages.h"
#include "PngPipeline.h"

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

bool openAnimation(const FilterLib& lib, const std::string& path, FlicFileInfo& info) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        failure(path, "no such file");
        return false;
    }
    if (fs::is_directory(path, ec)) {
        failure(path, "is a folder, not a FLIC file");
        return false;
    }
    int32_t result = readFileInfo(lib, path, info);
    if (result != FLT_OK) {
        failure(path, resultMessage(result));
        return false;
    }
    return true;
}

bool readPicture(const std::string& path, PngImage& png) {
    std::string error;
    if (!readPng(path, png, error)) {
        failure(path, error);
        return false;
    }
    if (png.hadAlpha) reportNote(path, TRANSPARENCY_DROPPED_NOTE);
    return true;
}

bool readImage(const std::string& path, IndexedImage& page, RgbImage* colours) {
    LoadedImage loaded = loadImage(path, colours != nullptr);
    return takeImage(path, loaded, page, colours);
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

void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height) {
    if (page.width == width && page.height == height) return;
    reportNote(path, std::to_string(page.width) + "x" + std::to_string(page.height) +
                         " is resized to the animation's " + std::to_string(width) + "x" +
                         std::to_string(height));
}

int32_t readStampOf(const FilterLib& lib, const std::string& path, IndexedImage& stamp) {
    int32_t result = readStamp(lib, path, stamp);
    if (result != FLT_ERR_OPEN_WRITE || access(path.c_str(), W_OK) == 0) return result;
    TempFile copy;
    std::string error;
    std::error_code ec;
    if (!copy.create((fs::temp_directory_path(ec) / "stamp").string(), error)) return result;
    fs::copy_file(path, copy.path(), fs::copy_options::overwrite_existing, ec);
    if (ec) return result;
    fs::permissions(copy.path(), fs::perms::owner_read | fs::perms::owner_write, ec);
    return readStamp(lib, copy.path(), stamp);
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
