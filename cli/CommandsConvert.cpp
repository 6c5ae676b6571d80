// The convert command: an FLC or FLI file to an animated GIF, an animated GIF
// to an FLC file, an FLI (or FLC) file to an FLC file. Outputs are written as
// create and export write theirs (see FileOps.h): never over an input, a new
// FLC only over a FLIC file unless --force says so.
#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "Commands.h"
#include "FileOps.h"
#include "FilterCalls.h"
#include "Gif.h"
#include "Messages.h"
#include "PageLoad.h"
#include "StdinInput.h"
#include "MorvixHost.h"
#include "Quantize.h"
#include "WorkerPool.h"

namespace fs = std::filesystem;

namespace {

enum class Format { Gif, Flc };

// OUT's format from its extension, in any letter case.
std::optional<Format> formatOf(const std::string& out) {
    std::string ext = fs::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gif") return Format::Gif;
    if (ext == ".flc") return Format::Flc;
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

bool putBytes(std::FILE* f, const std::vector<uint8_t>& bytes, std::string& error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size()) return true;
    error = std::strerror(errno);
    return false;
}

std::string countText(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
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
    int32_t delayMs = 0;
};

bool startFlc(NewFlc& flc) { return startCreate(flc.lib, flc.force, flc.out, flc.target, flc.work); }

bool addFlcPage(NewFlc& flc, const IndexedImage& page, const RgbImage& colours) {
    kit::SaveSettings settings{.saveFlags = flc.pages == 0 ? 0u : SAVE_APPEND,
                               .pageFlags = PAGE_COMPRESSED,
                               .page = 1,
                               .delay = flc.pages == 0 ? flc.delayMs : 0,
                               .sequence = &flc.sequence.block};
    int32_t r = savePage(flc.lib, flc.work.path(), page, settings, flc.pages == 0 ? &colours : nullptr);
    if (r != FLT_OK) {
        failure(flc.out, resultMessage(r));
        return false;
    }
    flc.pages++;
    return true;
}

int finishFlc(NewFlc& flc) { return finishCreate(flc.out, flc.target, flc.work); }

// ---- The conversions ------------------------------------------------------------

// One page's GIF frame, or why it could not be encoded.
struct EncodedFrame {
    std::vector<uint8_t> bytes;
    std::string error;
};

// Every page a GIF frame, page 1's palette the global colour table. The
// frames are encoded on the pool (each needs only its page and the one
// before) and written in page order as they come back; a page for each
// thread, and one more, are held at a time.
int flicToGif(const FilterLib& lib, const AnimationInput& input, const std::string& out, unsigned jobs) {
    const std::string& in = input.shown;
    LockedFile file;
    FlicFileInfo info;
    if (!openAnimation(lib, input.path, false, file, info, in)) return EXIT_FAILED;
    if (info.pages < 1) return failure(in, "the file has no pages");
    if (info.width < 1 || info.height < 1) return failure(in, "a 0x0 animation cannot become a GIF");
    std::string subject = out;
    std::string error;
    bool written = writeOutput(out, [&](std::FILE* f, std::string& e) {
        Progress progress("convert", info.pages);
        WorkerPool pool(jobs);
        std::shared_ptr<const IndexedImage> first;
        std::shared_ptr<const IndexedImage> previous;
        OrderedResults<EncodedFrame> frames(pool, static_cast<size_t>(pool.jobs()) + 1);
        int32_t done = 0;
        // Writes the oldest frame handed over.
        auto writeNext = [&] {
            EncodedFrame frame = frames.take();
            if (!frame.error.empty()) {
                e = frame.error;
                return false;
            }
            if (!putBytes(f, frame.bytes, e)) return false;
            progress.step(++done);
            return true;
        };
        // Hands page `page` over to be encoded once the window has room.
        auto encode = [&](int32_t page, const IndexedImage& image, int32_t delayMs) {
            auto shown = std::make_shared<const IndexedImage>(image);
            if (page == 1) {
                std::vector<uint8_t> head;
                if (!encodeGifHead(image.width, image.height, image, head, e) || !putBytes(f, head, e)) return false;
                first = shown;
            }
            while (frames.full())
                if (!writeNext()) return false;
            frames.add([shown, before = previous, first, delay = gifDelayFromMs(delayMs)] {
                EncodedFrame frame;
                if (!encodeGifFrame(*shown, before.get(), *first, delay, frame.bytes, frame.error) &&
                    frame.error.empty())
                    frame.error = "cannot encode the GIF frame";
                return frame;
            });
            previous = std::move(shown);
            return true;
        };
        auto noMemory = [&] {
            e = "out of memory";
            return false;
        };
        int32_t failed = 0;
        int32_t r = loadPagesNoting(lib, file.name(), info, 1, info.pages, [&](int32_t page, const IndexedImage& image, int32_t delayMs) {
            try {
                return encode(page, image, delayMs);
            } catch (const std::bad_alloc&) {
                return noMemory();
            }
        }, failed);
        try {
            while (r == FLT_OK && !frames.empty())
                if (!writeNext()) r = HOST_STOPPED;
        } catch (const std::bad_alloc&) {
            return noMemory();
        }
        if (r != FLT_OK && r != HOST_STOPPED) {
            subject = in;
            e = pageFailure(failed, r);
        }
        return r == FLT_OK && putBytes(f, {GIF_TRAILER}, e);
    }, error);
    return written ? EXIT_OK : failure(subject, error);
}

// The delay most frames carry (of equally common ones, the one met first); a
// note when the frames' delays differ.
int32_t commonDelay(const std::string& in, const std::vector<int32_t>& delays) {
    std::map<int32_t, size_t> counts;
    size_t most = 0;
    for (int32_t d : delays) most = std::max(most, ++counts[d]);
    int32_t common = *std::find_if(delays.begin(), delays.end(), [&](int32_t d) { return counts[d] == most; });
    if (counts.size() > 1) {
        auto ms = [](int32_t delay) { return std::to_string(delay * GIF_MS_PER_DELAY_UNIT); };
        reportNote(in, "frame delays vary from " + ms(counts.begin()->first) + " to " + ms(counts.rbegin()->first) +
                           " ms; the most common, " + ms(common) + " ms, is the animation's delay");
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

// The frames a viewer shows, one page each. Each frame is turned into
// indices on the pool (a frame for each thread, and one more, held at a
// time, their buffers used again for later frames) and saved in order on
// this thread.
int gifToFlc(const FilterLib& lib, const AnimationInput& input, const std::string& out, bool force, unsigned jobs) {
    const std::string& in = input.shown;
    NewFlc flc{lib, out, force};
    GifLimits limits{morvixBitmapLimit(), FLT_MAX_PAGES};
    std::optional<Progress> progress;
    size_t reduced = 0;
    bool failed = false;   // reported by the step that failed
    auto check = [&](const GifSummary& gif) {
        if (gif.missingTrailer) reportNote(in, "the file ends without the GIF trailer; its whole frames are read");
        flc.delayMs = commonDelay(in, gif.delays) * GIF_MS_PER_DELAY_UNIT;
        progress.emplace("convert", static_cast<int32_t>(gif.delays.size()));
        failed = !startFlc(flc);
        return !failed;
    };
    WorkerPool pool(jobs);
    OrderedResults<ReducedFrame> frames(pool, static_cast<size_t>(pool.jobs()) + 1);
    std::vector<std::shared_ptr<RgbImage>> spare;
    // Saves the oldest frame handed over.
    auto saveNext = [&] {
        ReducedFrame frame = frames.take();
        if (!frame.error.empty()) {
            failure(in, frame.error);
        } else {
            reduced += frame.quantized ? 1 : 0;
            if (addFlcPage(flc, frame.page, *frame.shown)) {
                progress->step(flc.pages);
                spare.push_back(std::move(frame.shown));
                return true;
            }
        }
        failed = true;
        return false;
    };
    auto noMemory = [&] {
        failure(in, "out of memory");
        failed = true;
        return false;
    };
    auto sink = [&](int32_t, const RgbImage& shown) {
        try {
            while (frames.full())
                if (!saveNext()) return false;
            std::shared_ptr<RgbImage> copy;
            if (spare.empty()) {
                copy = std::make_shared<RgbImage>(shown);
            } else {
                copy = std::move(spare.back());
                spare.pop_back();
                *copy = shown;
            }
            frames.add([copy] {
                ReducedFrame r;
                if (!toIndexed(*copy, r.page, r.quantized, r.error) && r.error.empty()) r.error = "cannot reduce the frame";
                r.shown = copy;
                return r;
            });
            return true;
        } catch (const std::bad_alloc&) {
            return noMemory();
        }
    };
    std::string error;
    bool read = readGif(input.path, limits, check, sink, error);
    try {
        while (read && !frames.empty() && saveNext()) {}
    } catch (const std::bad_alloc&) {
        noMemory();
    }
    if (failed) return EXIT_FAILED;
    if (!read) return failure(in, error);
    progress.reset();
    if (reduced > 0)
        reportNote(in, countText(reduced, "frame shows", "frames show") + " more than 256 colours, reduced to 256");
    return finishFlc(flc);
}

// Pages and palettes as they are.
int flicToFlc(const FilterLib& lib, const AnimationInput& input, const std::string& out, bool force) {
    const std::string& in = input.shown;
    LockedFile file;
    FlicFileInfo info;
    if (!openAnimation(lib, input.path, false, file, info, in)) return EXIT_FAILED;
    if (info.pages < 1) return failure(in, "the file has no pages");
    NewFlc flc{lib, out, force};
    if (!startFlc(flc)) return EXIT_FAILED;
    Progress progress("convert", info.pages);
    bool saved = true;
    int32_t failed = 0;
    int32_t r = loadPagesNoting(lib, file.name(), info, 1, info.pages, [&](int32_t page, const IndexedImage& image, int32_t delayMs) {
        progress.step(page);
        if (page == 1) flc.delayMs = delayMs;  // an FLI's 1/70 s already in milliseconds
        saved = addFlcPage(flc, image, toRgb(image));
        return saved;
    }, failed);
    if (!saved) return EXIT_FAILED;
    if (r != FLT_OK) return failure(in, pageFailure(failed, r));
    return finishFlc(flc);
}

}  // namespace

int runConvert(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& in = args.operands[0];
    const std::string& out = args.operands[1];
    std::optional<Format> format = formatOf(out);
    if (!format) return usageError("convert", "OUT must end in .gif or .flc (PNG pages come from flic export)");
    unsigned jobs = 1;
    if (int status = EXIT_OK; !jobsOption("convert", args, jobs, status)) return status;
    AnimationInput input;
    std::string error;
    if (in != STDIN_OPERAND && !checkInput(in)) return EXIT_FAILED;
    if (!prepareAnimationInput(in, input, error)) return failure(input.shown, error);
    bool gifIn = startsAsGif(input.path);
    bool force = args.has("force");
    if (*format == Format::Gif) {
        if (gifIn) return failure(input.shown, "the file is a GIF already");
        return flicToGif(lib, input, out, jobs);
    }
    return gifIn ? gifToFlc(lib, input, out, force, jobs) : flicToFlc(lib, input, out, force);
}
