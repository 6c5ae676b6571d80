/*
 * Crops and then resizes or fits one picture, held either as palette indices or as true colour.
 * The crop comes first and its size feeds all later steps; an exact resize takes precedence over a
 * fit. Fitting scales the picture and lays it on a filled frame, which for an indexed picture
 * needs a palette entry for the background. When none can be had, the picture moves from page to
 * rgb and the indexed flag changes with it, so callers must read the flag again afterwards.
 */
#include "transform/PictureOps.h"

#include <algorithm>
#include <cstring>

#include "transform/Resample.h"

namespace {

// The palette entry that shows `colour`: one in use already holding it,
// else the first entry no pixel shows from those past the ones in use on
// (given the colour); -1 when every entry shows on the page in another colour.
int32_t entryFor(IndexedImage& page, const std::array<uint8_t, 3>& colour) {
    // Clamped because the count both bounds the palette search and sets where the search for a
    // free entry starts.
    const int32_t used = std::clamp(page.colors, 0, PALETTE_ENTRIES);
    for (int32_t e = 0; e < used; ++e)
        if (std::memcmp(&page.rgb[e * 3], colour.data(), 3) == 0) return e;
    std::array<bool, PALETTE_ENTRIES> shown{};
    for (uint8_t p : page.pixels) shown[p] = true;
    // With 255 entries in use the search tries 255, then wraps to 0, 1 and so on, so an entry in
    // use is overwritten only if no pixel shows it.
    for (int32_t k = 0; k < PALETTE_ENTRIES; ++k) {
        const int32_t e = (used + k) % PALETTE_ENTRIES;
        if (shown[e]) continue;
        std::memcpy(&page.rgb[e * 3], colour.data(), 3);
        page.colors = std::max(page.colors, e + 1);
        return e;
    }
    return -1;
}

// `picture` centred at `place` on a `frame` of `fill`; Channels bytes a pixel.
template <int Channels>
std::vector<uint8_t> letterbox(const std::vector<uint8_t>& picture, const Box& place, Size frame,
                               const uint8_t* fill) {
    // The whole frame is painted first and the picture's rows copied over it, so the borders need
    // no separate step. The place must lie inside the frame.
    std::vector<uint8_t> out(static_cast<size_t>(frame.width) * frame.height * Channels);
    for (size_t i = 0; i < out.size(); i += Channels) std::memcpy(&out[i], fill, Channels);
    const size_t row = static_cast<size_t>(place.width) * Channels;
    for (int32_t y = 0; y < place.height; ++y)
        std::memcpy(
            &out[(static_cast<size_t>(place.top + y) * frame.width + place.left) * Channels],
            &picture[y * row], row);
    return out;
}

void fitRgb(RgbImage& rgb, Size frame, const std::array<uint8_t, 3>& background) {
    Box place = fitInside({rgb.width, rgb.height}, frame);
    if (place.width != rgb.width || place.height != rgb.height)
        rgb = resizeLanczos(rgb, {place.width, place.height});
    rgb.rgb = letterbox<3>(rgb.rgb, place, frame, background.data());
    rgb.width = frame.width;
    rgb.height = frame.height;
}

}  // namespace

// Must keep the same precedence as applyPictureOps, so that the size foretold here is the size
// made there.
Size sizeAfter(const PictureOps& ops, Size size) {
    if (ops.crop) size = {ops.crop->width, ops.crop->height};
    if (ops.resize) return *ops.resize;
    if (ops.fit) return *ops.fit;
    return size;
}

bool applyPictureOps(const PictureOps& ops, bool& indexed, IndexedImage& page, RgbImage& rgb,
                     std::string& error) {
    Size size = indexed ? Size{page.width, page.height} : Size{rgb.width, rgb.height};
    if (ops.crop) {
        const Box& c = *ops.crop;
        // Added in 64 bits, so a left edge near the 32-bit limit cannot wrap round and pass the
        // check.
        if (int64_t{c.left} + c.width > size.width || int64_t{c.top} + c.height > size.height) {
            error = "the crop " + boxText(c) + " reaches past the " + sizeText(size) + " picture";
            return false;
        }
        if (indexed)
            page = cropIndexed(page, c);
        else
            rgb = cropRgb(rgb, c);
        size = {c.width, c.height};
    }
    const std::optional<Size>& to = ops.resize ? ops.resize : ops.fit;
    if (!to || *to == size) return true;
    // The result, and for true colour what the Lanczos passes hold.
    const uint64_t result = uint64_t(to->width) * uint64_t(to->height) * (indexed ? 1 : 3);
    // Enlarging 100 x 100 to 200 x 200 counts 40000 bytes for indices but 840000 for true colour,
    // whose passes hold floats. A fit is measured by its full box, even if the picture fills only
    // part of it.
    const uint64_t work = indexed ? result : std::max(result, lanczosWorkBytes(size, *to));
    if (ops.maxBytes > 0 && work > ops.maxBytes) {
        error = "resizing " + sizeText(size) + " to " + sizeText(*to) + " needs more memory than " +
                std::to_string(ops.maxBytes >> 20) + " MiB";
        return false;
    }
    if (ops.resize) {
        if (indexed)
            page = resizeNearest(page, *to);
        else
            rgb = resizeLanczos(rgb, *to);
        return true;
    }
    Box place = fitInside(size, *to);
    if (indexed) {
        // Resized before the fill is looked up, since shrinking can drop the last pixels of a
        // colour and so free its entry.
        IndexedImage fitted = resizeNearest(page, {place.width, place.height});
        int32_t fill = entryFor(fitted, ops.background);
        if (fill < 0) {
            // Still resized by the nearest pixel, letterboxed in true colour.
            rgb = toRgb(fitted);
            rgb.rgb = letterbox<3>(rgb.rgb, place, *to, ops.background.data());
            rgb.width = to->width;
            rgb.height = to->height;
            page = {};
            indexed = false;
            return true;
        }
        auto index = static_cast<uint8_t>(fill);
        page.pixels = letterbox<1>(fitted.pixels, place, *to, &index);
        // The palette has to come from the fitted copy, because entryFor may have written the
        // background colour into it.
        page.rgb = fitted.rgb;
        page.colors = fitted.colors;
        page.width = to->width;
        page.height = to->height;
        return true;
    }
    fitRgb(rgb, *to, ops.background);
    return true;
}
