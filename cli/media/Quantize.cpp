#include "media/Quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// libimagequant spreads its work over an OpenMP team of one thread per CPU,
// whose threads busy-wait between the team's tasks: beside the tool's own
// pool that makes two threads for every CPU, each pair fighting for it.
// Every thread that calls libimagequant gets a team of one instead, so the
// pool alone spreads the work, and a palette never depends on how many
// threads made it. The OpenMP library is found as libimagequant loaded it;
// without one there is nothing to limit.
void useOneQuantizerThread() {
    thread_local bool limited = false;
    if (limited) return;
    limited = true;
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

uint32_t keyOf(const uint8_t* px) { return uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2]; }

// Colours (keys of keyOf) to a value each, by open addressing: pictures
// are looked up pixel by pixel, so a look-up is one multiply and, mostly,
// one probe.
template <typename Value>
struct ColourMap {
    std::vector<uint32_t> keys;  // the key + 1; 0 where a slot is free
    std::vector<Value> values;
    size_t used = 0;

    void clear() {
        keys.assign(keys.empty() ? 1024 : keys.size(), 0);
        values.assign(keys.size(), 0);
        used = 0;
    }
    // The value of `key`; `added` when it was not there (its value is 0).
    Value& at(uint32_t key, bool& added) {
        if ((used + 1) * 2 > keys.size()) grow();
        const size_t mask = keys.size() - 1;
        size_t slot = (key * 0x9E3779B1u) >> 8 & mask;
        while (keys[slot] != 0 && keys[slot] != key + 1) slot = (slot + 1) & mask;
        added = keys[slot] == 0;
        if (added) {
            keys[slot] = key + 1;
            ++used;
        }
        return values[slot];
    }

  private:
    void grow() {
        std::vector<uint32_t> oldKeys = std::move(keys);
        std::vector<Value> oldValues = std::move(values);
        keys.assign(std::max<size_t>(1024, oldKeys.size() * 2), 0);
        values.assign(keys.size(), 0);
        used = 0;
        bool added = false;
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i] != 0) at(oldKeys[i] - 1, added) = oldValues[i];
    }
};

// Palette in order of first appearance; false when there are more than 256 colours.
bool exactPalette(const RgbImage& image, IndexedImage& out) {
    ColourMap<uint8_t> index;
    index.clear();
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // Pictures come in runs of one colour: the colour before is looked up
    // only once.
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastEntry = 0;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t* px = &image.rgb[i * 3];
        uint32_t key = keyOf(px);
        if (key != lastKey) {
            bool added = false;
            uint8_t& entry = index.at(key, added);
            if (added) {
                if (index.used > PALETTE_ENTRIES) return false;
                entry = static_cast<uint8_t>(index.used - 1);
                std::memcpy(&out.rgb[entry * 3], px, 3);
            }
            lastKey = key;
            lastEntry = entry;
        }
        out.pixels[i] = lastEntry;
    }
    out.colors = static_cast<int32_t>(index.used);
    return true;
}

bool quantize(const RgbImage& image, IndexedImage& out, std::string& error) {
    useOneQuantizerThread();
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

// The entry of `palette`'s first `entries` nearest to a colour: least
// squared distance in RGB, of equally near ones the lowest index.
uint8_t nearestEntry(const uint8_t* px, const IndexedImage& palette, int32_t entries) {
    int32_t best = INT32_MAX;
    uint8_t nearest = 0;
    for (int32_t e = 0; e < entries; ++e) {
        const uint8_t* c = &palette.rgb[e * 3];
        int32_t dr = px[0] - c[0], dg = px[1] - c[1], db = px[2] - c[2];
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            nearest = static_cast<uint8_t>(e);
        }
    }
    return nearest;
}

// The nearest entries found so far for one palette, kept by each thread
// from picture to picture: the pictures of one run share their palette and
// most of their colours. Cleared past this many colours, so that it stays
// a few megabytes.
constexpr size_t NEAREST_KEPT_MAX = size_t{1} << 20;
struct NearestColours {
    std::array<uint8_t, PALETTE_ENTRIES * 3> rgb{};
    int32_t entries = -1;
    ColourMap<uint8_t> found;
};

// Each pixel the nearest palette colour. No dithering: a part of the
// picture that stays the same from page to page keeps the same indices.
void mapOnto(const RgbImage& image, const IndexedImage& palette, IndexedImage& out) {
    thread_local NearestColours nearest;
    const int32_t entries = std::clamp(palette.colors, 1, PALETTE_ENTRIES);
    if (nearest.entries != entries || nearest.rgb != palette.rgb ||
        nearest.found.used > NEAREST_KEPT_MAX) {
        nearest.entries = entries;
        nearest.rgb = palette.rgb;
        nearest.found.clear();
    }
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastEntry = 0;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t* px = &image.rgb[i * 3];
        const uint32_t key = keyOf(px);
        if (key != lastKey) {
            bool added = false;
            uint8_t& entry = nearest.found.at(key, added);
            if (added) entry = nearestEntry(px, palette, entries);
            lastKey = key;
            lastEntry = entry;
        }
        out.pixels[i] = lastEntry;
    }
    out.rgb = palette.rgb;
    out.colors = entries;
}

}  // namespace

bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error,
               const IndexedImage* shared) {
    IndexedImage result;
    result.width = image.width;
    result.height = image.height;
    quantized = !exactPalette(image, result);
    if (quantized && shared != nullptr)
        mapOnto(image, *shared, result);
    else if (quantized && !quantize(image, result, error))
        return false;
    out = std::move(result);
    return true;
}

std::vector<ColourCount> countColours(const RgbImage& image) {
    // Counted run by run of one colour, then sorted.
    ColourMap<uint32_t> counts;
    counts.clear();
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    bool added = false;
    for (size_t i = 0; i < pixels;) {
        const uint32_t key = keyOf(&image.rgb[i * 3]);
        size_t end = i + 1;
        while (end < pixels && keyOf(&image.rgb[end * 3]) == key) ++end;
        counts.at(key, added) += static_cast<uint32_t>(end - i);
        i = end;
    }
    std::vector<ColourCount> out;
    if (counts.used <= PALETTE_ENTRIES) return out;
    out.reserve(counts.used);
    for (size_t slot = 0; slot < counts.keys.size(); ++slot)
        if (counts.keys[slot] != 0) out.push_back({counts.keys[slot] - 1, counts.values[slot]});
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
    useOneQuantizerThread();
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
    useOneQuantizerThread();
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
