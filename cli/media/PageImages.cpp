#include "media/PageImages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/Messages.h"
#include "files/FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "media/PngStream.h"
#include "media/Quantize.h"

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
        reportError(STDIN_NAME, error);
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
        if (!statusOf(path, status, cause) || S_ISDIR(status.st_mode))
            continue;  // reported when read
        if (S_ISREG(status.st_mode)) {
            noteInput(status);
            continue;
        }
        if (streamedImages().count(path) != 0) continue;
        PngImage png;
        std::string error;
        if (!readPng(path, png, error)) {
            reportError(path, error);
            return false;
        }
        streamedImages()[path] = std::move(png);
    }
    return true;
}

namespace {

constexpr char TRANSPARENCY_DROPPED[] = "transparency dropped (FLIC pages are opaque)";
constexpr char REDUCED[] = "more than 256 colours, reduced to 256";

// readPicture without its messages: false with the reason in `error`.
// Reads what prepareImages read without changing it, so threads may share it.
bool loadPicture(const std::string& path, PngImage& png, PngUse use, std::string& error) {
    auto streamed = streamedImages().find(path);
    auto fromStdin = stdinImages().find(path);
    if (fromStdin != stdinImages().end()) {
        if (!readPngBytes(fromStdin->second, png, error, use) && error.empty())
            error = "cannot read the picture";
    } else if (streamed != streamedImages().end()) {
        png = streamed->second;  // read for a page: is it fit for this use too?
        error = pictureTooLarge(static_cast<uint32_t>(png.page.width),
                                static_cast<uint32_t>(png.page.height), png.indexed, use);
    } else if (!readPng(path, png, error, use) && error.empty()) {
        error = "cannot read the picture";
    }
    return error.empty();
}

}  // namespace

bool readPicture(const std::string& path, PngImage& png, PngUse use) {
    std::string error;
    if (!loadPicture(path, png, use, error)) {
        reportError(path, error);
        return false;
    }
    if (png.hadAlpha) reportNote(path, TRANSPARENCY_DROPPED);
    return true;
}

LoadedImage loadImage(const std::string& path, bool wantColours, const IndexedImage* shared) {
    LoadedImage out;
    PngImage png;
    if (!loadPicture(path, png, wantColours ? PngUse::StampSource : PngUse::Page, out.error))
        return out;
    if (png.hadAlpha) out.notes.push_back(TRANSPARENCY_DROPPED);
    if (png.indexed) {
        out.page = std::move(png.page);
        if (wantColours) out.colours = toRgb(out.page);
        out.ok = true;
        return out;
    }
    if (!toIndexed(png.rgb, out.page, out.reduced, out.error, shared)) return out;
    if (wantColours) out.colours = std::move(png.rgb);
    out.ok = true;
    return out;
}

bool takeImage(const std::string& path, LoadedImage& loaded, IndexedImage& page, RgbImage* colours,
               SharedPalette* shared) {
    if (loaded.reduced && (shared == nullptr || shared->images <= 1)) {
        reportNote(path, REDUCED);
    } else if (loaded.reduced && !shared->noted) {
        reportNote(shared->out,
                   std::to_string(shared->images) +
                       " images of more than 256 colours are reduced to one palette of 256");
        shared->noted = true;
    }
    for (const auto& note : loaded.notes) reportNote(path, note);
    if (!loaded.ok) {
        reportError(path, loaded.error);
        return false;
    }
    page = std::move(loaded.page);
    if (colours != nullptr) *colours = std::move(loaded.colours);
    return true;
}

namespace {

// What the shared palette needs of an image: the colours of one that has
// more than 256 (none for an indexed image or one of fewer colours).
struct ColourSurvey {
    bool ok = false;
    std::vector<ColourCount> colours;
    std::string error;
};

ColourSurvey surveyImage(const std::string& path, PngUse use) {
    ColourSurvey survey;
    // An indexed image keeps its own palette: its pixels are not needed here.
    if (streamedImages().count(path) == 0 && stdinImages().count(path) == 0 &&
        pngHeaderSaysIndexed(path)) {
        survey.ok = true;
        return survey;
    }
    PngImage png;
    if (!loadPicture(path, png, use, survey.error)) return survey;
    if (!png.indexed) survey.colours = countColours(png.rgb);
    survey.ok = true;
    return survey;
}

}  // namespace

bool makeSharedPalette(const std::vector<std::string>& paths, bool firstIsStamp, WorkerPool& pool,
                       SharedPalette& shared) {
    size_t& count = shared.images;
    count = 0;
    SharedPaletteMaker maker;
    OrderedJobs<ColourSurvey> surveys(pool, paths.size(), pool.jobs() + 1, [&](size_t i) {
        return surveyImage(paths[i], i == 0 && firstIsStamp ? PngUse::StampSource : PngUse::Page);
    });
    std::string error;
    for (const auto& path : paths) {
        ColourSurvey survey = surveys.take();
        if (!survey.ok)
            error = survey.error;
        else if (!survey.colours.empty() && maker.add(survey.colours, error))
            ++count;
        if (!error.empty()) {
            reportError(path, error);
            return false;
        }
    }
    if (count > 0 && !maker.make(shared.palette, error)) {
        reportError(paths.front(), error);
        return false;
    }
    return true;
}

void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height) {
    if (page.width == width && page.height == height) return;
    reportNote(path, std::to_string(page.width) + "x" + std::to_string(page.height) +
                         " is resized to the animation's " + std::to_string(width) + "x" +
                         std::to_string(height));
}
