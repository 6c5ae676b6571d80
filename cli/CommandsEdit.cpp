// The commands that write: create, append, insert, replace and delete. Each
// works on a temporary file beside its target, renamed over it only when the
// filter reported success.
#include <filesystem>

#include "Commands.h"
#include "FileOps.h"
#include "Messages.h"

namespace fs = std::filesystem;

namespace {

// Zero and larger counts take the plural: 0 gives "0 pages", 1 gives "1 page", 12 gives "12
// pages".
std::string pagesText(int32_t pages) {
    return std::to_string(pages) + " page" + (pages == 1 ? "" : "s");
}

// Reports the failure itself, so a caller that gets true only has to return EXIT_FAILED. The count
// is a size_t so that callers can add the pages in the file to the pages to come without
// overflowing int32_t.
bool tooManyPages(const std::string& path, size_t pages) {
    if (pages <= static_cast<size_t>(FLT_MAX_PAGES)) return false;
    failure(path, "a FLIC file holds at most " + std::to_string(FLT_MAX_PAGES) + " pages");
    return true;
}

// The stamp source for a new first page: --stamp IMAGE, none with --no-stamp,
// else `fallback` (the page itself) when `stampByDefault`.
struct StampChoice {
    bool use = false;
    RgbImage colours;
};

// False when the --stamp image cannot be read (reported).
bool chooseStamp(const ParsedArgs& args, bool stampByDefault, const RgbImage& fallback,
                 StampChoice& choice) {
    // The choice keeps its default, use == false, so the caller passes no stamp on. Returning true
    // here means only that nothing failed.
    if (args.has("no-stamp")) return true;
    if (args.has("stamp")) {
        PngImage png;
        if (!readPicture(args.value("stamp"), png)) return false;
        // A stamp travels as RGB, so an indexed picture is expanded through its palette first,
        // while a true-colour one is moved out of `png`, which is not read again.
        choice.colours = png.indexed ? toRgb(png.page) : std::move(png.rgb);
        choice.use = true;
        return true;
    }
    // Without either option the caller's default decides, and the fallback picture is copied only
    // when it will be used.
    choice.use = stampByDefault;
    if (choice.use) choice.colours = fallback;
    return true;
}

// An existing FLC file to edit: its real path (an edit of a link edits the
// file it points to) and its description.
bool openForEdit(const FilterLib& lib, const std::string& given, std::string& path, FlicFileInfo& info) {
    if (!openAnimation(lib, given, info)) return false;
    std::error_code ec;
    // commit() renames over the path it was given, and a rename onto a link would replace the link
    // and leave the file behind it unchanged. When the path cannot be resolved, `ec` is set and
    // the path as typed is used instead.
    path = fs::canonical(given, ec).string();
    if (ec) path = given;
    if (info.format != FORMAT_FLC) {
        failure(given, "only FLC files can be edited; this is an FLI file");
        return false;
    }
    return true;
}

// A stamp that cannot be read for whatever reason counts as no stamp; the result code is not
// reported.
bool hasStamp(const FilterLib& lib, const std::string& path) {
    IndexedImage stamp;
    return readStampOf(lib, path, stamp) == FLT_OK;
}

// Replaces (PAGE_REPLACE) or inserts (PAGE_INSERT) one page from an image.
int editOnePage(const std::string& command, const ParsedArgs& args, const FilterLib& lib,
                uint32_t pageFlag) {
    const std::string& given = args.operands[0];
    const std::string& imagePath = args.operands[2];
    // Errors in the command line itself are found before the file is opened, so they give a usage
    // error whatever state the file is in.
    if (args.has("stamp") && args.has("no-stamp"))
        return usageError(command, "--stamp and --no-stamp exclude each other");
    if (!parsePageNumber(args.operands[1]))
        return usageError(command, "PAGE must be a page number from 1, not '" + args.operands[1] + "'");
    std::string path;
    FlicFileInfo info;
    if (!openForEdit(lib, given, path, info)) return EXIT_FAILED;
    bool insert = pageFlag == PAGE_INSERT;
    // An insert names the page it goes before, so it may also name the place just past the end:
    // with 5 pages, insert accepts 1 to 6 and replace accepts 1 to 5.
    int32_t last = insert ? info.pages + 1 : info.pages;
    std::string range = "the file has " + pagesText(info.pages) +
                        (insert ? "; insert before 1 to " + std::to_string(last) : "");
    int32_t page = 0;
    int status = EXIT_OK;
    // The status comes from pageOperand, which chooses it when it rejects the number; `page` is
    // used only after it has returned true.
    if (!pageOperand(command, given, args.operands[1], last, range, page, status)) return status;
    if (insert && tooManyPages(given, static_cast<size_t>(info.pages) + 1)) return EXIT_FAILED;

    IndexedImage image;
    RgbImage colours;
    // The RGB colours are asked for beside the indexed page because they may become the stamp if
    // this turns out to be page 1.
    if (!readImage(imagePath, image, &colours)) return EXIT_FAILED;
    noteResize(imagePath, image, info.width, info.height);
    StampChoice stamp;
    // By default a stamp is renewed but not introduced: a new page 1 supplies one only if the file
    // already has one. Passing --stamp adds it either way, and --no-stamp passes none to savePage.
    if (page == 1) {
        if (!chooseStamp(args, hasStamp(lib, path), colours, stamp)) return EXIT_FAILED;
    } else if (args.has("stamp")) {
        reportNote(given, "--stamp ignored: only page 1 carries the postage stamp");
    }

    TempFile work;
    std::string error;
    // The copy is made from the resolved path, so the temporary file sits beside the real file and
    // the rename lands there. Messages keep using `given`, the name the user typed.
    if (!work.copyOf(path, error)) return failure(given, error);
    SaveTarget target{0, pageFlag, page};
    int32_t r = savePage(lib, work.path(), image, target, stamp.use ? &stamp.colours : nullptr);
    if (r != FLT_OK) return failure(given, resultMessage(r));
    // Each earlier return leaves the target untouched, because `work` removes its copy when it
    // goes out of scope without a commit.
    return work.commit(error) ? EXIT_OK : failure(given, error);
}

}  // namespace

// Builds the whole file page by page in one temporary file. The first image starts it and fixes
// width and height; the later ones are appended to it, so their order on the command line is the
// page order.
int runCreate(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& out = args.operands[0];
    std::vector<std::string> images(args.operands.begin() + 1, args.operands.end());
    if (args.has("stamp") && args.has("no-stamp"))
        return usageError("create", "--stamp and --no-stamp exclude each other");
    if (tooManyPages(out, images.size())) return EXIT_FAILED;

    TempFile work;
    std::string error;
    if (!work.create(out, error)) return failure(out, error);
    Progress progress("create", static_cast<int32_t>(images.size()));
    int32_t width = 0;
    int32_t height = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        IndexedImage image;
        RgbImage colours;
        // Only page 1 can carry a stamp, so the RGB colours are requested for the first image
        // alone.
        if (!readImage(images[i], image, i == 0 ? &colours : nullptr)) return EXIT_FAILED;
        int32_t r = FLT_OK;
        if (i == 0) {
            StampChoice stamp;
            // Unlike an edit, create stamps by default, using the first image as the picture.
            if (!chooseStamp(args, true, colours, stamp)) return EXIT_FAILED;
            width = image.width;
            height = image.height;
            // The default target has no SAVE_APPEND, which marks this save as the one that starts
            // the file; the saves after it add to what it wrote.
            r = savePage(lib, work.path(), image, SaveTarget{}, stamp.use ? &stamp.colours : nullptr);
        } else {
            noteResize(images[i], image, width, height);
            r = savePage(lib, work.path(), image, SaveTarget{SAVE_APPEND, 0, 0}, nullptr);
        }
        // Stopping here drops the pages already saved: if image 3 of 5 fails, the two finished
        // pages go with the temporary file and `out` is not replaced.
        if (r != FLT_OK) return failure(out, resultMessage(r));
        progress.step(static_cast<int32_t>(i + 1));
    }
    return work.commit(error) ? EXIT_OK : failure(out, error);
}

int runAppend(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    std::vector<std::string> images(args.operands.begin() + 1, args.operands.end());
    std::string path;
    FlicFileInfo info;
    if (!openForEdit(lib, given, path, info)) return EXIT_FAILED;
    // Checked for the whole batch before the copy is made, so a list that is too long fails at
    // once instead of partway through.
    if (tooManyPages(given, static_cast<size_t>(info.pages) + images.size())) return EXIT_FAILED;

    TempFile work;
    std::string error;
    if (!work.copyOf(path, error)) return failure(given, error);
    Progress progress("append", static_cast<int32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        IndexedImage image;
        if (!readImage(images[i], image, nullptr)) return EXIT_FAILED;
        noteResize(images[i], image, info.width, info.height);
        // Every image goes into the same copy, and the only commit follows the loop, so an append
        // takes effect with all its pages or with none. No stamp is passed because an appended
        // page does not become page 1.
        int32_t r = savePage(lib, work.path(), image, SaveTarget{SAVE_APPEND, 0, 0}, nullptr);
        if (r != FLT_OK) return failure(given, resultMessage(r));
        progress.step(static_cast<int32_t>(i + 1));
    }
    return work.commit(error) ? EXIT_OK : failure(given, error);
}

int runInsert(const ParsedArgs& args, const FilterLib& lib) {
    return editOnePage("insert", args, lib, PAGE_INSERT);
}

int runReplace(const ParsedArgs& args, const FilterLib& lib) {
    return editOnePage("replace", args, lib, PAGE_REPLACE);
}

int runDelete(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    if (!parsePageNumber(args.operands[1]))
        return usageError("delete", "PAGE must be a page number from 1, not '" + args.operands[1] + "'");
    std::string path;
    FlicFileInfo info;
    if (!openForEdit(lib, given, path, info)) return EXIT_FAILED;
    int32_t page = 0;
    int status = EXIT_OK;
    if (!pageOperand("delete", given, args.operands[1], info.pages, "the file has " + pagesText(info.pages),
                     page, status))
        return status;
    // The range check has already passed, so with one page in the file the request can only be for
    // page 1.
    if (info.pages == 1) return failure(given, "cannot delete the only page");

    TempFile work;
    std::string error;
    if (!work.copyOf(path, error)) return failure(given, error);
    // The page is removed from the copy; the file itself changes only at the commit below.
    int32_t r = deletePage(lib, work.path(), page);
    if (r != FLT_OK) return failure(given, resultMessage(r));
    return work.commit(error) ? EXIT_OK : failure(given, error);
}
