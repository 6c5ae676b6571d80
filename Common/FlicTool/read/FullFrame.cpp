// Chunks that replace the whole image: BYTE_RUN (run-length coded rows),
// FLI_COPY (rows as they are) and BLACK (every pixel index 0). Each decodes
// through one row buffer into the state's working bitmap, row 0 first.
#include <algorithm>
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/read/ChunkReader.h"
#include "FlicTool/read/Spans.h"

namespace {

constexpr uint8_t SIGN_BIT = 0x80;

uint32_t rowLength(int32_t width) { return width > 0 ? static_cast<uint32_t>(width) : 0; }

// A row buffer of `length` bytes, zero-filled (never a zero-sized block),
// with the spare bytes span fills may write after it.
uint8_t* allocRow(uint32_t length) {
    uint32_t size = std::max<uint32_t>(length, 1) + FLIC_SPAN_SLACK;
    auto* row = static_cast<uint8_t*>(FLIC_ALLOC(size));
    if (row != nullptr) std::memset(row, 0, size);
    return row;
}

// A packet's count byte and its longest body, 128 literal bytes.
constexpr uint32_t MAX_PACKET_BYTES = 1 + 128;

// One packet of a row, which starts at *position inside the row, through
// the reader's checked calls: for the packets near the end of what the
// reader holds.
int32_t takePacket(FlicChunkReader* in, uint8_t* row, uint32_t length, uint32_t* position) {
    uint8_t count;
    if (!flicReaderByte(in, &count)) return FLT_ERR_READ;
    uint32_t n;
    if (count & SIGN_BIT) {
        n = static_cast<uint8_t>(-count);  // 0x80 is a literal of 128 bytes
        int32_t result = flicReaderIntoRow(in, row, length, *position, n);
        if (result != FLT_OK) return result;
    } else {
        n = count;
        uint8_t value;
        if (!flicReaderByte(in, &value)) return FLT_ERR_READ;
        flicFillRowSpan(row + *position, value, n, row + length);
    }
    *position += n;
    return FLT_OK;
}

// The packets of one row, until the row is full (at least one packet, as a
// row of no pixels still holds one). Bytes of a packet that reach past the
// end of the row are read and dropped. While the reader holds a packet of
// the longest kind, packets are taken straight from its bytes, through a
// pointer of its own that the row's stores cannot be taken to change.
int32_t decodeByteRunRow(FlicChunkReader* in, uint8_t* row, uint32_t length) {
    uint8_t packets;  // stored packet count: a row ends when it is full instead
    if (!flicReaderByte(in, &packets)) return FLT_ERR_READ;
    // Every packet starts inside the row (or at 0 in a row of no pixels).
    uint32_t position = 0;
    for (;;) {
        uint32_t held = flicReaderHold(in, MAX_PACKET_BYTES);
        if (held >= MAX_PACKET_BYTES) {
            const uint8_t* p = in->bytes + in->next;
            // Packets that start at or before `last` lie wholly in the bytes held.
            const uint8_t* last = p + (held - MAX_PACKET_BYTES);
            const uint8_t* rowEnd = row + length;
            size_t at = position;  // of the pointer's width: no widening at each store
            auto packet = [&]() {
                size_t count = *p;
                if (count <= FLIC_SPAN_STEP) {
                    flicFillStep(row + at, p[1]);  // most packets: a short run
                    p += 2;
                } else if (count < SIGN_BIT) {
                    flicFillRowSpan(row + at, p[1], count, rowEnd);
                    p += 2;
                } else {
                    count = 256 - count;  // 0x80 is a literal of 128 bytes
                    flicCopyRowSpan(row + at, p + 1, count, rowEnd);
                    p += 1 + count;
                }
                at += count;
            };
            // A row holds at least one packet, even one of no pixels. While
            // two packets of the longest kind are held, two a check.
            if (held >= 2 * MAX_PACKET_BYTES) {
                const uint8_t* last2 = last - MAX_PACKET_BYTES;
                do {
                    packet();
                    if (at >= length) break;
                    packet();
                } while (at < length && p <= last2);
            } else {
                packet();
            }
            while (at < length && p <= last) packet();
            in->next = static_cast<uint32_t>(p - in->bytes);
            if (at >= length) return FLT_OK;
            position = static_cast<uint32_t>(at);
        }
        int32_t result = takePacket(in, row, length, &position);
        if (result != FLT_OK) return result;
        if (position >= length) return FLT_OK;
    }
}

// Decodes rows into the state's working bitmap, or only reads them as
// decoding would when `paint` is false, reading at most the state's read
// limit.
int32_t decodeByteRun(const FlicDecoderState* state, int64_t file, int32_t width, int32_t rows,
                      bool paint) {
    HostBitmap* target = paint ? state->workingBitmap : nullptr;
    uint32_t length = rowLength(width);
    uint8_t* row = allocRow(length);
    if (row == nullptr) return FLT_ERR_NOMEM;
    FlicChunkReader in;
    flicReaderStart(&in, file, state->readLimit);
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < rows && result == FLT_OK; ++y) {
        result = decodeByteRunRow(&in, row, length);
        if (result != FLT_OK || target == nullptr) continue;
        int32_t moved = krnBitmapPutRow(target, row, y, width);
        if (moved != width) result = moved;
    }
    FLIC_FREE(row);
    return result;
}

int32_t decodeCopy(const FlicDecoderState* state, int64_t file, int32_t width, int32_t rows,
                   bool paint) {
    HostBitmap* target = paint ? state->workingBitmap : nullptr;
    uint32_t limit = state->readLimit;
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

int32_t flicDecodeByteRun(FlicDecoderState* state, int64_t file, int32_t width, int32_t rows) {
    return decodeByteRun(state, file, width, rows, true);
}

int32_t flicDecodeCopy(FlicDecoderState* state, int64_t file, int32_t width, int32_t rows) {
    return decodeCopy(state, file, width, rows, true);
}

int32_t flicCheckByteRun(const FlicDecoderState* state, int64_t file, int32_t width, int32_t rows) {
    return decodeByteRun(state, file, width, rows, false);
}

int32_t flicCheckCopy(const FlicDecoderState* state, int64_t file, int32_t width, int32_t rows) {
    return decodeCopy(state, file, width, rows, false);
}

int32_t flicDecodeBlack(FlicDecoderState* state, const FlicHeader* header) {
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
