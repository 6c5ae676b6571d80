// Placeholder: not built yet.
#include "../FlicTool.h"

int32_t flicAppendPage(HostBitmap*, SaveRequest*, FlicHeader*, uint8_t*, HostBitmap*, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicInsertPage(HostBitmap*, SaveRequest*, FlicHeader*, uint8_t*, HostBitmap*, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicReplacePage(HostBitmap*, SaveRequest*, FlicHeader*, uint8_t*, HostBitmap*, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicRemovePage(DeletePageRequest*, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}
