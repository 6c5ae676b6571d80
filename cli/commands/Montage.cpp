// The pages are decoded in one pass and each is put into its cell as it
// comes, so the sheet is the only large picture held.
#include "commands/Montage.h"

#include "MorvixHost.h"
#include "base/Messages.h"
#include "base/PageList.h"
#include "commands/Helpers.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/PageLoad.h"
#include "media/PageImages.h"
#include "media/Png.h"
#include "transform/Montage.h"

// Refuses what it can before decoding: the page list, then the sheet's size, worked out from the
// header and the picture options alone. Only then is the sheet allocated, filled page by page and
// written.
int runMontage(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    const ImageSettings settings = imageSettingsOf(args);
    std::string out = args.output.value_or(baseName(given) + "-montage.png");
    std::string error;
    AnimationInput input;
    if (!prepareAnimationInput(given, startsAsFlic, input, error))
        return failure(input.shown, error);
    LockedFile file;
    FlicFileInfo info;
    if (!openAnimation(lib, input.path, false, file, info, input.shown)) return EXIT_FAILED;
    if (std::string why = noPixelsReason(info); !why.empty()) return failure(input.shown, why);
    std::vector<int32_t> wanted;
    if (!chosenPages(args.pages, info.pages, wanted, error)) return failure(input.shown, error);
    // The cell is the size a page has after the picture options, so --resize or --fit shrinks the
    // sheet as well.
    const Size cell = sizeAfter(settings.ops, {info.width, info.height});
    const Size grid = sheetGrid(static_cast<int32_t>(wanted.size()), args.columns.value_or(0));
    // Multiplied in 64 bits, as the product can pass 32: cells of 320x200 in a grid of 4 by 3 give
    // 1280x600, but 50000 columns of 50000 pixels would overflow.
    const int64_t width = int64_t{cell.width} * grid.width,
                  height = int64_t{cell.height} * grid.height;
    // The INT32_MAX tests must stay first; they make the narrowing casts in the bitmap test
    // lossless.
    if (width > INT32_MAX || height > INT32_MAX ||
        !morvixBitmapFits(static_cast<int32_t>(width), static_cast<int32_t>(height), 24))
        return failure(input.shown, "a sheet of " + std::to_string(width) + "x" +
                                        std::to_string(height) +
                                        " is too large for the host kernel's bitmap limit of " +
                                        std::to_string(morvixBitmapLimit() >> 20) +
                                        " MiB (MORVIX_MAX_BITMAP_BYTES); --resize or --fit "
                                        "makes the cells smaller");
    ContactSheet sheet = startSheet(cell, grid, settings.ops.background);
    Progress progress("montage", static_cast<int32_t>(wanted.size()));
    int32_t placed = 0, failed = 0;
    int32_t r = loadPageList(
        lib, file.name(), info, wanted,
        [&](int32_t page, const IndexedImage& image, int32_t) {
            // Pages arrive with palette pixels; applyPictureOps clears this when its result is in
            // `rgb` instead. The page handed in is const, so the options work on a copy, which is
            // skipped when there are none.
            bool indexed = true;
            IndexedImage made;
            RgbImage rgb;
            if (settings.ops.any()) {
                made = image;
                if (!applyPictureOps(settings.ops, indexed, made, rgb, error)) {
                    error = "page " + std::to_string(page) + ": " + error;
                    return false;
                }
            }
            if (!indexed)
                placeInSheet(sheet, placed, rgb);
            else
                placeInSheet(sheet, placed, settings.ops.any() ? made : image);
            // `placed` is both the index of the cell just filled and the count for progress, so it
            // goes up only after the page is in the sheet.
            progress.step(++placed);
            return true;
        },
        failed);
    // Looked at before the result code: a callback that stopped the loading left its reason, with
    // the page number, in `error`. This needs `error` to be empty when the loading starts.
    if (!error.empty()) return failure(input.shown, error);
    if (r != FLT_OK) return failure(input.shown, pageFailure(failed, r));
    if (writeOutput(
            out, [&](std::FILE* f, std::string& e) { return writeRgbPng(f, sheet.sheet, e); },
            error))
        return EXIT_OK;
    return failure(out == "-" ? "standard output" : out, error);
}
