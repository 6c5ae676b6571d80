/*
 * Turns operands and options into checked values, opens animations under a lock, and brings
 * pictures from files, FIFOs and standard input into page form. Pictures from streams are read
 * first into two maps kept for the whole run, which expandStdinImages and prepareImages fill;
 * loadPicture later finds them there by operand name, so both must finish before worker threads
 * start loading. Loading is silent and can run on workers, while takeImage prints the messages in
 * page order. Problems are reported where they are found, and callers get false or an exit status
 * to pass on.
 */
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

// With command "create" the hint reads "Try 'flic create --help'"; with an empty command it is
// "Try 'flic --help'". The reason is passed as an argument, not as the format, so a percent sign
// in what the user typed is printed as it is.
int usageError(const std::string& command, const std::string& reason) {
    std::string name = command.empty() ? "flic" : "flic " + command;
    std::fprintf(stderr, "flic: %s\nTry '%s --help'.\n", reason.c_str(), name.c_str());
    return EXIT_USAGE;
}

int failure(const std::string& subject, const std::string& reason) {
    reportError(subject, reason);
    return EXIT_FAILED;
}

// The lock comes first, so the description is read from the file that stays locked in `file` for
// the caller's later work. `info` is to be used only after true.
bool openAnimation(const FilterLib& lib, const std::string& path, bool exclusive, LockedFile& file,
                   FlicFileInfo& info, const std::string& shown) {
    const std::string& subject = shown.empty() ? path : shown;
    std::string error;
    if (!file.lock(path, exclusive, error)) {
        failure(subject, error);
        return false;
    }
    // Only a file opened for reading counts as an input that no output may overwrite; an edited
    // file is itself the place the result goes.
    if (!exclusive) noteInput(file.status());
    int32_t result = readFileInfo(lib, file.name(), info);
    if (result != FLT_OK) {
        failure(subject, resultMessage(result));
        return false;
    }
    return true;
}

// A 320x200 file without pages gives "(320x200, 0 pages)"; with exactly one page the plural s is
// dropped.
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

// With "a.png", "-", "b.png" and two PNGs on the stream, the list becomes a.png, "standard input,
// image 1", "standard input, image 2", b.png. These names are also the keys into stdinImages, so
// later code must pass them on unchanged.
bool expandStdinImages(std::vector<std::string>& images) {
    auto dash = std::find(images.begin(), images.end(), STDIN_OPERAND);
    if (dash == images.end()) return true;
    std::vector<std::vector<uint8_t>> pngs;
    std::string error;
    // Reading from a terminal would just wait for someone to type a PNG, so it is refused before
    // the read.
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
    // erase invalidates the old iterator and returns the position after the dash; inserting there
    // keeps the operands' order, and so the page order.
    dash = images.erase(dash);
    images.insert(dash, names.begin(), names.end());
    return true;
}

// Call this after expandStdinImages, when no "-" is left. The names made for standard input
// normally match no file, so the failed status lookup skips them.
bool prepareImages(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        struct stat status;
        int cause = 0;
        if (!statusOf(path, status, cause) || S_ISDIR(status.st_mode)) continue;  // reported when read
        if (S_ISREG(status.st_mode)) {
            noteInput(status);
            continue;
        }
        // A stream can be read only once. When the same FIFO is named twice, the second operand
        // shares the picture already held instead of waiting for data that is gone.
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
constexpr char REDUCED[] = "more than 256 colours, reduced to 256";

// readPicture without its messages: false with the reason in `error`.
// Reads what prepareImages read without changing it, so threads may share it.
bool loadPicture(const std::string& path, PngImage& png, PngUse use, std::string& error) {
    auto streamed = streamedImages().find(path);
    auto fromStdin = stdinImages().find(path);
    if (fromStdin != stdinImages().end()) {
        if (!readPngBytes(fromStdin->second, png, error, use) && error.empty()) error = "cannot read the picture";
    } else if (streamed != streamedImages().end()) {
        // A copy, not a move: the same operand may be loaded again, first for the shared palette's
        // survey and then for its page, and other threads may be reading the map.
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

LoadedImage loadImage(const std::string& path, bool wantColours, const IndexedImage* shared) {
    LoadedImage out;
    PngImage png;
    if (!loadPicture(path, png, wantColours ? PngUse::StampSource : PngUse::Page, out.error)) return out;
    if (png.hadAlpha) out.notes.push_back(TRANSPARENCY_DROPPED);
    if (png.indexed) {
        out.page = std::move(png.page);
        // Taken from out.page because png.page has just been moved from.
        if (wantColours) out.colours = toRgb(out.page);
        out.ok = true;
        return out;
    }
    if (!toIndexed(png.rgb, out.page, out.reduced, out.error, shared)) return out;
    // The stamp gets the picture's original colours, not the reduced ones. The move must follow
    // toIndexed, which still reads png.rgb.
    if (wantColours) out.colours = std::move(png.rgb);
    out.ok = true;
    return out;
}

// Empties `loaded`, so call it once per image and in page order. With three images on one shared
// palette, the first prints the note for all three and sets `noted`, and the other two print
// nothing about it. Notes come out before the error, even for an image that then fails.
bool takeImage(const std::string& path, LoadedImage& loaded, IndexedImage& page, RgbImage* colours,
               SharedPalette* shared) {
    if (loaded.reduced && (shared == nullptr || shared->images <= 1)) {
        reportNote(path, REDUCED);
    } else if (loaded.reduced && !shared->noted) {
        reportNote(shared->out, std::to_string(shared->images) +
                                    " images of more than 256 colours are reduced to one palette of 256");
        shared->noted = true;
    }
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

namespace {

// What the shared palette needs of an image: the colours of one that has
// more than 256 (none for an indexed image or one of fewer colours).
struct ColourSurvey {
    bool ok = false;
    std::vector<ColourCount> colours;
    std::string error;
};

// Empty colours together with ok mean that the image has no part in the shared palette, not that
// something failed.
ColourSurvey surveyImage(const std::string& path, PngUse use) {
    ColourSurvey survey;
    // An indexed image keeps its own palette: its pixels are not needed here.
    if (streamedImages().count(path) == 0 && stdinImages().count(path) == 0 && pngHeaderSaysIndexed(path)) {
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

// On false, shared.images may already be above 0 while the palette was never made, so get() would
// return an unfinished palette; the caller must stop then.
bool makeSharedPalette(const std::vector<std::string>& paths, bool firstIsStamp, WorkerPool& pool,
                       SharedPalette& shared) {
    size_t& count = shared.images;
    count = 0;
    SharedPaletteMaker maker;
    // The lambda holds references to `paths` and `firstIsStamp`, which outlive the jobs. Each pass
    // of the loop below takes one survey, pairing it with its path.
    OrderedJobs<ColourSurvey> surveys(pool, paths.size(), pool.jobs() + 1, [&](size_t i) {
        return surveyImage(paths[i], i == 0 && firstIsStamp ? PngUse::StampSource : PngUse::Page);
    });
    std::string error;
    for (const auto& path : paths) {
        ColourSurvey survey = surveys.take();
        if (!survey.ok) error = survey.error;
        else if (!survey.colours.empty() && maker.add(survey.colours, error)) ++count;
        if (!error.empty()) {
            failure(path, error);
            return false;
        }
    }
    // With no image above 256 colours the palette stays unmade and get() returns null. A count
    // above 0 also proves that paths.front() exists.
    if (count > 0 && !maker.make(shared.palette, error)) {
        failure(paths.front(), error);
        return false;
    }
    return true;
}

// `status` is set only on false; --palette each, for instance, ends in EXIT_USAGE.
bool paletteOption(const std::string& command, const ParsedArgs& args, bool& shared, int& status) {
    std::string mode = args.has("palette") ? args.value("palette") : "shared";
    shared = mode == "shared";
    if (shared || mode == "per-page") return true;
    status = usageError(command, "--palette is shared or per-page, not '" + mode + "'");
    return false;
}

void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height) {
    if (page.width == width && page.height == height) return;
    reportNote(path, std::to_string(page.width) + "x" + std::to_string(page.height) +
                         " is resized to the animation's " + std::to_string(width) + "x" +
                         std::to_string(height));
}

// The read-only switch is turned off again before the result is looked at; an early return between
// the two calls would leave later opens read-only.
int32_t readStampOf(const FilterLib& lib, const std::string& name, IndexedImage& stamp) {
    morvixSetReadOnly(true);
    int32_t result = readStamp(lib, name, stamp);
    morvixSetReadOnly(false);
    return result;
}

// "clips/run.flc" gives "run" and "a.b.flc" gives "a.b", since only the last extension goes. A
// path ending in a slash has no stem and gives "page".
std::string baseName(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    return stem.empty() ? "page" : stem;
}

// Text that is no page number is wrong usage (status 2), while a number beyond `last` is a failure
// about this file (status 1). `page` is left alone in both cases.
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
        // The cap applies to the default only; a typed count above MAX_JOBS is refused, not
        // lowered.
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

bool delayOption(const std::string& command, const ParsedArgs& args, int32_t& delayMs, int& status) {
    delayMs = 0;
    if (args.has("delay") && args.has("fps")) {
        status = usageError(command, "--delay and --fps exclude each other");
        return false;
    }
    if (args.has("delay")) {
        // parsePageNumber's rule: decimal digits, 1 to 2^31 - 1.
        auto ms = parsePageNumber(args.value("delay"));
        if (!ms) {
            status = usageError(command, "--delay needs milliseconds from 1, not '" + args.value("delay") + "'");
            return false;
        }
        delayMs = *ms;
    } else if (args.has("fps")) {
        auto fps = parsePageNumber(args.value("fps"));
        if (!fps || *fps > MAX_FPS) {
            status = usageError(command, "--fps needs pages per second from 1 to " + std::to_string(MAX_FPS) +
                                             ", not '" + args.value("fps") + "'");
            return false;
        }
        // The file keeps whole milliseconds: the nearest delay to 1/N s.
        delayMs = (1000 + *fps / 2) / *fps;
    }
    return true;
}

uint32_t pageFlagsOption(const ParsedArgs& args) { return args.has("raw-pages") ? 0 : PAGE_COMPRESSED; }
