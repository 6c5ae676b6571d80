// What convert and concat share: the pages they take from a FLIC file, and
// where they write the new animation: a new FLC file, made as create makes
// one (page 1 with a postage stamp of its colours and the file's delay,
// every later page appended in its smallest form), or an animated GIF;
// either to a file, a stream or standard output, through the tool's safe
// write paths (files/FileOps.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Args.h"
#include "base/Image.h"
#include "commands/Output.h"
#include "files/FileLock.h"
#include "filter/FilterLib.h"
#include "filter/FlicHost.h"
#include "media/Gif.h"
#include "transform/PagePlan.h"

// The pages of a FLIC file a new animation takes, in order (makePagePlan).
struct PlannedPages {
    std::vector<int32_t> plan;
    int32_t fileDelay = 0;           // page 1's delay, when loaded
    std::optional<int32_t> delayMs;  // with --rate, the delay of every page
};
// Plans the pages of the open FLIC file `file` that `sequence` asks for;
// page 1 is loaded for the file's delay with --rate or when `wantDelay`.
// The exit status, a failure reported about `shown`.
[[nodiscard]] int planPages(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
                            const std::string& shown, const SequenceSettings& sequence,
                            bool wantDelay, PlannedPages& pages);

enum class AnimationFormat { Flc, Gif, Png };

// The format --format names (`named`, when given), else the one OUT's name
// ends in (.flc, .gif, .png or .apng, in any letter case); none for anything
// else.
std::optional<AnimationFormat> animationFormat(const std::string& out,
                                               const std::optional<std::string>& named);

// A new FLC file, page by page: made in a temporary file that takes OUT's
// place when finished, or, staged, in the caller's temporary file, which
// holds it when finished.
struct NewFlc {
    NewFlc(const FilterLib& filter, std::string target, TempFile* stage = nullptr)
        : lib(filter),
          out(std::move(target)),
          work(stage != nullptr ? *stage : own),
          staged(stage != nullptr),
          sequence(filter) {}
    const FilterLib& lib;
    std::string out;
    CreateTarget target;
    TempFile own;
    TempFile& work;
    bool staged;
    kit::SaveSequence sequence;  // the saves of its pages, one after another
    int32_t pages = 0;
    // The animation's delay in milliseconds, known before page 1 is saved,
    // which writes it.
    std::optional<int32_t> delayMs;
};
// Checks OUT and makes the temporary file; false (reported) when it cannot.
bool startFlc(NewFlc& flc);
// Saves the next page; page 1 makes the stamp from `colours`. False (reported) on failure.
bool addFlcPage(NewFlc& flc, const IndexedImage& page, const RgbImage& colours);
// Puts the finished file in OUT's place.
int finishFlc(NewFlc& flc);

// What writeAnimation writes.
struct AnimationTarget {
    std::string out;  // "-" for standard output
    AnimationFormat format = AnimationFormat::Flc;
    unsigned jobs = 1;                  // GIF: threads that encode frames
    int32_t plays = GIF_PLAYS_FOREVER;  // GIF: how often it plays
    std::optional<int32_t> delayMs;     // every page's delay, else each page's own
    int32_t pages = 0;                  // for the progress line
    // FLC: made in this temporary file (in the temporary folder) instead of
    // OUT, as a first step towards OUT.
    TempFile* stage = nullptr;
};
// The target the command line names (OUT, --format, -j, --loop,
// --delay or --fps); a usage error when the format is not known.
[[nodiscard]] int animationTarget(const std::string& command, const ParsedArgs& args,
                                  AnimationTarget& target);

// Takes the next page, shown for `delayMs` (an FLC file keeps page 1's for
// every page); false when the output failed, which writeAnimation reports.
using PagePut = std::function<bool(const IndexedImage& page, int32_t delayMs)>;
// A failure while the pages were made: its subject and reason, or an empty
// reason when it was reported already or the output failed.
struct MakeFailure {
    std::string subject;
    std::string reason;
};
// Hands every page to `put` in order; false on a failure.
using PageMaker = std::function<bool(const PagePut& put, MakeFailure& failure)>;

// Writes the pages `make` hands over as the target says; the exit status,
// every failure reported. An APNG asks for the pages twice: their colours
// choose its palette before any is written.
int writeAnimation(const FilterLib& lib, const AnimationTarget& target, const PageMaker& make);

// Hands the planned pages of `file` to `put`, each after what `settings`
// do to it (a note tells how many lost colours); false with the failure,
// about `shown`.
struct ImageSettings;
bool putPlannedPages(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
                     const std::string& shown, const PlannedPages& pages,
                     const ImageSettings& settings, const PagePut& put, MakeFailure& failed);
