// An animated GIF or APNG becoming a new FLC file: its frames drawn as
// browsers draw them, each a page (or, with --keep-timing, as many pages as
// its delay lasts) in the source's own colours where they fit.
#include "commands/FromAnimation.h"

#include <sys/stat.h>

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
    // Beside the palette screen, the same frames on a screen whose entries
    // may change colour from page to page, to tell which stores the pages
    // in fewer bytes (`comparing` while it is drawn); `changeColours` once
    // that one is chosen.
    IndexCanvas changing;
    bool comparing = false;
    bool changeColours = false;
};

// Reads the source once, each frame drawn on the screen of `kind` and
// handed to `shown`. False (reported, unless `job.tooManyColours` says
// why) when it cannot be read.
using FrameReading = std::function<bool(AnimationToFlc& job, ScreenKind kind, Pass pass,
                                        const std::function<bool(int32_t frame)>& shown)>;

// What a reading knows of its screen once the source is known to be sound.
struct ScreenStart {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t heldPerPixel =
        0;  // the bytes the reading holds for each pixel, the screen's among them
    std::array<uint8_t, PALETTE_ENTRIES * 3> palette{};  // the planned one, or the first colours
    bool planned = false;                                // the palette is planned for every page
    Colour initial{};                                    // what shows before the first frame
    bool transparent = false;  // the true-colour screen keeps transparency (an APNG's)
};

// The screen and the new file. The screen compared with the palette
// screen is drawn only where its bytes fit under the bitmap limit too.
bool startScreen(AnimationToFlc& job, ScreenKind kind, Pass pass, const ScreenStart& s,
                 const std::vector<int32_t>& delaysMs) {
    if (kind == ScreenKind::Palette) {
        const PaletteRule rule = job.changeColours ? PaletteRule::Changing
                                 : s.planned       ? PaletteRule::Planned
                                                   : PaletteRule::Kept;
        startIndexCanvas(job.palette, s.width, s.height, s.palette, rule, s.initial);
        job.comparing = !job.changeColours && pass != Pass::Survey &&
                        static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height) *
                                (s.heldPerPixel + INDEX_CANVAS_BYTES_PER_PIXEL) <=
                            morvixBitmapLimit();
        if (job.comparing)
            startIndexCanvas(job.changing, s.width, s.height, s.palette, PaletteRule::Changing,
                             s.initial);
    } else if (s.transparent) {
        startRgbaCanvas(job.rgb, s.width, s.height, s.initial);
    } else {
        startRgbCanvas(job.rgb, s.width, s.height, s.initial);
    }
    if (pass == Pass::Survey) return true;
    job.pages.failed = !planPages(job.pages, job.in, delaysMs, job.keepTiming, pass == Pass::First);
    if (job.delayMs) job.pages.flc.delayMs = job.delayMs;
    return !job.pages.failed;
}

// Draws a frame on the palette screen, and on the one it is compared with;
// false when the palette screen cannot show it.
bool drawPaletteFrame(AnimationToFlc& job, const CanvasFrame& frame) {
    if (!drawIndexFrame(job.palette, frame)) {
        job.tooManyColours = true;
        return false;
    }
    if (job.comparing && !drawIndexFrame(job.changing, frame)) job.comparing = false;
    return true;
}

// Whether pages whose entries change colour are worth it: when the palette
// screen's pages change at least twice as much as theirs, and more than a
// tenth of the `bytes` stored so far. A planned palette stays one palette
// else, which readers that keep page 1's colours for every page show
// right. Changes stand for bytes only roughly (a run of changed pixels
// stores in a few bytes, and a colour changed now may cost pixels later),
// hence the margin; a palette animation changes colours where the palette
// screen changes tens of times more pixels.
constexpr uint64_t CHANGING_MARGIN = 2;
bool changingColoursPays(const AnimationToFlc& job, uint64_t bytes) {
    if (!job.comparing || job.palette.changes < CHANGING_MARGIN * job.changing.changes)
        return false;
    const uint64_t saved = job.palette.changes - job.changing.changes;
    return saved * 11 > bytes;  // bytes > 1.10 * (bytes - saved)
}

// Every byte a conversion holds for each pixel of the screen: the frame
// being decoded, the screen (`transparent`: one that keeps transparency),
// and page 1's colours for the postage stamp; in true colour also the page
// mapped onto its palette.
constexpr uint64_t FRAME_BYTES_PER_PIXEL = 1;
constexpr uint64_t STAMP_BYTES_PER_PIXEL = 3;
uint64_t screenBytesPerPixel(ScreenKind kind, bool transparent) {
    const uint64_t rgb = transparent ? RGBA_CANVAS_BYTES_PER_PIXEL : RGB_CANVAS_BYTES_PER_PIXEL;
    return FRAME_BYTES_PER_PIXEL + STAMP_BYTES_PER_PIXEL +
           (kind == ScreenKind::Palette ? INDEX_CANVAS_BYTES_PER_PIXEL : rgb + 1);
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
    auto again = [&] {
        // Started again from nothing: the pages so far go with their file.
        job.reset();
        job = std::make_unique<AnimationToFlc>(lib, in, target, args, settings);
    };
    for (Pass pass = Pass::First;; pass = Pass::Write) {
        bool done = read(*job, ScreenKind::Palette, pass, [&](int32_t frame) {
            return saveFramePage(job->pages, frame, job->palette.page);
        });
        if (job->tooManyColours) {
            again();
            return toFlcInTrueColour(*job, read, true);
        }
        if (!done) return EXIT_FAILED;
        struct stat written {};
        if (fstat(job->pages.flc.work.fd(), &written) != 0 ||
            !changingColoursPays(*job, static_cast<uint64_t>(written.st_size)))
            break;
        again();
        job->changeColours = true;
    }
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
                           .bytesPerPixel = screenBytesPerPixel(kind, false),
                           .maxFrames = FLT_MAX_PAGES};
    const GifSummary* summary = nullptr;
    auto start = [&](const GifSummary& gif) {
        summary = &gif;
        if (pass == Pass::First && gif.missingTrailer)
            reportNote(job.in, "the file ends without the GIF trailer; its whole frames are read");
        ScreenStart screen{.width = gif.width,
                           .height = gif.height,
                           .heldPerPixel = limits.bytesPerPixel,
                           .initial = gifInitialColour(gif, job.background)};
        screen.planned = planGifPalette(gif, job.background, screen.palette);
        if (!screen.planned) screen.palette = gifFirstTable(gif);
        return startScreen(job, kind, pass, screen, gifDelaysMs(gif, job.keepTiming));
    };
    auto draw = [&](const GifFrame& frame) {
        const CanvasFrame drawn = gifCanvasFrame(*summary, frame, job.background, job.table);
        if (kind == ScreenKind::TrueColour)
            drawRgbFrame(job.rgb, drawn);
        else if (!drawPaletteFrame(job, drawn))
            return false;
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
    const uint64_t perPixel = screenBytesPerPixel(kind, true) + APNG_FRAME_BYTES_PER_PIXEL;
    const uint64_t bytes = static_cast<uint64_t>(summary.width) * summary.height * perPixel;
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
            ScreenStart screen{.width = summary.width,
                               .height = summary.height,
                               .heldPerPixel = perPixel,
                               .initial = job.background,
                               .transparent = true};
            screen.planned =
                frame.indexed && planApngPalette(frame, job.background, screen.palette);
            if (!startScreen(job, kind, pass, screen, delays)) return false;
        }
        if (kind == ScreenKind::TrueColour) {
            drawApngFrame(job.rgb, summary, i, frame);
        } else if (!frame.indexed) {
            job.tooManyColours = true;
            return false;
        } else if (!drawPaletteFrame(
                       job, apngCanvasFrame(summary, i, frame, job.background, job.table))) {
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
