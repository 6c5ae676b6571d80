// Word-delta encoding: a DELTA_FLC chunk that turns one page into another,
// built line by line for the rows that differ.
#include <cstdint>
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace {

constexpr uint32_t MAX_PACKET_WORDS = FLIC_DELTA_MAX_PACKET_WORDS;
constexpr uint32_t MAX_SKIP = FLIC_DELTA_MAX_SKIP;
constexpr uint32_t MAX_PACKET_COUNT = FLIC_DELTA_MAX_PACKETS;
constexpr uint32_t MAX_ROW_SKIP = 0x4000;                    // a skip word keeps its top bits 11
constexpr uint32_t CHUNK_HEAD = FLIC_CHUNK_HEADER_SIZE + 2;  // chunk header, line count

// The words of a row. Words before `split` start at even pixels; from
// `split` on they start one pixel further right (at odd pixels), so that
// the last word ends at the last pixel of an odd-width row. The pixel
// between the two parts is stepped over: it must be one that did not change.
struct LineWords {
    const uint8_t* previous;
    const uint8_t* current;
    uint32_t words;
    uint32_t split;   // `words` when every word starts at an even pixel
    bool allChanged;  // treat every word as changed (no skips)
};

uint32_t wordAt(const LineWords& line, uint32_t i) { return 2 * i + (i >= line.split ? 1 : 0); }

bool wordChanged(const LineWords& line, uint32_t i) {
    uint32_t p = wordAt(line, i);
    return line.allChanged || line.previous[p] != line.current[p] ||
           line.previous[p + 1] != line.current[p + 1];
}

bool sameWord(const LineWords& line, uint32_t a, uint32_t b) {
    uint32_t pa = wordAt(line, a), pb = wordAt(line, b);
    return line.current[pa] == line.current[pb] && line.current[pa + 1] == line.current[pb + 1];
}

// Whether word j starts where word j - 1 ends, so one packet may hold both.
bool follows(const LineWords& line, uint32_t j) { return j != line.split; }

// Writes the packets of a line at `out`; returns the packet count, stores the bytes used.
uint32_t encodePackets(const LineWords& line, uint8_t* out, uint32_t* used) {
    uint32_t o = 0;
    uint32_t packets = 0;
    uint32_t end = 0;  // the pixel after the last packet
    for (uint32_t i = 0; i < line.words;) {
        if (!wordChanged(line, i)) {
            ++i;
            continue;
        }
        // A skip the skip byte cannot hold goes out as empty packets of skip 255.
        uint32_t skip = wordAt(line, i) - end;
        while (skip > MAX_SKIP) {
            out[o++] = static_cast<uint8_t>(MAX_SKIP);
            out[o++] = 0;
            skip -= MAX_SKIP;
            ++packets;
        }
        uint32_t j = i + 1;
        out[o++] = static_cast<uint8_t>(skip);
        auto extends = [&](uint32_t k) {
            return k < line.words && k - i < MAX_PACKET_WORDS && follows(line, k) &&
                   wordChanged(line, k);
        };
        if (extends(j) && sameWord(line, i, j)) {
            while (extends(j) && sameWord(line, i, j)) ++j;
            out[o++] = static_cast<uint8_t>(-static_cast<int32_t>(j - i));
            uint32_t p = wordAt(line, i);
            out[o++] = line.current[p];
            out[o++] = line.current[p + 1];
        } else {
            while (extends(j)) ++j;
            out[o++] = static_cast<uint8_t>(j - i);
            for (uint32_t k = i; k < j; ++k) {
                uint32_t p = wordAt(line, k);
                out[o++] = line.current[p];
                out[o++] = line.current[p + 1];
            }
        }
        ++packets;
        end = wordAt(line, j - 1) + 2;
        i = j;
    }
    *used = o;
    return packets;
}

// The word where an odd-width row whose last pixel changed shifts its words
// one pixel right: after the rightmost unchanged pixel at an even index
// before the last word. `words` when there is none.
uint32_t shiftedWordsFrom(const uint8_t* previous, const uint8_t* current, uint32_t length) {
    uint32_t words = length / 2;
    for (uint32_t t = length - 1; t >= 2;) {
        t -= 2;
        if (previous[t] == current[t]) return t / 2;
    }
    return words;
}

}  // namespace

int32_t flicEncodeDeltaLine(const uint8_t* previous, const uint8_t* current, uint32_t length,
                            bool leaveLastPixel, FlicDeltaLine* coded) {
    uint8_t* out = coded->bytes;
    LineWords line{.previous = previous,
                   .current = current,
                   .words = length / 2,
                   .split = length / 2,
                   .allChanged = false};
    // The last pixel of an odd-width row is set by a word packet ending at the
    // row's end, which rewrites the pixel before it with its own value. Such a
    // packet needs an unchanged pixel at an even index to step over; a row
    // without one (and a row one pixel wide) gets the opcode with top bits 10,
    // which some readers put in the wrong place, or leaves the pixel to a
    // second chunk when the caller asks.
    bool lastPixel = (length & 1) != 0 && previous[length - 1] != current[length - 1];
    bool opcode = false;
    bool left = false;
    if (lastPixel) {
        line.split = shiftedWordsFrom(previous, current, length);
        opcode = line.split == line.words;
        // Such a row has changed words (pixel 0 changed), so the line stays.
        left = opcode && leaveLastPixel && length >= 3;
        if (left) opcode = false;
    }
    uint32_t o = 0;
    if (opcode) {
        flicStore16(out, static_cast<uint16_t>(FLIC_OPCODE_LAST_PIXEL | current[length - 1]));
        o = 2;
    }
    uint32_t used = 0;
    uint32_t count = encodePackets(line, out + o + 2, &used);
    if (count == 0 && !lastPixel) return FLIC_LINE_UNCHANGED;
    if (count > MAX_PACKET_COUNT) {
        // Too many small packets for the count word: code the whole row as
        // literals and runs instead (at most 260 packets).
        line.allChanged = true;
        count = encodePackets(line, out + o + 2, &used);
    }
    flicStore16(out + o, static_cast<uint16_t>(count));
    coded->size = o + 2 + used;
    coded->packets = static_cast<uint16_t>(count);
    if (left) return FLIC_LINE_LAST_PIXEL_LEFT;
    return opcode ? FLIC_LINE_LAST_PIXEL_OPCODE : FLIC_LINE_CHANGED;
}

namespace {

// A DELTA_FLC chunk being built: where it starts in its buffer, its lines,
// and the unchanged rows not yet stepped over.
struct DeltaChunk {
    FlicBuffer* buffer;
    uint32_t start;
    uint16_t lines;
    uint32_t skipped;
};

int32_t startChunk(DeltaChunk* chunk) {
    chunk->start = chunk->buffer->size;
    const uint8_t head[CHUNK_HEAD] = {};
    return flicBufferAppend(chunk->buffer, head, CHUNK_HEAD);
}

// Appends a line after the skip words for the rows before it.
int32_t addLine(DeltaChunk* chunk, const uint8_t* line, uint32_t length) {
    int32_t result = FLT_OK;
    while (chunk->skipped > 0 && result == FLT_OK) {
        uint32_t rows = chunk->skipped < MAX_ROW_SKIP ? chunk->skipped : MAX_ROW_SKIP;
        uint8_t word[2];
        flicStore16(word, static_cast<uint16_t>(-static_cast<int32_t>(rows)));
        result = flicBufferAppend(chunk->buffer, word, sizeof word);
        chunk->skipped -= rows;
    }
    ++chunk->lines;
    return result == FLT_OK ? flicBufferAppend(chunk->buffer, line, length) : result;
}

void endChunk(DeltaChunk* chunk) {
    uint8_t* at = chunk->buffer->bytes + chunk->start;
    flicStore32(at, chunk->buffer->size - chunk->start);
    flicStore16(at + 4, FLIC_CHUNK_DELTA_FLC);
    flicStore16(at + FLIC_CHUNK_HEADER_SIZE, chunk->lines);
}

// The line of a row whose last two pixels alone are set, by one word.
uint32_t lastWordLine(const uint8_t* row, uint32_t length, uint8_t* out) {
    uint32_t o = 2;
    uint16_t packets = 1;
    uint32_t skip = length - 2;
    for (; skip > MAX_SKIP; skip -= MAX_SKIP, ++packets) {
        out[o++] = static_cast<uint8_t>(MAX_SKIP);
        out[o++] = 0;
    }
    out[o++] = static_cast<uint8_t>(skip);
    out[o++] = 1;
    out[o++] = row[length - 2];
    out[o++] = row[length - 1];
    flicStore16(out, packets);
    return o;
}

}  // namespace

int32_t flicEncodeDeltaChunk(HostBitmap* from, HostBitmap* to, FlicBuffer* chunk, FlicBuffer* tail,
                             bool* lastPixelOpcode) {
    *lastPixelOpcode = false;
    uint32_t width = static_cast<uint32_t>(to->width);
    int32_t height = to->height;
    DeltaChunk main{chunk, 0, 0, 0};
    DeltaChunk last{tail, 0, 0, 0};
    int32_t result = startChunk(&main);
    if (result == FLT_OK && tail != nullptr) result = startChunk(&last);
    if (result != FLT_OK) return result;

    // Row buffers hold whatever the bitmaps fill, and at least one row.
    uint32_t rowSize = width;
    if (from->bytesPerLine > rowSize) rowSize = from->bytesPerLine;
    if (to->bytesPerLine > rowSize) rowSize = to->bytesPerLine;
    uint8_t* earlier = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    uint8_t* later = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    uint8_t* line = static_cast<uint8_t*>(FLIC_ALLOC(flicDeltaLineCapacity(rowSize)));
    if (earlier == nullptr || later == nullptr || line == nullptr) result = FLT_ERR_NOMEM;
    FlicRowWork work{};
    if (result == FLT_OK && tail != nullptr) result = flicAllocRowWork(&work, width);
    if (result == FLT_OK) {
        krnMemSet(earlier, 0, rowSize);
        krnMemSet(later, 0, rowSize);
    }

    // Lines go out top row first; each bitmap is addressed in its own row order.
    for (int32_t y = 0; y < height && result == FLT_OK; ++y) {
        result = flicGetImageRow(from, y, earlier, static_cast<int32_t>(width));
        if (result == FLT_OK) result = flicGetImageRow(to, y, later, static_cast<int32_t>(width));
        if (result != FLT_OK) break;
        FlicDeltaLine coded{.bytes = line, .size = 0, .packets = 0};
        int32_t kind = FLIC_LINE_UNCHANGED;
        if (std::memcmp(earlier, later, width) != 0)
            kind = tail != nullptr
                       ? flicEncodeDeltaLineSmallest(earlier, later, width, &work, &coded)
                       : flicEncodeDeltaLine(earlier, later, width, false, &coded);
        if (kind == FLIC_LINE_UNCHANGED) {
            ++main.skipped;
            ++last.skipped;
            continue;
        }
        if (kind == FLIC_LINE_LAST_PIXEL_OPCODE) *lastPixelOpcode = true;
        result = addLine(&main, line, coded.size);
        if (result == FLT_OK && kind == FLIC_LINE_LAST_PIXEL_LEFT)
            result = addLine(&last, line, lastWordLine(later, width, line));
        else
            ++last.skipped;
    }
    flicReleaseRowWork(&work);
    if (earlier != nullptr) FLIC_FREE(earlier);
    if (later != nullptr) FLIC_FREE(later);
    if (line != nullptr) FLIC_FREE(line);
    if (result != FLT_OK) return result;
    endChunk(&main);
    if (tail == nullptr) return FLT_OK;
    // A second chunk only when a row needs it.
    if (last.lines == 0)
        tail->size = last.start;
    else
        endChunk(&last);
    return FLT_OK;
}
