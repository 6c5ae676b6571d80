// The first-failure writer and the frame pieces every frame writer puts down.
#include "FlicTool/write/Writer.h"

#include "FlicTool/Bytes.h"

void flicPutBytes(FlicWriter* out, const void* bytes, uint32_t count) {
    // Nothing to put is no write at all: the kernel takes a write of 0 bytes
    // as a cut of the file there, which would drop the frames after a frame
    // written in the middle of the file.
    if (count != 0 && flicWriterOk(out)) flicWriterKeep(out, flicWriteAll(out->file, bytes, count));
}

void flicPutSeek(FlicWriter* out, int64_t offset) {
    if (flicWriterOk(out)) flicWriterKeep(out, flicSeekTo(out->file, offset));
}

void flicPutFrameHeader(FlicWriter* out, uint32_t size, uint16_t type, uint16_t chunks) {
    uint8_t bytes[FLIC_FRAME_HEADER_SIZE] = {};
    flicStore32(bytes + FLIC_FRAME_OFS_SIZE, size);
    flicStore16(bytes + FLIC_FRAME_OFS_TYPE, type);
    flicStore16(bytes + FLIC_FRAME_OFS_CHUNKS, chunks);
    flicPutBytes(out, bytes, FLIC_FRAME_HEADER_SIZE);
}

void flicPutChunkHeader(FlicWriter* out, uint32_t size, uint16_t type) {
    uint8_t bytes[FLIC_CHUNK_HEADER_SIZE];
    flicStore32(bytes + FLIC_CHUNK_OFS_SIZE, size);
    flicStore16(bytes + FLIC_CHUNK_OFS_TYPE, type);
    flicPutBytes(out, bytes, FLIC_CHUNK_HEADER_SIZE);
}

void flicPutRgbColorChunk(FlicWriter* out, const uint8_t* rgb) {
    uint8_t chunk[FLIC_COLOR_CHUNK_SIZE];
    flicEncodeRgbColorChunk(rgb, chunk);
    flicPutBytes(out, chunk, FLIC_COLOR_CHUNK_SIZE);
}

void flicPutHostColorChunk(FlicWriter* out, const uint8_t* colorData) {
    uint8_t rgb[FLIC_RGB_TABLE_SIZE];
    flicHostColorsToRgb(colorData, rgb);
    flicPutRgbColorChunk(out, rgb);
}
