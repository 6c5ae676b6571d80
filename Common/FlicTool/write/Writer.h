// A writer that keeps its first failure: once a write, a seek or a step the
// writer was told of fails, every later write and seek does nothing, so a
// frame writer reads straight down and returns the writer's result once.
// The pieces of a frame put on it (flicPut*, here and beside their encoders)
// do nothing once it has failed; other steps (a host row, an allocation) are
// skipped by the caller once flicWriterOk is false.
#pragma once

#include <cstdint>

#include "FlicTool.h"

struct FlicWriter {
    int64_t file;
    int32_t result;  // FLT_OK until the first failure
};

inline FlicWriter flicWriterOn(int64_t file) { return FlicWriter{file, FLT_OK}; }
inline bool flicWriterOk(const FlicWriter* out) { return out->result == FLT_OK; }
// Keeps `result` when it is the writer's first failure.
inline void flicWriterKeep(FlicWriter* out, int32_t result) {
    if (out->result == FLT_OK) out->result = result;
}

// Writes all `count` bytes; FLT_ERR_WRITE when fewer are written.
void flicPutBytes(FlicWriter* out, const void* bytes, uint32_t count);
// Seeks from the start of the file; FLT_ERR_SEEK when it fails.
void flicPutSeek(FlicWriter* out, int64_t offset);
void flicPutFrameHeader(FlicWriter* out, uint32_t size, uint16_t type, uint16_t chunks);
void flicPutChunkHeader(FlicWriter* out, uint32_t size, uint16_t type);
// COLOR_256 chunk carrying all 256 colours of an RGB table in one packet.
void flicPutRgbColorChunk(FlicWriter* out, const uint8_t* rgb);
// The same from the host's colour data.
void flicPutHostColorChunk(FlicWriter* out, const uint8_t* colorData);
