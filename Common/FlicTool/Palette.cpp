// Placeholder: not built yet.
#include "../FlicTool.h"

// Both the chunk decoder and its helpers return FLT_ERR_FORMAT at once, without reading the file
// or changing a palette.
int32_t flicDecodeColorChunk(int64_t, uint16_t, FlicDecoderState*) {
    return FLT_ERR_FORMAT;
}

int32_t flicReadColorPackets(int64_t, uint8_t*, uint16_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicReadColor64Packets(int64_t, uint8_t*, uint16_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicPutPalette(HostBitmap*, const uint8_t*, int32_t) {
    return FLT_ERR_FORMAT;
}
