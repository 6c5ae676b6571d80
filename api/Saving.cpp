/*
 * Brings a caller's page into the one form the filter is given, indices on a 256-colour palette,
 * and saves it. preparePage must succeed first; savePage then describes the same pixels as the
 * picture and, if asked, as the stamp's source.
 */
#include "Saving.h"

#include "Internal.h"
#include "MorvixHost.h"
#include "Palette.h"

namespace flicapi {

int preparePage(const flic_page* page, int32_t width, int32_t height, ReadyPage& ready) {
    if (page == nullptr || page->pixels == nullptr) return FLIC_ERR_ARGUMENT;
    if (!morvixBitmapFits(width, height, page->kind == FLIC_PIXELS_RGB ? 24 : 8))
        return FLIC_ERR_LIMIT;
    ready.width = width;
    ready.height = height;
    if (page->kind == FLIC_PIXELS_INDEXED) {
        if (page->palette == nullptr) return FLIC_ERR_ARGUMENT;
        // Borrowed, not copied: the caller's pixels and palette must last until the save is done.
        ready.indices = page->pixels;
        ready.palette = page->palette;
        return FLIC_OK;
    }
    if (page->kind != FLIC_PIXELS_RGB) return FLIC_ERR_ARGUMENT;
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    choosePalette(page->pixels, pixels, ready.ownPalette);
    ready.ownIndices.assign(pixels, 0);
    int result =
        mapToPalette(page->pixels, width, height, ready.ownPalette, ready.ownIndices.data());
    // These point into ready itself, so a copy of it would still refer to the original's buffers.
    ready.indices = ready.ownIndices.data();
    ready.palette = ready.ownPalette;
    return result;
}

int savePage(const std::string& name, const ReadyPage& page, kit::SaveSettings settings,
             bool stamp) {
    kit::PagePicture picture{.width = page.width,
                             .height = page.height,
                             .pixels = page.indices,
                             .rgb = page.palette,
                             .colors = kit::PALETTE_COLORS};
    // The stamp is made from the page itself, as the filter reduces it.
    kit::StampPicture stampPicture{.width = page.width,
                                   .height = page.height,
                                   .bitsPerPixel = 8,
                                   .pixels = page.indices,
                                   .rgb = page.palette,
                                   .colors = kit::PALETTE_COLORS};
    settings.pageFlags |= PAGE_COMPRESSED;
    // Cleared first, so that the check after the save sees only this save's errors. That check
    // comes before the filter's result and overrides it.
    morvixClearWriteError();
    int32_t result =
        kit::savePage(filter(), name, picture, stamp ? &stampPicture : nullptr, settings);
    if (morvixWriteError() != 0) return FLIC_ERR_WRITE;
    return fromFilter(result);
}

}  // namespace flicapi
