// Outputs are written as create and export write theirs: never over an
// input, a new FLC only over a FLIC file unless --force says so.
#include "commands/Convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
#include "media/GifPipeline.h"
#include "media/Quantize.h"

namespace fs = std::filesystem;

namespace {

enum class Format { Gif, Flc };

// OUT's format from its extension, in any letter case.
std::optional<Format> formatOf(const std::string& out) {
    std::string ext = fs::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gif") return Format::Gif;
    if (ext == ".flc") return Format::Flc;
    return std::nullopt;
}

bool startsAsFlicOrGif(const uint8_t* head, size_t size) {
    return startsAsFlic(head, size) || isGifSignature(head, size);
}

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

bool addFlcPage(NewFlc& flc, const IndexedImage& page, const RgbImage& colours) {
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
            GifWriter gif(f, pool, static_cast<size_t>(info.width) * info.height,
                          [&](int32_t frames) { progress.step(frames); });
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
             unsigned jobs)
        : in(given),
          flc(lib, out, force),
          pool(jobs),
          frames(pool, static_cast<size_t>(pool.jobs()) + 1) {}
    const std::string& in;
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
        job.frames.add([copy] {
            ReducedFrame r;
            if (!toIndexed(*copy, r.page, r.quantized, r.error) && r.error.empty())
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

int gifToFlc(const FilterLib& lib, const AnimationInput& input, const std::string& out, bool force,
             unsigned jobs, std::optional<int32_t> delayMs) {
    const std::string& in = input.shown;
    GifToFlc job(lib, in, out, force, jobs);
    job.flc.delayMs = delayMs;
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
            saved = addFlcPage(flc, image, toRgb(image));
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
                          "OUT must end in .gif or .flc (PNG pages come from flic export)");
    const unsigned jobs = jobsOf(args);
    AnimationInput input;
    std::string error;
    if (in != STDIN_OPERAND && !checkInput(in)) return EXIT_FAILED;
    if (!prepareAnimationInput(in, startsAsFlicOrGif, input, error))
        return failure(input.shown, error);
    bool gifIn = startsAsGif(input.path);
    if (*format == Format::Gif) {
        if (gifIn) return failure(input.shown, "the file is a GIF already");
        return flicToGif(lib, input, out, jobs, args.delayMs);
    }
    return gifIn ? gifToFlc(lib, input, out, args.force, jobs, args.delayMs)
                 : flicToFlc(lib, input, out, args.force, args.delayMs);
}
