// Placeholder: not built yet.
#include "../FlicTool.h"

// Refuses the writing of headers, chunks and colour packets, the header update and the tail move
// alike: each function returns FLT_ERR_FORMAT and leaves the file as it is, so callers that check
// stop there.
int32_t flicWriteNewHeader(int64_t, const SaveRequest*) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteFrameHeader(uint32_t, uint16_t, uint16_t, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteChunkHeader(uint32_t, uint16_t, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteColorPacket(const uint8_t*, uint8_t, uint8_t, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicWriteHostColorChunk(const uint8_t*, int64_t) {
    return FLT_ERR_FORMAT;
}

int32_t flicUpdateHeader(int64_t, int32_t, int32_t, const FlicHeaderPatch*) {
    return FLT_ERR_FORMAT;
}

int32_t flicMoveTail(int64_t, uint32_t, uint32_t) {
    return FLT_ERR_FORMAT;
}
