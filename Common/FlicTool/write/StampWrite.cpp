// Postage stamp creation: the host's stamp bitmap copied, fitted to at most
// 100 x 63, reduced onto the 216-colour cube and written as a PSTAMP chunk.
#include <cstdint>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/write/Writer.h"

namespace {

constexpr uint16_t STAMP_TRANSLATION = 1;
constexpr uint32_t REDUCE_FLAGS = 0x10010;
constexpr int32_t REDUCE_BITS = 8;

int32_t atLeastOne(int64_t v) { return v < 1 ? 1 : static_cast<int32_t>(v); }

// The size the stamp is resized to; the stamp's own size when it already fits.
void fitStamp(int32_t w, int32_t h, int32_t* fitW, int32_t* fitH) {
    int64_t wide = w, high = h;
    *fitW = w;
    *fitH = h;
    if (w / FLIC_STAMP_MAX_WIDTH > h / FLIC_STAMP_MAX_HEIGHT) {
        if (w > FLIC_STAMP_MAX_WIDTH) {
            *fitW = FLIC_STAMP_MAX_WIDTH;
            *fitH = atLeastOne(high * FLIC_STAMP_MAX_WIDTH / wide);
        }
    } else if (h > FLIC_STAMP_MAX_HEIGHT) {
        *fitW = atLeastOne(wide * FLIC_STAMP_MAX_HEIGHT / high);
        *fitH = FLIC_STAMP_MAX_HEIGHT;
    }
    // The quotient rule above leaves some sources (150 x 63, 199 x 64 -> 195 x 63)
    // wider than 100: those are fitted again into 100 x 63, keeping the aspect ratio.
    if (*fitW > FLIC_STAMP_MAX_WIDTH || *fitH > FLIC_STAMP_MAX_HEIGHT) {
        wide = *fitW;
        high = *fitH;
        if (wide * FLIC_STAMP_MAX_HEIGHT >= high * FLIC_STAMP_MAX_WIDTH) {
            *fitW = FLIC_STAMP_MAX_WIDTH;
            *fitH = atLeastOne(high * FLIC_STAMP_MAX_WIDTH / wide);
        } else {
            *fitW = atLeastOne(wide * FLIC_STAMP_MAX_HEIGHT / high);
            *fitH = FLIC_STAMP_MAX_HEIGHT;
        }
    }
}

}  // namespace

int32_t flicMakeStamp(const SaveRequest* request, HostBitmap* stamp, uint32_t* chunkSize) {
    *chunkSize = 0;
    // The caller's descriptor is fresh memory; the host reads a copy's
    // destination, so it starts cleared.
    krnMemSet(stamp, 0, HOST_BITMAP_SIZE);
    int32_t result = krnBitmapCopyDescriptor(stamp, request->options.stamp, HOST_BITMAP_SIZE);
    if (result != MORVIX_OK) return result;

    int32_t fitW = 0, fitH = 0;
    fitStamp(stamp->width, stamp->height, &fitW, &fitH);
    if (fitW != stamp->width || fitH != stamp->height) {
        result = krnBitmapResize(stamp, fitW, fitH, KRN_RESIZE_KEEP_INDICES);
        if (result == MORVIX_OK && (stamp->width != fitW || stamp->height != fitH)) result = FLT_ERR_SIZE;
        if (result != MORVIX_OK) {
            krnBitmapFree(stamp);
            return result;
        }
    }

    uint8_t* cube = nullptr;
    int32_t entries = 0;
    result = flicMakeColorCube(&cube, &entries);
    if (result != FLT_OK) {
        krnBitmapFree(stamp);
        return result;
    }
    result = krnBitmapColorReduce(stamp, stamp, stamp->structSize, REDUCE_BITS, REDUCE_FLAGS, cube,
                                  0, entries, 0, 0);
    FLIC_FREE(cube);
    // A stamp that was not reduced would be written with colours outside the cube.
    if (result != MORVIX_OK) {
        krnBitmapFree(stamp);
        return result;
    }
    *chunkSize = flicStampChunkSize(stamp->width, stamp->height);
    return FLT_OK;
}

uint32_t flicStampChunkSize(int32_t width, int32_t height) {
    uint32_t size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) + FLIC_STAMP_CHUNK_EXTRA;
    // Even, for readers that round chunk sizes up: a zero byte after the rows.
    return size + size % 2;
}

void flicPutStampChunk(FlicWriter* out, HostBitmap* stamp, uint32_t chunkSize) {
    if (chunkSize == 0 || !flicWriterOk(out)) return;
    int32_t width = stamp->width;
    int32_t height = stamp->height;
    if (width < 1 || height < 1 || width > FLIC_STAMP_MAX_WIDTH || height > FLIC_STAMP_MAX_HEIGHT ||
        chunkSize != flicStampChunkSize(width, height)) {
        flicWriterKeep(out, FLT_ERR_SIZE);
        return;
    }
    uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    flicPutChunkHeader(out, chunkSize, FLIC_CHUNK_PSTAMP);
    // The stamp's pixels follow as the raw rows of an FLI_COPY sub-chunk.
    uint8_t fields[FLIC_STAMP_FIELDS_SIZE];
    flicStore16(fields + FLIC_STAMP_OFS_HEIGHT, static_cast<uint16_t>(height));
    flicStore16(fields + FLIC_STAMP_OFS_WIDTH, static_cast<uint16_t>(width));
    flicStore16(fields + FLIC_STAMP_OFS_XLATE, STAMP_TRANSLATION);
    flicStore32(fields + FLIC_STAMP_OFS_SUB_SIZE, pixels + FLIC_CHUNK_HEADER_SIZE);
    flicStore16(fields + FLIC_STAMP_OFS_SUB_TYPE, FLIC_CHUNK_FLI_COPY);
    flicPutBytes(out, fields, sizeof fields);

    uint8_t row[FLIC_STAMP_MAX_WIDTH];
    for (int32_t y = 0; y < height && flicWriterOk(out); ++y) {
        krnMemSet(row, 0, sizeof row);
        flicWriterKeep(out, flicGetImageRow(stamp, y, row, width));
        flicPutBytes(out, row, static_cast<uint32_t>(width));
    }
    // The pad byte that makes the chunk even.
    const uint8_t pad = 0;
    if (chunkSize != pixels + FLIC_STAMP_CHUNK_EXTRA) flicPutBytes(out, &pad, 1);
}

int32_t flicReleaseStamp(HostBitmap* stamp) {
    krnBitmapFree(stamp);
    return FLT_OK;
}
