// Each command works on a temporary file beside its target, renamed over it
// only when the filter reported success.
#include "commands/ImagePages.h"

#include "FilterCalls.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "commands/Output.h"
#include "files/StdinInput.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "media/AnimatedImages.h"
#include "media/PageImages.h"

namespace {

// Reports the failure itself, so callers only have to return EXIT_FAILED. Exactly FLT_MAX_PAGES
// pages still pass. Callers add the file's pages and the new images as size_t, so a large sum is
// not cut to 32 bits before the test.
bool tooManyPages(const std::string& path, size_t pages) {
    if (pages <= static_cast<size_t>(FLT_MAX_PAGES)) return false;
    failure(path, "a FLIC file holds at most " + std::to_string(FLT_MAX_PAGES) + " pages");
    return true;
}

// The stamp source for a new first page: --stamp IMAGE, none with --no-stamp,
// else `fallback` (the page itself) when `stampByDefault`.
struct StampChoice {
    // A choice left untouched means no stamp; chooseStamp relies on this when it returns early for
    // --no-stamp.
    bool use = false;
    RgbImage colours;
};

// Whether a new first page makes its own stamp, so its colours are wanted.
bool stampFromPage(const ParsedArgs& args) { return !args.stamp && !args.noStamp; }

// False when the --stamp image cannot be read (reported).
bool chooseStamp(const ParsedArgs& args, bool stampByDefault, const RgbImage& fallback,
                 StampChoice& choice) {
    // Tested before --stamp, so --no-stamp wins should both be set.
    if (args.noStamp) return true;
    if (args.stamp) {
        PngImage png;
        if (!readPicture(*args.stamp, png, PngUse::StampSource,
                         args.background.value_or(DEFAULT_BACKGROUND)))
            return false;
        // The picture is read as palette pixels or as RGB, and only the matching member is used;
        // either way the choice ends up holding RGB colours.
        choice.colours = png.indexed ? toRgb(png.page) : std::move(png.rgb);
        choice.use = true;
        return true;
    }
    // Reached only with neither option given, the condition stampFromPage tests. Callers ask
    // takeImage for the page's colours under that same condition, so keep the two in step, or
    // `fallback` would arrive empty here.
    choice.use = stampByDefault;
    if (choice.use) choice.colours = fallback;
    return true;
}

// Loads the stamp only to learn the result and drops the pixels. Any result other than FLT_OK
// counts as having no stamp, a stamp that cannot be read included.
bool hasStamp(const FilterLib& lib, const std::string& name) {
    IndexedImage stamp;
    return readStampOf(lib, name, stamp) == FLT_OK;
}

// Replaces (PAGE_REPLACE) one page, or inserts (PAGE_INSERT) the images as
// pages from PAGE on, in order, all in the one copy of the file.
int editPages(const std::string& command, const ParsedArgs& args, const FilterLib& lib,
              uint32_t pageFlag) {
    // Operands are FILE, PAGE, then the images. At least two must be present, since the image list
    // starts at begin() + 2.
    const std::string& given = args.operands[0];
    std::vector<std::string> images(args.operands.begin() + 2, args.operands.end());
    // Only the form of PAGE can be judged here, before standard input is read or the file is
    // locked. Its upper bound needs the page count and is checked by pageOperand below.
    if (!parsePageNumber(args.operands[1]))
        return usageError(command,
                          "PAGE must be a page number from 1, not '" + args.operands[1] + "'");
    bool insert = pageFlag == PAGE_INSERT;
    if (int status = stdinAtMostOnce(command, images)) return status;
    const ImageSettings imageSettings = imageSettingsOf(args);
    // Kept from before the expansions, which can turn one entry into several, so that the message
    // below names what the user typed.
    const std::string operand = images.empty() ? "" : images[0];
    if (!expandStdinImages(images) || !expandAnimatedImages(images, imageSettings.background))
        return EXIT_FAILED;
    // Counted after expansion: an animated PNG of 3 frames given to replace is refused with "holds
    // 3 frames", while insert would make 3 pages of it.
    if (!insert && images.size() != 1)
        return failure(operand == STDIN_OPERAND ? STDIN_NAME : operand,
                       "holds " + std::to_string(images.size()) +
                           (operand == STDIN_OPERAND ? " images" : " frames") +
                           "; replace takes one");
    // A separate list, because the stamp picture has to be prepared like the others but must not
    // become a page.
    std::vector<std::string> inputs = images;
    if (args.stamp) inputs.push_back(*args.stamp);
    if (!prepareImages(inputs)) return EXIT_FAILED;
    Edit edit;
    // The lock is held from here until the function returns, so the page count read with it still
    // holds when the copy is renamed over the file.
    if (!beginEdit(lib, given, edit)) return EXIT_FAILED;
    const FlicFileInfo& info = edit.info;
    // For a file of 5 pages, insert accepts 1 to 6, where 6 puts the images after the last page,
    // and replace accepts 1 to 5.
    int32_t last = insert ? info.pages + 1 : info.pages;
    std::string range = "the file has " + countText(info.pages, "page", "pages") +
                        (insert ? "; insert before 1 to " + std::to_string(last) : "");
    int32_t page = 0;
    if (int status = pageOperand(command, given, args.operands[1], last, range, page))
        return status;
    if (insert && tooManyPages(given, static_cast<size_t>(info.pages) + images.size()))
        return EXIT_FAILED;
    if (page != 1 && args.stamp)
        reportNote(given, "--stamp ignored: only page 1 carries the postage stamp");
    // Asked of the file before the edit. It becomes the default in chooseStamp, so a file without
    // a stamp gains one only through --stamp.
    const bool hadStamp = page == 1 && hasStamp(lib, edit.file.name());

    // Comes after the operand checks, so a refused command makes no copy. Any later return before
    // finishEdit leaves the user's file as it was.
    if (!copyForEdit(edit)) return EXIT_FAILED;
    // Only the first image can become page 1, and with it the stamp.
    const bool pageStamp = page == 1 && stampFromPage(args);
    // As in create, the images of more than 256 colours share one palette.
    WorkerPool pool(jobsOf(args));
    SharedPalette shared;
    shared.out = given;
    if (args.sharePalette && !makeSharedPalette(images, imageSettings, pageStamp, pool, shared))
        return EXIT_FAILED;
    Progress progress(command, static_cast<int32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        // Inserting three images at page 1 gives the stamp to the first of them only; the other
        // two are saved without one.
        bool first = page == 1 && i == 0;
        IndexedImage image;
        RgbImage colours;
        LoadedImage loaded = loadImage(images[i], imageSettings, i == 0 && pageStamp, shared.get());
        if (!takeImage(images[i], loaded, image, i == 0 && pageStamp ? &colours : nullptr, &shared))
            return EXIT_FAILED;
        noteResize(images[i], image, info.width, info.height);
        StampChoice stamp;
        if (first && !chooseStamp(args, hadStamp, colours, stamp)) return EXIT_FAILED;
        // The page number moves on with each image to keep their order: three images inserted at
        // page 4 are saved as pages 4, 5 and 6. With replace there is one image, so the offset
        // stays 0.
        kit::SaveSettings settings{.pageFlags = pageFlag | pageFlagsOption(args) | delayFlag(args),
                                   .page = page + static_cast<int32_t>(i),
                                   .delay = args.delayMs.value_or(0)};
        int32_t r =
            savePage(lib, edit.work.name(), image, settings, stamp.use ? &stamp.colours : nullptr);
        if (r != FLT_OK) return failure(given, resultMessage(r));
        progress.step(static_cast<int32_t>(i + 1));
    }
    return finishEdit(edit);
}

}  // namespace

// Settles the image list, delay and inputs first, then claims the target, and saves the pages one
// by one into the temporary file. Needs args.output to be set, as it is dereferenced unchecked.
int runCreate(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& out = *args.output;
    std::vector<std::string> images = args.operands;
    if (int status = stdinAtMostOnce("create", images)) return status;
    if (!expandStdinImages(images) ||
        !expandAnimatedImages(images, args.background.value_or(DEFAULT_BACKGROUND)))
        return EXIT_FAILED;
    // Must follow the expansions, since each frame of an animated PNG counts as a page of its own.
    if (tooManyPages(out, images.size())) return EXIT_FAILED;
    // An animated PNG as the first image gives its delay, unless the user gives one.
    const int32_t delayMs = newFileDelay(args, animatedDelayMs(images));
    const uint32_t pageFlags = pageFlagsOption(args);
    const ImageSettings imageSettings = imageSettingsOf(args);
    std::vector<std::string> inputs = images;
    if (args.stamp) inputs.push_back(*args.stamp);
    if (!prepareImages(inputs)) return EXIT_FAILED;

    CreateTarget target;
    TempFile work;
    if (!startCreate(out, target, work)) return EXIT_FAILED;
    Progress progress("create", static_cast<int32_t>(images.size()));
    int32_t width = 0;
    int32_t height = 0;
    // The images are read and reduced on the pool, one for each thread
    // ahead of the page being saved; those of more than 256 colours share a
    // palette made from all of them first, unless each is to have its own.
    const bool pageStamp = stampFromPage(args);
    WorkerPool pool(jobsOf(args));
    kit::SaveSequence sequence(lib);
    SharedPalette shared;
    shared.out = out;
    if (args.sharePalette && !makeSharedPalette(images, imageSettings, pageStamp, pool, shared))
        return EXIT_FAILED;
    // Keep this after makeSharedPalette, as the jobs read the palette through shared.get(). The
    // lambda holds references to the locals above; being declared last of them, `reads` is
    // destroyed first, on an early return too. With 4 jobs the window is 5 images.
    OrderedJobs<LoadedImage> reads(pool, images.size(), pool.jobs() + 1, [&](size_t i) {
        return loadImage(images[i], imageSettings, i == 0 && pageStamp, shared.get());
    });
    for (size_t i = 0; i < images.size(); ++i) {
        IndexedImage image;
        RgbImage colours;
        // One take for each turn of the loop, in order, so the result belongs to images[i].
        LoadedImage loaded = reads.take();
        if (!takeImage(images[i], loaded, image, i == 0 && pageStamp ? &colours : nullptr, &shared))
            return EXIT_FAILED;
        int32_t r = FLT_OK;
        // The first page makes the file and fixes its width and height; later images are compared
        // with that size and saved with SAVE_APPEND and page 0. The delay is passed only here,
        // with its flag always set, because newFileDelay has already settled its value.
        if (i == 0) {
            StampChoice stamp;
            if (!chooseStamp(args, true, colours, stamp)) return EXIT_FAILED;
            width = image.width;
            height = image.height;
            r = savePage(lib, work.name(), image,
                         {.pageFlags = pageFlags | PAGE_DELAY_GIVEN,
                          .page = 1,
                          .delay = delayMs,
                          .sequence = &sequence.block},
                         stamp.use ? &stamp.colours : nullptr);
        } else {
            noteResize(images[i], image, width, height);
            r = savePage(lib, work.name(), image,
                         {.saveFlags = SAVE_APPEND,
                          .pageFlags = pageFlags,
                          .page = 0,
                          .sequence = &sequence.block},
                         nullptr);
        }
        if (r != FLT_OK) return failure(out, resultMessage(r));
        progress.step(static_cast<int32_t>(i + 1));
    }
    return finishCreate(out, target, work);
}

// Like an insert after the last page, but without stamp handling: no colours are asked of
// takeImage and savePage gets a null stamp.
int runAppend(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    std::vector<std::string> images(args.operands.begin() + 1, args.operands.end());
    if (int status = stdinAtMostOnce("append", images)) return status;
    if (!expandStdinImages(images) ||
        !expandAnimatedImages(images, args.background.value_or(DEFAULT_BACKGROUND)) ||
        !prepareImages(images))
        return EXIT_FAILED;
    Edit edit;
    if (!beginEdit(lib, given, edit)) return EXIT_FAILED;
    // The lock taken by beginEdit keeps this page count true for the whole command.
    if (tooManyPages(given, static_cast<size_t>(edit.info.pages) + images.size()))
        return EXIT_FAILED;

    if (!copyForEdit(edit)) return EXIT_FAILED;
    const uint32_t pageFlags = pageFlagsOption(args);
    // As in create, the images of more than 256 colours share one palette.
    WorkerPool pool(jobsOf(args));
    SharedPalette shared;
    shared.out = given;
    const ImageSettings imageSettings = imageSettingsOf(args);
    if (args.sharePalette && !makeSharedPalette(images, imageSettings, false, pool, shared))
        return EXIT_FAILED;
    Progress progress("append", static_cast<int32_t>(images.size()));
    // Lives outside the loop because every save of this run is handed the same block, each adding
    // to the same temporary file.
    kit::SaveSequence sequence(lib);
    for (size_t i = 0; i < images.size(); ++i) {
        IndexedImage image;
        LoadedImage loaded = loadImage(images[i], imageSettings, false, shared.get());
        if (!takeImage(images[i], loaded, image, nullptr, &shared)) return EXIT_FAILED;
        noteResize(images[i], image, edit.info.width, edit.info.height);
        int32_t r = savePage(lib, edit.work.name(), image,
                             {.saveFlags = SAVE_APPEND,
                              .pageFlags = pageFlags | delayFlag(args),
                              .page = 0,
                              .delay = args.delayMs.value_or(0),
                              .sequence = &sequence.block},
                             nullptr);
        // Pages saved before the failure exist only in the temporary copy, so the user's file
        // never holds part of the images.
        if (r != FLT_OK) return failure(given, resultMessage(r));
        progress.step(static_cast<int32_t>(i + 1));
    }
    return finishEdit(edit);
}

// The flag does two jobs in editPages: it picks the range and count rules there and is passed on
// to the filter with each page. The name serves messages and progress.
int runInsert(const ParsedArgs& args, const FilterLib& lib) {
    return editPages("insert", args, lib, PAGE_INSERT);
}

int runReplace(const ParsedArgs& args, const FilterLib& lib) {
    return editPages("replace", args, lib, PAGE_REPLACE);
}
