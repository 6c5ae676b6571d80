// Placeholder: not built yet.
#include "../FlicTool.h"

int32_t flicWriteFirstPage(SaveRequest*, uint8_t*, FlicDecoderState*, HostBitmap*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteRingFrame(SaveRequest*, FlicDecoderState*, uint8_t*, HostBitmap*, const FlicHeader*, int64_t, HostBitmap*) {
    return FLT_ERR_FORMAT;
}
