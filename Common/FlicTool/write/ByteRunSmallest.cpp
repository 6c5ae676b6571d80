// Byte-run rows in their fewest bytes: the cheapest way to end a packet at
// each position of the row, from the left. A run of a byte costs 2 bytes
// and a literal 1 byte a pixel and 1 for its count; the cheapest cost of the
// pixels before a position never falls as the position grows, so the best
// run ending at a position starts as far back as the run's byte and the
// 127-byte limit allow. A literal still open at a position is kept only at
// the cheapest cost there (one that costs a byte more never beats a new
// literal, which has all 127 bytes of room), with the most room left.
#include <cstdint>

#include "FlicTool.h"

namespace {

constexpr int32_t NONE = INT32_MAX / 4;
constexpr int32_t RUN_COST = 2;  // count and value
constexpr int32_t LITERAL_HEAD = 1;
constexpr uint32_t MAX_PACKET = FLIC_BYTE_RUN_MAX_PACKET;

enum : uint8_t { END_START, END_LITERAL, END_RUN };

struct Search {
    int32_t* cost;        // cheapest bytes of the pixels before the position
    int32_t* runFrom;     // a run ending here: where it started
    int32_t* packetFrom;  // the packets found, last first
    int32_t* packetTo;
    uint8_t* endKind;
    uint8_t* room;   // bytes an open literal ending here may still take; 0xFF: none open
    uint8_t* fresh;  // that literal's last byte began a new packet
};

constexpr uint8_t NO_LITERAL = 0xFF;

Search carve(FlicRowWork* work) {
    uint32_t n = work->length + 1;
    int32_t* words = reinterpret_cast<int32_t*>(work->bytes);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words + 4 * n);
    return Search{.cost = words,
                  .runFrom = words + n,
                  .packetFrom = words + 2 * n,
                  .packetTo = words + 3 * n,
                  .endKind = bytes,
                  .room = bytes + n,
                  .fresh = bytes + 2 * n};
}

}  // namespace

int32_t flicEncodeByteRunRowSmallest(const uint8_t* row, uint8_t* out, uint32_t length,
                                     FlicRowWork* work, uint32_t* encodedLength) {
    Search s = carve(work);
    const int32_t n = static_cast<int32_t>(length);
    s.cost[0] = 0;
    s.endKind[0] = END_START;
    s.room[0] = NO_LITERAL;
    int32_t runStart = 0;  // where the stretch of equal bytes ending at p - 1 began
    for (int32_t p = 1; p <= n; ++p) {
        if (p >= 2 && row[p - 1] != row[p - 2]) runStart = p - 1;
        // The open literal takes this byte, or a new one begins with it.
        int32_t grown = s.room[p - 1] != NO_LITERAL && s.room[p - 1] > 0 ? s.cost[p - 1] + 1 : NONE;
        int32_t begun = s.cost[p - 1] + LITERAL_HEAD + 1;
        int32_t literal = grown <= begun ? grown : begun;
        uint8_t room = grown <= begun ? static_cast<uint8_t>(s.room[p - 1] - 1)
                                      : static_cast<uint8_t>(MAX_PACKET - 1);
        s.fresh[p] = grown <= begun ? 0 : 1;
        int32_t from = p - static_cast<int32_t>(MAX_PACKET);
        if (from < runStart) from = runStart;
        int32_t run = s.cost[from] + RUN_COST;
        if (run < literal) {
            s.cost[p] = run;
            s.endKind[p] = END_RUN;
            s.runFrom[p] = from;
            s.room[p] = NO_LITERAL;
        } else {
            s.cost[p] = literal;
            s.endKind[p] = END_LITERAL;
            s.room[p] = room;
        }
    }
    // Back from the end, one packet at a time.
    uint32_t packets = 0;
    for (int32_t p = n; s.endKind[p] != END_START; ++packets) {
        int32_t from = p;
        if (s.endKind[p] == END_RUN) {
            from = s.runFrom[p];
            s.packetTo[packets] = -p;  // marks a run
        } else {
            while (!s.fresh[from]) --from;
            --from;
            s.packetTo[packets] = p;
        }
        s.packetFrom[packets] = from;
        p = from;
    }
    uint32_t o = 1;
    for (uint32_t k = packets; k-- > 0;) {
        int32_t from = s.packetFrom[k];
        if (s.packetTo[k] < 0) {
            out[o++] = static_cast<uint8_t>(-s.packetTo[k] - from);
            out[o++] = row[from];
        } else {
            int32_t to = s.packetTo[k];
            out[o++] = static_cast<uint8_t>(-(to - from));
            for (int32_t i = from; i < to; ++i) out[o++] = row[i];
        }
    }
    out[0] = static_cast<uint8_t>(packets);
    *encodedLength = o;
    // The count byte holds the row's packet count; readers that decode by it
    // need it exact. The fewest bytes rarely take more than 255 packets
    // (rows of 600 pixels and more, in runs of 4 between single bytes);
    // such a row takes the coding with fewer packets the classic coder
    // makes.
    if (packets > FLIC_BYTE_RUN_MAX_ROW_PACKETS)
        return flicEncodeByteRunRow(row, out, length, encodedLength);
    return FLT_OK;
}

uint32_t flicByteRunRowFloor(const uint8_t* row, uint32_t length) {
    // Each stretch of equal bytes costs at least a byte a pixel or 2 bytes
    // a run of 127; the count byte comes on top.
    uint32_t floor = 1;
    for (uint32_t i = 0; i < length;) {
        uint32_t j = i + 1;
        while (j < length && row[j] == row[i]) ++j;
        uint32_t runs = 2 * ((j - i + MAX_PACKET - 1) / MAX_PACKET);
        floor += j - i < runs ? j - i : runs;
        i = j;
    }
    return floor;
}
