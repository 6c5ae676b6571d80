// Colour chunks: COLOR_256 (8-bit components) and COLOR_64 (6-bit
// components) update the state's palette and the working bitmap's colours.
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace {

constexpr int32_t PALETTE_ENTRIES = static_cast<int32_t>(FLIC_PALETTE_ENTRIES);
constexpr int32_t RGB_BYTES = 3;
constexpr int32_t HOST_ENTRY_BYTES = 4;
constexpr int32_t COUNT_ALL = PALETTE_ENTRIES;  // a packet's count byte 0
constexpr uint8_t SIX_BIT_SCALE = 4;    // 6-bit component to 8 bits

// Decodes colour packets into `rgb`, scaling each stored component by
// `scale`, reading at most `*left` bytes.
int32_t readPackets(int64_t file, uint8_t* rgb, uint16_t packets, uint8_t scale, uint32_t* left) {
    int32_t index = 0;
    for (uint16_t p = 0; p < packets; ++p) {
        uint8_t skip, count;
        if (flicReadWithin(file, &skip, 1, left) != FLT_OK) return FLT_ERR_READ;
        index += skip;
        if (flicReadWithin(file, &count, 1, left) != FLT_OK) return FLT_ERR_READ;
        int32_t n = count == 0 ? COUNT_ALL : count;
        uint8_t colours[COUNT_ALL * RGB_BYTES];
        if (flicReadWithin(file, colours, static_cast<uint32_t>(n * RGB_BYTES), left) != FLT_OK)
            return FLT_ERR_READ;
        for (int32_t i = 0; i < n; ++i, ++index) {
            // Colours for entries beyond the 256th are read and dropped.
            if (index >= PALETTE_ENTRIES) continue;
            for (int32_t c = 0; c < RGB_BYTES; ++c)
                rgb[index * RGB_BYTES + c] = static_cast<uint8_t>(colours[i * RGB_BYTES + c] * scale);
        }
    }
    return FLT_OK;
}

}  // namespace

int32_t flicPutPalette(HostBitmap* bitmap, const uint8_t* rgb, int32_t entries) {
    if (entries < 0) entries = 0;
    if (entries > PALETTE_ENTRIES) entries = PALETTE_ENTRIES;
    uint8_t table[FLIC_HOST_TABLE_SIZE] = {};
    for (int32_t i = 0; i < entries; ++i) {
        table[i * HOST_ENTRY_BYTES + 0] = rgb[i * RGB_BYTES + 2];
        table[i * HOST_ENTRY_BYTES + 1] = rgb[i * RGB_BYTES + 1];
        table[i * HOST_ENTRY_BYTES + 2] = rgb[i * RGB_BYTES + 0];
    }
    return krnBitmapPutColors(bitmap, table, entries);
}

int32_t flicDecodeColorChunk(FlicDecoderState* state, int64_t file, uint16_t chunkType) {
    uint32_t left = state->readLimit;
    uint8_t countBytes[2];
    if (flicReadWithin(file, countBytes, sizeof countBytes, &left) != FLT_OK) return FLT_ERR_READ;
    uint16_t packets = flicLoad16(countBytes);
    // The packets go to a scratch table so that a chunk that fails changes nothing.
    uint8_t scratch[FLIC_RGB_TABLE_SIZE];
    std::memcpy(scratch, state->palette, FLIC_RGB_TABLE_SIZE);
    int32_t result = readPackets(file, scratch, packets,
                                 chunkType == FLIC_CHUNK_COLOR_64 ? SIX_BIT_SCALE : 1, &left);
    if (result != FLT_OK) return result;
    std::memcpy(state->palette, scratch, FLIC_RGB_TABLE_SIZE);
    return flicPutPalette(state->workingBitmap, scratch, PALETTE_ENTRIES);
}
