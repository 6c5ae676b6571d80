// Outputs are written as create and export write theirs: never over an
// input, a new FLC only over a FLIC file unless --force says so.
#include "commands/Convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "FilterCalls.h"
#include "MorvixHost.h"
#include "base/Messages.h"
#include "base/WorkerPool.h"
#include "commands/Animations.h"
#include "commands/Helpers.h"
#include "files/FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "media/Gif.h"
#include "media/GifPipeline.h"
#include "media/PageImages.h"
#include "media/Quantize.h"

namespace {

bool startsAsGif(const std::string& path) {
    uint8_t head[6] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return isGifSignature(head, got);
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

// The pages of a FLIC file in the order `sequence` asks, after what
// `settings` do to each: as an animated GIF, every page a frame (page 1's
// palette the global colour table), or as a new FLC file, pages and
// palettes as they are.
int flicToAnimation(const FilterLib& lib, const AnimationInput& input, AnimationTarget target,
                    const SequenceSettings& sequence, const ImageSettings& settings) {
    const std::string& in = input.shown;
    LockedFile file;
    FlicFileInfo info;
    if (!openSource(lib, input, file, info)) return EXIT_FAILED;
    if (target.format == AnimationFormat::Gif && (info.width < 1 || info.height < 1))
        return failure(in, "a 0x0 animation cannot become a GIF");
    PlannedPages pages;
    if (int status = planPages(lib, file, info, in, sequence, false, pages)) return status;
    target.pages = static_cast<int32_t>(pages.plan.size());
    size_t reduced = 0;
    int status = writeAnimation(lib, target, [&](const PagePut& put, MakeFailure& failed) {
        return putPlannedPages(lib, file, info, in, pages, settings, put, failed, reduced);
    });
    if (reduced > 0)
        reportNote(in, countText(static_cast<int64_t>(reduced), "page shows", "pages show") +
                           " more than 256 colours after --fit, reduced to 256");
    return status;
}

// The delay most frames carry (of equally common ones, the one met first); a
// note when the frames' delays differ.
int32_t commonDelay(const std::string& in, const std::vector<int32_t>& delays) {
    std::map<int32_t, size_t> counts;
    size_t most = 0;
    for (int32_t d : delays) most = std::max(most, ++counts[d]);
    int32_t common =
        *std::find_if(delays.begin(), delays.end(), [&](int32_t d) { return counts[d] == most; });
    if (counts.size() > 1) {
        auto ms = [](int32_t delay) { return std::to_string(delay * GIF_MS_PER_DELAY_UNIT); };
        reportNote(in, "frame delays vary from " + ms(counts.begin()->first) + " to " +
                           ms(counts.rbegin()->first) + " ms; the most common, " + ms(common) +
                           " ms, is the animation's delay");
    }
    return common;
}

// A frame's picture on at most 256 colours, or why it could not be made.
struct ReducedFrame {
    IndexedImage page;
    bool quantized = false;
    std::string error;
    std::shared_ptr<RgbImage> shown;  // the frame as read, frame 1's the postage stamp's source
};

// An animated GIF read into a new FLC file, one page for each frame a
// viewer shows. Each frame is turned into indices on the pool (a frame for
// each thread, and one more, held at a time, their buffers used again for
// later frames) and saved in order on this thread. The first failure is
// reported where it happens and kept; every later step does nothing.
struct GifToFlc {
    GifToFlc(const FilterLib& lib, const std::string& given, const std::string& out, bool force,
             unsigned jobs, const ImageSettings& imageSettings)
        : in(given),
          settings(imageSettings),
          flc(lib, out, force),
          pool(jobs),
          frames(pool, static_cast<size_t>(pool.jobs()) + 1) {}
    const std::string& in;
    const ImageSettings& settings;  // what is done to each frame
    NewFlc flc;
    std::optional<Progress> progress;
    WorkerPool pool;
    OrderedResults<ReducedFrame> frames;
    std::vector<std::shared_ptr<RgbImage>> spare;  // buffers of the frames saved
    size_t reduced = 0;                            // frames of more than 256 colours
    bool failed = false;                           // reported by the step that failed
};

void noMemory(GifToFlc& job) {
    failure(job.in, "out of memory");
    job.failed = true;
}

// Once the whole GIF is known to be sound: the delay, the progress line, the new file.
bool startFromGif(GifToFlc& job, const GifSummary& gif) {
    if (gif.missingTrailer)
        reportNote(job.in, "the file ends without the GIF trailer; its whole frames are read");
    if (!job.flc.delayMs) job.flc.delayMs = commonDelay(job.in, gif.delays) * GIF_MS_PER_DELAY_UNIT;
    job.progress.emplace("convert", static_cast<int32_t>(gif.delays.size()));
    job.failed = !startFlc(job.flc);
    return !job.failed;
}

// Saves the oldest frame handed over.
void saveNextFrame(GifToFlc& job) {
    ReducedFrame frame = job.frames.take();
    if (!frame.error.empty()) {
        failure(job.in, frame.error);
        job.failed = true;
        return;
    }
    job.reduced += frame.quantized ? 1 : 0;
    if (!addFlcPage(job.flc, frame.page, *frame.shown)) {
        job.failed = true;
        return;
    }
    job.progress->step(job.flc.pages);
    job.spare.push_back(std::move(frame.shown));
}

// Hands the next frame over to be reduced once the window has room.
void addGifFrame(GifToFlc& job, const RgbImage& shown) {
    if (job.failed) return;
    try {
        while (!job.failed && job.frames.full()) saveNextFrame(job);
        if (job.failed) return;
        std::shared_ptr<RgbImage> copy;
        if (job.spare.empty()) {
            copy = std::make_shared<RgbImage>(shown);
        } else {
            copy = std::move(job.spare.back());
            job.spare.pop_back();
            *copy = shown;
        }
        job.frames.add([copy, &settings = job.settings] {
            ReducedFrame r;
            bool indexed = false;
            if (settings.ops.any() &&
                !applyPictureOps(settings.ops, indexed, r.page, *copy, r.error))
                return r;
            if (!toIndexed(*copy, r.page, r.quantized, r.error, nullptr, settings.reduction) &&
                r.error.empty())
                r.error = "cannot reduce the frame";
            r.shown = copy;
            return r;
        });
    } catch (const std::bad_alloc&) {
        noMemory(job);
    }
}

// Saves the frames still out.
void saveRemainingFrames(GifToFlc& job) {
    try {
        while (!job.failed && !job.frames.empty()) saveNextFrame(job);
    } catch (const std::bad_alloc&) {
        noMemory(job);
    }
}

int gifToFlc(const FilterLib& lib, const AnimationInput& input, const AnimationTarget& target,
             const ImageSettings& settings) {
    const std::string& in = input.shown;
    GifToFlc job(lib, in, target.out, target.force, target.jobs, settings);
    job.flc.delayMs = target.delayMs;
    GifLimits limits{.maxPixels = morvixBitmapLimit(), .maxFrames = FLT_MAX_PAGES};
    std::string error;
    bool read = readGif(
        input.path, limits, [&](const GifSummary& gif) { return startFromGif(job, gif); },
        [&](int32_t, const RgbImage& shown) {
            addGifFrame(job, shown);
            return !job.failed;
        },
        error);
    if (read) saveRemainingFrames(job);
    if (job.failed) return EXIT_FAILED;
    if (!read) return failure(in, error);
    job.progress.reset();
    if (job.reduced > 0)
        reportNote(in, countText(job.reduced, "frame shows", "frames show") +
                           " more than 256 colours, reduced to 256");
    return finishFlc(job.flc);
}

}  // namespace

int runConvert(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& in = args.operands[0];
    AnimationTarget target;
    if (int status = animationTarget("convert", args, target)) return status;
    const SequenceSettings sequence = sequenceOf(args);
    const ImageSettings settings = imageSettingsOf(args);
    AnimationInput input;
    std::string error;
    if (in != STDIN_OPERAND && !checkInput(in)) return EXIT_FAILED;
    if (!prepareAnimationInput(in, input, error)) return failure(input.shown, error);
    bool gifIn = startsAsGif(input.path);
    if (!gifIn) return flicToAnimation(lib, input, target, sequence, settings);
    if (target.format == AnimationFormat::Gif)
        return failure(input.shown, "the file is a GIF already");
    if (sequence.any())
        return failure(input.shown,
                       "--pages, --reverse and --rate take the pages of a FLIC file; convert the "
                       "GIF to FLC first");
    return gifToFlc(lib, input, target, settings);
}
