// Buffered reading of a chunk body for the decoders, which take one packet
// field (a byte or a word) at a time: the bytes come from the host in blocks,
// so a field costs a memory load instead of a host call. The reader takes at
// most the bytes its decoder may read (the state's read limit) from the
// file, and reads ahead of what the decoder consumes, so the file position
// afterwards lies beyond it; every caller positions the file itself after a
// chunk (the frame walker by the chunk's size).
#pragma once

#include <cstdint>
#include <cstring>

#include "FlicTool.h"

inline constexpr uint32_t FLIC_READER_BLOCK = 4096;

struct FlicChunkReader {
    int64_t file;
    uint32_t left;  // bytes the reader may still take from the file
    uint32_t next;  // first byte of `bytes` not yet consumed
    uint32_t end;   // bytes held
    uint8_t bytes[FLIC_READER_BLOCK];
};

inline void flicReaderStart(FlicChunkReader* r, int64_t file, uint32_t limit) {
    r->file = file;
    r->left = limit;
    r->next = 0;
    r->end = 0;
}

// The slow path of flicReaderTake: what the block holds, then more from the file.
bool flicReaderRefill(FlicChunkReader* r, uint8_t* out, uint32_t count);

// Moves the bytes held to the front of the block and reads more after
// them, as far as the block and the limit allow. A read that fails ends
// what the reader may take: the bytes held stay, and a later take that
// needs more fails as a short read.
void flicReaderTopUp(FlicChunkReader* r);

// The bytes held, topped up first when fewer than `wanted` are and the
// chunk has more: a decoder that takes whole packets straight from the
// bytes asks for its longest packet, so that it leaves its fast path only
// near the end of the chunk.
inline uint32_t flicReaderHold(FlicChunkReader* r, uint32_t wanted) {
    uint32_t held = r->end - r->next;
    if (held < wanted && r->left > 0) {
        flicReaderTopUp(r);
        held = r->end - r->next;
    }
    return held;
}

// Copies the next `count` bytes to `out` (null: drops them); false when the
// file ends, a read fails or the limit is reached before all of them were
// had, as a short read.
inline bool flicReaderTake(FlicChunkReader* r, uint8_t* out, uint32_t count) {
    if (r->end - r->next >= count) {
        if (out != nullptr) std::memcpy(out, r->bytes + r->next, count);
        r->next += count;
        return true;
    }
    return flicReaderRefill(r, out, count);
}

inline bool flicReaderByte(FlicChunkReader* r, uint8_t* value) {
    if (r->next < r->end) {
        *value = r->bytes[r->next++];
        return true;
    }
    return flicReaderRefill(r, value, 1);
}

// Takes `count` bytes into a row of `width` bytes at `position`; bytes that
// fall beyond the end of the row are read and dropped.
inline int32_t flicReaderIntoRow(FlicChunkReader* r, uint8_t* row, uint32_t width,
                                 uint32_t position, uint32_t count) {
    uint32_t fit = position < width ? (count < width - position ? count : width - position) : 0;
    if (fit > 0 && !flicReaderTake(r, row + position, fit)) return FLT_ERR_READ;
    return flicReaderTake(r, nullptr, count - fit) ? FLT_OK : FLT_ERR_READ;
}
