// Placeholder: not built yet.
#include "../FlicTool.h"

int32_t flicReadFrameHeader(int64_t, FlicFrameHeader*) {
    return FLT_ERR_FORMAT;
}

int32_t flicReadChunkHeader(int64_t, FlicChunkHeader*) {
    return FLT_ERR_FORMAT;
}

int32_t flicFindFrame(int32_t, uint32_t*, const FlicHeader*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicDecodeFrames(const FlicHeader*, int64_t, FlicDecoderState*, uint16_t, int32_t) {
    return FLT_ERR_FORMAT;
}
