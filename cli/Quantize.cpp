/*
 * Turns 8-bit RGB pixels into palette indices. toIndexed() first tries exactPalette(), which keeps
 * every colour as it is; if that meets a 257th colour, quantize() starts again from the RGB pixels
 * with libimagequant. Both fill the same local result, so the second has to overwrite what the
 * first left there.
 */
#include "Quantize.h"

#include <libimagequant.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

// Palette in order of first appearance; false when there are more than 256 colours.
bool exactPalette(const RgbImage& image, IndexedImage& out) {
    // Pixels of red, blue, red give entries 0 and 1, indices 0, 1, 0 and a count of 2.
    std::unordered_map<uint32_t, uint8_t> index;
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // Pictures come in runs of one colour: the colour before is looked up
    // only once.
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastEntry = 0;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t* px = &image.rgb[i * 3];
        uint32_t key = uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
        // lastKey starts above 0xFFFFFF, the largest possible key, so the first pixel is looked
        // up.
        if (key != lastKey) {
            auto found = index.find(key);
            if (found == index.end()) {
                // A new colour with the palette full. Past this test the size is at most 255 and
                // fits a uint8_t.
                if (index.size() == PALETTE_ENTRIES) return false;
                auto entry = static_cast<uint8_t>(index.size());
                std::memcpy(&out.rgb[entry * 3], px, 3);
                found = index.emplace(key, entry).first;
            }
            lastKey = key;
            lastEntry = found->second;
        }
        out.pixels[i] = lastEntry;
    }
    out.colors = static_cast<int32_t>(index.size());
    return true;
}

bool quantize(const RgbImage& image, IndexedImage& out, std::string& error) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    // libimagequant reads this buffer in place, so it must live until liq_image_destroy. Alpha 255
    // makes each pixel opaque.
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(&rgba[i * 4], &image.rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    if (attr == nullptr) {
        error = "out of memory";
        return false;
    }
    liq_image* source = liq_image_create_rgba(attr, rgba.data(), image.width, image.height, 0);
    liq_result* result = nullptr;
    liq_error status = source == nullptr ? LIQ_OUT_OF_MEMORY
                                         : liq_set_max_colors(attr, PALETTE_ENTRIES);
    if (status == LIQ_OK) status = liq_image_quantize(source, attr, &result);
    if (status == LIQ_OK) {
        out.pixels.resize(count);
        status = liq_write_remapped_image(result, source, out.pixels.data(), out.pixels.size());
    }
    if (status == LIQ_OK) {
        // Fetched after the remapping, which may still refine the palette. It belongs to `result`,
        // so it is copied before that is destroyed.
        const liq_palette* palette = liq_get_palette(result);
        out.rgb.fill(0);
        out.colors = static_cast<int32_t>(palette->count);
        for (unsigned i = 0; i < palette->count && i < PALETTE_ENTRIES; ++i) {
            out.rgb[i * 3 + 0] = palette->entries[i].r;
            out.rgb[i * 3 + 1] = palette->entries[i].g;
            out.rgb[i * 3 + 2] = palette->entries[i].b;
        }
    } else {
        error = "colour quantization failed (libimagequant error " + std::to_string(status) + ")";
    }
    if (result != nullptr) liq_result_destroy(result);
    if (source != nullptr) liq_image_destroy(source);
    liq_attr_destroy(attr);
    return status == LIQ_OK;
}

}  // namespace

bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error) {
    // Built aside, so `out` stays as it was when quantization fails.
    IndexedImage result;
    result.width = image.width;
    result.height = image.height;
    quantized = !exactPalette(image, result);
    if (quantized && !quantize(image, result, error)) return false;
    out = std::move(result);
    return true;
}
