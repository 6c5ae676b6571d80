#include "media/Quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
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

// Palette in order of first appearance; false when there are more than `most` colours.
bool exactPalette(const RgbImage& image, IndexedImage& out, int32_t most) {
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
                if (index.used > static_cast<size_t>(most)) return false;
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

bool quantize(const RgbImage& image, IndexedImage& out, std::string& error,
              const Reduction& reduction) {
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

// The nearest entry to each colour, looked up once for each colour in the
// thread's NearestColours.
struct Nearest {
    const IndexedImage& palette;
    int32_t entries;
    NearestColours& kept;

    uint8_t operator()(const uint8_t* px) {
        bool added = false;
        uint8_t& entry = kept.found.at(keyOf(px), added);
        if (added) entry = nearestEntry(px, palette, entries);
        return entry;
    }
};

// Floyd-Steinberg: each pixel's error (what it wanted less the colour it
// got) goes to the pixels not yet mapped: 7/16 right, 3/16 below left, 5/16
// below, 1/16 below right, row after row from the left.
void ditherOnto(const RgbImage& image, Nearest& nearest, IndexedImage& out) {
    const auto width = static_cast<size_t>(image.width);
    // Errors times 16, with a pixel of margin each side.
    std::vector<int32_t> here((width + 2) * 3), below((width + 2) * 3);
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

// Each pixel the nearest palette colour. Undithered (Dither::Auto or
// None), a part of the picture that stays the same from page to page keeps
// the same indices.
void mapOnto(const RgbImage& image, const IndexedImage& palette, IndexedImage& out, Dither dither) {
    thread_local NearestColours kept;
    const int32_t entries = std::clamp(palette.colors, 1, PALETTE_ENTRIES);
    if (kept.entries != entries || kept.rgb != palette.rgb || kept.found.used > NEAREST_KEPT_MAX) {
        kept.entries = entries;
        kept.rgb = palette.rgb;
        kept.found.clear();
    }
    Nearest nearest{palette, entries, kept};
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    if (dither == Dither::FloydSteinberg) {
        ditherOnto(image, nearest, out);
    } else {
        uint32_t lastKey = UINT32_MAX;
        uint8_t lastEntry = 0;
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            const uint8_t* px = &image.rgb[i * 3];
            const uint32_t key = keyOf(px);
            if (key != lastKey) {
                lastKey = key;
                lastEntry = nearest(px);
            }
            out.pixels[i] = lastEntry;
        }
    }
    out.rgb = palette.rgb;
    out.colors = entries;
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
    if (counts.used <= static_cast<size_t>(most)) return out;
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

void mapOntoPalette(const RgbImage& image, const IndexedImage& palette, IndexedImage& out) {
    mapOnto(image, palette, out, Dither::None);
    out.width = image.width;
    out.height = image.height;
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
    // New colours in the order of their values: the same file whatever the map's order.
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
