/*
 * Turns image operands into indexed pages. Input that can be read just once is first held in two
 * maps, which expandStdinImages and prepareImages fill; loadPicture then finds the source of a
 * name there or on disk. loadImage and surveyImage both go through loadPicture and preparePicture,
 * so the shared palette is built from the same pixels that are later mapped onto it. The maps have
 * no lock, so they must be filled before worker threads start to read them.
 */
#include "media/PageImages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/Messages.h"
#include "files/FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "media/AnimatedImages.h"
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

const std::vector<uint8_t>* stdinImageBytes(const std::string& name) {
    // The pointer leads into the map, whose entries stay in place as others are added; it holds
    // until that entry is erased.
    auto found = stdinImages().find(name);
    return found == stdinImages().end() ? nullptr : &found->second;
}

bool expandStdinImages(std::vector<std::string>& images) {
    auto dash = std::find(images.begin(), images.end(), STDIN_OPERAND);
    if (dash == images.end()) return true;
    std::vector<std::vector<uint8_t>> pngs;
    std::string error;
    // Setting the error here also skips the split below, so a terminal is never waited on.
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
    // erase gives the position after the dash, so the images take its place in order: {a, -, b}
    // with two PNGs becomes {a, image 1, image 2, b}.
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
        // A stream gives its bytes once, so a path named twice shares the first reading.
        if (streamedImages().count(path) != 0) continue;
        PngImage png;
        std::string error;
        if (!readPng(path, png, error)) {
            reportError(path, error);
            return false;
        }
        // Kept with its transparency as read; loadPicture lays a copy over the background.
        streamedImages()[path] = std::move(png);
    }
    return true;
}

namespace {

// "more than N colours, reduced to N".
std::string reducedNote(int32_t colours) {
    const std::string n = std::to_string(colours);
    return "more than " + n + " colours, reduced to " + n;
}

// readPicture without its messages: false with the reason in `error`.
// Reads what prepareImages read without changing it, so threads may share it.
bool loadPicture(const std::string& path, PngImage& png, PngUse use, Colour background,
                 std::string& error) {
    // Success is judged by `error` alone at the end, so a reader that fails without a message is
    // given one, or its failure would pass as a picture.
    auto streamed = streamedImages().find(path);
    auto fromStdin = stdinImages().find(path);
    if (isAnimatedFrame(path)) {
        if (!loadAnimatedFrame(path, png, error) && error.empty()) error = "cannot read the frame";
    } else if (fromStdin != stdinImages().end()) {
        if (!readPngBytes(fromStdin->second, png, error, use) && error.empty())
            error = "cannot read the picture";
    } else if (streamed != streamedImages().end()) {
        // A copy, since the caller changes its picture while other threads may read the map's. The
        // page's width and height are set for true-colour pictures too, so they serve for both
        // kinds.
        png = streamed->second;  // read for a page: is it fit for this use too?
        error = pictureTooLarge(static_cast<uint32_t>(png.page.width),
                                static_cast<uint32_t>(png.page.height), png.indexed, use);
    } else if (!readPng(path, png, error, use) && error.empty()) {
        error = "cannot read the picture";
    }
    if (!error.empty()) return false;
    layOverBackground(png, background);
    return true;
}

}  // namespace

bool readPicture(const std::string& path, PngImage& png, PngUse use, Colour background) {
    std::string error;
    if (!loadPicture(path, png, use, background, error)) {
        reportError(path, error);
        return false;
    }
    return true;
}

namespace {

// The number of palette entries an indexed picture shows.
int32_t coloursShown(const IndexedImage& page) {
    // Counts entries in use, not distinct colours: two used entries of the same red count as two.
    // A pixel is one byte, so it cannot index past the 256 flags.
    std::array<bool, PALETTE_ENTRIES> shown{};
    for (uint8_t p : page.pixels) shown[p] = true;
    return static_cast<int32_t>(std::count(shown.begin(), shown.end(), true));
}

// The picture operations, and an indexed picture of more colours than the
// reduction allows turned into colours to be reduced.
bool preparePicture(PngImage& png, const ImageSettings& settings, std::string& error) {
    if (settings.ops.any() && !applyPictureOps(settings.ops, png.indexed, png.page, png.rgb, error))
        return false;
    // With the limit at 256 no indexed picture can exceed it, and the pixels are not scanned. With
    // a limit of 16, a picture using 20 entries becomes true colour, while one using 16 of a
    // 200-entry palette stays as it is.
    if (png.indexed && settings.reduction.colours < PALETTE_ENTRIES &&
        coloursShown(png.page) > settings.reduction.colours) {
        png.rgb = toRgb(png.page);
        png.page = {};
        png.indexed = false;
    }
    return true;
}

}  // namespace

LoadedImage loadImage(const std::string& path, const ImageSettings& settings, bool wantColours,
                      const IndexedImage* shared) {
    // `ok` stays false until the page is complete, so each early return hands its reason to
    // takeImage.
    LoadedImage out;
    PngImage png;
    // Wanting the colours asks for the stricter size limit, as the picture must then fit at 24
    // bits per pixel even when it is indexed.
    if (!loadPicture(path, png, wantColours ? PngUse::StampSource : PngUse::Page,
                     settings.background, out.error))
        return out;
    if (!preparePicture(png, settings, out.error)) return out;
    if (png.indexed) {
        out.page = std::move(png.page);
        // Taken from out.page because png.page has just been moved away.
        if (wantColours) out.colours = toRgb(out.page);
        out.ok = true;
        return out;
    }
    out.reducedTo = settings.reduction.colours;
    if (!toIndexed(png.rgb, out.page, out.reduced, out.error, shared, settings.reduction))
        return out;
    // These are the colours before reduction, moved out only after toIndexed has read them.
    if (wantColours) out.colours = std::move(png.rgb);
    out.ok = true;
    return out;
}

bool takeImage(const std::string& path, LoadedImage& loaded, IndexedImage& page, RgbImage* colours,
               SharedPalette* shared) {
    // An image alone in its reduction gets its own note. With three sharing a palette, the first
    // one taken makes the common note and sets `noted`, and the other two add none.
    if (loaded.reduced && (shared == nullptr || shared->images <= 1)) {
        reportInputNote(path, reducedNote(loaded.reducedTo));
    } else if (loaded.reduced && !shared->noted) {
        const std::string n = std::to_string(shared->colours);
        reportNote(shared->out, std::to_string(shared->images) + " images of more than " + n +
                                    " colours are reduced to one palette of " + n);
        shared->noted = true;
    }
    for (const auto& note : loaded.notes) reportInputNote(path, note);
    if (!loaded.ok) {
        reportError(path, loaded.error);
        return false;
    }
    // Moves the page out, so each LoadedImage can be taken once.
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

ColourSurvey surveyImage(const std::string& path, const ImageSettings& settings, PngUse use) {
    ColourSurvey survey;
    // An indexed image keeps its own palette, unless the settings may change
    // that: its pixels are not needed here.
    const bool keepsPalette = !settings.ops.any() && settings.reduction.colours == PALETTE_ENTRIES;
    // The maps are asked first because opening a stream again could block or take bytes from it. A
    // picture passed here has only had its header read; damage further on shows when loadImage
    // reads it.
    if (keepsPalette && streamedImages().count(path) == 0 && stdinImages().count(path) == 0 &&
        pngHeaderSaysIndexed(path)) {
        survey.ok = true;
        return survey;
    }
    PngImage png;
    if (!loadPicture(path, png, use, settings.background, survey.error) ||
        !preparePicture(png, settings, survey.error))
        return survey;
    if (!png.indexed) survey.colours = countColours(png.rgb, settings.reduction.colours);
    survey.ok = true;
    return survey;
}

}  // namespace

bool makeSharedPalette(const std::vector<std::string>& paths, const ImageSettings& settings,
                       bool firstIsStamp, WorkerPool& pool, SharedPalette& shared) {
    // Counts straight into the shared record, whose get() offers the palette as soon as this is
    // above 0; after a false return the palette may be unmade and must not be used.
    size_t& count = shared.images;
    count = 0;
    shared.colours = settings.reduction.colours;
    SharedPaletteMaker maker(settings.reduction.colours);
    OrderedJobs<ColourSurvey> surveys(pool, paths.size(), pool.jobs() + 1, [&](size_t i) {
        return surveyImage(paths[i], settings,
                           i == 0 && firstIsStamp ? PngUse::StampSource : PngUse::Page);
    });
    std::string error;
    for (const auto& path : paths) {
        // One take for each path, in the same order, keeps every survey beside the path its error
        // is reported under.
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
    // With no image counted no palette is made, get() gives null and loadImage reduces without
    // one. A count above 0 also means that paths.front() exists.
    if (count > 0 && !maker.make(shared.palette, error)) {
        reportError(paths.front(), error);
        return false;
    }
    return true;
}

bool transformPage(const ImageSettings& settings, IndexedImage& page, bool& reduced,
                   std::string& error) {
    reduced = false;
    bool indexed = true;
    RgbImage rgb;
    if (!applyPictureOps(settings.ops, indexed, page, rgb, error)) return false;
    // A page still indexed is finished; otherwise the colours in `rgb` are reduced back into
    // `page`, with a palette of its own.
    return indexed || toIndexed(rgb, page, reduced, error, nullptr, settings.reduction);
}

void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height) {
    if (page.width == width && page.height == height) return;
    const std::string size = sizeText({width, height});
    // A picture of another shape is stretched: say how to keep its shape.
    const bool sameShape = int64_t{page.width} * height == int64_t{page.height} * width;
    reportInputNote(path, sizeText({page.width, page.height}) + " is resized to the animation's " +
                              size + (sameShape ? "" : " (--fit " + size + " keeps its aspect)"));
}
