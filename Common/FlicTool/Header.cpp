// Placeholder: not built yet.
#include "../FlicTool.h"

int32_t flicParseHeader(const uint8_t*, FlicHeader*) {
    return FLT_ERR_FORMAT;
}

int32_t flicFormatHeader(FlicHeader*) {
    return FLT_ERR_FORMAT;
}

int32_t flicReadHeader(int64_t, FlicHeader*) {
    return FLT_ERR_FORMAT;
}

int32_t flicCheckHeader(const FlicHeader*, InfoRequest*, int32_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicFillFileInfo(const FlicHeader*, InfoRequest*) {
    return FLT_ERR_FORMAT;
}

int32_t flicCreateState(const FlicHeader*, FilterDataBlock*) {
    return FLT_ERR_FORMAT;
}

int32_t flicDisposeWorkingBitmap(FlicDecoderState*) {
    return FLT_ERR_FORMAT;
}

int32_t flicCopyWide(char16_t*, const char16_t*, int32_t) {
    return FLT_ERR_FORMAT;
}
