#include "transform/Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

template <typename Picture, int Channels>
Picture cropPixels(const Picture& image, const Box& box, const std::vector<uint8_t>& from,
                   std::vector<uint8_t> Picture::*pixels) {
    Picture out;
    out.width = box.width;
    out.height = box.height;
    auto& to = out.*pixels;
    to.resize(static_cast<size_t>(box.width) * box.height * Channels);
    const size_t row = static_cast<size_t>(box.width) * Channels;
    for (int32_t y = 0; y < box.height; ++y) {
        size_t at = (static_cast<size_t>(box.top + y) * image.width + box.left) * Channels;
        std::copy_n(from.begin() + static_cast<long>(at), row,
                    to.begin() + static_cast<long>(y * row));
    }
    return out;
}

// ---- Lanczos -----------------------------------------------------------------

constexpr double LOBES = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) { return std::fabs(x) < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0; }

// The source pixels and weights each target pixel along one axis takes.
struct Taps {
    std::vector<int32_t> first;  // first source pixel of each target pixel
    std::vector<size_t> start;   // where its weights begin in `weight`; one more entry
    std::vector<float> weight;
};

// A target pixel's centre maps to (x + 0.5) / factor in the source; the
// filter spans LOBES source pixels each side, times 1 / factor when
// shrinking, and the weights are scaled to add up to one.
Taps lanczosTaps(int32_t from, int32_t to) {
    const double factor = static_cast<double>(to) / from;
    const double widen = std::max(1.0 / factor, 1.0);
    const double support = LOBES * widen;
    Taps taps;
    taps.first.resize(static_cast<size_t>(to));
    taps.start.resize(static_cast<size_t>(to) + 1);
    std::vector<double> w;
    for (int32_t x = 0; x < to; ++x) {
        const double centre = (x + 0.5) / factor;
        auto begin = static_cast<int32_t>(std::max(centre - support + 0.5, 0.0));
        auto end =
            static_cast<int32_t>(std::min(centre + support + 0.5, static_cast<double>(from)));
        end = std::max(end, begin + 1);
        w.clear();
        double sum = 0;
        for (int32_t j = begin; j < end; ++j) {
            w.push_back(lanczos((j - centre + 0.5) / widen));
            sum += w.back();
        }
        taps.first[x] = begin;
        taps.start[x] = taps.weight.size();
        for (double v : w) taps.weight.push_back(static_cast<float>(sum != 0.0 ? v / sum : v));
    }
    taps.start[static_cast<size_t>(to)] = taps.weight.size();
    return taps;
}

// One pass along rows (`across`) or columns of `width` x `height` samples
// of three channels, from `in` into `out` (`out` the resized axis).
void filterAxis(const std::vector<float>& in, int32_t width, int32_t height, bool across,
                const Taps& taps, std::vector<float>& out) {
    const auto to = static_cast<int32_t>(taps.first.size());
    const int32_t outWidth = across ? to : width;
    const int32_t outHeight = across ? height : to;
    out.assign(static_cast<size_t>(outWidth) * outHeight * 3, 0.0f);
    for (int32_t y = 0; y < outHeight; ++y)
        for (int32_t x = 0; x < outWidth; ++x) {
            const int32_t t = across ? x : y;
            float sum[3] = {0, 0, 0};
            for (size_t k = taps.start[t]; k < taps.start[t + 1]; ++k) {
                const int32_t j = taps.first[t] + static_cast<int32_t>(k - taps.start[t]);
                const size_t at = (across ? static_cast<size_t>(y) * width + j
                                          : static_cast<size_t>(j) * width + x) *
                                  3;
                for (int c = 0; c < 3; ++c) sum[c] += taps.weight[k] * in[at + c];
            }
            // Values beyond the range (the filter's negative lobes ring at
            // edges) are clipped after each pass.
            float* px = &out[(static_cast<size_t>(y) * outWidth + x) * 3];
            for (int c = 0; c < 3; ++c) px[c] = std::clamp(sum[c], 0.0f, 255.0f);
        }
}

// The horizontal pass comes first when the width changes by the larger factor.
bool acrossFirst(Size from, Size to) {
    return int64_t{to.width} * from.height > int64_t{to.height} * from.width;
}

}  // namespace

IndexedImage cropIndexed(const IndexedImage& image, const Box& box) {
    IndexedImage out = cropPixels<IndexedImage, 1>(image, box, image.pixels, &IndexedImage::pixels);
    out.rgb = image.rgb;
    out.colors = image.colors;
    return out;
}

RgbImage cropRgb(const RgbImage& image, const Box& box) {
    return cropPixels<RgbImage, 3>(image, box, image.rgb, &RgbImage::rgb);
}

uint64_t lanczosWorkBytes(Size from, Size to) {
    Size middle = acrossFirst(from, to) ? Size{to.width, from.height} : Size{from.width, to.height};
    auto samples = [](Size s) { return uint64_t(s.width) * uint64_t(s.height) * 3; };
    // The source as floats, the middle picture, the result as floats.
    return (samples(from) + samples(middle) + samples(to)) * sizeof(float);
}

RgbImage resizeLanczos(const RgbImage& image, Size size) {
    const Size from{image.width, image.height};
    std::vector<float> source(image.rgb.begin(), image.rgb.end());
    std::vector<float> middle, result;
    if (acrossFirst(from, size)) {
        filterAxis(source, from.width, from.height, true, lanczosTaps(from.width, size.width),
                   middle);
        source = {};
        filterAxis(middle, size.width, from.height, false, lanczosTaps(from.height, size.height),
                   result);
    } else {
        filterAxis(source, from.width, from.height, false, lanczosTaps(from.height, size.height),
                   middle);
        source = {};
        filterAxis(middle, from.width, size.height, true, lanczosTaps(from.width, size.width),
                   result);
    }
    RgbImage out;
    out.width = size.width;
    out.height = size.height;
    out.rgb.resize(result.size());
    for (size_t i = 0; i < result.size(); ++i)
        out.rgb[i] = static_cast<uint8_t>(std::lround(result[i]));
    return out;
}

IndexedImage resizeNearest(const IndexedImage& image, Size size) {
    // A centre that falls on the edge between two source pixels takes the
    // first of them (as ImageMagick's -sample does).
    auto nearest = [](int32_t from, int32_t to) {
        std::vector<int32_t> map(static_cast<size_t>(to));
        for (int32_t i = 0; i < to; ++i)
            map[i] = static_cast<int32_t>(((2 * int64_t{i} + 1) * from - 1) / (2 * int64_t{to}));
        return map;
    };
    std::vector<int32_t> columns = nearest(image.width, size.width);
    std::vector<int32_t> rows = nearest(image.height, size.height);
    IndexedImage out;
    out.width = size.width;
    out.height = size.height;
    out.rgb = image.rgb;
    out.colors = image.colors;
    out.pixels.resize(static_cast<size_t>(size.width) * size.height);
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = &image.pixels[static_cast<size_t>(rows[y]) * image.width];
        uint8_t* row = &out.pixels[static_cast<size_t>(y) * size.width];
        for (int32_t x = 0; x < size.width; ++x) row[x] = in[columns[x]];
    }
    return out;
}
