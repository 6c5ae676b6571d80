// Delta chunks: DELTA_FLI (byte-oriented lines from a first line on) and
// DELTA_FLC (word-oriented lines with row skips). Both patch the working
// bitmap in place through one row buffer: read a row, apply its packets,
// write it back.
#include <algorithm>
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/read/ChunkReader.h"
#include "FlicTool/read/Spans.h"

namespace {

constexpr uint32_t WORD_BYTES = 2;

// One row buffer for a delta chunk and the bitmap it patches.
struct RowCursor {
    HostBitmap* bitmap;
    uint8_t* row;
    uint32_t width;
    int32_t height;
};

int32_t getRow(const RowCursor& c, int32_t y) {
    int32_t moved = krnBitmapGetRow(c.bitmap, c.row, y, static_cast<int32_t>(c.width));
    return moved == static_cast<int32_t>(c.width) ? FLT_OK : moved;
}

int32_t putRow(const RowCursor& c, int32_t y) {
    int32_t moved = krnBitmapPutRow(c.bitmap, c.row, y, static_cast<int32_t>(c.width));
    return moved == static_cast<int32_t>(c.width) ? FLT_OK : moved;
}

bool readBytes(FlicChunkReader* in, uint8_t* bytes, uint32_t count) {
    return flicReaderTake(in, bytes, count);
}

bool readWord(FlicChunkReader* in, uint16_t* word) {
    uint8_t bytes[WORD_BYTES];
    if (!readBytes(in, bytes, WORD_BYTES)) return false;
    *word = flicLoad16(bytes);
    return true;
}

// Sets up the row buffer, zero-filled; false when it cannot be allocated.
bool openCursor(RowCursor* c, const FlicHeader* header, FlicDecoderState* state) {
    c->bitmap = state->workingBitmap;
    c->width = header->width;
    c->height = header->height;
    uint32_t size = std::max<uint32_t>(c->width, 1);
    c->row = static_cast<uint8_t*>(FLIC_ALLOC(size));
    if (c->row != nullptr) std::memset(c->row, 0, size);
    return c->row != nullptr;
}

// One DELTA_FLI line: a packet count, then skip / count packets.
int32_t decodeFliLine(FlicChunkReader* in, const RowCursor& c) {
    uint8_t packets;
    if (!readBytes(in, &packets, 1)) return FLT_ERR_READ;
    uint32_t position = 0;
    for (uint8_t p = 0; p < packets; ++p) {
        uint8_t skipCount[2];
        if (!readBytes(in, skipCount, sizeof skipCount)) return FLT_ERR_READ;
        position += skipCount[0];
        auto count = static_cast<int8_t>(skipCount[1]);
        if (count < 0) {
            uint32_t n = static_cast<uint8_t>(-count);
            uint8_t value;
            if (!readBytes(in, &value, 1)) return FLT_ERR_READ;
            // A run that reaches past the end of the row is cut at the end.
            if (position < c.width)
                flicFillWordsExact(c.row + position, value, value, std::min(n, c.width - position));
            position += n;
        } else {
            int32_t result = flicReaderIntoRow(in, c.row, c.width, position, count);
            if (result != FLT_OK) return result;
            position += count;
        }
    }
    return FLT_OK;
}

// A DELTA_FLC packet's skip and count bytes and its longest body, 127 words.
constexpr uint32_t MAX_FLC_PACKET_BYTES = 2 + 127 * WORD_BYTES;

// Paints one DELTA_FLC packet's pixels at `position`: `n` bytes (n / 2 words)
// copied from `body`, or, for a run, its one word repeated. Pixels beyond
// the end of the row are dropped.
inline void paintFlcPacket(const RowCursor& c, uint32_t position, bool run, const uint8_t* body,
                           uint32_t n) {
    if (position >= c.width) return;
    uint32_t fit = std::min(n, c.width - position);
    if (run)
        flicFillWordsExact(c.row + position, body[0], body[1], fit);
    else
        flicCopyExact(c.row + position, body, fit);
}

// The packets of one DELTA_FLC line: skip, then words to copy or one word
// to repeat. While the reader holds a packet of the longest kind, packets
// are taken straight from its bytes, through a pointer of its own that the
// row's stores cannot be taken to change; the rest through its checked calls.
int32_t decodeFlcPackets(FlicChunkReader* in, const RowCursor& c, uint16_t packets) {
    uint32_t position = 0;
    uint32_t p = 0;
    while (p < packets) {
        uint32_t held = flicReaderHold(in, MAX_FLC_PACKET_BYTES);
        if (held >= MAX_FLC_PACKET_BYTES) {
            const uint8_t* q = in->bytes + in->next;
            // Packets that start at or before `last` lie wholly in the bytes held.
            const uint8_t* last = q + (held - MAX_FLC_PACKET_BYTES);
            do {
                position += q[0];
                auto count = static_cast<int8_t>(q[1]);
                bool run = count < 0;
                uint32_t n = (run ? static_cast<uint8_t>(-count) : static_cast<uint32_t>(count)) *
                             WORD_BYTES;
                paintFlcPacket(c, position, run, q + 2, n);
                q += 2 + (run ? WORD_BYTES : n);
                position += n;
                ++p;
            } while (p < packets && q <= last);
            in->next = static_cast<uint32_t>(q - in->bytes);
            continue;
        }
        uint8_t skipCount[2];
        if (!readBytes(in, skipCount, sizeof skipCount)) return FLT_ERR_READ;
        position += skipCount[0];
        auto count = static_cast<int8_t>(skipCount[1]);
        if (count < 0) {
            uint8_t word[WORD_BYTES];
            if (!readBytes(in, word, WORD_BYTES)) return FLT_ERR_READ;
            uint32_t n = static_cast<uint8_t>(-count) * WORD_BYTES;
            paintFlcPacket(c, position, true, word, n);
            position += n;
        } else {
            uint32_t bytes = static_cast<uint32_t>(count) * WORD_BYTES;
            int32_t result = flicReaderIntoRow(in, c.row, c.width, position, bytes);
            if (result != FLT_OK) return result;
            position += bytes;
        }
        ++p;
    }
    return FLT_OK;
}

int32_t decodeFli(FlicChunkReader* in, const RowCursor& c) {
    uint8_t start[4];
    if (!readBytes(in, start, sizeof start)) return FLT_ERR_READ;
    int32_t y = flicLoad16(start);
    uint16_t lines = flicLoad16(start + 2);
    for (uint16_t line = 0; line < lines; ++line, ++y) {
        // Lines at or beyond the last row end the chunk; the rest of it is ignored.
        if (y >= c.height) break;
        int32_t result = getRow(c, y);
        if (result == FLT_OK) result = decodeFliLine(in, c);
        if (result == FLT_OK) result = putRow(c, y);
        if (result != FLT_OK) return result;
    }
    return FLT_OK;
}

int32_t decodeFlc(FlicChunkReader* in, const RowCursor& c) {
    uint16_t lines;
    if (!readWord(in, &lines)) return FLT_ERR_READ;
    int32_t y = 0;
    uint32_t counted = 0;
    while (counted < lines) {
        // A skip or line that carries the row to the height ends the chunk; the rest is ignored.
        if (y >= c.height) break;
        uint16_t opcode;
        if (!readWord(in, &opcode)) return FLT_ERR_READ;
        uint16_t kind = opcode & FLIC_OPCODE_KIND_MASK;
        if (kind == FLIC_OPCODE_INVALID) return FLT_ERR_FORMAT;
        if (kind == FLIC_OPCODE_SKIP) {
            y += static_cast<uint16_t>(-opcode);
            continue;
        }
        // Only a line's own row is read from the bitmap: skipped rows are left as they are.
        int32_t result = getRow(c, y);
        if (result != FLT_OK) return result;
        uint16_t packets = opcode;
        if (kind == FLIC_OPCODE_LAST_PIXEL) {
            if (c.width > 0) c.row[c.width - 1] = static_cast<uint8_t>(opcode);
            if (!readWord(in, &packets)) return FLT_ERR_READ;
        }
        // A packet count of 0 is a line without packets: the row is written unchanged.
        result = decodeFlcPackets(in, c, packets);
        if (result == FLT_OK) result = putRow(c, y);
        if (result != FLT_OK) return result;
        ++y;
        ++counted;
    }
    return FLT_OK;
}

// A delta chunk's body through `decode` (decodeFli or decodeFlc), on a
// cursor over the working bitmap's rows.
int32_t decodeDelta(FlicDecoderState* state, int64_t file, const FlicHeader* header,
                    int32_t (*decode)(FlicChunkReader*, const RowCursor&)) {
    RowCursor cursor;
    if (!openCursor(&cursor, header, state)) return FLT_ERR_NOMEM;
    FlicChunkReader in;
    flicReaderStart(&in, file, state->readLimit);
    int32_t result = decode(&in, cursor);
    FLIC_FREE(cursor.row);
    return result;
}

}  // namespace

int32_t flicDecodeDeltaFli(FlicDecoderState* state, int64_t file, const FlicHeader* header) {
    return decodeDelta(state, file, header, decodeFli);
}

int32_t flicDecodeDeltaFlc(FlicDecoderState* state, int64_t file, const FlicHeader* header) {
    return decodeDelta(state, file, header, decodeFlc);
}
