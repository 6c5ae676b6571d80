// Placeholder: not built yet.
#include "../FlicTool.h"

// Making, writing and releasing a stamp each just return FLT_ERR_FORMAT, with no arguments used.
int32_t flicMakeStamp(const SaveRequest*, HostBitmap*, uint32_t*) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteStampChunk(HostBitmap*, uint32_t, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicReleaseStamp(HostBitmap*) {
    return FLT_ERR_FORMAT;
}
