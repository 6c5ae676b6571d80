// The search for a delta line's fewest bytes (write/DeltaSearch.cpp), which
// the DELTA_FLC and DELTA_FLI line coders share (write/DeltaSmallest.cpp):
// the packets of a chunk type, a line's pixels, the search's arrays and the
// search itself.
#pragma once

#include <cstdint>

#include "FlicTool.h"

namespace flic_delta {

constexpr int32_t NONE = INT32_MAX / 4;  // no way to reach the position
constexpr int32_t PACKET_HEAD = 2;       // a packet's skip and count bytes
constexpr int32_t EMPTY_COST = PACKET_HEAD;
constexpr int32_t MAX_SKIP = FLIC_DELTA_MAX_SKIP;
constexpr int32_t MAX_LITERAL = 127;  // units of a literal packet, either chunk

// The packets of one chunk type.
struct Coding {
    int32_t unit;    // pixels a packet's unit covers: 2 (words) or 1 (bytes)
    int32_t maxRun;  // units of a run packet
};
constexpr Coding WORDS{.unit = 2, .maxRun = static_cast<int32_t>(FLIC_DELTA_MAX_PACKET_WORDS)};
constexpr Coding BYTES{.unit = 1, .maxRun = 128};

// The arrays of one search, carved from the caller's work space: one entry
// per position 0 .. length.
struct Search {
    int32_t* ready;         // cheapest cost with every pixel before the position written
    int32_t* readyFrom;     // where the packet before it ended; -1: the span's origin
    int32_t* endFrom;       // where the cheapest packet (maybe empty) ending here starts
    int32_t* runStarts[2];  // word runs: candidate starts of each parity
    int32_t* packetFrom;    // the packets found
    int32_t* packetTo;      // where each ends, negative for a run
    uint8_t* endKind;       // that cheapest packet's kind (DeltaSearch.cpp)
};

constexpr uint32_t SEARCH_WORDS = 7;  // int32_t arrays of a search
constexpr uint32_t SEARCH_BYTES = 1;  // uint8_t arrays

// What one line's search looks at: the pixels that must be written (those
// that changed, below `limit`; with `everyPixel`, all below it).
struct Line {
    const uint8_t* previous;
    const uint8_t* current;
    int32_t length;
    int32_t limit;
    bool everyPixel;
    Coding coding;
    bool changed(int32_t i) const { return i < limit && (everyPixel || previous[i] != current[i]); }
};

// Every changed pixel of a row, in packets of `coding`.
inline Line wholeRow(const uint8_t* previous, const uint8_t* current, uint32_t length,
                     Coding coding) {
    return Line{.previous = previous,
                .current = current,
                .length = static_cast<int32_t>(length),
                .limit = static_cast<int32_t>(length),
                .everyPixel = false,
                .coding = coding};
}

// The cheapest packets of the whole line, or NONE. With `floor`, also the
// fewest bytes of packets any DELTA_FLC line of the row could take.
int32_t searchLine(const Line& line, Search& s, uint32_t* packets, int32_t* floor = nullptr);

}  // namespace flic_delta
