// Outputs are written as create and export write theirs: never over an
// input, over an existing file only with --force.
#include "commands/Convert.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "FilterCalls.h"
#include "MorvixHost.h"
#include "base/Messages.h"
#include "base/WorkerPool.h"
#include "commands/Animations.h"
#include "commands/FromAnimation.h"
#include "commands/Helpers.h"
#include "FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "media/Apng.h"
#include "media/Gif.h"
#include "media/GifPipeline.h"
#include "media/PageImages.h"
#include "media/PictureKind.h"
#include "media/Png.h"
#include "media/Quantize.h"

namespace {

// What convert reads: a FLIC file, a GIF, or a PNG (an animated one, APNG).
bool startsAsConvertible(const uint8_t* head, size_t size) {
    return startsAsFlic(head, size) || isGifSignature(head, size) || isPngSignature(head, size);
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
    return writeAnimation(lib, target, [&](const PagePut& put, MakeFailure& failed) {
        return putPlannedPages(lib, file, info, in, pages, settings, put, failed);
    });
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
    if (!prepareAnimationInput(in, startsAsConvertible, input, error))
        return failure(input.shown, error);
    const PictureKind kind = pictureKindOf(input.path);
    const bool gifIn = kind == PictureKind::Gif;
    const bool pngIn = kind == PictureKind::Png;
    if (!gifIn && !pngIn) return flicToAnimation(lib, input, target, sequence, settings);
    std::vector<uint8_t> bytes;
    if (pngIn && !readFileBytes(input.path, bytes, error)) return failure(input.shown, error);
    if (pngIn && !isAnimatedPng(bytes))
        return failure(input.shown, "the PNG is not animated; flic create makes an FLC file of it");
    // A GIF or an APNG becomes an FLC file of its frames. For another kind
    // of file, or its pages in another order, that FLC file is a first step,
    // made in a private temporary file, whose pages then go to OUT.
    const bool direct = target.format == AnimationFormat::Flc && !sequence.any();
    AnimationInput staged;
    AnimationTarget first = target;
    if (!direct) first.stage = &staged.copy;
    int status = gifIn ? gifToFlc(lib, input, first, args, settings)
                       : apngToFlc(lib, input, std::move(bytes), first, args, settings);
    if (direct || status != EXIT_OK) return status;
    // As for standard input's copy: a shared lock, which a reader may take too.
    flock(staged.copy.fd(), LOCK_SH);
    staged.shown = input.shown;
    staged.path = staged.copy.name();
    return flicToAnimation(lib, staged, target, sequence, {});
}
