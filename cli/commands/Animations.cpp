#include "commands/Animations.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/Messages.h"
#include "base/WorkerPool.h"
#include "commands/Helpers.h"
#include "files/FileOps.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "media/GifPipeline.h"
#include "media/PageImages.h"

namespace fs = std::filesystem;

int planPages(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
              const std::string& shown, const SequenceSettings& sequence, bool wantDelay,
              PlannedPages& pages) {
    if (sequence.rate || wantDelay) {
        int32_t failed = 0;
        int32_t r = loadPagesNoting(
            lib, file.name(), info, 1, 1,
            [&](int32_t, IndexedImage&, int32_t delay) {
                pages.fileDelay = delay;
                return true;
            },
            failed);
        if (r != FLT_OK) return failure(shown, pageFailure(failed, r));
    }
    if (sequence.rate) pages.delayMs = delayForRate(*sequence.rate);
    std::string error;
    if (!makePagePlan(sequence, info.pages, pages.fileDelay, FLT_MAX_PAGES, pages.plan, error))
        return failure(shown, error);
    return EXIT_OK;
}

bool putPlannedPages(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
                     const std::string& shown, const PlannedPages& pages,
                     const ImageSettings& settings, const PagePut& put, MakeFailure& failed,
                     size_t& reduced) {
    std::string error;
    int32_t page = 0;
    int32_t r = loadPagePlan(
        lib, file.name(), info, pages.plan,
        [&](int32_t number, IndexedImage& image, int32_t delay) {
            IndexedImage made = image;
            bool lost = false;
            if (settings.ops.any() && !transformPage(settings, made, lost, error)) {
                page = number;
                return false;
            }
            reduced += lost ? 1 : 0;
            return put(made, pages.delayMs.value_or(delay));
        },
        page);
    if (!error.empty()) {
        failed = {shown, "page " + std::to_string(page) + ": " + error};
        return false;
    }
    if (r != FLT_OK && r != HOST_STOPPED) failed = {shown, pageFailure(page, r)};
    return r == FLT_OK;
}

std::optional<AnimationFormat> animationFormat(const std::string& out,
                                               const std::optional<std::string>& named) {
    std::string ext = named ? "." + *named : fs::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gif") return AnimationFormat::Gif;
    if (ext == ".flc") return AnimationFormat::Flc;
    return std::nullopt;
}

int animationTarget(const std::string& command, const ParsedArgs& args, AnimationTarget& target) {
    target.out = *args.output;
    std::optional<AnimationFormat> format = animationFormat(target.out, args.format);
    if (!format && target.out == "-")
        return usageError(command, "standard output needs --format gif or --format flc");
    if (!format)
        return usageError(command, std::string("OUT must end in .gif or .flc") +
                                       (command == "convert" ? " (PNG pages come from flic export)"
                                                             : ", or --format name one"));
    target.format = *format;
    target.force = args.force;
    target.jobs = jobsOf(args);
    target.plays = args.plays.value_or(GIF_PLAYS_FOREVER);
    target.delayMs = args.delayMs;
    return EXIT_OK;
}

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

namespace {

int writeFlc(const FilterLib& lib, const AnimationTarget& target, const PageMaker& make) {
    NewFlc flc{lib, target.out, target.force};
    if (!startFlc(flc)) return EXIT_FAILED;
    Progress progress("convert", target.pages);
    MakeFailure failed;
    bool made = make(
        [&](const IndexedImage& page, int32_t delayMs) {
            if (flc.pages == 0) flc.delayMs = target.delayMs.value_or(delayMs);
            if (!addFlcPage(flc, page, flc.pages == 0 ? toRgb(page) : RgbImage{})) return false;
            progress.step(flc.pages);
            return true;
        },
        failed);
    if (!made) return failed.reason.empty() ? EXIT_FAILED : failure(failed.subject, failed.reason);
    return finishFlc(flc);
}

int writeGif(const AnimationTarget& target, const PageMaker& make) {
    std::string subject = target.out == "-" ? "standard output" : target.out;
    std::string error;
    bool reported = false;
    bool written = writeOutput(
        target.out,
        [&](std::FILE* f, std::string& e) {
            Progress progress("convert", target.pages);
            WorkerPool pool(target.jobs);
            GifWriter gif(f, pool, [&](int32_t frames) { progress.step(frames); });
            gif.plays = target.plays;
            MakeFailure failed;
            bool made = make(
                [&](const IndexedImage& page, int32_t delayMs) {
                    gifPutPage(gif, page, target.delayMs.value_or(delayMs));
                    return gifWriterOk(gif);
                },
                failed);
            if (!made && gifWriterOk(gif)) {
                subject = failed.subject;
                e = failed.reason;
                reported = e.empty();
                return false;
            }
            gifFinish(gif);
            if (gifWriterOk(gif)) return true;
            e = gif.error;
            return false;
        },
        error);
    if (written) return EXIT_OK;
    return reported ? EXIT_FAILED : failure(subject, error);
}

}  // namespace

int writeAnimation(const FilterLib& lib, const AnimationTarget& target, const PageMaker& make) {
    return target.format == AnimationFormat::Gif ? writeGif(target, make)
                                                 : writeFlc(lib, target, make);
}
