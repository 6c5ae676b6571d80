// Chunks that replace the whole image: BYTE_RUN (run-length coded rows),
// FLI_COPY (rows as they are) and BLACK (every pixel index 0). Each decodes
// through one row buffer into the state's working bitmap, row 0 first.
#include <algorithm>
#include <cstring>

#include "../FlicTool.h"
#include "ChunkReader.h"

namespace {

constexpr uint8_t SIGN_BIT = 0x80;

uint32_t rowLength(int32_t width) { return width > 0 ? static_cast<uint32_t>(width) : 0; }

// A row buffer of `length` bytes, zero-filled (never a zero-sized block).
uint8_t* allocRow(uint32_t length) {
    auto* row = static_cast<uint8_t*>(FLIC_ALLOC(std::max<uint32_t>(length, 1)));
    if (row != nullptr) std::memset(row, 0, std::max<uint32_t>(length, 1));
    return row;
}

// Fills a run of n bytes, eight at a time: the compiler's inline memset of
// a size it cannot see (rep stos) is slow to start for runs this short.
inline void fillRun(uint8_t* to, uint8_t value, uint32_t n) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    for (; n >= sizeof pattern; n -= sizeof pattern, to += sizeof pattern)
        std::memcpy(to, &pattern, sizeof pattern);
    for (; n > 0; --n) *to++ = value;
}


// Decodes rows into `target`, or only reads them as decoding would when
// `target` is null, reading at most `limit` bytes.
int32_t decodeByteRun(int32_t width, int32_t rows, HostBitmap* target, uint32_t limit,
                      int64_t file) {
    uint32_t length = rowLength(width);
    uint8_t* row = allocRow(length);
    if (row == nullptr) return FLT_ERR_NOMEM;
    FlicChunkReader in;
    flicReaderStart(&in, file, limit);
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < rows && result == FLT_OK; ++y) {
        uint8_t packets;  // stored packet count: a row ends when it is full instead
        if (!flicReaderByte(&in, &packets)) {
            result = FLT_ERR_READ;
            break;
        }
        uint32_t position = 0;
        do {
            uint8_t count;
            if (!flicReaderByte(&in, &count)) {
                result = FLT_ERR_READ;
                break;
            }
            uint32_t n;
            if (count & SIGN_BIT) {
                n = static_cast<uint8_t>(-count);  // 0x80 is a literal of 128 bytes
                result = flicReaderIntoRow(&in, row, length, position, n);
                if (result != FLT_OK) break;
            } else {
                n = count;
                uint8_t value;
                if (!flicReaderByte(&in, &value)) {
                    result = FLT_ERR_READ;
                    break;
                }
                // A run that reaches past the end of the row is cut at the end.
                if (position < length) fillRun(row + position, value, std::min(n, length - position));
            }
            position += n;
        } while (position < length);
        if (result != FLT_OK || target == nullptr) continue;
        int32_t moved = krnBitmapPutRow(target, row, y, width);
        if (moved != width) result = moved;
    }
    FLIC_FREE(row);
    return result;
}

int32_t decodeCopy(int32_t width, int32_t rows, HostBitmap* target, uint32_t limit,
                   int64_t file) {
    uint32_t length = rowLength(width);
    uint8_t* row = allocRow(length);
    if (row == nullptr) return FLT_ERR_NOMEM;
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < rows; ++y) {
        result = flicReadWithin(file, row, length, &limit);
        if (result != FLT_OK) break;
        if (target == nullptr) continue;
        int32_t moved = krnBitmapPutRow(target, row, y, width);
        if (moved != width) {
            result = moved;
            break;
        }
    }
    FLIC_FREE(row);
    return result;
}

}  // namespace

int32_t flicDecodeByteRun(int32_t width, int32_t rows, FlicDecoderState* state, int64_t file) {
    return decodeByteRun(width, rows, state->workingBitmap, state->readLimit, file);
}

int32_t flicDecodeCopy(int32_t width, int32_t rows, FlicDecoderState* state, int64_t file) {
    return decodeCopy(width, rows, state->workingBitmap, state->readLimit, file);
}

int32_t flicCheckByteRun(int32_t width, int32_t rows, const FlicDecoderState* state, int64_t file) {
    return decodeByteRun(width, rows, nullptr, state->readLimit, file);
}

int32_t flicCheckCopy(int32_t width, int32_t rows, const FlicDecoderState* state, int64_t file) {
    return decodeCopy(width, rows, nullptr, state->readLimit, file);
}

int32_t flicDecodeBlack(const FlicHeader* header, FlicDecoderState* state) {
    uint8_t* row = allocRow(header->width);
    if (row == nullptr) return FLT_ERR_NOMEM;
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < header->height; ++y) {
        int32_t moved = krnBitmapPutRow(state->workingBitmap, row, y, header->width);
        if (moved != header->width) {
            result = moved;
            break;
        }
    }
    FLIC_FREE(row);
    return result;
}
