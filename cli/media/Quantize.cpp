#include "media/Quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

uint32_t keyOf(const uint8_t* px) { return uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2]; }

// Palette in order of first appearance; false when there are more than 256 colours.
bool exactPalette(const RgbImage& image, IndexedImage& out) {
    std::unordered_map<uint32_t, uint8_t> index;
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // Pictures come in runs of one colour: the colour before is looked up
    // only once.
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastEntry = 0;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t* px = &image.rgb[i * 3];
        uint32_t key = keyOf(px);
        if (key != lastKey) {
            auto found = index.find(key);
            if (found == index.end()) {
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
    liq_error status =
        source == nullptr ? LIQ_OUT_OF_MEMORY : liq_set_max_colors(attr, PALETTE_ENTRIES);
    if (status == LIQ_OK) status = liq_image_quantize(source, attr, &result);
    if (status == LIQ_OK) {
        out.pixels.resize(count);
        status = liq_write_remapped_image(result, source, out.pixels.data(), out.pixels.size());
    }
    if (status == LIQ_OK) {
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

void mapOntoPalette(const RgbImage& image, const IndexedImage& palette, IndexedImage& out) {
    std::unordered_map<uint32_t, uint8_t> nearest;
    const int32_t entries = std::clamp(palette.colors, 1, PALETTE_ENTRIES);
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t* px = &image.rgb[i * 3];
        auto [found, added] = nearest.try_emplace(keyOf(px), 0);
        if (added) {
            int32_t best = INT32_MAX;
            for (int32_t e = 0; e < entries; ++e) {
                const uint8_t* c = &palette.rgb[e * 3];
                int32_t dr = px[0] - c[0], dg = px[1] - c[1], db = px[2] - c[2];
                int32_t d = dr * dr + dg * dg + db * db;
                if (d < best) {
                    best = d;
                    found->second = static_cast<uint8_t>(e);
                }
            }
        }
        out.pixels[i] = found->second;
    }
    out.width = image.width;
    out.height = image.height;
    out.rgb = palette.rgb;
    out.colors = entries;
}

bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error,
               const IndexedImage* shared) {
    IndexedImage result;
    result.width = image.width;
    result.height = image.height;
    quantized = !exactPalette(image, result);
    if (quantized && shared != nullptr)
        mapOntoPalette(image, *shared, result);
    else if (quantized && !quantize(image, result, error))
        return false;
    out = std::move(result);
    return true;
}

bool keepPalette(const IndexedImage& previous, const RgbImage& image, IndexedImage& out) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    if (previous.pixels.size() != count) return false;
    std::unordered_map<uint32_t, int32_t> entryOf;  // each colour's first entry
    for (int32_t e = PALETTE_ENTRIES - 1; e >= 0; --e) entryOf[keyOf(&previous.rgb[e * 3])] = e;
    constexpr int32_t UNSET = -1;
    std::vector<int32_t> entries(count, UNSET);
    std::array<bool, PALETTE_ENTRIES> shown{};
    std::unordered_map<uint32_t, int32_t> added;  // new colours, their entries once given
    for (size_t i = 0; i < count; ++i) {
        const uint32_t key = keyOf(&image.rgb[i * 3]);
        const uint8_t before = previous.pixels[i];
        if (keyOf(&previous.rgb[before * 3]) == key) {
            entries[i] = before;
        } else if (auto found = entryOf.find(key); found != entryOf.end()) {
            entries[i] = found->second;
        } else {
            added.emplace(key, UNSET);
            if (added.size() > PALETTE_ENTRIES) return false;
            continue;
        }
        shown[entries[i]] = true;
    }
    out = IndexedImage{};
    out.width = image.width;
    out.height = image.height;
    out.colors = PALETTE_ENTRIES;
    out.rgb = previous.rgb;
    // New colours in the order of the colour values, for the same file whatever the map's order.
    std::vector<uint32_t> fresh;
    for (const auto& [key, entry] : added) fresh.push_back(key);
    std::sort(fresh.begin(), fresh.end());
    int32_t next = 0;
    for (uint32_t key : fresh) {
        while (next < PALETTE_ENTRIES && shown[next]) ++next;
        if (next == PALETTE_ENTRIES) return false;
        out.rgb[next * 3] = static_cast<uint8_t>(key >> 16);
        out.rgb[next * 3 + 1] = static_cast<uint8_t>(key >> 8);
        out.rgb[next * 3 + 2] = static_cast<uint8_t>(key);
        added[key] = next++;
    }
    out.pixels.resize(count);
    for (size_t i = 0; i < count; ++i)
        out.pixels[i] = static_cast<uint8_t>(entries[i] != UNSET ? entries[i]
                                                                 : added[keyOf(&image.rgb[i * 3])]);
    return true;
}

std::vector<ColourCount> countColours(const RgbImage& image, bool evenFew) {
    std::unordered_map<uint32_t, uint32_t> counts;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) ++counts[keyOf(&image.rgb[i * 3])];
    std::vector<ColourCount> out;
    if (counts.size() <= PALETTE_ENTRIES && !evenFew) return out;
    out.reserve(counts.size());
    for (const auto& [rgb, count] : counts) out.push_back({rgb, count});
    std::sort(out.begin(), out.end(),
              [](const ColourCount& a, const ColourCount& b) { return a.rgb < b.rgb; });
    return out;
}

SharedPaletteMaker::~SharedPaletteMaker() {
    if (histogram_ != nullptr) liq_histogram_destroy(histogram_);
    if (attr_ != nullptr) liq_attr_destroy(attr_);
}

namespace {

// The gamma of the pictures' colours (sRGB), as libimagequant takes it.
constexpr double SRGB_GAMMA = 0.45455;
// libimagequant sizes its histogram from the square of the first batch's
// length in an int: batches stay short enough for that to fit.
constexpr size_t HISTOGRAM_BATCH = 32768;

std::string liqFailure(liq_error status) {
    return status == LIQ_OUT_OF_MEMORY
               ? "out of memory"
               : "colour quantization failed (libimagequant error " + std::to_string(status) + ")";
}

}  // namespace

bool SharedPaletteMaker::add(const std::vector<ColourCount>& colours, std::string& error) {
    if (attr_ == nullptr && (attr_ = liq_attr_create()) != nullptr) {
        liq_set_max_colors(attr_, PALETTE_ENTRIES);
        histogram_ = liq_histogram_create(attr_);
    }
    if (histogram_ == nullptr) {
        error = "out of memory";
        return false;
    }
    std::vector<liq_histogram_entry> batch;
    for (size_t at = 0; at < colours.size(); at += HISTOGRAM_BATCH) {
        size_t end = std::min(colours.size(), at + HISTOGRAM_BATCH);
        batch.clear();
        for (size_t i = at; i < end; ++i) {
            uint32_t c = colours[i].rgb;
            liq_color colour{static_cast<unsigned char>(c >> 16),
                             static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c),
                             255};
            batch.push_back({colour, colours[i].count});
        }
        liq_error status = liq_histogram_add_colors(histogram_, attr_, batch.data(),
                                                    static_cast<int>(batch.size()), SRGB_GAMMA);
        if (status != LIQ_OK) {
            error = liqFailure(status);
            return false;
        }
    }
    return true;
}

bool SharedPaletteMaker::make(IndexedImage& palette, std::string& error) {
    if (histogram_ == nullptr) {
        error = "no colours to make a palette of";
        return false;
    }
    liq_result* result = nullptr;
    liq_error status = liq_histogram_quantize(histogram_, attr_, &result);
    if (status != LIQ_OK) {
        error = liqFailure(status);
        return false;
    }
    const liq_palette* colours = liq_get_palette(result);
    palette.rgb.fill(0);
    palette.colors = static_cast<int32_t>(std::min<unsigned>(colours->count, PALETTE_ENTRIES));
    for (int32_t i = 0; i < palette.colors; ++i) {
        palette.rgb[i * 3 + 0] = colours->entries[i].r;
        palette.rgb[i * 3 + 1] = colours->entries[i].g;
        palette.rgb[i * 3 + 2] = colours->entries[i].b;
    }
    liq_result_destroy(result);
    return true;
}
