// krnBitmapResize: resampling a bitmap in place to a new size.
//
// Mode 2 (the only mode): 8-bit bitmaps take the nearest source pixel, so
// every colour index stays one the colour table holds; RGB bitmaps take the
// area average, each target pixel being the mean of the source area it
// covers, weighted by how much of each source pixel lies inside it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BitmapRecord.h"

using morvix::BitmapRecord;

namespace {

// Source index whose centre lies nearest the centre of each target index.
std::vector<int32_t> nearestMap(int32_t from, int32_t to) {
    std::vector<int32_t> map(static_cast<size_t>(to));
    for (int32_t i = 0; i < to; ++i)
        map[i] = static_cast<int32_t>((2 * static_cast<int64_t>(i) + 1) * from / (2 * static_cast<int64_t>(to)));
    return map;
}

void resizeNearest(const BitmapRecord* source, uint8_t* target, int32_t width, int32_t height,
                   uint32_t targetLine) {
    std::vector<int32_t> columns = nearestMap(source->width, width);
    std::vector<int32_t> rows = nearestMap(source->height, height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = source->pixels + static_cast<size_t>(rows[y]) * source->bytesPerLine;
        uint8_t* out = target + static_cast<size_t>(y) * targetLine;
        for (int32_t x = 0; x < width; ++x) out[x] = in[columns[x]];
    }
}

// How much of each source index a target index covers. Source index j spans
// [j * to, (j + 1) * to) and target index i spans [i * from, (i + 1) * from)
// on a common scale, so the weights of one target index add up to `from`.
struct AxisWeights {
    std::vector<int32_t> first;   // first source index of each target index
    std::vector<size_t> start;    // where its weights begin in `weight`
    std::vector<uint64_t> weight;
};

AxisWeights areaWeights(int32_t from, int32_t to) {
    AxisWeights axis;
    axis.first.resize(static_cast<size_t>(to));
    axis.start.resize(static_cast<size_t>(to) + 1);
    for (int32_t i = 0; i < to; ++i) {
        int64_t lo = static_cast<int64_t>(i) * from;
        int64_t hi = lo + from;
        auto j = static_cast<int32_t>(lo / to);
        axis.first[i] = j;
        axis.start[i] = axis.weight.size();
        for (; j < from && static_cast<int64_t>(j) * to < hi; ++j) {
            int64_t a = std::max(lo, static_cast<int64_t>(j) * to);
            int64_t b = std::min(hi, (static_cast<int64_t>(j) + 1) * to);
            axis.weight.push_back(static_cast<uint64_t>(b - a));
        }
    }
    axis.start[static_cast<size_t>(to)] = axis.weight.size();
    return axis;
}

// Returns false when the working storage cannot be allocated.
bool resizeAverage(const BitmapRecord* source, uint8_t* target, int32_t width, int32_t height,
                   uint32_t targetLine) {
    const int32_t channels = source->bitsPerPixel / 8;
    AxisWeights across = areaWeights(source->width, width);
    AxisWeights down = areaWeights(source->height, height);
    // Rows of the source, narrowed to the target width; sums not yet divided.
    size_t rowValues = static_cast<size_t>(width) * channels;
    auto* narrowed = static_cast<uint64_t*>(
        std::malloc(static_cast<size_t>(source->height) * rowValues * sizeof(uint64_t)));
    if (narrowed == nullptr) return false;
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* in = source->pixels + static_cast<size_t>(y) * source->bytesPerLine;
        uint64_t* out = narrowed + static_cast<size_t>(y) * rowValues;
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                int32_t j = across.first[x];
                for (size_t k = across.start[x]; k < across.start[x + 1]; ++k, ++j)
                    sum += across.weight[k] * in[static_cast<size_t>(j) * channels + c];
                out[static_cast<size_t>(x) * channels + c] = sum;
            }
    }
    const uint64_t total = static_cast<uint64_t>(source->width) * static_cast<uint64_t>(source->height);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = target + static_cast<size_t>(y) * targetLine;
        for (size_t v = 0; v < rowValues; ++v) {
            uint64_t sum = 0;
            int32_t j = down.first[y];
            for (size_t k = down.start[y]; k < down.start[y + 1]; ++k, ++j)
                sum += down.weight[k] * narrowed[static_cast<size_t>(j) * rowValues + v];
            out[v] = static_cast<uint8_t>((sum + total / 2) / total);
        }
    }
    std::free(narrowed);
    return true;
}

}  // namespace

MORVIX_API int32_t krnBitmapResize(HostBitmap* bitmap, int32_t width, int32_t height,
                                   int32_t mode) {
    if (morvix::shouldFail(MorvixService::Bitmap)) return MORVIX_ERR_FAULT;
    BitmapRecord* record = morvix::recordOf(bitmap);
    if (mode != KRN_RESIZE_KEEP_INDICES || record == nullptr || record->pixels == nullptr)
        return MORVIX_ERR_BITMAP;
    uint32_t line;
    size_t bytes;
    int32_t r = morvix::storageSize(width, height, record->bitsPerPixel, &line, &bytes);
    if (r != MORVIX_OK) return r;
    if (width != record->width || height != record->height) {
        uint8_t* pixels = morvix::allocPixels(bytes, true, __LINE__);
        if (pixels == nullptr) return MORVIX_ERR_NOMEM;
        if (record->bitsPerPixel == 8) {
            resizeNearest(record, pixels, width, height, line);
        } else if (!resizeAverage(record, pixels, width, height, line)) {
            morvix::freePixels(pixels);
            return MORVIX_ERR_NOMEM;
        }
        morvix::setPixels(record, pixels, width, height, record->bitsPerPixel, line);
    }
    morvix::publishGeometry(bitmap, record);
    return MORVIX_OK;
}
