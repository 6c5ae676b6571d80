// Placeholder: not built yet.
#include "../FlicTool.h"

// Raw rows and raw frames alike are refused with FLT_ERR_FORMAT before anything is written.
int32_t flicWriteRawRows(HostBitmap*, SaveRequest*, uint8_t*, HostBitmap*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteRawFrame(FlicDecoderState*, uint16_t, uint16_t, int64_t) {
    return FLT_ERR_FORMAT;
}
