#include "media/Quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

uint32_t keyOf(const uint8_t* px) { return uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2]; }

// Palette in order of first appearance; false when there are more than `most` colours.
bool exactPalette(const RgbImage& image, IndexedImage& out, int32_t most) {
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
                if (index.size() == static_cast<size_t>(most)) return false;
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

bool quantize(const RgbImage& image, IndexedImage& out, std::string& error,
              const Reduction& reduction) {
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
        source == nullptr ? LIQ_OUT_OF_MEMORY : liq_set_max_colors(attr, reduction.colours);
    if (status == LIQ_OK) status = liq_image_quantize(source, attr, &result);
    // libimagequant dithers fully unless told otherwise.
    if (status == LIQ_OK && reduction.dither == Dither::None)
        status = liq_set_dithering_level(result, 0.0f);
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

// The nearest palette colour to each colour asked for (least squared
// distance in RGB; of equally near ones the lowest index), each colour
// looked up once.
struct NearestEntry {
    const IndexedImage& palette;
    int32_t entries;
    std::unordered_map<uint32_t, uint8_t> known;

    uint8_t operator()(const uint8_t* px) {
        auto [found, added] = known.try_emplace(keyOf(px), 0);
        if (!added) return found->second;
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
        return found->second;
    }
};

// Floyd-Steinberg: each pixel's error (what it wanted less the colour it
// got) goes to the pixels not yet mapped: 7/16 right, 3/16 below left, 5/16
// below, 1/16 below right, row after row from the left.
void ditherOnto(const RgbImage& image, NearestEntry& nearest, IndexedImage& out) {
    const auto width = static_cast<size_t>(image.width);
    std::vector<int32_t> here((width + 2) * 3),
        below((width + 2) * 3);  // errors x16, one pixel of margin
    for (int32_t y = 0; y < image.height; ++y) {
        std::fill(below.begin(), below.end(), 0);
        for (size_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            uint8_t wanted[3];
            for (int c = 0; c < 3; ++c)
                wanted[c] = static_cast<uint8_t>(
                    std::clamp(image.rgb[i * 3 + c] + here[(x + 1) * 3 + c] / 16, 0, 255));
            const uint8_t entry = nearest(wanted);
            out.pixels[i] = entry;
            for (int c = 0; c < 3; ++c) {
                const int32_t error = wanted[c] - nearest.palette.rgb[entry * 3 + c];
                here[(x + 2) * 3 + c] += error * 7;
                below[x * 3 + c] += error * 3;
                below[(x + 1) * 3 + c] += error * 5;
                below[(x + 2) * 3 + c] += error;
            }
        }
        std::swap(here, below);
    }
}

// Each pixel the nearest palette colour; with Dither::Auto or None a part of
// the picture that stays the same from page to page keeps the same indices.
void mapOnto(const RgbImage& image, const IndexedImage& palette, IndexedImage& out, Dither dither) {
    NearestEntry nearest{palette, std::clamp(palette.colors, 1, PALETTE_ENTRIES), {}};
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    if (dither == Dither::FloydSteinberg)
        ditherOnto(image, nearest, out);
    else
        for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = nearest(&image.rgb[i * 3]);
    out.rgb = palette.rgb;
    out.colors = nearest.entries;
}

}  // namespace

bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error,
               const IndexedImage* shared, const Reduction& reduction) {
    IndexedImage result;
    result.width = image.width;
    result.height = image.height;
    quantized = !exactPalette(image, result, reduction.colours);
    if (quantized && shared != nullptr)
        mapOnto(image, *shared, result, reduction.dither);
    else if (quantized && !quantize(image, result, error, reduction))
        return false;
    out = std::move(result);
    return true;
}

std::vector<ColourCount> countColours(const RgbImage& image, int32_t most) {
    std::unordered_map<uint32_t, uint32_t> counts;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) ++counts[keyOf(&image.rgb[i * 3])];
    std::vector<ColourCount> out;
    if (counts.size() <= static_cast<size_t>(most)) return out;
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
        liq_set_max_colors(attr_, colours_);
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
