// Placeholder: not built yet.
#include "../FlicTool.h"

// Both encoders return FLT_ERR_FORMAT at once, leaving output buffers, sizes and the file position
// untouched.
int32_t flicEncodeByteRunRow(const uint8_t*, uint8_t*, uint32_t, uint32_t*) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteByteRunBody(SaveRequest*, uint8_t*, HostBitmap*, uint32_t*, int64_t) {
    return FLT_ERR_FORMAT;
}
