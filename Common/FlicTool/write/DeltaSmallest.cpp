// Delta lines in their fewest bytes, for both delta chunks: DELTA_FLC, whose
// packets hold 16-bit words, and DELTA_FLI, whose packets hold bytes. A
// line is a path over the pixel positions of its row: a packet may start at
// any pixel, even or odd, and a step from one packet to the next skips only
// unchanged pixels. The search keeps, for each position, the cheapest way to
// have ended a packet there and the cheapest way to start one, so a row
// costs one pass over its changed pixels and a few around them.
//
// What makes the few states enough: a literal still open at a position is
// worth keeping only when it costs less than 2 bytes more than the cheapest
// packet end there (else closing it and opening a new one, with all 127
// units of room, is never worse); of those at each price, the one with the
// most room left is kept. Word packets cost whole pairs of bytes, so they
// need one such literal; byte packets two.
#include <cstdint>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace {

constexpr int32_t NONE = INT32_MAX / 4;  // no way to reach the position
constexpr int32_t PACKET_HEAD = 2;       // a packet's skip and count bytes
constexpr int32_t EMPTY_COST = PACKET_HEAD;
constexpr int32_t MAX_SKIP = FLIC_DELTA_MAX_SKIP;
constexpr int32_t MAX_LITERAL = 127;  // units of a literal packet, either chunk
constexpr uint8_t NEW_LITERAL = 2;    // a literal's unit that began a new packet
constexpr int32_t SLOTS = 2;          // open literals kept at a position

// The packets of one chunk type.
struct Coding {
    int32_t unit;    // pixels a packet's unit covers: 2 (words) or 1 (bytes)
    int32_t maxRun;  // units of a run packet
};
constexpr Coding WORDS{.unit = 2, .maxRun = static_cast<int32_t>(FLIC_DELTA_MAX_PACKET_WORDS)};
constexpr Coding BYTES{.unit = 1, .maxRun = 128};

// How the cheapest packet end at a position was reached.
enum : uint8_t { END_NONE, END_LITERAL, END_RUN, END_EMPTY };

// The arrays of one search, carved from the caller's work space: one entry
// per position 0 .. length.
struct Search {
    int32_t* end;              // cheapest cost with the last packet ending here
    int32_t* start;            // cheapest cost with a packet about to start here
    int32_t* startFrom;        // where the packet before that start ended; -1: the origin
    int32_t* runFrom;          // a run ending here: where it started
    int32_t* literal[SLOTS];   // literals open and ending here: their costs, or NONE
    uint8_t* room[SLOTS];      // units each may still take
    uint8_t* grewFrom[SLOTS];  // the slot it grew from a unit back, or NEW_LITERAL
    uint8_t* endKind;          // END_*
    int32_t* queue[3];         // candidate starts: skips, runs of each parity
    int32_t* packetFrom;       // the packets found
    int32_t* packetTo;         // where each ends, negative for a run
};

constexpr uint32_t SEARCH_WORDS = 11;  // int32_t arrays of a search
constexpr uint32_t SEARCH_BYTES = 5;   // uint8_t arrays

Search carve(FlicRowWork* work) {
    uint32_t n = work->length + 1;
    Search s{};
    int32_t* words = reinterpret_cast<int32_t*>(work->bytes);
    int32_t** wide[SEARCH_WORDS] = {&s.end,        &s.start,      &s.startFrom, &s.runFrom,
                                    &s.literal[0], &s.literal[1], &s.queue[0],  &s.queue[1],
                                    &s.queue[2],   &s.packetFrom, &s.packetTo};
    for (int32_t** field : wide) {
        *field = words;
        words += n;
    }
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
    uint8_t** small[SEARCH_BYTES] = {&s.room[0], &s.room[1], &s.grewFrom[0], &s.grewFrom[1],
                                     &s.endKind};
    for (uint8_t** field : small) {
        *field = bytes;
        bytes += n;
    }
    return s;
}

// A window minimum over positions added in increasing order.
struct Window {
    int32_t* at;
    uint32_t head;
    uint32_t tail;
};

void windowPush(Window* w, const int32_t* cost, int32_t position) {
    while (w->tail > w->head && cost[w->at[w->tail - 1]] >= cost[position]) --w->tail;
    w->at[w->tail++] = position;
}
void windowDropBefore(Window* w, int32_t first) {
    while (w->tail > w->head && w->at[w->head] < first) ++w->head;
}
void windowClear(Window* w) { w->head = w->tail; }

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
Line wholeRow(const uint8_t* previous, const uint8_t* current, uint32_t length, Coding coding) {
    return Line{.previous = previous,
                .current = current,
                .length = static_cast<int32_t>(length),
                .limit = static_cast<int32_t>(length),
                .everyPixel = false,
                .coding = coding};
}

// Bytes of the empty packets that a skip of `gap` pixels needs before the
// packet at its end (a skip byte holds 255).
int32_t gapCost(int32_t gap) { return gap <= 0 ? 0 : EMPTY_COST * ((gap - 1) / MAX_SKIP); }

// The open literals at p, from those a unit back grown by one unit and a new
// one begun there; keeps those worth keeping once end[p] is known.
struct Candidate {
    int32_t cost;
    int32_t room;
    uint8_t from;
};

// The cheapest packets for the pixels to write in [first, last] (the first
// and last of them), the search running over positions [from, to]; packets
// before them end at `origin`. Appends the packets, first to last, at
// s.packetFrom / s.packetTo from index *count, and stores where the last one
// ends. Returns their bytes (the empty packets of a skip from `origin`
// included), or NONE when the units cannot cover the pixels.
// (A template on the unit, so that each chunk type's search is compiled
// with its own constants; word packets keep one open literal, bytes two.)
template <int32_t u>
int32_t searchSpan(const Line& line, int32_t first, int32_t last, int32_t from, int32_t to,
                   int32_t origin, Search& s, uint32_t* count, int32_t* lastEnd) {
    const uint8_t* current = line.current;
    constexpr int32_t runCost = PACKET_HEAD + u;
    constexpr int32_t slots = u == 1 ? SLOTS : 1;
    const int32_t maxRun = u == WORDS.unit ? WORDS.maxRun : BYTES.maxRun;
    Window skip{s.queue[0], 0, 0};
    Window runs[2] = {{s.queue[1], 0, 0}, {s.queue[2], 0, 0}};
    for (int32_t p = from; p <= to; ++p) {
        int32_t best = NONE;
        uint8_t kind = END_NONE;
        Candidate open[SLOTS + 1];
        int32_t opens = 0;
        if (p - u >= from) {
            // A literal unit ending here: an open literal grows, or one begins.
            for (int32_t k = 0; k < slots; ++k)
                if (s.literal[k][p - u] != NONE && s.room[k][p - u] > 0)
                    open[opens++] = {s.literal[k][p - u] + u, s.room[k][p - u] - 1,
                                     static_cast<uint8_t>(k)};
            if (s.start[p - u] < NONE)
                open[opens++] = {s.start[p - u] + PACKET_HEAD + u, MAX_LITERAL - 1, NEW_LITERAL};
            for (int32_t i = 0; i < opens; ++i)
                if (open[i].cost < best) {
                    best = open[i].cost;
                    kind = END_LITERAL;
                }
            // A run ending here: its units repeat from a start of the same
            // parity, at most maxRun units back, and none of its pixels
            // breaks the pattern.
            if (p - 1 - u >= from && current[p - 1 - u] != current[p - 1]) {
                windowClear(&runs[0]);
                windowClear(&runs[1]);
            }
            Window* run = &runs[p % u];
            if (s.start[p - u] < NONE) windowPush(run, s.start, p - u);
            windowDropBefore(run, p - u * maxRun);
            if (run->tail > run->head) {
                int32_t runFrom = run->at[run->head];
                if (s.start[runFrom] + runCost < best) {
                    best = s.start[runFrom] + runCost;
                    kind = END_RUN;
                    s.runFrom[p] = runFrom;
                }
            }
        }
        // A packet may start here after a skip over pixels that need no
        // writing: from `origin` while none came yet, else from a packet end
        // at most 255 back; a longer skip goes through empty packets.
        if (p - 1 >= from && line.changed(p - 1)) windowClear(&skip);
        windowDropBefore(&skip, p - MAX_SKIP);
        s.start[p] = best;
        s.startFrom[p] = p;
        if (skip.tail > skip.head && s.end[skip.at[skip.head]] < s.start[p]) {
            s.start[p] = s.end[skip.at[skip.head]];
            s.startFrom[p] = skip.at[skip.head];
        }
        if (p <= first && gapCost(p - origin) < s.start[p]) {
            s.start[p] = gapCost(p - origin);
            s.startFrom[p] = -1;
        }
        if (s.start[p] + EMPTY_COST < best) {
            best = s.start[p] + EMPTY_COST;
            kind = END_EMPTY;
        }
        s.end[p] = best;
        s.endKind[p] = kind;
        // Kept: at each price below best + 2, the literal with the most room.
        s.literal[1][p] = NONE;
        for (int32_t k = 0; k < slots; ++k) {
            s.literal[k][p] = NONE;
            for (int32_t i = 0; i < opens; ++i)
                if (open[i].cost == best + k &&
                    (s.literal[k][p] == NONE || open[i].room > s.room[k][p])) {
                    s.literal[k][p] = open[i].cost;
                    s.room[k][p] = static_cast<uint8_t>(open[i].room);
                    s.grewFrom[k][p] = open[i].from;
                }
        }
        if (s.literal[1][p] != NONE && s.literal[0][p] != NONE && s.room[1][p] <= s.room[0][p])
            s.literal[1][p] = NONE;
        if (best < NONE) windowPush(&skip, s.end, p);
    }
    // The span ends after the last packet that its pixels need.
    int32_t end = -1;
    int32_t cost = NONE;
    for (int32_t e = last + 1; e <= to; ++e)
        if (s.end[e] < cost) {
            cost = s.end[e];
            end = e;
        }
    if (cost >= NONE) return NONE;
    // Back from the end, one packet at a time, then put in order.
    uint32_t k = *count;
    for (int32_t p = end; p >= 0;) {
        int32_t packetFrom = p;
        if (s.endKind[p] == END_LITERAL) {
            // The cheapest end here is the literal of slot 0.
            for (uint8_t slot = 0; slot != NEW_LITERAL; packetFrom -= u)
                slot = s.grewFrom[slot][packetFrom];
        } else if (s.endKind[p] == END_RUN) {
            packetFrom = s.runFrom[p];
        }
        // END_EMPTY: a packet of no units, from == to.
        s.packetFrom[k] = packetFrom;
        s.packetTo[k] = s.endKind[p] == END_RUN ? -p : p;  // a run is marked by its sign
        ++k;
        p = s.startFrom[packetFrom];
    }
    for (uint32_t i = *count, j = k - 1; i < j; ++i, --j) {
        int32_t a = s.packetFrom[i], b = s.packetTo[i];
        s.packetFrom[i] = s.packetFrom[j];
        s.packetTo[i] = s.packetTo[j];
        s.packetFrom[j] = a;
        s.packetTo[j] = b;
    }
    *count = k;
    *lastEnd = end;
    return cost;
}

// Stretches of unchanged pixels this long in which the pattern of a run
// breaks part a line into spans searched one after another: no packet of a
// cheapest line crosses one (a run cannot, and a literal across it would
// carry three words or more that a skip and a new packet save), so the spans
// share only where the packet before ends, and a line costs a search over
// its changed pixels and a few around them, not its whole row.
constexpr int32_t SPLITTING_STRETCH = 8;
constexpr int32_t SPAN_LEAD = 4;   // positions searched before a span's first pixel
constexpr int32_t SPAN_TRAIL = 3;  // and after its last

// The cheapest packets of the whole line, or NONE.
int32_t searchLine(const Line& line, Search& s, uint32_t* packets) {
    const int32_t n = line.length;
    uint32_t count = 0;
    int32_t origin = 0;
    int32_t total = 0;
    int32_t x = 0;
    while (true) {
        while (x < line.limit && !line.changed(x)) ++x;
        if (x >= line.limit) break;
        int32_t first = x;
        int32_t last = x;
        // The span ends before a long unchanged stretch that a run cannot cross.
        bool broken = false;  // the pattern breaks in the stretch since `last`
        for (x = first + 1; x < line.limit; ++x) {
            if (line.changed(x)) {
                last = x;
                broken = false;
                continue;
            }
            int32_t u = line.coding.unit;
            if (x - u > last && line.current[x - u] != line.current[x]) broken = true;
            if (broken && x - last >= SPLITTING_STRETCH) break;
        }
        int32_t from = first - SPAN_LEAD > origin ? first - SPAN_LEAD : origin;
        int32_t to = last + SPAN_TRAIL < n ? last + SPAN_TRAIL : n;
        int32_t end = 0;
        int32_t cost = line.coding.unit == WORDS.unit
                           ? searchSpan<2>(line, first, last, from, to, origin, s, &count, &end)
                           : searchSpan<1>(line, first, last, from, to, origin, s, &count, &end);
        if (cost >= NONE) return NONE;
        total += cost;
        origin = end;
    }
    *packets = count;
    return total;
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
                                  FlicRowWork* work, uint8_t* out, uint32_t* size) {
    Search s = carve(work);
    Line line = wholeRow(previous, current, length, BYTES);
    uint32_t packets = 0;
    int32_t cost = searchLine(line, s, &packets);
    // Packets of bytes cover any pixels; a line of more than 255 packets
    // (its count is a byte) is not one this chunk can hold.
    uint32_t written = 0;
    *size = writePackets(line, s, packets, out, &written);
    if (written > FLIC_DELTA_FLI_MAX_PACKETS) return FLIC_LINE_TOO_MANY_PACKETS;
    return cost == 0 ? FLIC_LINE_UNCHANGED : FLIC_LINE_CHANGED;
}
