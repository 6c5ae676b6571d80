// krnBitmapColorReduce: mapping a bitmap onto a given colour table.
#include <cstring>

#include "BitmapRecord.h"

using morvix::BitmapRecord;

namespace {

struct Rgb {
    int32_t blue, green, red;
};

// Index of the table entry nearest the colour (squared distance); the lowest
// index wins a tie.
uint8_t nearest(const uint8_t* table, int32_t count, Rgb c) {
    int32_t best = 0;
    int32_t bestDistance = INT32_MAX;
    for (int32_t i = 0; i < count && bestDistance != 0; ++i) {
        const uint8_t* e = table + static_cast<size_t>(i) * morvix::kColorEntryBytes;
        int32_t db = e[0] - c.blue, dg = e[1] - c.green, dr = e[2] - c.red;
        int32_t d = db * db + dg * dg + dr * dr;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

void reduceIndexed(const BitmapRecord* source, uint8_t* target, uint32_t targetLine,
                   const uint8_t* table, int32_t count) {
    // Entries past the source's colour count are black.
    uint8_t map[morvix::kMaxColors];
    for (int32_t i = 0; i < morvix::kMaxColors; ++i) {
        const uint8_t* e = source->colors + static_cast<size_t>(i) * morvix::kColorEntryBytes;
        map[i] = nearest(table, count, Rgb{e[0], e[1], e[2]});
    }
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* in = source->pixels + static_cast<size_t>(y) * source->bytesPerLine;
        uint8_t* out = target + static_cast<size_t>(y) * targetLine;
        for (int32_t x = 0; x < source->width; ++x) out[x] = map[in[x]];
    }
}

void reduceRgb(const BitmapRecord* source, uint8_t* target, uint32_t targetLine,
               const uint8_t* table, int32_t count) {
    const int32_t step = source->bitsPerPixel / 8;
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* in = source->pixels + static_cast<size_t>(y) * source->bytesPerLine;
        uint8_t* out = target + static_cast<size_t>(y) * targetLine;
        // Neighbouring pixels often share a colour: remember the last answer.
        int32_t lastKey = -1;
        uint8_t last = 0;
        for (int32_t x = 0; x < source->width; ++x, in += step) {
            int32_t key = in[0] | in[1] << 8 | in[2] << 16;
            if (key != lastKey) {
                last = nearest(table, count, Rgb{in[0], in[1], in[2]});
                lastKey = key;
            }
            out[x] = last;
        }
    }
}

}  // namespace

// Flags: KRN_REDUCE_USE_TABLE (map onto the table given; this kernel builds
// no tables of its own) and KRN_REDUCE_NEAREST (nearest colour, no
// dithering) must both be set; other bits are refused. The destination may
// be the source; otherwise it is set up afresh (or its own record reused) as
// an 8-bit copy of the source's description. The reserved values are unused.
MORVIX_API int32_t krnBitmapColorReduce(HostBitmap* source, HostBitmap* destination,
                                        uint32_t size, int32_t bitsPerPixel, uint32_t flags,
                                        const uint8_t* table, int32_t reserved1, int32_t count,
                                        int32_t reserved2, int32_t reserved3) {
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    if (morvix::shouldFail(MorvixService::Bitmap)) return MORVIX_ERR_FAULT;
    BitmapRecord* from = morvix::recordOf(source);
    if (from == nullptr || from->pixels == nullptr || destination == nullptr ||
        size < HOST_BITMAP_SIZE || bitsPerPixel != 8 ||
        flags != (KRN_REDUCE_USE_TABLE | KRN_REDUCE_NEAREST) || table == nullptr || count < 1 ||
        count > morvix::kMaxColors)
        return MORVIX_ERR_BITMAP;
    uint32_t line;
    size_t bytes;
    int32_t r = morvix::storageSize(from->width, from->height, 8, &line, &bytes);
    if (r != MORVIX_OK) return r;
    uint8_t* pixels = morvix::allocPixels(bytes, true, __LINE__);
    if (pixels == nullptr) return MORVIX_ERR_NOMEM;
    if (from->bitsPerPixel == 8) reduceIndexed(from, pixels, line, table, count);
    else reduceRgb(from, pixels, line, table, count);

    BitmapRecord* to = destination == source ? from : morvix::recordOf(destination);
    if (to == nullptr) {
        to = morvix::newRecord();
        if (to == nullptr) {
            morvix::freePixels(pixels);
            return MORVIX_ERR_NOMEM;
        }
    }
    if (destination != source) {
        morvix::describeAs(destination, source);
        morvix::attachRecord(destination, to);
    }
    int32_t width = from->width;
    int32_t height = from->height;
    morvix::setPixels(to, pixels, width, height, 8, line);
    morvix::setColors(to, table, count);
    morvix::publishGeometry(destination, to);
    return MORVIX_OK;
}
