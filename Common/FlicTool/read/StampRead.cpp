// Postage stamp reading: the colour cube and the three stamp forms of a
// PSTAMP chunk (byte-run rows, raw rows, or a translation of the first
// byte-run frame).
#include <cstdint>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/read/Walk.h"

namespace {

constexpr uint32_t TRANSLATION_SIZE = 256;
constexpr int32_t CUBE_LEVELS = 6;

struct StampFields {
    uint16_t height;
    uint16_t width;
    uint16_t subChunkType;
};

// Replaces every pixel of the resized first frame by its translation entry.
int32_t translateRows(HostBitmap* bitmap, const uint8_t* translation, int32_t stampWidth) {
    uint8_t* row = static_cast<uint8_t*>(FLIC_ALLOC(static_cast<uint32_t>(stampWidth)));
    if (row == nullptr) return FLT_ERR_NOMEM;
    int32_t pixels = bitmap->width < stampWidth ? bitmap->width : stampWidth;
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < bitmap->height && result == FLT_OK; ++y) {
        result = flicRowResult(krnBitmapGetRow(bitmap, row, y, stampWidth), stampWidth);
        if (result != FLT_OK) break;
        for (int32_t x = 0; x < pixels; ++x) row[x] = translation[row[x]];
        result = flicRowResult(krnBitmapPutRow(bitmap, row, y, stampWidth), stampWidth);
    }
    FLIC_FREE(row);
    return result;
}

// Makes the stamp from a BYTE_RUN chunk whose body, at the file position,
// may take `limit` bytes.
int32_t translateByteRun(FlicDecoderState* reading, int64_t file, const FlicHeader* header,
                         const uint8_t* translation, const StampFields& fields, uint32_t limit) {
    HostBitmap* bitmap = reading->workingBitmap;
    krnBitmapFree(bitmap);
    int32_t result = krnBitmapInit(bitmap, HOST_BITMAP_SIZE, header->width, header->height,
                                   FLC_DEPTH);
    if (result == MORVIX_OK) result = krnBitmapAllocate(bitmap, 1);
    if (result != MORVIX_OK) return result;
    reading->readLimit = limit;
    result = flicDecodeByteRun(reading, file, header->width, header->height);
    if (result != FLT_OK) return result;
    result = krnBitmapResize(bitmap, fields.width, fields.height, KRN_RESIZE_KEEP_INDICES);
    if (result != MORVIX_OK) return result;
    return translateRows(bitmap, translation, fields.width);
}

// Finds the first BYTE_RUN chunk of the file and makes the stamp from it.
// FLT_OK also when no frame holds one: the stamp keeps its fresh pixels.
// Frames are followed by their sizes from the first frame on, and a frame's
// chunks are those whose headers lie inside it, as the frame walker reads them.
int32_t translateFirstByteRun(FlicDecoderState* reading, int64_t file, const FlicHeader* header,
                              const uint8_t* translation, const StampFields& fields) {
    constexpr FlicChunkRules rules = {FLT_ERR_SEEK, FLT_ERR_FORMAT, FLT_ERR_FORMAT, false, false};
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, file, flicFirstFrameOffset(header));
    for (uint32_t f = 0; f < header->frames; ++f) {
        int32_t result = flicFrameWalkNext(&frames);
        if (result != FLT_OK) return result;
        if (frames.frame.type != FLIC_FRAME_TYPE) continue;
        FlicChunkWalk chunks;
        flicChunkWalkOfFrame(&chunks, &frames, &rules);
        while (true) {
            result = flicChunkWalkNext(&chunks);
            if (result != FLT_OK) return result;
            if (!chunks.more) break;
            if (chunks.chunk.type == FLIC_CHUNK_BYTE_RUN)
                return translateByteRun(reading, file, header, translation, fields,
                                        flicChunkWalkRoom(&chunks));
        }
    }
    return FLT_OK;
}

}  // namespace

int32_t flicMakeColorCube(uint8_t** table, int32_t* count) {
    uint8_t* cube = static_cast<uint8_t*>(FLIC_ALLOC(FLIC_HOST_TABLE_SIZE));
    if (cube == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(cube, 0, FLIC_HOST_TABLE_SIZE);
    for (int32_t r = 0; r < CUBE_LEVELS; ++r)
        for (int32_t g = 0; g < CUBE_LEVELS; ++g)
            for (int32_t b = 0; b < CUBE_LEVELS; ++b) {
                uint8_t* entry = cube + (r * CUBE_LEVELS * CUBE_LEVELS + g * CUBE_LEVELS + b) * 4;
                entry[0] = static_cast<uint8_t>(b * 256 / CUBE_LEVELS);
                entry[1] = static_cast<uint8_t>(g * 256 / CUBE_LEVELS);
                entry[2] = static_cast<uint8_t>(r * 256 / CUBE_LEVELS);
            }
    *table = cube;
    *count = FLIC_CUBE_ENTRIES;
    return FLT_OK;
}

int32_t flicReadStamp(FlicDecoderState* reading, int64_t file, const FlicHeader* header,
                      uint8_t* translation) {
    uint8_t bytes[FLIC_STAMP_FIELDS_SIZE];
    if (flicReadWithin(file, bytes, sizeof bytes, &reading->readLimit) != FLT_OK) return FLT_ERR_READ;
    StampFields fields{flicLoad16(bytes + FLIC_STAMP_OFS_HEIGHT), flicLoad16(bytes + FLIC_STAMP_OFS_WIDTH),
                       flicLoad16(bytes + FLIC_STAMP_OFS_SUB_TYPE)};

    HostBitmap* bitmap = reading->workingBitmap;
    int32_t result = krnBitmapInit(bitmap, HOST_BITMAP_SIZE, fields.width, fields.height, FLC_DEPTH);
    if (result != MORVIX_OK) return result;
    result = krnBitmapAllocate(bitmap, 1);
    if (result != MORVIX_OK) return result;

    uint8_t* cube = nullptr;
    int32_t entries = 0;
    switch (fields.subChunkType) {
        case FLIC_CHUNK_BYTE_RUN:
        case FLIC_CHUNK_FLI_COPY:
            result = flicMakeColorCube(&cube, &entries);
            if (result != FLT_OK) break;
            result = fields.subChunkType == FLIC_CHUNK_BYTE_RUN
                         ? flicDecodeByteRun(reading, file, fields.width, fields.height)
                         : flicDecodeCopy(reading, file, fields.width, fields.height);
            if (result != FLT_OK) break;
            result = krnBitmapAdjust(bitmap);
            break;
        case FLIC_STAMP_TRANSLATED: {
            if (flicReadWithin(file, translation, TRANSLATION_SIZE, &reading->readLimit) != FLT_OK) {
                result = FLT_ERR_READ;
                break;
            }
            result = flicMakeColorCube(&cube, &entries);
            if (result != FLT_OK) break;
            int64_t position = krnFileSeek(file, 0, KRN_SEEK_CUR);
            if (position < 0) {
                result = FLT_ERR_SEEK;
                break;
            }
            result = translateFirstByteRun(reading, file, header, translation, fields);
            if (result == FLT_OK) result = flicSeekTo(file, position);
            break;
        }
        default:
            result = FLT_ERR_FORMAT;
            break;
    }
    // A stamp without the cube's colours would show wrong colours: that fails too.
    if (result == FLT_OK) {
        int32_t colors = krnBitmapPutColors(bitmap, cube, entries);
        if (colors != MORVIX_OK) result = colors;
    }
    if (cube != nullptr) FLIC_FREE(cube);
    if (result != FLT_OK) krnBitmapFree(bitmap);
    return result;
}
