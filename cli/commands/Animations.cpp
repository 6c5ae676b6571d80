/*
 * Makes a GIF, FLC or PNG animation from pages that are handed over one at a time. A PageMaker is
 * given a put function and calls it with a page and its delay; the writer behind it takes the page
 * and returns false to stop. planPages settles the order and delays that putPlannedPages then
 * follows while it decodes and changes the pages. A MakeFailure with an empty reason means that
 * the message is out already or that the writer holds it. For PNG the maker runs twice, so it must
 * be able to give the same pages again.
 */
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
#include "media/Apng.h"
#include "media/GifPipeline.h"
#include "media/PageImages.h"

namespace fs = std::filesystem;

int planPages(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
              const std::string& shown, const SequenceSettings& sequence, bool wantDelay,
              PlannedPages& pages) {
    // Page 1 is decoded here just for its delay, so only on request. Otherwise makePagePlan gets
    // pages.fileDelay with the value it came with.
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
    // A rate gives one delay for the whole animation: putPlannedPages prefers delayMs to the delay
    // a page brings.
    if (sequence.rate) pages.delayMs = delayForRate(*sequence.rate);
    std::string error;
    if (!makePagePlan(sequence, info.pages, pages.fileDelay, FLT_MAX_PAGES, pages.plan, error))
        return failure(shown, error);
    return EXIT_OK;
}

// Returns false with `failed` untouched when `put` stopped the work, as the reason then lies with
// the writer; `failed` is filled when a page could not be loaded or transformed.
bool putPlannedPages(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
                     const std::string& shown, const PlannedPages& pages,
                     const ImageSettings& settings, const PagePut& put, MakeFailure& failed) {
    std::string error;
    int32_t page = 0;
    int64_t reduced = 0;
    int32_t r = loadPagePlan(
        lib, file.name(), info, pages.plan,
        [&](int32_t number, IndexedImage& image, int32_t delay) {
            // A page that no operation changes goes as it was decoded.
            if (!settings.ops.any()) return put(image, pages.delayMs.value_or(delay));
            IndexedImage made = image;
            bool lost = false;
            if (!transformPage(settings, made, lost, error)) {
                page = number;
                return false;
            }
            // Counted here and told once below, so that a long animation does not print a note for
            // each page.
            reduced += lost ? 1 : 0;
            return put(made, pages.delayMs.value_or(delay));
        },
        page);
    if (reduced > 0)
        reportNote(shown, countText(reduced, "page shows", "pages show") +
                              " more than 256 colours after --fit, reduced to 256");
    // Asked before `r`: a failed transform stops the loading just as `put` does, and the text in
    // `error` tells them apart.
    if (!error.empty()) {
        failed = {shown, "page " + std::to_string(page) + ": " + error};
        return false;
    }
    if (r != FLT_OK && r != HOST_STOPPED) failed = {shown, pageFailure(page, r)};
    return r == FLT_OK;
}

std::optional<AnimationFormat> animationFormat(const std::string& out,
                                               const std::optional<std::string>& named) {
    // A named format wins over the ending and gets a dot, so that "GIF" and "a.GIF" both end as
    // ".gif". For "-" the extension is empty, which gives no format.
    std::string ext = named ? "." + *named : fs::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gif") return AnimationFormat::Gif;
    if (ext == ".flc") return AnimationFormat::Flc;
    if (ext == ".png" || ext == ".apng") return AnimationFormat::Png;
    return std::nullopt;
}

// args.output must hold a value. target.pages is not filled here; the progress lines use it, so
// the caller sets it.
int animationTarget(const std::string& command, const ParsedArgs& args, AnimationTarget& target) {
    target.out = *args.output;
    std::optional<AnimationFormat> format = animationFormat(target.out, args.format);
    if (!format && target.out == "-")
        return usageError(command, "standard output needs --format gif, flc or png");
    if (!format)
        return usageError(command, std::string("OUT must end in .gif, .flc, .png or .apng") +
                                       (command == "convert" ? " (PNG pages come from flic export)"
                                                             : ", or --format name one"));
    target.format = *format;
    target.jobs = jobsOf(args);
    target.plays = args.plays.value_or(GIF_PLAYS_FOREVER);
    // Left unset when not given: a GIF page then keeps its own delay, while FLC and PNG take the
    // first page's for the whole file.
    target.delayMs = args.delayMs;
    return EXIT_OK;
}

bool startFlc(NewFlc& flc) {
    if (!flc.staged) return startCreate(flc.out, flc.target, flc.work);
    std::string error;
    if (flc.work.createPrivate(error)) return true;
    failure(flc.out, error);
    return false;
}

// flc.pages decides the kind of save: at 0 the colours and the delay go with the page, and later
// pages are appended without them. So flc.delayMs must be set before the first call, and the count
// goes up only after a save that worked.
bool addFlcPage(NewFlc& flc, const IndexedImage& page, const RgbImage& colours) {
    kit::SaveSettings settings{.saveFlags = flc.pages == 0 ? 0u : SAVE_APPEND,
                               .pageFlags = PAGE_COMPRESSED,
                               .page = 1,
                               .delay = flc.pages == 0 ? flc.delayMs.value_or(0) : 0,
                               .sequence = &flc.sequence.block};
    int32_t r =
        savePage(flc.lib, flc.work.name(), page, settings, flc.pages == 0 ? &colours : nullptr);
    if (r != FLT_OK) {
        failure(flc.out, resultMessage(r));
        return false;
    }
    flc.pages++;
    return true;
}

int finishFlc(NewFlc& flc) {
    // A staged file is left in flc.work for the caller; only the other kind goes on to flc.target.
    return flc.staged ? EXIT_OK : finishCreate(flc.out, flc.target, flc.work);
}

namespace {

int writeFlc(const FilterLib& lib, const AnimationTarget& target, const PageMaker& make) {
    NewFlc flc{lib, target.out};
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
    // An empty reason needs no second message: addFlcPage, for one, has printed its own.
    if (!made) return failed.reason.empty() ? EXIT_FAILED : failure(failed.subject, failed.reason);
    return finishFlc(flc);
}

// Writes into OUT (a file, a stream or standard output) what `write`
// writes: it hands the pages over and returns false when the output failed
// (the reason in `e`) or the pages could not be made (`madeNot` set, their
// failure in `failed`, reported here unless its reason is empty).
using StreamWrite =
    std::function<bool(std::FILE* file, std::string& e, MakeFailure& failed, bool& madeNot)>;
int writeStream(const AnimationTarget& target, const StreamWrite& write) {
    std::string subject = target.out == "-" ? "standard output" : target.out;
    std::string error;
    bool reported = false;
    bool written = writeOutput(
        target.out,
        [&](std::FILE* f, std::string& e) {
            MakeFailure failed;
            bool madeNot = false;
            if (write(f, e, failed, madeNot)) return true;
            // The pages failed, not the output, so the message names the subject the maker gave.
            // With an empty reason it is out already, and writeStream just returns the exit code.
            if (madeNot) {
                subject = failed.subject;
                e = failed.reason;
                reported = e.empty();
            }
            return false;
        },
        error);
    if (written) return EXIT_OK;
    return reported ? EXIT_FAILED : failure(subject, error);
}

int writeGif(const AnimationTarget& target, const PageMaker& make) {
    return writeStream(target,
                       [&](std::FILE* f, std::string& e, MakeFailure& failed, bool& madeNot) {
                           // The order of these three matters on the way out: the writer goes
                           // first, then the pool it was given, then the progress line its
                           // callback uses.
                           Progress progress("convert", target.pages);
                           WorkerPool pool(target.jobs);
                           GifWriter gif(f, pool, [&](int32_t frames) { progress.step(frames); });
                           gif.plays = target.plays;
                           bool made = make(
                               [&](const IndexedImage& page, int32_t delayMs) {
                                   gifPutPage(gif, page, target.delayMs.value_or(delayMs));
                                   return gifWriterOk(gif);
                               },
                               failed);
                           // `make` also returns false when the writer stopped it. Only if the
                           // writer has no error is it the pages' failure; otherwise gif.error is
                           // passed on below.
                           if (!made && gifWriterOk(gif)) {
                               madeNot = true;
                               return false;
                           }
                           gifFinish(gif);
                           e = gif.error;
                           return gifWriterOk(gif);
                       });
}

int writeApngFile(const AnimationTarget& target, const PageMaker& make) {
    // The pages' colours first, to choose the file's palette.
    ApngColours colours;
    int32_t width = 0, height = 0, firstDelay = 0;
    MakeFailure failed;
    // This pass writes nothing, so a page that fails here leaves OUT untouched. Size and default
    // delay come from the first page.
    bool made = make(
        [&](const IndexedImage& page, int32_t delayMs) {
            if (colours.pages == 0) {
                width = page.width;
                height = page.height;
                firstDelay = delayMs;
            }
            addApngColours(colours, page);
            return true;
        },
        failed);
    if (!made) return failed.reason.empty() ? EXIT_FAILED : failure(failed.subject, failed.reason);
    // Also reached when no page came: the sizes are then still 0.
    if (width < 1 || height < 1) return failure(target.out, "a 0x0 animation cannot become a PNG");
    return writeStream(
        target, [&](std::FILE* f, std::string& e, MakeFailure& again, bool& madeNot) {
            Progress progress("convert", target.pages);
            ApngWriter apng;
            apngStart(apng, f, colours, width, height, target.delayMs.value_or(firstDelay));
            // The second pass must bring the same pages, as the colours and size were settled by
            // the first; the pages' delays are ignored now.
            bool remade = make(
                [&](const IndexedImage& page, int32_t) {
                    apngPutPage(apng, page);
                    progress.step(apng.written);
                    return apng.error.empty();
                },
                again);
            if (!remade && apng.error.empty()) {
                madeNot = true;
                return false;
            }
            apngFinish(apng);
            e = apng.error;
            return e.empty();
        });
}

}  // namespace

// Only FLC needs `lib`, which saves its pages; the other two formats write to a stdio stream.
int writeAnimation(const FilterLib& lib, const AnimationTarget& target, const PageMaker& make) {
    if (target.format == AnimationFormat::Png) return writeApngFile(target, make);
    return target.format == AnimationFormat::Gif ? writeGif(target, make)
                                                 : writeFlc(lib, target, make);
}
