// Outputs are written as create and export write theirs: never over an
// input, a new FLC only over a FLIC file unless --force says so.
#include "commands/Convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "FilterCalls.h"
#include "MorvixHost.h"
#include "base/Messages.h"
#include "base/WorkerPool.h"
#include "commands/Helpers.h"
#include "commands/Output.h"
#include "files/FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "media/Gif.h"
#include "media/Apng.h"
#include "media/GifDrawing.h"
#include "media/GifPipeline.h"
#include "media/FrameTiming.h"
#include "media/Quantize.h"

namespace fs = std::filesystem;

namespace {

enum class Format { Gif, Flc, Png };

// OUT's format from its extension, in any letter case.
std::optional<Format> formatOf(const std::string& out) {
    std::string ext = fs::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gif") return Format::Gif;
    if (ext == ".flc") return Format::Flc;
    if (ext == ".png" || ext == ".apng") return Format::Png;
    return std::nullopt;
}

bool startsAsGif(const std::string& path) {
    uint8_t head[6] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return isGifSignature(head, got);
}

bool startsAsPng(const std::string& path) {
    uint8_t head[sizeof PNG_SIGNATURE] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, PNG_SIGNATURE, sizeof head) == 0;
}

// IN must be a regular file (a FIFO or a device would be read twice, or
// never end); it is noted as an input so that no output goes over it.
bool checkInput(const std::string& in) {
    struct stat status;
    int cause = 0;
    if (!statusOf(in, status, cause)) {
        failure(in, cause == ENOENT ? "no such file" : systemMessage(cause));
        return false;
    }
    if (std::string why = notRegularReason(status); !why.empty()) {
        failure(in, why);
        return false;
    }
    noteInput(status);
    return true;
}

// ---- A new FLC file, page by page -------------------------------------------

// Written as `create` writes one: into a temporary file beside OUT, page 1
// with a postage stamp made from its colours and the delay, each later page
// appended, every page in its smallest form.
struct NewFlc {
    NewFlc(const FilterLib& filter, std::string target, bool replaceAnything)
        : lib(filter), out(std::move(target)), force(replaceAnything), sequence(filter) {}
    const FilterLib& lib;
    std::string out;
    bool force;
    CreateTarget target;
    TempFile work;
    kit::SaveSequence sequence;  // the saves of its pages, one after another
    int32_t pages = 0;
    // The animation's delay in milliseconds, known before page 1 is saved,
    // which writes it.
    std::optional<int32_t> delayMs;
};

bool startFlc(NewFlc& flc) {
    return startCreate(flc.lib, flc.force, flc.out, flc.target, flc.work);
}

// Page 1 makes the postage stamp from its colours.
bool addFlcPage(NewFlc& flc, const IndexedImage& page) {
    const RgbImage colours = flc.pages == 0 ? toRgb(page) : RgbImage{};
    kit::SaveSettings settings{.saveFlags = flc.pages == 0 ? 0u : SAVE_APPEND,
                               .pageFlags = PAGE_COMPRESSED,
                               .page = 1,
                               .delay = flc.pages == 0 ? flc.delayMs.value_or(0) : 0,
                               .sequence = &flc.sequence.block};
    int32_t r =
        savePage(flc.lib, flc.work.path(), page, settings, flc.pages == 0 ? &colours : nullptr);
    if (r != FLT_OK) {
        failure(flc.out, resultMessage(r));
        return false;
    }
    flc.pages++;
    return true;
}

int finishFlc(NewFlc& flc) { return finishCreate(flc.out, flc.target, flc.work); }

// ---- The conversions ------------------------------------------------------------

// Opens the FLIC file to convert; false (reported) when it cannot be read
// or has no pages.
bool openSource(const FilterLib& lib, const AnimationInput& input, LockedFile& file,
                FlicFileInfo& info) {
    if (!openAnimation(lib, input.path, false, file, info, input.shown)) return false;
    if (info.pages >= 1) return true;
    failure(input.shown, "the file has no pages");
    return false;
}

// Every page a GIF frame, page 1's palette the global colour table.
int flicToGif(const FilterLib& lib, const AnimationInput& input, const std::string& out,
              unsigned jobs, std::optional<int32_t> delayMs) {
    const std::string& in = input.shown;
    LockedFile file;
    FlicFileInfo info;
    if (!openSource(lib, input, file, info)) return EXIT_FAILED;
    if (info.width < 1 || info.height < 1)
        return failure(in, "a 0x0 animation cannot become a GIF");
    std::string subject = out;
    std::string error;
    bool written = writeOutput(
        out,
        [&](std::FILE* f, std::string& e) {
            Progress progress("convert", info.pages);
            WorkerPool pool(jobs);
            GifWriter gif(f, pool, [&](int32_t frames) { progress.step(frames); });
            int32_t failed = 0;
            int32_t r = loadPagesNoting(
                lib, file.name(), info, 1, info.pages,
                [&](int32_t, const IndexedImage& page, int32_t pageDelayMs) {
                    gifPutPage(gif, page, delayMs.value_or(pageDelayMs));
                    return gifWriterOk(gif);
                },
                failed);
            if (r != FLT_OK && r != HOST_STOPPED) {
                subject = in;
                e = pageFailure(failed, r);
                return false;
            }
            gifFinish(gif);
            if (gifWriterOk(gif)) return true;
            e = gif.error;
            return false;
        },
        error);
    return written ? EXIT_OK : failure(subject, error);
}

// ---- An animated GIF to a new FLC file -----------------------------------------

// The pages of an animation's frames going into a new FLC file: each frame
// saved as often as its delay asks (once without --keep-timing).
struct FramePages {
    FramePages(const FilterLib& lib, const std::string& out, bool force) : flc(lib, out, force) {}
    NewFlc flc;
    std::vector<int32_t> repeats;  // pages for each frame
    std::optional<Progress> progress;
    bool failed = false;  // reported by the step that failed
};

// The file's delay and each frame's pages from the frames' delays, and the
// note on them (`note`, said once). False (reported) when --keep-timing
// would need more pages than a FLIC file holds.
bool planPages(FramePages& job, const std::string& in, const std::vector<int32_t>& delaysMs,
               bool keepTiming, bool note) {
    RepeatPlan plan = repeatPlan(delaysMs);
    if (keepTiming && plan.pages > FLT_MAX_PAGES) {
        failure(in, "--keep-timing needs " + std::to_string(plan.pages) + " pages of " +
                        std::to_string(plan.delayMs) + " ms, more than the " +
                        std::to_string(FLT_MAX_PAGES) + " a FLIC file holds");
        return false;
    }
    if (!keepTiming)
        plan = {mostCommonDelay(delaysMs), std::vector<int32_t>(delaysMs.size(), 1),
                static_cast<int64_t>(delaysMs.size())};
    if (std::string text = timingNote(delaysMs, keepTiming ? &plan : nullptr);
        note && !text.empty())
        reportNote(in, text);
    job.flc.delayMs = plan.delayMs;
    job.repeats = std::move(plan.repeats);
    job.progress.emplace("convert", static_cast<int32_t>(plan.pages));
    return startFlc(job.flc);
}

// Saves frame `frame`'s page as many times as its delay asks.
bool saveFramePage(FramePages& job, int32_t frame, const IndexedImage& page) {
    for (int32_t i = 0; i < job.repeats[static_cast<size_t>(frame)]; ++i) {
        if (!addFlcPage(job.flc, page)) return false;
        job.progress->step(job.flc.pages);
    }
    return true;
}

// How the screen is kept: in palette indices (the source's colours, one
// palette when they fit), or in true colour when some page shows more than
// 256 colours at once or blends partly transparent pixels: then every page
// is mapped onto one palette made from all the pages' colours.
enum class ScreenKind { Palette, TrueColour };

// What a reading of the source is for: the first, which notes what it
// finds and writes the pages; a survey of the pages' colours; the writing
// after a survey.
enum class Pass { First, Survey, Write };

// An animated GIF or PNG becoming a new FLC file, one page for each frame
// (or more, with --keep-timing) as browsers show it.
struct AnimationToFlc {
    AnimationToFlc(const FilterLib& lib, const std::string& given, const std::string& out,
                   const ParsedArgs& options)
        : in(given),
          pages(lib, out, options.force),
          background(options.background),
          keepTiming(options.keepTiming),
          delayMs(options.delayMs),
          sharePalette(options.sharePalette) {}
    const std::string& in;
    FramePages pages;
    Colour background;
    bool keepTiming;
    std::optional<int32_t> delayMs;  // --delay or --fps: every page's, whatever the source's
    bool sharePalette;
    PaintTable table;
    IndexCanvas palette;
    RgbCanvas rgb;
    bool tooManyColours = false;  // the palette screen could not show a page
};

// Reads the source once, each frame drawn on the screen of `kind` and
// handed to `shown`. False (reported, unless `job.tooManyColours` says
// why) when it cannot be read.
using FrameReading = std::function<bool(AnimationToFlc& job, ScreenKind kind, Pass pass,
                                        const std::function<bool(int32_t frame)>& shown)>;

// The screen and the new file, once the source is known to be sound.
bool startScreen(AnimationToFlc& job, ScreenKind kind, Pass pass, int32_t width, int32_t height,
                 const std::array<uint8_t, PALETTE_ENTRIES * 3>& palette, bool fixed,
                 Colour initial, const std::vector<int32_t>& delaysMs) {
    if (kind == ScreenKind::Palette)
        startIndexCanvas(job.palette, width, height, palette, fixed, initial);
    else
        startRgbCanvas(job.rgb, width, height, initial);
    if (pass == Pass::Survey) return true;
    job.pages.failed = !planPages(job.pages, job.in, delaysMs, job.keepTiming, pass == Pass::First);
    if (job.delayMs) job.pages.flc.delayMs = job.delayMs;
    return !job.pages.failed;
}

// Every byte a conversion holds for each pixel of the screen: the frame
// being decoded, the screen, and page 1's colours for the postage stamp;
// in true colour also the page mapped onto its palette.
constexpr uint64_t FRAME_BYTES_PER_PIXEL = 1;
constexpr uint64_t STAMP_BYTES_PER_PIXEL = 3;
uint64_t screenBytesPerPixel(ScreenKind kind) {
    return FRAME_BYTES_PER_PIXEL + STAMP_BYTES_PER_PIXEL +
           (kind == ScreenKind::Palette ? INDEX_CANVAS_BYTES_PER_PIXEL
                                        : RGB_CANVAS_BYTES_PER_PIXEL + 1);
}

// The pages of a source drawn in true colour: each page in its exact
// colours, on the palette of the page before where it can be (unchanged
// pixels keep their indices); when some page shows more than 256 colours at
// once, every page mapped onto one palette made from the colours of all of
// them (no dithering, so what stays the same keeps its indices), or with
// --palette per-page each reduced on its own.
int toFlcInTrueColour(AnimationToFlc& job, const FrameReading& read) {
    SharedPaletteMaker maker;
    std::string error;
    bool many = false;  // some page shows more than 256 colours
    bool ok = read(job, ScreenKind::TrueColour, Pass::Survey, [&](int32_t) {
        std::vector<ColourCount> colours = countColours(job.rgb.page, true);
        many = many || colours.size() > static_cast<size_t>(PALETTE_ENTRIES);
        return !job.sharePalette || maker.add(colours, error);
    });
    IndexedImage palette;
    if (ok && many && job.sharePalette && !maker.make(palette, error)) ok = false;
    if (!ok) return error.empty() ? EXIT_FAILED : failure(job.in, error);
    IndexedImage page;
    IndexedImage before;
    ok = read(job, ScreenKind::TrueColour, Pass::Write, [&](int32_t frame) {
        bool quantized = false;
        if (many && job.sharePalette)
            mapOntoPalette(job.rgb.page, palette, page);
        else if (before.pixels.empty() || !keepPalette(before, job.rgb.page, page))
            if (!toIndexed(job.rgb.page, page, quantized, error)) return false;
        before = page;
        return saveFramePage(job.pages, frame, page);
    });
    if (!ok) return error.empty() ? EXIT_FAILED : failure(job.in, error);
    job.pages.progress.reset();
    if (many)
        reportNote(job.in, job.sharePalette
                               ? "its pages show more than 256 colours at once; every page shares "
                                 "one palette of 256 made from all of them"
                               : "its pages show more than 256 colours at once; each is reduced "
                                 "to a palette of its own");
    return finishFlc(job.pages.flc);
}

int animationToFlc(const FilterLib& lib, const AnimationInput& input, const std::string& out,
                   const ParsedArgs& args, const FrameReading& read) {
    const std::string& in = input.shown;
    auto job = std::make_unique<AnimationToFlc>(lib, in, out, args);
    bool done = read(*job, ScreenKind::Palette, Pass::First, [&](int32_t frame) {
        return saveFramePage(job->pages, frame, job->palette.page);
    });
    if (job->tooManyColours) {
        // Started again from nothing: the pages so far go with their file.
        job.reset();
        job = std::make_unique<AnimationToFlc>(lib, in, out, args);
        return toFlcInTrueColour(*job, read);
    }
    if (!done) return EXIT_FAILED;
    job->pages.progress.reset();
    return finishFlc(job->pages.flc);
}

// ---- From an animated GIF ---------------------------------------------------------

std::vector<int32_t> gifDelaysMs(const GifSummary& gif, bool keepTiming) {
    std::vector<int32_t> delays;
    for (const GifFrameInfo& frame : gif.frames) {
        int32_t ms = frame.delay * GIF_MS_PER_DELAY_UNIT;
        // Browsers and ffmpeg show a frame of no delay, or of 10 ms, for 100 ms.
        if (keepTiming && ms <= GIF_SHORTEST_SHOWN_MS) ms = GIF_SHORT_DELAY_SHOWN_MS;
        delays.push_back(ms);
    }
    return delays;
}

bool readGifFrames(AnimationToFlc& job, const AnimationInput& input, ScreenKind kind, Pass pass,
                   const std::function<bool(int32_t frame)>& shown) {
    const GifLimits limits{.maxBytes = morvixBitmapLimit(),
                           .bytesPerPixel = screenBytesPerPixel(kind),
                           .maxFrames = FLT_MAX_PAGES};
    const GifSummary* summary = nullptr;
    auto start = [&](const GifSummary& gif) {
        summary = &gif;
        if (pass == Pass::First && gif.missingTrailer)
            reportNote(job.in, "the file ends without the GIF trailer; its whole frames are read");
        std::array<uint8_t, PALETTE_ENTRIES * 3> planned{};
        const bool fixed = planGifPalette(gif, job.background, planned);
        return startScreen(job, kind, pass, gif.width, gif.height,
                           fixed ? planned : gifFirstTable(gif), fixed,
                           gifInitialColour(gif, job.background), gifDelaysMs(gif, job.keepTiming));
    };
    auto draw = [&](const GifFrame& frame) {
        const CanvasFrame drawn = gifCanvasFrame(*summary, frame, job.background, job.table);
        if (kind == ScreenKind::TrueColour) {
            drawRgbFrame(job.rgb, drawn);
        } else if (!drawIndexFrame(job.palette, drawn)) {
            job.tooManyColours = true;
            return false;
        }
        return shown(frame.index);
    };
    std::string error;
    bool read = readGif(input.path, limits, start, draw, error);
    if (!read && !error.empty()) failure(job.in, error);
    return read;
}

// ---- From an animated PNG ---------------------------------------------------------

bool readApngFrames(AnimationToFlc& job, const ApngFile& apng, ScreenKind kind, Pass pass,
                    const std::function<bool(int32_t frame)>& shown) {
    const ApngSummary& summary = apng.summary;
    const uint64_t bytes = static_cast<uint64_t>(summary.width) * summary.height *
                           (screenBytesPerPixel(kind) + APNG_FRAME_BYTES_PER_PIXEL);
    if (bytes > morvixBitmapLimit()) {
        failure(job.in,
                "the APNG's " + std::to_string(summary.width) + "x" +
                    std::to_string(summary.height) + " canvas needs " + std::to_string(bytes) +
                    " bytes to convert, more than the bitmap limit of " +
                    std::to_string(morvixBitmapLimit()) + " bytes (MORVIX_MAX_BITMAP_BYTES)");
        return false;
    }
    PngImage frame;
    std::string error;
    std::vector<int32_t> delays;
    for (const ApngFrameInfo& f : summary.frames) delays.push_back(f.delayMs);
    for (int32_t i = 0; i < static_cast<int32_t>(summary.frames.size()); ++i) {
        if (!decodeApngFrame(apng, i, frame, error)) {
            failure(job.in, error);
            return false;
        }
        if (i == 0) {
            std::array<uint8_t, PALETTE_ENTRIES * 3> planned{};
            const bool fixed = frame.indexed && planApngPalette(frame, job.background, planned);
            if (!startScreen(job, kind, pass, summary.width, summary.height, planned, fixed,
                             job.background, delays))
                return false;
        }
        if (kind == ScreenKind::TrueColour) {
            drawApngFrame(job.rgb, summary, i, frame, job.background);
        } else if (!frame.indexed ||
                   !drawIndexFrame(job.palette,
                                   apngCanvasFrame(summary, i, frame, job.background, job.table))) {
            job.tooManyColours = true;
            return false;
        }
        if (!shown(i)) return false;
    }
    return true;
}

int apngToFlc(const FilterLib& lib, const AnimationInput& input, std::vector<uint8_t> bytes,
              const std::string& out, const ParsedArgs& args) {
    ApngFile apng;
    std::string error;
    if (!openApng(std::move(bytes), FLT_MAX_PAGES, apng, error)) return failure(input.shown, error);
    return animationToFlc(lib, input, out, args,
                          [&](AnimationToFlc& job, ScreenKind kind, Pass pass,
                              const std::function<bool(int32_t)>& shown) {
                              return readApngFrames(job, apng, kind, pass, shown);
                          });
}

// ---- An animated PNG of an FLC or FLI file -----------------------------------------

int flicToApng(const FilterLib& lib, const AnimationInput& input, const std::string& out,
               std::optional<int32_t> delayOption) {
    const std::string& in = input.shown;
    LockedFile file;
    FlicFileInfo info;
    if (!openSource(lib, input, file, info)) return EXIT_FAILED;
    if (info.width < 1 || info.height < 1)
        return failure(in, "a 0x0 animation cannot become a PNG");
    // The pages' colours first, to choose the file's palette.
    ApngColours colours;
    int32_t failed = 0;
    int32_t delayMs = 0;
    int32_t r = loadPagesNoting(
        lib, file.name(), info, 1, info.pages,
        [&](int32_t page, const IndexedImage& image, int32_t pageDelay) {
            if (page == 1) delayMs = delayOption.value_or(pageDelay);
            addApngColours(colours, image);
            return true;
        },
        failed);
    if (r != FLT_OK) return failure(in, pageFailure(failed, r));
    std::string subject = out;
    std::string error;
    bool written = writeOutput(
        out,
        [&](std::FILE* f, std::string& e) {
            Progress progress("convert", info.pages);
            ApngWriter apng;
            apngStart(apng, f, colours, info.width, info.height, delayMs);
            int32_t r = loadPagesNoting(
                lib, file.name(), info, 1, info.pages,
                [&](int32_t page, const IndexedImage& image, int32_t) {
                    apngPutPage(apng, image);
                    progress.step(page);
                    return apng.error.empty();
                },
                failed);
            if (r != FLT_OK && r != HOST_STOPPED) {
                subject = in;
                e = pageFailure(failed, r);
                return false;
            }
            apngFinish(apng);
            e = apng.error;
            return e.empty();
        },
        error);
    return written ? EXIT_OK : failure(subject, error);
}

// Pages and palettes as they are.
int flicToFlc(const FilterLib& lib, const AnimationInput& input, const std::string& out, bool force,
              std::optional<int32_t> delayMs) {
    const std::string& in = input.shown;
    LockedFile file;
    FlicFileInfo info;
    if (!openSource(lib, input, file, info)) return EXIT_FAILED;
    NewFlc flc{lib, out, force};
    flc.delayMs = delayMs;
    if (!startFlc(flc)) return EXIT_FAILED;
    Progress progress("convert", info.pages);
    bool saved = true;
    int32_t failed = 0;
    int32_t r = loadPagesNoting(
        lib, file.name(), info, 1, info.pages,
        [&](int32_t page, const IndexedImage& image, int32_t delayMs) {
            progress.step(page);
            // An FLI's 1/70 s already in milliseconds.
            if (page == 1 && !flc.delayMs) flc.delayMs = delayMs;
            saved = addFlcPage(flc, image);
            return saved;
        },
        failed);
    if (!saved) return EXIT_FAILED;
    if (r != FLT_OK) return failure(in, pageFailure(failed, r));
    return finishFlc(flc);
}

}  // namespace

int runConvert(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& in = args.operands[0];
    const std::string& out = *args.output;
    std::optional<Format> format = formatOf(out);
    if (!format)
        return usageError("convert",
                          "OUT must end in .gif, .flc, .png or .apng (PNG pages come from flic "
                          "export)");
    const unsigned jobs = jobsOf(args);
    AnimationInput input;
    std::string error;
    if (in != STDIN_OPERAND && !checkInput(in)) return EXIT_FAILED;
    if (!prepareAnimationInput(in, input, error)) return failure(input.shown, error);
    const bool gifIn = startsAsGif(input.path);
    const bool pngIn = startsAsPng(input.path);
    if (*format != Format::Flc && (gifIn || pngIn))
        return failure(input.shown, std::string("the file is a ") + (gifIn ? "GIF" : "PNG") +
                                        "; it converts to an FLC file");
    if (*format == Format::Gif) return flicToGif(lib, input, out, jobs, args.delayMs);
    if (*format == Format::Png) return flicToApng(lib, input, out, args.delayMs);
    if (gifIn)
        return animationToFlc(lib, input, out, args,
                              [&](AnimationToFlc& job, ScreenKind kind, Pass pass,
                                  const std::function<bool(int32_t)>& shown) {
                                  return readGifFrames(job, input, kind, pass, shown);
                              });
    if (pngIn) {
        std::vector<uint8_t> bytes;
        if (!readFileBytes(input.path, bytes, error)) return failure(input.shown, error);
        if (!isAnimatedPng(bytes))
            return failure(input.shown,
                           "the PNG is not animated; flic create makes an FLC file of it");
        return apngToFlc(lib, input, std::move(bytes), out, args);
    }
    return flicToFlc(lib, input, out, args.force, args.delayMs);
}
