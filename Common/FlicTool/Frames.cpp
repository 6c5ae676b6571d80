// Frames and chunks: reading their headers, locating frame N by walking the
// frame sizes, and decoding a run of frames into a state's working bitmap.
#include "../FlicTool.h"
#include "Bytes.h"

namespace {

constexpr uint32_t FRAME_OFS_SIZE = 0;
constexpr uint32_t FRAME_OFS_TYPE = 4;
constexpr uint32_t FRAME_OFS_CHUNKS = 6;
constexpr uint32_t CHUNK_OFS_SIZE = 0;
constexpr uint32_t CHUNK_OFS_TYPE = 4;

uint32_t firstFrameOffset(const FlicHeader* header) {
    return header->firstFrameOffset != 0 ? header->firstFrameOffset : FLIC_HEADER_SIZE;
}

int32_t seekTo(int64_t file, uint32_t offset) {
    return krnFileSeek(file, offset, KRN_SEEK_SET) < 0 ? FLT_ERR_SEEK : FLT_OK;
}

// Hands one chunk, file positioned at its body, to its decoder.
int32_t decodeChunk(const FlicHeader* header, int64_t file, FlicDecoderState* state,
                    uint16_t type) {
    switch (type) {
        case FLIC_CHUNK_COLOR_256:
        case FLIC_CHUNK_COLOR_64:
            return flicDecodeColorChunk(file, type, state);
        case FLIC_CHUNK_DELTA_FLC:
            return flicDecodeDeltaFlc(header, state, file);
        case FLIC_CHUNK_DELTA_FLI:
            return flicDecodeDeltaFli(header, state, file);
        case FLIC_CHUNK_BLACK:
            return flicDecodeBlack(header, state);
        case FLIC_CHUNK_BYTE_RUN:
            return flicDecodeByteRun(header->width, header->height, state, file);
        case FLIC_CHUNK_FLI_COPY:
            return flicDecodeCopy(header->width, header->height, state, file);
        default:
            return FLT_ERR_FORMAT;
    }
}

// Decodes the chunks of a 0xF1FA frame whose first chunk starts at `*offset`;
// leaves `*offset` where the last chunk ends, by the chunks' sizes.
int32_t decodeFrameChunks(const FlicHeader* header, int64_t file, FlicDecoderState* state,
                          uint16_t chunks, uint32_t* offset) {
    for (uint16_t k = 0; k < chunks; ++k) {
        FlicChunkHeader chunk;
        int32_t result = flicReadChunkHeader(file, &chunk);
        if (result != FLT_OK) return result;
        // A chunk smaller than its own header is broken: its size cannot lead to the next chunk.
        if (chunk.size < FLIC_CHUNK_HEADER_SIZE) return FLT_ERR_FORMAT;
        uint32_t next = *offset + chunk.size;
        if (chunk.type != FLIC_CHUNK_PSTAMP) {
            result = decodeChunk(header, file, state, chunk.type);
            if (result != FLT_OK) return result;
        }
        // The next chunk is always found by this chunk's size, however much was read.
        result = seekTo(file, next);
        if (result != FLT_OK) return result;
        *offset = next;
    }
    return FLT_OK;
}

}  // namespace

int32_t flicReadFrameHeader(int64_t file, FlicFrameHeader* frame) {
    uint8_t bytes[FLIC_FRAME_HEADER_SIZE];
    if (krnFileRead(file, bytes, FLIC_FRAME_HEADER_SIZE) !=
        static_cast<int32_t>(FLIC_FRAME_HEADER_SIZE))
        return FLT_ERR_READ;
    frame->size = flicLoad32(bytes + FRAME_OFS_SIZE);
    frame->type = flicLoad16(bytes + FRAME_OFS_TYPE);
    frame->chunks = flicLoad16(bytes + FRAME_OFS_CHUNKS);
    return FLT_OK;
}

int32_t flicReadChunkHeader(int64_t file, FlicChunkHeader* chunk) {
    uint8_t bytes[FLIC_CHUNK_HEADER_SIZE];
    if (krnFileRead(file, bytes, FLIC_CHUNK_HEADER_SIZE) !=
        static_cast<int32_t>(FLIC_CHUNK_HEADER_SIZE))
        return FLT_ERR_READ;
    chunk->size = flicLoad32(bytes + CHUNK_OFS_SIZE);
    chunk->type = flicLoad16(bytes + CHUNK_OFS_TYPE);
    return FLT_OK;
}

int32_t flicFindFrame(int32_t frame, uint32_t* offset, const FlicHeader* header, int64_t file) {
    uint32_t at = firstFrameOffset(header);
    *offset = at;
    int64_t noted = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (noted < 0) return FLT_ERR_SEEK;
    for (int32_t i = 0; i < frame; ++i) {
        FlicFrameHeader walked;
        int32_t result = seekTo(file, at);
        if (result == FLT_OK) result = flicReadFrameHeader(file, &walked);
        if (result != FLT_OK) return result;
        if (walked.size < FLIC_FRAME_HEADER_SIZE) return FLT_ERR_FORMAT;  // broken frame size
        at += walked.size;
        *offset = at;
    }
    return krnFileSeek(file, noted, KRN_SEEK_SET) < 0 ? FLT_ERR_SEEK : FLT_OK;
}

int32_t flicDecodeFrames(const FlicHeader* header, int64_t file, FlicDecoderState* state,
                         uint16_t count, int32_t first) {
    uint32_t at;
    // A frame that cannot be located cannot be decoded.
    int32_t result = flicFindFrame(first, &at, header, file);
    if (result != FLT_OK) return result;
    for (int64_t i = first; i < static_cast<int64_t>(first) + count; ++i) {
        result = seekTo(file, at);
        FlicFrameHeader frame;
        if (result == FLT_OK) result = flicReadFrameHeader(file, &frame);
        if (result != FLT_OK) return result;
        // A frame smaller than its own header is broken: its size cannot lead to the next frame.
        if (frame.size < FLIC_FRAME_HEADER_SIZE) return FLT_ERR_FORMAT;
        if (frame.type == FLIC_PREFIX_TYPE) {
            at = FLIC_HEADER_SIZE + frame.size;
        } else if (frame.type == FLIC_FRAME_TYPE) {
            at += FLIC_FRAME_HEADER_SIZE;
            result = decodeFrameChunks(header, file, state, frame.chunks, &at);
            if (result != FLT_OK) return result;
        } else {
            at += frame.size;
        }
    }
    state->framesDecoded = static_cast<int16_t>(static_cast<uint16_t>(first + count));
    return FLT_OK;
}
