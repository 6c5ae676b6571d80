/*
 * Turns parsed arguments and operands into the statuses, settings and defaults that commands work
 * with. The checks report their own error and hand back an exit status, so a caller returns any
 * nonzero result without printing again. Wrong usage goes through usageError and gives 2, while
 * trouble with a file goes through failure and gives 1. The option readers at the end report
 * nothing and only fill in defaults for what was not given.
 */
#include "commands/Helpers.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "MorvixHost.h"
#include "base/Messages.h"
#include "base/WorkerPool.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/Inspection.h"
#include "filter/ResultMessage.h"
#include "media/PageImages.h"
#include "transform/PagePlan.h"

namespace fs = std::filesystem;

// An empty `command` makes the hint point at 'flic --help'; with "info" it reads 'flic info
// --help'.
int usageError(const std::string& command, const std::string& reason) {
    std::string name = command.empty() ? "flic" : "flic " + command;
    std::fprintf(stderr, "flic: %s\nTry '%s --help'.\n", reason.c_str(), name.c_str());
    return EXIT_USAGE;
}

int failure(const std::string& subject, const std::string& reason) {
    reportError(subject, reason);
    return EXIT_FAILED;
}

bool openAnimation(const FilterLib& lib, const std::string& path, bool exclusive, LockedFile& file,
                   FlicFileInfo& info, const std::string& shown) {
    const std::string& subject = shown.empty() ? path : shown;
    std::string error;
    if (!file.lock(path, exclusive, error)) {
        failure(subject, error);
        return false;
    }
    if (!exclusive) noteInput(file.status());
    // Read only once the lock is held, and through `file.name()` rather than `path`, so the
    // description belongs to the locked file.
    int32_t result = readFileInfo(lib, file.name(), info);
    if (result != FLT_OK) {
        failure(subject, refusalReason(file.name(), result));
        return false;
    }
    return true;
}

namespace {

// The header's type, little-endian at offset 4: FLI and FLC.
constexpr size_t FLIC_TYPE_OFFSET = 4;
constexpr uint16_t FLI_TYPE = 0xAF11;
constexpr uint16_t FLC_TYPE = 0xAF12;

}  // namespace

bool startsAsFlic(const uint8_t* head, size_t size) {
    if (size < FLIC_TYPE_OFFSET + 2) return true;  // too short to tell
    // The low byte comes first: 0x12 at offset 4 and 0xAF at offset 5 give 0x12 | 0xAF00 = 0xAF12,
    // an FLC.
    auto type = static_cast<uint16_t>(head[FLIC_TYPE_OFFSET] | head[FLIC_TYPE_OFFSET + 1] << 8);
    return type == FLI_TYPE || type == FLC_TYPE;
}

std::string noPixelsReason(const FlicFileInfo& info) {
    if (info.width > 0 && info.height > 0 && info.pages > 0) return "";
    return "the file has no pixels to show (" + std::to_string(info.width) + "x" +
           std::to_string(info.height) + ", " + countText(info.pages, "page", "pages") + ")";
}

// Only the last extension goes: "a/b.tar.gz" gives "b.tar". A path ending in a slash has no stem
// and gives "page".
std::string baseName(const std::string& path) {
    if (path == STDIN_OPERAND) return "stdin";
    std::string stem = fs::path(path).stem().string();
    return stem.empty() ? "page" : stem;
}

int stdinAtMostOnce(const std::string& command, const std::vector<std::string>& operands) {
    if (std::count(operands.begin(), operands.end(), STDIN_OPERAND) <= 1) return EXIT_OK;
    return usageError(command, "standard input (-) can be read only once");
}

// `page` is written only on success. With `last` 5, "x" is wrong usage (2) and "9" a failure (1).
int pageOperand(const std::string& command, const std::string& path, const std::string& text,
                int32_t last, const std::string& range, int32_t& page) {
    auto number = parsePageNumber(text);
    if (!number)
        return usageError(command, "PAGE must be a page number from 1, not '" + text + "'");
    if (*number > last) return failure(path, "page " + text + " is out of range (" + range + ")");
    page = *number;
    return EXIT_OK;
}

// The MAX_JOBS cap applies here only to the CPU count; a given --jobs value is passed on as it is.
unsigned jobsOf(const ParsedArgs& args) {
    return args.jobs.value_or(std::min(availableCpus(), static_cast<unsigned>(MAX_JOBS)));
}

// What counts is whether a value is present, not its size: a source delay of 0 stays 0 and does
// not become the default.
int32_t newFileDelay(const ParsedArgs& args, std::optional<int32_t> source) {
    return args.delayMs.value_or(source.value_or(DEFAULT_DELAY_MS));
}

uint32_t delayFlag(const ParsedArgs& args) { return args.delayMs ? PAGE_DELAY_GIVEN : 0; }

ImageSettings imageSettingsOf(const ParsedArgs& args) {
    ImageSettings settings;
    PictureOps& ops = settings.ops;
    ops.crop = args.crop;
    ops.resize = args.resize;
    ops.fit = args.fit;
    settings.background = args.background.value_or(DEFAULT_BACKGROUND);
    ops.background = settings.background;
    ops.maxBytes = morvixBitmapLimit();
    settings.reduction.colours = args.colours.value_or(PALETTE_ENTRIES);
    // Without a dither option the Reduction's own default stays.
    if (args.dither)
        settings.reduction.dither = *args.dither ? Dither::FloydSteinberg : Dither::None;
    return settings;
}

SequenceSettings sequenceOf(const ParsedArgs& args) {
    return {.pages = args.pages, .reverse = args.reverse, .rate = args.rate};
}

uint32_t pageFlagsOption(const ParsedArgs& args) { return args.rawPages ? 0 : PAGE_COMPRESSED; }
