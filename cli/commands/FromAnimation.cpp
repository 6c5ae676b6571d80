// An animated GIF or APNG becoming a new FLC file: its frames drawn as
// browsers draw them, each a page (or, with --keep-timing, as many pages as
// its delay lasts) in the source's own colours where they fit.
#include "commands/FromAnimation.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "FilterCalls.h"
#include "MorvixHost.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "media/Apng.h"
#include "media/Canvas.h"
#include "media/FrameTiming.h"
#include "media/Gif.h"
#include "media/GifDrawing.h"
#include "media/Quantize.h"
#include "transform/PictureOps.h"

namespace {

// The pages of an animation's frames going into a new FLC file: each frame
// saved as often as its delay asks (once without --keep-timing).
struct FramePages {
    FramePages(const FilterLib& lib, const AnimationTarget& target, const ImageSettings& image)
        : flc(lib, target.out, target.stage), settings(image) {}
    NewFlc flc;
    const ImageSettings& settings;  // --crop, --resize, --fit, --colors and --dither
    std::vector<int32_t> repeats;   // pages for each frame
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

// Saves frame `frame`'s page as many times as its delay asks, after the
// picture operations asked for.
bool saveFramePage(FramePages& job, int32_t frame, const IndexedImage& shown) {
    const IndexedImage* page = &shown;
    IndexedImage changed;
    if (job.settings.ops.any()) {
        bool indexed = true;
        bool quantized = false;
        RgbImage rgb;
        std::string error;
        changed = shown;
        if (!applyPictureOps(job.settings.ops, indexed, changed, rgb, error) ||
            (!indexed &&
             !toIndexed(rgb, changed, quantized, error, nullptr, job.settings.reduction))) {
            failure(job.flc.out, error.empty() ? "cannot change the frame" : error);
            return false;
        }
        page = &changed;
    }
    for (int32_t i = 0; i < job.repeats[static_cast<size_t>(frame)]; ++i) {
        if (!addFlcPage(job.flc, *page, job.flc.pages == 0 ? toRgb(*page) : RgbImage{}))
            return false;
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
    AnimationToFlc(const FilterLib& lib, const std::string& given, const AnimationTarget& target,
                   const ParsedArgs& options, const ImageSettings& settings)
        : in(given),
          pages(lib, target, settings),
          background(settings.background),
          keepTiming(options.keepTiming),
          delayMs(target.delayMs),
          sharePalette(options.sharePalette),
          reduction(settings.reduction) {}
    const std::string& in;
    FramePages pages;
    Colour background;
    bool keepTiming;
    std::optional<int32_t> delayMs;  // --delay or --fps: every page's, whatever the source's
    bool sharePalette;
    Reduction reduction;  // --colors and --dither for pages of more colours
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
// `noted`: a first reading already said what it found.
int toFlcInTrueColour(AnimationToFlc& job, const FrameReading& read, bool noted) {
    SharedPaletteMaker maker(job.reduction.colours);
    std::string error;
    bool many = false;  // some page shows more colours than a page may hold
    bool ok = read(job, ScreenKind::TrueColour, Pass::Survey, [&](int32_t) {
        std::vector<ColourCount> colours = countColours(job.rgb.page, 0);
        many = many || colours.size() > static_cast<size_t>(job.reduction.colours);
        return !job.sharePalette || maker.add(colours, error);
    });
    IndexedImage palette;
    if (ok && many && job.sharePalette && !maker.make(palette, error)) ok = false;
    if (!ok) return error.empty() ? EXIT_FAILED : failure(job.in, error);
    IndexedImage page;
    IndexedImage before;
    ok = read(job, ScreenKind::TrueColour, noted ? Pass::Write : Pass::First, [&](int32_t frame) {
        bool quantized = false;
        if (many && job.sharePalette)
            mapOntoPalette(job.rgb.page, palette, page);
        else if (many || before.pixels.empty() || !keepPalette(before, job.rgb.page, page))
            if (!toIndexed(job.rgb.page, page, quantized, error, nullptr, job.reduction))
                return false;
        before = page;
        return saveFramePage(job.pages, frame, page);
    });
    if (!ok) return error.empty() ? EXIT_FAILED : failure(job.in, error);
    job.pages.progress.reset();
    const std::string n = std::to_string(job.reduction.colours);
    if (many)
        reportNote(job.in, "its pages show more than " + n + " colours at once; " +
                               (job.sharePalette ? "every page shares one palette of " + n +
                                                       " made from all of them"
                                                 : "each is reduced to a palette of its own"));
    return finishFlc(job.pages.flc);
}

int animationToFlc(const FilterLib& lib, const AnimationInput& input, const AnimationTarget& target,
                   const ParsedArgs& args, const ImageSettings& settings,
                   const FrameReading& read) {
    const std::string& in = input.shown;
    auto job = std::make_unique<AnimationToFlc>(lib, in, target, args, settings);
    // Fewer colours than the source's asked for: every page in true colour, reduced.
    if (settings.reduction.colours < PALETTE_ENTRIES) return toFlcInTrueColour(*job, read, false);
    bool done = read(*job, ScreenKind::Palette, Pass::First, [&](int32_t frame) {
        return saveFramePage(job->pages, frame, job->palette.page);
    });
    if (job->tooManyColours) {
        // Started again from nothing: the pages so far go with their file.
        job.reset();
        job = std::make_unique<AnimationToFlc>(lib, in, target, args, settings);
        return toFlcInTrueColour(*job, read, true);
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

}  // namespace

int apngToFlc(const FilterLib& lib, const AnimationInput& input, std::vector<uint8_t> bytes,
              const AnimationTarget& target, const ParsedArgs& args,
              const ImageSettings& settings) {
    ApngFile apng;
    std::string error;
    if (!openApng(std::move(bytes), FLT_MAX_PAGES, apng, error)) return failure(input.shown, error);
    return animationToFlc(lib, input, target, args, settings,
                          [&](AnimationToFlc& job, ScreenKind kind, Pass pass,
                              const std::function<bool(int32_t)>& shown) {
                              return readApngFrames(job, apng, kind, pass, shown);
                          });
}

int gifToFlc(const FilterLib& lib, const AnimationInput& input, const AnimationTarget& target,
             const ParsedArgs& args, const ImageSettings& settings) {
    return animationToFlc(lib, input, target, args, settings,
                          [&](AnimationToFlc& job, ScreenKind kind, Pass pass,
                              const std::function<bool(int32_t)>& shown) {
                              return readGifFrames(job, input, kind, pass, shown);
                          });
}
