// Delta lines in their fewest bytes, for both delta chunks: DELTA_FLC, whose
// packets hold 16-bit words, and DELTA_FLI, whose packets hold bytes: the
// search (write/DeltaSearch.cpp) finds the packets, this file lays them out.
#include <cstdint>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/write/DeltaSearch.h"

using namespace flic_delta;

namespace {

Search carve(FlicRowWork* work) {
    uint32_t n = work->length + 1;
    Search s{};
    int32_t* words = reinterpret_cast<int32_t*>(work->bytes);
    int32_t** wide[SEARCH_WORDS] = {&s.ready,        &s.readyFrom,  &s.endFrom, &s.runStarts[0],
                                    &s.runStarts[1], &s.packetFrom, &s.packetTo};
    for (int32_t** field : wide) {
        *field = words;
        words += n;
    }
    s.endKind = reinterpret_cast<uint8_t*>(words);
    return s;
}

// Writes the packets the search found after the line's packet count (a
// word for DELTA_FLC, a byte for DELTA_FLI), with the empty packets of skips
// over 255; returns the bytes written and stores the packets written.
uint32_t writePackets(const Line& line, const Search& s, uint32_t packets, uint8_t* out,
                      uint32_t* counted) {
    const uint8_t* current = line.current;
    const int32_t u = line.coding.unit;
    const uint32_t countSize = u == WORDS.unit ? 2 : 1;
    uint32_t o = countSize;
    uint32_t written = 0;
    int32_t end = 0;
    for (uint32_t k = 0; k < packets; ++k) {
        int32_t from = s.packetFrom[k];
        bool run = s.packetTo[k] < 0;
        int32_t to = run ? -s.packetTo[k] : s.packetTo[k];
        for (; from - end > static_cast<int32_t>(MAX_SKIP); end += MAX_SKIP, ++written) {
            out[o++] = static_cast<uint8_t>(MAX_SKIP);
            out[o++] = 0;
        }
        int32_t units = (to - from) / u;
        out[o++] = static_cast<uint8_t>(from - end);
        out[o++] = static_cast<uint8_t>(run ? -units : units);
        if (run) {
            for (int32_t i = 0; i < u; ++i) out[o++] = current[from + i];
        } else {
            for (int32_t i = from; i < to; ++i) out[o++] = current[i];
        }
        ++written;
        end = to;
    }
    if (countSize == 2)
        flicStore16(out, static_cast<uint16_t>(written));
    else
        out[0] = static_cast<uint8_t>(written);
    *counted = written;
    return o;
}

}  // namespace

int32_t flicAllocRowWork(FlicRowWork* work, uint32_t length) {
    *work = FlicRowWork{};
    uint64_t n = uint64_t{length} + 1;
    uint64_t size = n * (SEARCH_WORDS * sizeof(int32_t) + SEARCH_BYTES);
    if (size > UINT32_MAX) return FLT_ERR_SIZE;
    work->bytes = static_cast<uint8_t*>(FLIC_ALLOC(static_cast<uint32_t>(size)));
    if (work->bytes == nullptr) return FLT_ERR_NOMEM;
    work->length = length;
    return FLT_OK;
}

void flicReleaseRowWork(FlicRowWork* work) {
    if (work->bytes != nullptr) FLIC_FREE(work->bytes);
    *work = FlicRowWork{};
}

int32_t flicEncodeDeltaLineSmallest(const uint8_t* previous, const uint8_t* current,
                                    uint32_t length, FlicRowWork* work, FlicDeltaLine* coded) {
    // A row one pixel wide has no word to hold its pixel: the opcode.
    if (length < 2) return flicEncodeDeltaLine(previous, current, length, false, coded);
    Search s = carve(work);
    Line line = wholeRow(previous, current, length, WORDS);
    uint32_t packets = 0;
    int32_t kind = FLIC_LINE_CHANGED;
    int32_t cost = searchLine(line, s, &packets);
    if (cost >= NONE) {
        // An odd row whose every even pixel changed: the last two pixels are
        // left to the caller's second chunk, which sets them as one word.
        kind = FLIC_LINE_LAST_PIXEL_LEFT;
        line.limit -= 2;
        cost = searchLine(line, s, &packets);
    } else if (cost == 0) {
        return FLIC_LINE_UNCHANGED;
    }
    if (cost / EMPTY_COST > static_cast<int32_t>(FLIC_DELTA_MAX_PACKETS)) {
        // More packets than the count word may hold (rows far wider than
        // any page): every pixel counts as changed, which leaves long
        // literals, 127 words each.
        bool odd = (length & 1) != 0;
        kind = odd ? FLIC_LINE_LAST_PIXEL_LEFT : FLIC_LINE_CHANGED;
        line.limit = static_cast<int32_t>(odd ? length - 2 : length);
        line.everyPixel = true;
        searchLine(line, s, &packets);
    }
    uint32_t written = 0;
    coded->size = writePackets(line, s, packets, coded->bytes, &written);
    coded->packets = static_cast<uint16_t>(written);
    return kind;
}

int32_t flicEncodeFliLineSmallest(const uint8_t* previous, const uint8_t* current, uint32_t length,
                                  FlicRowWork* work, FlicDeltaLine* coded, uint32_t* wordFloor) {
    Search s = carve(work);
    Line line = wholeRow(previous, current, length, BYTES);
    uint32_t packets = 0;
    int32_t floor = 0;
    int32_t cost = searchLine(line, s, &packets, wordFloor != nullptr ? &floor : nullptr);
    if (wordFloor != nullptr) *wordFloor = static_cast<uint32_t>(floor);
    // Packets of bytes cover any pixels; a line of more than 255 packets
    // (its count is a byte) is not one this chunk can hold.
    uint32_t written = 0;
    coded->size = writePackets(line, s, packets, coded->bytes, &written);
    if (written > FLIC_DELTA_FLI_MAX_PACKETS) return FLIC_LINE_TOO_MANY_PACKETS;
    coded->packets = static_cast<uint16_t>(written);
    return cost == 0 ? FLIC_LINE_UNCHANGED : FLIC_LINE_CHANGED;
}
