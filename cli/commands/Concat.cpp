// The files are all opened and checked before anything is written: their
// pages must be of one size (after --crop, --resize or --fit), and the new
// file takes the first one's delay unless --rate retimes each by its own.
#include "commands/Concat.h"

#include <memory>

#include "base/Messages.h"
#include "commands/Animations.h"
#include "commands/Helpers.h"
#include "files/StdinInput.h"
#include "media/PageImages.h"

namespace {

// One of the files, open and planned.
struct Part {
    AnimationInput input;
    // Stays open with its part until runConcat returns, since the pages planned now are loaded
    // through it only when writeAnimation asks for them.
    LockedFile file;
    FlicFileInfo info;
    PlannedPages pages;
};

// Opens and plans one file; the exit status.
int openPart(const FilterLib& lib, const std::string& given, const SequenceSettings& sequence,
             Part& part) {
    std::string error;
    if (!prepareAnimationInput(given, part.input, error)) return failure(part.input.shown, error);
    if (!openAnimation(lib, part.input.path, false, part.file, part.info, part.input.shown))
        return EXIT_FAILED;
    if (std::string why = noPixelsReason(part.info); !why.empty())
        return failure(part.input.shown, why);
    // Asks for the delay even without --rate, because runConcat compares the files' delays before
    // it writes.
    return planPages(lib, part.file, part.info, part.input.shown, sequence, true, part.pages);
}

}  // namespace

int runConcat(const ParsedArgs& args, const FilterLib& lib) {
    AnimationTarget target;
    if (int status = animationTarget("concat", args, target)) return status;
    const std::vector<std::string>& files = args.operands;
    if (int status = stdinAtMostOnce("concat", files)) return status;
    const SequenceSettings sequence = sequenceOf(args);
    const ImageSettings settings = imageSettingsOf(args);

    // Held by pointer, so a part keeps its address while the vector grows and never has to be
    // moved with its open file.
    std::vector<std::unique_ptr<Part>> parts;
    // Summed in 64 bits, so that many long files cannot overflow the count before it is held
    // against the limit; it is narrowed only after that.
    int64_t pages = 0;
    for (const auto& given : files) {
        parts.push_back(std::make_unique<Part>());
        if (int status = openPart(lib, given, sequence, *parts.back())) return status;
        pages += static_cast<int64_t>(parts.back()->pages.plan.size());
    }
    const Part& first = *parts.front();
    // Sizes are compared as they come out of the picture operations, so files of 320x200 and
    // 640x400 pass when --resize brings both to one size.
    const Size size = sizeAfter(settings.ops, {first.info.width, first.info.height});
    for (const auto& part : parts) {
        Size own = sizeAfter(settings.ops, {part->info.width, part->info.height});
        if (own != size)
            return failure(part->input.shown, "its pages are " + sizeText(own) + ", not " +
                                                  sizeText(size) + " as " + first.input.shown +
                                                  "'s; --fit or --resize makes them one size");
    }
    if (pages > FLT_MAX_PAGES)
        return failure(target.out, "a FLIC file holds at most " + std::to_string(FLT_MAX_PAGES) +
                                       " pages; these files have " + std::to_string(pages));
    // Only an FLC file has a single delay for all its pages; the other formats take each page's
    // own. With --rate or a given delay the files' delays do not count, so there is nothing to
    // tell.
    if (!sequence.rate && !target.delayMs && target.format == AnimationFormat::Flc) {
        for (const auto& part : parts) {
            // With 40 ms in the first file and 100 ms in this one, its pages would run 2.5 times
            // as fast.
            const int32_t own = part->pages.fileDelay, common = first.pages.fileDelay;
            if (own == common) continue;
            reportNote(part->input.shown,
                       "its pages show for " + std::to_string(own) + " ms, " + first.input.shown +
                           "'s for " + std::to_string(common) +
                           " ms; every page of the new file shows for " + std::to_string(common) +
                           " ms (--rate N keeps each file's running time)");
            // One note is enough: only the first file that differs is named.
            break;
        }
    }
    target.pages = static_cast<int32_t>(pages);
    // May run twice, as an APNG asks for its pages once for the palette and again to write them,
    // so it changes no part and starts from the first file each time.
    return writeAnimation(lib, target, [&](const PagePut& put, MakeFailure& failed) {
        for (const auto& part : parts)
            if (!putPlannedPages(lib, part->file, part->info, part->input.shown, part->pages,
                                 settings, put, failed))
                return false;
        return true;
    });
}
