// Each checks the new file against the old one before the new one takes the
// old one's place: optimize page by page and the postage stamp, set byte by
// byte.
#include "commands/Rewrite.h"

#include <sys/stat.h>

#include <cstdio>

#include "FilterCalls.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "commands/Output.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "filter/SamePages.h"

namespace {

// The postage stamp as a source for a new page 1: its own colours, which the
// filter reduces to the very same stamp. `use` false when the file has none.
struct KeptStamp {
    bool use = false;
    RgbImage colours;
};

int32_t keepStamp(const FilterLib& lib, const std::string& name, KeptStamp& kept) {
    IndexedImage stamp;
    int32_t r = readStampOf(lib, name, stamp);
    if (r == FLT_ERR_NOSTAMP) return FLT_OK;
    if (r != FLT_OK) return r;
    kept.use = true;
    kept.colours = toRgb(stamp);
    return FLT_OK;
}

// Writes every page of `from` into the new file `to`, each in its smallest
// form, with page 1's delay and the postage stamp; each page's digest goes
// to `digests` on the way, for the check of the new file.
int32_t rewritePages(const FilterLib& lib, const std::string& from, const FlicFileInfo& info,
                     const std::string& to, PageDigests& digests) {
    KeptStamp stamp;
    int32_t r = keepStamp(lib, from, stamp);
    if (r != FLT_OK) return r;
    Progress progress("optimize", info.pages);
    kit::SaveSequence sequence(lib);
    int32_t saved = FLT_OK;
    r = loadPages(
        lib, from, info, 1, info.pages, [&](int32_t page, IndexedImage& image, int32_t delayMs) {
            digests.add(page, image, delayMs);
            kit::SaveSettings settings = page == 1 ? kit::SaveSettings{.pageFlags = PAGE_COMPRESSED,
                                                                       .page = 1,
                                                                       .delay = delayMs,
                                                                       .sequence = &sequence.block}
                                                   : kit::SaveSettings{.saveFlags = SAVE_APPEND,
                                                                       .pageFlags = PAGE_COMPRESSED,
                                                                       .page = 0,
                                                                       .sequence = &sequence.block};
            saved = savePage(lib, to, image, settings,
                             page == 1 && stamp.use ? &stamp.colours : nullptr);
            progress.step(page);
            return saved == FLT_OK;
        });
    return saved != FLT_OK ? saved : r;
}

uintmax_t sizeOf(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 ? static_cast<uintmax_t>(status.st_size) : 0;
}

// "FILE: 3900000 -> 166000 bytes (4.3%)", on standard output unless the
// animation itself goes there.
void reportSizes(const std::string& given, uintmax_t before, uintmax_t after, bool toStdout) {
    char line[128];
    std::snprintf(
        line, sizeof line, "%ju -> %ju bytes (%.1f%%)", before, after,
        before > 0 ? 100.0 * static_cast<double>(after) / static_cast<double>(before) : 100.0);
    if (toStdout)
        std::printf("%s: %s\n", given.c_str(), line);
    else
        reportNote(given, line);
}

int optimizeInPlace(const FilterLib& lib, const std::string& given) {
    FlicFileInfo first;
    if (readFileInfo(lib, given, first) == FLT_OK && first.format == FORMAT_FLI)
        return failure(given, "an FLI file becomes an FLC file: name it with -o OUT");
    Edit edit;
    if (!beginEdit(lib, given, edit)) return EXIT_FAILED;
    if (std::string why = noPixelsReason(edit.info); !why.empty()) return failure(given, why);
    std::string error;
    if (!edit.work.create(edit.target.folder, edit.target.name, error))
        return failure(given, error);
    PageDigests pages;
    int32_t r = rewritePages(lib, edit.file.name(), edit.info, edit.work.name(), pages);
    if (r != FLT_OK) return failure(given, resultMessage(r) + "; the file is left as it was");
    if (std::string why =
            differenceBetween(lib, edit.file.name(), edit.info, edit.work.name(), &pages);
        !why.empty())
        return failure(given, why + "; the file is left as it was");
    uintmax_t before = static_cast<uintmax_t>(edit.file.status().st_size);
    uintmax_t after = sizeOf(edit.work.fd());
    if (after >= before) {
        // A file another writer stored more tightly stays as it is.
        reportSizes(given, before, before, true);
        reportNote(given, "written again it would take " + std::to_string(after) +
                              " bytes; the file is left as it was");
        return EXIT_OK;
    }
    if (int status = finishEdit(edit); status != EXIT_OK) return status;
    reportSizes(given, before, after, true);
    return EXIT_OK;
}

int optimizeTo(const FilterLib& lib, const std::string& in, const std::string& out) {
    LockedFile file;
    FlicFileInfo info;
    if (!openAnimation(lib, in, false, file, info)) return EXIT_FAILED;
    if (std::string why = noPixelsReason(info); !why.empty()) return failure(in, why);
    CreateTarget target;
    TempFile work;
    if (!startCreate(out, target, work)) return EXIT_FAILED;
    PageDigests pages;
    int32_t r = rewritePages(lib, file.name(), info, work.name(), pages);
    if (r != FLT_OK) return failure(out, resultMessage(r));
    if (std::string why = differenceBetween(lib, file.name(), info, work.name(), &pages);
        !why.empty())
        return failure(in, why + "; nothing is written");
    uintmax_t after = sizeOf(work.fd());
    if (int status = finishCreate(out, target, work); status != EXIT_OK) return status;
    reportSizes(in, static_cast<uintmax_t>(file.status().st_size), after, out != "-");
    return EXIT_OK;
}

}  // namespace

int runSet(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    // The option table makes --delay or --fps required.
    const int32_t delayMs = args.delayMs.value_or(0);
    Edit edit;
    if (!beginEdit(lib, given, edit)) return EXIT_FAILED;
    if (std::string why = noPixelsReason(edit.info); !why.empty()) return failure(given, why);
    // The delay is a field of the file's header: the copy gets its new value
    // and keeps every other byte, which the check compares with the file's.
    if (!copyForEdit(edit)) return EXIT_FAILED;
    int32_t r = saveDelay(lib, edit.work.name(), delayMs);
    if (r != FLT_OK) return failure(given, resultMessage(r));
    if (std::string why = differenceOutsideDelay(edit.file.fd(), edit.work.fd(), delayMs);
        !why.empty())
        return failure(given, why + "; the file is left as it was");
    return finishEdit(edit);
}

int runOptimize(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& in = args.operands[0];
    return args.output ? optimizeTo(lib, in, *args.output) : optimizeInPlace(lib, in);
}
