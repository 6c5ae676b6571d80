// Byte-delta encoding: a DELTA_FLI chunk that turns one page into another,
// its lines in their fewest bytes. FLC readers take it as readily as the
// word delta, and on pages whose changes come in runs of single bytes it is
// the smaller of the two. The same pass bounds the word delta's size from
// below, so that a page where bytes win by that bound needs no word search.
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace {

constexpr uint32_t FLI_HEAD = 4;       // first line and line count
constexpr uint8_t UNCHANGED_LINE = 0;  // a line of no packets
// What a DELTA_FLC chunk holds besides its lines' packets: its header and
// line count, a count word a line, and a skip word before a line after
// unchanged rows.
constexpr uint64_t WORD_CHUNK_HEAD = FLIC_CHUNK_HEADER_SIZE + 2;
constexpr uint64_t WORD_LINE_COUNT = 2;
constexpr uint64_t WORD_ROW_SKIP = 2;

}  // namespace

int32_t flicEncodeDeltaFliChunk(HostBitmap* from, HostBitmap* to, FlicBuffer* chunk, bool* fits,
                                uint64_t* wordFloor) {
    *fits = false;
    uint64_t words = WORD_CHUNK_HEAD;
    uint32_t width = static_cast<uint32_t>(to->width);
    int32_t height = to->height;
    uint32_t rowSize = width;
    if (from->bytesPerLine > rowSize) rowSize = from->bytesPerLine;
    if (to->bytesPerLine > rowSize) rowSize = to->bytesPerLine;
    if (rowSize == 0) return FLT_OK;
    uint8_t* earlier = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    uint8_t* later = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    uint8_t* line = static_cast<uint8_t*>(FLIC_ALLOC(flicDeltaLineCapacity(rowSize)));
    FlicRowWork work{};
    int32_t result =
        earlier != nullptr && later != nullptr && line != nullptr ? FLT_OK : FLT_ERR_NOMEM;
    if (result == FLT_OK) result = flicAllocRowWork(&work, width);
    uint32_t start = chunk->size;
    uint8_t head[FLIC_CHUNK_HEADER_SIZE + FLI_HEAD] = {};
    if (result == FLT_OK) result = flicBufferAppend(chunk, head, sizeof head);

    int32_t first = -1;   // the first changed row
    int32_t lines = 0;    // lines written, from the first changed row
    int32_t pending = 0;  // unchanged rows since the last changed one
    bool tooMany = false;
    for (int32_t y = 0; y < height && result == FLT_OK && !tooMany; ++y) {
        result = flicGetImageRow(from, y, earlier, static_cast<int32_t>(width));
        if (result == FLT_OK) result = flicGetImageRow(to, y, later, static_cast<int32_t>(width));
        if (result != FLT_OK) break;
        if (std::memcmp(earlier, later, width) == 0) {
            ++pending;
            continue;
        }
        FlicDeltaLine coded{.bytes = line, .size = 0, .packets = 0};
        uint32_t wordLine = 0;
        if (flicEncodeFliLineSmallest(earlier, later, width, &work, &coded, &wordLine) ==
            FLIC_LINE_TOO_MANY_PACKETS) {
            tooMany = true;
            break;
        }
        words += WORD_LINE_COUNT + wordLine + (pending > 0 ? WORD_ROW_SKIP : 0);
        if (first < 0) {
            first = y;
            pending = 0;
        }
        // The unchanged rows between changed ones are lines of no packets.
        for (; pending > 0 && result == FLT_OK; --pending, ++lines)
            result = flicBufferAppend(chunk, &UNCHANGED_LINE, 1);
        if (result == FLT_OK) result = flicBufferAppend(chunk, line, coded.size);
        ++lines;
    }
    flicReleaseRowWork(&work);
    if (earlier != nullptr) FLIC_FREE(earlier);
    if (later != nullptr) FLIC_FREE(later);
    if (line != nullptr) FLIC_FREE(line);
    if (result == FLT_OK && (chunk->size - start) % 2 != 0)
        result = flicBufferAppend(chunk, &UNCHANGED_LINE, 1);  // an even chunk
    if (result != FLT_OK || tooMany || first < 0) {
        chunk->size = start;
        return result;
    }
    uint8_t* at = chunk->bytes + start;
    flicStore32(at + FLIC_CHUNK_OFS_SIZE, chunk->size - start);
    flicStore16(at + FLIC_CHUNK_OFS_TYPE, FLIC_CHUNK_DELTA_FLI);
    flicStore16(at + FLIC_CHUNK_HEADER_SIZE, static_cast<uint16_t>(first));
    flicStore16(at + FLIC_CHUNK_HEADER_SIZE + 2, static_cast<uint16_t>(lines));
    *fits = true;
    if (wordFloor != nullptr) *wordFloor = words;
    return FLT_OK;
}
