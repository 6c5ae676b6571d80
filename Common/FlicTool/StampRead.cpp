// Placeholder: not built yet.
#include "../FlicTool.h"

// Returns FLT_ERR_FORMAT from both functions, leaving the output pointers unset.
int32_t flicMakeColorCube(uint8_t**, int32_t*) {
    return FLT_ERR_FORMAT;
}

int32_t flicReadStamp(const FlicHeader*, int64_t, uint8_t*, FlicDecoderState*) {
    return FLT_ERR_FORMAT;
}
