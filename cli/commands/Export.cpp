#include "commands/Export.h"

#include <algorithm>
#include <cstdio>

#include "base/Messages.h"
#include "base/PageList.h"
#include "base/WorkerPool.h"
#include "commands/Helpers.h"
#include "FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"
#include "media/PaletteFiles.h"
#include "media/Png.h"
#include "media/PngPipeline.h"

namespace {

// NAME-%03d.png, with as many digits as the last page needs, so that the
// names sort in page order.
std::string defaultPattern(const std::string& name, int32_t pages) {
    size_t digits = std::max<size_t>(3, std::to_string(pages).size());
    return name + "-%0" + std::to_string(digits) + "d.png";
}

bool writePng(const std::string& out, const IndexedImage& page) {
    std::string error;
    if (writeOutput(
            out, [&](std::FILE* f, std::string& e) { return writeIndexedPng(f, page, e); }, error))
        return true;
    failure(out == "-" ? "standard output" : out, error);
    return false;
}

// What export writes: which pages, where, and how it goes on after a page
// that cannot be read.
struct ExportJob {
    std::string shown;            // the animation, for messages
    std::string name;             // its base name, for default output names
    std::vector<int32_t> wanted;  // ascending
    bool keepGoing = false;
};

// Every wanted page as a PNG file named by `pattern`. Without --keep-going
// the first page that cannot be read ends the export. With it, the export
// goes on from the next wanted page with a new decoder; as every page is
// built on the ones before it, a page past a damaged frame normally cannot
// be read either, so when a fresh start cannot read its first page the
// rest is given up in one line instead of being tried page by page (which
// would decode the file again for every page).
int exportPngs(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
               const ExportJob& job, const std::string& pattern, unsigned jobs) {
    std::vector<std::string> outputs;
    for (int32_t page : job.wanted) outputs.push_back(formatPagePattern(pattern, page));
    std::string subject;
    std::string reason;
    if (!checkOutputs(outputs, subject, reason)) return failure(subject, reason);
    Progress progress("export", static_cast<int32_t>(job.wanted.size()));
    WorkerPool pool(jobs);
    PngPageWriter writer(pool, [&](int32_t written) { progress.step(written); });
    std::vector<int32_t> unread;
    bool givenUp = false;
    int32_t r = FLT_OK;
    for (size_t from = 0; from < job.wanted.size();) {
        std::vector<int32_t> rest(job.wanted.begin() + static_cast<long>(from), job.wanted.end());
        size_t delivered = 0;
        int32_t failed = 0;
        r = loadPageList(
            lib, file.name(), info, rest,
            [&](int32_t page, IndexedImage& image, int32_t) {
                ++delivered;
                return writer.add(page, image, formatPagePattern(pattern, page));
            },
            failed, pool.jobs() > 1 ? RowStores::Streamed : RowStores::Cached);
        if (r == FLT_OK || r == HOST_STOPPED) break;
        if (job.keepGoing && from > 0 && delivered == 0) {
            unread.insert(unread.end(), rest.begin(), rest.end());
            givenUp = true;
            break;
        }
        reportError(job.shown, pageFailure(failed, r));
        if (!job.keepGoing || delivered >= rest.size()) return EXIT_FAILED;
        unread.push_back(rest[delivered]);  // the page the decoder was on its way to
        from += delivered + 1;
        r = FLT_OK;
    }
    if (!writer.finish(subject, reason)) return failure(subject, reason);
    if (r == HOST_STOPPED) return EXIT_FAILED;
    if (unread.empty()) return EXIT_OK;
    size_t exported = job.wanted.size() - unread.size();
    return failure(job.shown, "exported " + std::to_string(exported) + " of " +
                                  std::to_string(job.wanted.size()) +
                                  " pages; not exported: " + pageListText(unread) +
                                  (givenUp ? " (each page is built on the pages before it)" : ""));
}

// Page `page`'s colour table: as a swatch PNG and a GIMP palette, or the one
// OUT's name asks for (a .gpl name the palette, any other the swatch).
int exportPalette(const FilterLib& lib, const LockedFile& file, const FlicFileInfo& info,
                  const ExportJob& job, const std::string& out) {
    IndexedImage table;
    int32_t failed = 0;
    int32_t r = loadPageList(
        lib, file.name(), info, job.wanted,
        [&](int32_t, const IndexedImage& image, int32_t) {
            table = image;
            return true;
        },
        failed);
    if (r != FLT_OK) return failure(job.shown, pageFailure(failed, r));
    const std::string name = job.name + "-palette";
    auto isGpl = [](const std::string& path) {
        return path.size() > 4 && path.compare(path.size() - 4, 4, ".gpl") == 0;
    };
    std::vector<std::string> outs =
        out.empty() ? std::vector<std::string>{name + ".png", name + ".gpl"} : std::vector{out};
    std::string subject;
    std::string error;
    if (!checkOutputs(outs, subject, error)) return failure(subject, error);
    for (const auto& path : outs) {
        if (!isGpl(path)) {
            if (!writePng(path, paletteSwatch(table))) return EXIT_FAILED;
            continue;
        }
        const std::string text =
            gimpPalette(table, job.name + " page " + std::to_string(job.wanted[0]));
        if (!writeOutput(
                path,
                [&](std::FILE* f, std::string& e) {
                    return writeBlock(f, text.data(), text.size(), e);
                },
                error))
            return failure(path == "-" ? "standard output" : path, error);
    }
    return EXIT_OK;
}

}  // namespace

int runExport(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    const bool onePage = args.page.has_value();
    const bool raw = args.raw;
    if (args.exportPalette && (raw || args.pages || args.all || args.keepGoing))
        return usageError("export", "--palette takes one page's colours (--page N, else page 1)");
    ExportJob job;
    job.keepGoing = args.keepGoing;
    if (job.keepGoing && raw)
        return usageError(
            "export",
            "--keep-going is for PNG pages: a --raw stream would shift at a missing page");
    std::string out = args.output.value_or("");
    if (!onePage && !raw && out == "-" && !args.exportPalette)
        return usageError("export", "only one page or --raw can go to standard output");
    if (!onePage && !raw && !args.exportPalette && !out.empty() && !checkPagePattern(out))
        return usageError("export",
                          "with several pages OUT must hold one %d, e.g. out/page%03d.png");
    AnimationInput input;
    std::string error;
    if (!prepareAnimationInput(given, startsAsFlic, input, error))
        return failure(input.shown, error);
    job.shown = input.shown;
    job.name = baseName(given);
    LockedFile file;
    FlicFileInfo info;
    if (!openAnimation(lib, input.path, false, file, info, job.shown)) return EXIT_FAILED;
    if (std::string why = noPixelsReason(info); !why.empty()) return failure(job.shown, why);
    if (onePage || args.exportPalette) {
        std::string range = "the file has " + countText(info.pages, "page", "pages");
        int32_t page = 0;
        if (int status = pageOperand("export", job.shown, std::to_string(args.page.value_or(1)),
                                     info.pages, range, page))
            return status;
        job.wanted = {page};
        if (args.exportPalette) return exportPalette(lib, file, info, job, out);
    } else if (!chosenPages(args.pages, info.pages, job.wanted, error)) {
        return failure(job.shown, error);
    }

    if (raw) {
        if (out.empty()) out = job.name + ".raw";
        std::string subject = out == "-" ? "standard output" : out;
        bool written = writeOutput(
            out,
            [&](std::FILE* f, std::string& e) {
                Progress progress("export", static_cast<int32_t>(job.wanted.size()));
                int32_t done = 0;
                int32_t failed = 0;
                int32_t r = loadPageList(
                    lib, file.name(), info, job.wanted,
                    [&](int32_t, const IndexedImage& image, int32_t) {
                        progress.step(++done);
                        return writeBlock(f, image.pixels.data(), image.pixels.size(), e);
                    },
                    failed);
                if (r != FLT_OK && r != HOST_STOPPED) {
                    subject = job.shown;
                    e = pageFailure(failed, r);
                }
                return r == FLT_OK;
            },
            error);
        return written ? EXIT_OK : failure(subject, error);
    }

    if (onePage) {
        // A pattern names the page by its number, as for several pages.
        if (out.empty()) out = defaultPattern(job.name, info.pages);
        if (checkPagePattern(out)) out = formatPagePattern(out, job.wanted[0]);
        std::string subject;
        if (!checkOutputs({out}, subject, error)) return failure(subject, error);
        bool written = false;
        int32_t failed = 0;
        int32_t r = loadPageList(
            lib, file.name(), info, job.wanted,
            [&](int32_t, const IndexedImage& image, int32_t) {
                written = writePng(out, image);
                return written;
            },
            failed);
        if (r == HOST_STOPPED) return EXIT_FAILED;
        return r == FLT_OK ? EXIT_OK : failure(job.shown, pageFailure(failed, r));
    }

    return exportPngs(lib, file, info, job,
                      out.empty() ? defaultPattern(job.name, info.pages) : out, jobsOf(args));
}

int runStamp(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    std::string name = baseName(given);
    std::string out = args.output.value_or(name + "-stamp.png");
    AnimationInput input;
    std::string error;
    if (!prepareAnimationInput(given, startsAsFlic, input, error))
        return failure(input.shown, error);
    LockedFile file;
    FlicFileInfo info;
    if (!openAnimation(lib, input.path, false, file, info, input.shown)) return EXIT_FAILED;
    std::string subject;
    if (!checkOutputs({out}, subject, error)) return failure(subject, error);
    IndexedImage stamp;
    int32_t r = readStampOf(lib, file.name(), stamp);
    if (r != FLT_OK) return failure(input.shown, resultMessage(r));
    return writePng(out, stamp) ? EXIT_OK : EXIT_FAILED;
}
