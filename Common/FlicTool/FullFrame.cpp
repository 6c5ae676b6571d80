// Placeholder: not built yet.
#include "../FlicTool.h"

int32_t flicDecodeByteRun(int32_t, int32_t, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicDecodeCopy(int32_t, int32_t, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicDecodeBlack(const FlicHeader*, FlicDecoderState*) {
    return FLT_ERR_FORMAT;
}
