// Placeholder: not built yet.
#include "../FlicTool.h"

// Both decoders return FLT_ERR_FORMAT without reading the file or changing the decoder state.
int32_t flicDecodeDeltaFli(const FlicHeader*, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicDecodeDeltaFlc(const FlicHeader*, FlicDecoderState*, int64_t) {
    return FLT_ERR_FORMAT;
}
