// Word-delta encoding: a DELTA_FLC chunk that turns one page into another,
// written line by line for the rows that differ.
#include <cstdint>

#include "../FlicTool.h"
#include "Bytes.h"

namespace {

constexpr uint32_t MAX_PACKET_WORDS = 127;
constexpr uint32_t MAX_SKIP = 255;              // a packet's skip byte
constexpr uint32_t MAX_PACKET_COUNT = 0x3FFF;   // a packet-count word keeps its top bits 00
constexpr uint32_t MAX_ROW_SKIP = 0x4000;       // a skip word keeps its top bits 11
constexpr uint32_t LINE_BUFFER_FACTOR = 10;
constexpr uint32_t LINE_BUFFER_EXTRA = 8;

struct LineWords {
    const uint8_t* previous;
    const uint8_t* current;
    uint32_t words;
    bool allChanged;  // treat every word as changed (no skips)
};

bool wordChanged(const LineWords& line, uint32_t i) {
    return line.allChanged || line.previous[2 * i] != line.current[2 * i] ||
           line.previous[2 * i + 1] != line.current[2 * i + 1];
}

bool sameWord(const uint8_t* row, uint32_t a, uint32_t b) {
    return row[2 * a] == row[2 * b] && row[2 * a + 1] == row[2 * b + 1];
}

// Writes the packets of a line at `out`; returns the packet count, stores the bytes used.
uint32_t encodePackets(const LineWords& line, uint8_t* out, uint32_t* used) {
    uint32_t o = 0;
    uint32_t packets = 0;
    uint32_t skip = 0;
    for (uint32_t i = 0; i < line.words;) {
        if (!wordChanged(line, i)) {
            skip += 2;
            ++i;
            continue;
        }
        // A skip the skip byte cannot hold goes out as empty packets of skip 255.
        while (skip > MAX_SKIP) {
            out[o++] = static_cast<uint8_t>(MAX_SKIP);
            out[o++] = 0;
            skip -= MAX_SKIP;
            ++packets;
        }
        uint32_t j = i + 1;
        out[o++] = static_cast<uint8_t>(skip);
        if (j < line.words && wordChanged(line, j) && sameWord(line.current, i, j)) {
            while (j < line.words && j - i < MAX_PACKET_WORDS && wordChanged(line, j) &&
                   sameWord(line.current, i, j))
                ++j;
            out[o++] = static_cast<uint8_t>(-static_cast<int32_t>(j - i));
            out[o++] = line.current[2 * i];
            out[o++] = line.current[2 * i + 1];
        } else {
            while (j < line.words && j - i < MAX_PACKET_WORDS && wordChanged(line, j)) ++j;
            out[o++] = static_cast<uint8_t>(j - i);
            for (uint32_t k = i; k < j; ++k) {
                out[o++] = line.current[2 * k];
                out[o++] = line.current[2 * k + 1];
            }
        }
        ++packets;
        skip = 0;
        i = j;
    }
    *used = o;
    return packets;
}

}  // namespace

int32_t flicEncodeDeltaLine(uint8_t* previous, const uint8_t* current, uint32_t length,
                            uint8_t* out, uint32_t* outLength, uint16_t* packets) {
    LineWords line{previous, current, length / 2, false};
    // Words cannot reach the last pixel of an odd-width row: the opcode with top
    // bits 10 carries it, ahead of the packet-count word.
    bool lastPixel = (length & 1) != 0 && previous[length - 1] != current[length - 1];
    uint32_t o = 0;
    if (lastPixel) {
        flicStore16(out, static_cast<uint16_t>(FLIC_OPCODE_LAST_PIXEL | current[length - 1]));
        o = 2;
    }
    uint32_t used = 0;
    uint32_t count = encodePackets(line, out + o + 2, &used);
    if (count == 0 && !lastPixel) return 0;
    if (count > MAX_PACKET_COUNT) {
        // Too many small packets for the count word: code the whole row as
        // literals and runs instead (at most 259 packets).
        line.allChanged = true;
        count = encodePackets(line, out + o + 2, &used);
    }
    flicStore16(out + o, static_cast<uint16_t>(count));
    *outLength = o + 2 + used;
    *packets = static_cast<uint16_t>(count);
    return 1;
}

int32_t flicWriteDeltaChunk(SaveRequest* request, uint32_t* chunkSize, FlicDecoderState* state,
                            int64_t file, HostBitmap* previousPage) {
    HostBitmap* target = state->workingBitmap;
    uint32_t width = static_cast<uint32_t>(target->width);
    int32_t height = target->height;
    *chunkSize = FLIC_CHUNK_HEADER_SIZE;

    int64_t start = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (start < 0 || flicSeekTo(file, start + FLIC_CHUNK_HEADER_SIZE) != FLT_OK)
        return FLT_ERR_SEEK;
    uint8_t word[2] = {0, 0};
    if (flicWriteAll(file, word, sizeof word) != FLT_OK) return FLT_ERR_WRITE;
    request->saveFlags |= SAVE_FETCHING_ROWS;

    // Row buffers hold whatever the bitmaps fill, and at least one row.
    uint32_t rowSize = width;
    if (previousPage->bytesPerLine > rowSize) rowSize = previousPage->bytesPerLine;
    if (target->bytesPerLine > rowSize) rowSize = target->bytesPerLine;
    uint8_t* earlier = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    uint8_t* later = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    uint8_t* line = static_cast<uint8_t*>(
        FLIC_ALLOC(static_cast<uint64_t>(rowSize) * LINE_BUFFER_FACTOR + LINE_BUFFER_EXTRA));
    int32_t result = FLT_OK;
    if (earlier == nullptr || later == nullptr || line == nullptr) result = FLT_ERR_NOMEM;
    if (result == FLT_OK) {
        krnMemSet(earlier, 0, rowSize);
        krnMemSet(later, 0, rowSize);
    }

    // Lines go out top row first; each bitmap is addressed in its own row order.
    uint32_t skipped = 0;
    uint16_t lines = 0;
    for (int32_t y = 0; y < height && result == FLT_OK; ++y) {
        int32_t index = flicStorageRow(previousPage->viewPerspective, height, y);
        int32_t got = krnBitmapGetRow(previousPage, earlier, index, static_cast<int32_t>(width));
        if (got != static_cast<int32_t>(width)) {
            result = got < 0 ? got : FLT_ERR_READ;
            break;
        }
        got = krnBitmapGetRow(target, later, flicStorageRow(target->viewPerspective, height, y),
                              static_cast<int32_t>(width));
        if (got != static_cast<int32_t>(width)) {
            result = got < 0 ? got : FLT_ERR_READ;
            break;
        }
        uint32_t length = 0;
        uint16_t packets = 0;
        if (flicEncodeDeltaLine(earlier, later, width, line, &length, &packets) == 0) {
            ++skipped;
            continue;
        }
        ++lines;
        while (skipped > 0) {
            uint32_t rows = skipped < MAX_ROW_SKIP ? skipped : MAX_ROW_SKIP;
            flicStore16(word, static_cast<uint16_t>(-static_cast<int32_t>(rows)));
            if (flicWriteAll(file, word, sizeof word) != FLT_OK) {
                result = FLT_ERR_WRITE;
                break;
            }
            *chunkSize += 2;
            skipped -= rows;
        }
        if (result == FLT_OK) result = flicWriteAll(file, line, length);
        *chunkSize += length;
    }
    if (earlier != nullptr) FLIC_FREE(earlier);
    if (later != nullptr) FLIC_FREE(later);
    if (line != nullptr) FLIC_FREE(line);
    if (result != FLT_OK) return result;

    *chunkSize += 2;  // the line-count word
    int64_t end = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (end < 0 || flicSeekTo(file, start) != FLT_OK) return FLT_ERR_SEEK;
    if (flicWriteChunkHeader(*chunkSize, FLIC_CHUNK_DELTA_FLC, file) != FLT_OK) return FLT_ERR_WRITE;
    flicStore16(word, lines);
    if (flicWriteAll(file, word, sizeof word) != FLT_OK) return FLT_ERR_WRITE;
    return flicSeekTo(file, end);
}
