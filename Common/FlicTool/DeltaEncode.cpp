// Placeholder: not built yet.
#include "../FlicTool.h"

int32_t flicEncodeDeltaLine(uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint32_t*, uint16_t*) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteDeltaChunk(SaveRequest*, uint8_t*, HostBitmap*, uint32_t*, FlicDecoderState*, int64_t, HostBitmap*) {
    return FLT_ERR_FORMAT;
}
