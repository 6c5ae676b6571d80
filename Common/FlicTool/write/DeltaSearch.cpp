// The search for a delta line's fewest bytes, for both delta chunks:
// DELTA_FLC, whose packets hold 16-bit words, and DELTA_FLI, whose packets
// hold bytes. A line is a path over the pixel positions of its row: a packet may start at
// any pixel, even or odd, and a step from one packet to the next skips only
// unchanged pixels. The search walks the positions once, keeping for each
// the cheapest way to be ready for a packet there (every pixel before it
// written) and the cheapest packet ending there, so a row costs one pass
// over its changed pixels and a few around them.
//
// What keeps each step small:
// - A literal still open at a position is worth keeping only when it costs
//   less than 2 bytes more than being ready there (else closing it and
//   opening a new one, with all 127 units of room, is never worse); of
//   those at each of the two prices, the one begun last (the most room).
// - With byte packets, the cost of being ready never falls from one
//   position to the next (a packet ending one pixel further is cut short
//   for no more), so the cheapest run ending at a position starts as far
//   back as its byte and its length allow. Word packets keep the starts of
//   runs in a window per parity.
// - Skips: no skip to a position costs less than being ready a position
//   back, and the packet end that came from nearly always still reaches;
//   the last packet ends at each of the few costs that matter are kept for
//   when it does not.
#include "FlicTool/write/DeltaSearch.h"

#include <cstdint>
#include <cstring>

namespace flic_delta {

namespace {

// The packet that ends at a position at the cheapest.
constexpr uint8_t END_NONE = 0, END_LITERAL = 1, END_RUN = 2, END_EMPTY = 3;

// A window minimum over positions added in increasing order.
struct Window {
    int32_t* at;
    uint32_t head;
    uint32_t tail;
};

inline void windowPush(Window* w, const int32_t* cost, int32_t position) {
    while (w->tail > w->head && cost[w->at[w->tail - 1]] >= cost[position]) --w->tail;
    w->at[w->tail++] = position;
}
inline void windowDropBefore(Window* w, int32_t first) {
    while (w->tail > w->head && w->at[w->head] < first) ++w->head;
}
inline void windowClear(Window* w) { w->head = w->tail; }

// Bytes of the empty packets that a skip of `gap` pixels needs before the
// packet at its end (a skip byte holds 255).
inline int32_t gapCost(int32_t gap) { return gap <= 0 ? 0 : EMPTY_COST * ((gap - 1) / MAX_SKIP); }

// A floor of the DELTA_FLC packets that write the pixels of a part of a
// line: the cheapest cover of those pixels by packets that may start at any
// pixel, hold any number of them and skip any distance, a copied packet
// costing 2 bytes and 1 a pixel and a repeating one 4 bytes for pixels each
// like the one two before it. Every word packet is such a packet at the
// same price, so no word line costs less. With no limits to keep, a step is
// a few additions: the cost of being ready never falls, so a repeating
// packet starts where the pattern last broke. The byte search carries it
// along (its steps do not wait for the search's).
struct WordFloor {
    int32_t ready = 0;       // at the position
    int32_t readyBack = 0;   // a position back
    int32_t literal = NONE;  // a copied packet ending at the position
    int32_t repeatFrom = 0;  // ready where the repeating pattern began

    // From position i to i + 1 of a part that starts at `from`.
    void step(const uint8_t* current, int32_t i, int32_t from, bool written) {
        constexpr int32_t repeatCost = PACKET_HEAD + WORDS.unit;
        const int32_t before = ready;
        literal = literal < before + PACKET_HEAD ? literal + 1 : before + PACKET_HEAD + 1;
        if (i - WORDS.unit >= from && current[i] != current[i - WORDS.unit]) repeatFrom = readyBack;
        const int32_t best = literal < repeatFrom + repeatCost ? literal : repeatFrom + repeatCost;
        ready = written || best < before ? best : before;
        readyBack = before;
    }
};

// A part of a line searched on its own: the pixels to write from `first`
// (the first of them) on, the search running over positions [from, to]
// (`to` past the last of them); packets before them end at `origin`.
struct Span {
    int32_t first;
    int32_t from;
    int32_t to;
    int32_t origin;
};

// The cheapest packets for the pixels of a span. With byte packets and
// `floor`, adds the part's WordFloor to *floor. Appends the packets,
// first to last, at s.packetFrom / s.packetTo from index *count, and stores
// where the last one ends. Returns their bytes (the empty packets of a skip
// from `origin` included), or NONE when the units cannot cover the pixels.
// (A template on the unit, so that each chunk type's search is compiled
// with its own constants.)
template <int32_t u>
int32_t searchSpan(const Line& line, const Span& span, Search& s, uint32_t* count, int32_t* lastEnd,
                   int32_t* floor) {
    const int32_t first = span.first, from = span.from, to = span.to, origin = span.origin;
    const uint8_t* previous = line.previous;
    const uint8_t* current = line.current;
    const int32_t limit = line.limit;
    const bool everyPixel = line.everyPixel;
    constexpr int32_t maxLiteral = u * MAX_LITERAL;  // in pixels
    constexpr int32_t maxRun = u * (u == WORDS.unit ? WORDS.maxRun : BYTES.maxRun);
    constexpr int32_t runCost = PACKET_HEAD + u;
    int32_t* ready = s.ready;
    int32_t* readyFrom = s.readyFrom;
    int32_t* endFrom = s.endFrom;
    uint8_t* endKind = s.endKind;

    // The open literals of each parity, priced against being ready at the
    // parity's last position: one at that price (low) and one at 1 more
    // (high), begun later than the low one.
    bool hasLow[u] = {}, hasHigh[u] = {};
    int32_t lowFrom[u] = {}, highFrom[u] = {};
    // The packet ends of the unchanged stretch behind the position, by their
    // cost modulo 4: the last end at each cost. Only three costs can be the
    // cheapest skip at a position (from being ready at the position before
    // to 2 more, an empty packet there), so four slots never mix them up.
    int32_t endAt[4] = {-1, -1, -1, -1};
    int32_t endCost[4] = {NONE, NONE, NONE, NONE};
    int32_t stretchStart = from;
    // Byte runs: where the equal bytes before the position begin, and the
    // cost of being ready there. Word runs: their starts in a window per parity.
    int32_t runStart = from;
    int32_t runReady = NONE;
    Window runs[2] = {{s.runStarts[0], 0, 0}, {s.runStarts[1], 0, 0}};

    int32_t r = gapCost(from - origin);  // ready at the position
    int32_t readyBack[2] = {NONE, r};    // ready one unit back, at p - 2 and p - 1
    int32_t e = r + EMPTY_COST;          // the cheapest packet ending at the position
    ready[from] = r;
    readyFrom[from] = -1;
    endFrom[from] = from;
    endKind[from] = END_EMPTY;
    runReady = r;
    int32_t rFrom = -1;  // where being ready at the position comes from
    WordFloor words;
    for (int32_t p = from + 1; p <= to; ++p) {
        const int32_t i = p - 1;  // the pixel just passed
        const int32_t lane = u == 1 ? 0 : p & 1;
        const int32_t back = readyBack[2 - u];  // ready a unit back
        const int32_t before = r;               // ready at p - 1
        const int32_t beforeFrom = rFrom;
        const int32_t endBefore = e;  // the packet ending at p - 1
        int32_t best = NONE;
        int32_t bestFrom = p;
        uint8_t kind = END_NONE;
        // A literal unit ending here: the open literal grows, or one begins.
        const bool lowGrows = hasLow[lane] && p - lowFrom[lane] <= maxLiteral;
        const bool highGrows = hasHigh[lane] && p - highFrom[lane] <= maxLiteral;
        const bool begins = p - u >= from && back < NONE;
        if (lowGrows) {
            best = back + u;
            bestFrom = lowFrom[lane];
            kind = END_LITERAL;
        } else if (highGrows) {
            best = back + u + 1;
            bestFrom = highFrom[lane];
            kind = END_LITERAL;
        } else if (begins) {
            best = back + PACKET_HEAD + u;
            bestFrom = p - u;
            kind = END_LITERAL;
        }
        // A run ending here: its units repeat from its start on.
        if constexpr (u == 1) {
            const bool breaks = i > from && current[i] != current[i - 1];
            runStart = breaks ? i : runStart;
            runReady = breaks ? before : runReady;
            int32_t runFrom = runStart;
            int32_t cost = runReady;
            if (runFrom < p - maxRun) {
                runFrom = p - maxRun;
                cost = ready[runFrom];
            }
            const bool run = cost + runCost < best;
            best = run ? cost + runCost : best;
            bestFrom = run ? runFrom : bestFrom;
            kind = run ? END_RUN : kind;
        } else if (p - u >= from) {
            if (i - u >= from && current[i] != current[i - u]) {
                windowClear(&runs[0]);
                windowClear(&runs[1]);
            }
            Window* run = &runs[lane];
            if (back < NONE) windowPush(run, ready, p - u);
            windowDropBefore(run, p - maxRun);
            if (run->tail > run->head) {
                int32_t runFrom = run->at[run->head];
                if (ready[runFrom] + runCost < best) {
                    best = ready[runFrom] + runCost;
                    bestFrom = runFrom;
                    kind = END_RUN;
                }
            }
        }
        // Ready here: after a packet ending here, or after a skip over pixels
        // that need no writing from a packet end at most 255 back, or from
        // `origin` while no pixel to write came yet (a longer skip goes
        // through empty packets). No skip costs less than being ready at
        // p - 1, and the packet end that was from usually still reaches.
        const bool written = i < limit && (everyPixel || previous[i] != current[i]);
        if constexpr (u == 1)
            if (floor != nullptr) words.step(current, i, from, written);
        stretchStart = written ? p : stretchStart;
        endAt[endBefore & 3] = i;
        endCost[endBefore & 3] = endBefore;
        int32_t skip = before;
        int32_t skipFrom = beforeFrom;
        if (!written && (beforeFrom < 0 || p - beforeFrom > MAX_SKIP)) {
            skip = NONE;
            for (int32_t k = EMPTY_COST; k >= 0 && before < NONE; --k) {
                const int32_t v = before + k;
                const int32_t at = endAt[v & 3];
                if (endCost[v & 3] == v && at >= stretchStart && p - at <= MAX_SKIP) {
                    skip = v;
                    skipFrom = at;
                }
            }
        }
        skip = written ? NONE : skip;
        r = best;
        rFrom = p;
        if (skip < r) {
            r = skip;
            rFrom = skipFrom;
        }
        if (p <= first && gapCost(p - origin) < r) {
            r = gapCost(p - origin);
            rFrom = -1;
        }
        ready[p] = r;
        readyFrom[p] = rFrom;
        if (r + EMPTY_COST < best) {
            best = r + EMPTY_COST;
            bestFrom = p;
            kind = END_EMPTY;
        }
        e = best;
        endFrom[p] = bestFrom;
        endKind[p] = kind;
        // Kept: the literals ending here that cost r or r + 1. Those that
        // grew cost u and u + 1 more than being ready a unit back, a new one
        // u + 2, so the difference tells which is which.
        const int32_t d = r - back;
        const int32_t low = lowFrom[lane];
        const int32_t high = highFrom[lane];
        hasLow[lane] = (d == u && lowGrows) || (d == u + 1 && highGrows) || (d == u + 2 && begins);
        lowFrom[lane] = d == u ? low : d == u + 1 ? high : p - u;
        hasHigh[lane] = (d == u - 1 && lowGrows) || (d == u && highGrows) || (d == u + 1 && begins);
        highFrom[lane] = d == u - 1 ? low : d == u ? high : p - u;
        readyBack[0] = readyBack[1];
        readyBack[1] = r;
    }
    // The span ends after the last packet that its pixels need: where the
    // last position is ready from.
    if (floor != nullptr) *floor += words.ready;
    int32_t cost = ready[to];
    if (cost >= NONE) return NONE;
    int32_t spanEnd = readyFrom[to];
    // Back from the end, one packet at a time, then put in order.
    uint32_t k = *count;
    for (int32_t p = spanEnd; p >= 0;) {
        int32_t packetFrom = endFrom[p];
        s.packetFrom[k] = packetFrom;
        s.packetTo[k] = endKind[p] == END_RUN ? -p : p;  // a run is marked by its sign
        ++k;
        p = readyFrom[packetFrom];
    }
    for (uint32_t i = *count, j = k - 1; i < j; ++i, --j) {
        int32_t a = s.packetFrom[i], b = s.packetTo[i];
        s.packetFrom[i] = s.packetFrom[j];
        s.packetTo[i] = s.packetTo[j];
        s.packetFrom[j] = a;
        s.packetTo[j] = b;
    }
    *count = k;
    *lastEnd = spanEnd;
    return cost;
}

// A stretch of unchanged pixels parts a line into spans searched one after
// another when it holds at least SPLITTING_STRETCH pixels, no more than a
// skip byte steps over (so that a skip across it never needs an empty
// packet), and a pixel unlike the one two before it (a break in the pattern
// of a word run, and so of every byte run). No packet
// of a cheapest line crosses such a stretch (a run cannot, and a literal
// across it would carry more bytes than a skip and a new packet cost), and
// the skip across it is free, so the spans share only where the packet
// before ends, and a line costs a search over its changed pixels and a few
// around them, not its whole row. A longer stretch is searched through: a
// packet that reaches into it may save the empty packets of a longer skip.
constexpr int32_t SPLITTING_STRETCH = 8;
constexpr int32_t SPAN_LEAD = 4;   // positions searched before a span's first pixel
constexpr int32_t SPAN_TRAIL = 3;  // and after its last
constexpr int32_t LONGEST_SPLITTING_STRETCH = MAX_SKIP;

// The first pixel to write at or after `x`, or the line's limit; unchanged
// pixels are passed eight at a time.
int32_t nextChanged(const Line& line, int32_t x) {
    if (line.everyPixel) return x;
    const int32_t limit = line.limit;
    for (; x + 8 <= limit; x += 8) {
        uint64_t a, b;
        std::memcpy(&a, line.previous + x, 8);
        std::memcpy(&b, line.current + x, 8);
        if (a != b) break;
    }
    while (x < limit && line.previous[x] == line.current[x]) ++x;
    return x;
}

// Whether the unchanged pixels between the pixels to write `last` and `next`
// part the line.
bool splits(const Line& line, int32_t last, int32_t next) {
    const int32_t unchanged = next - last - 1;
    if (unchanged < SPLITTING_STRETCH || unchanged > LONGEST_SPLITTING_STRETCH) return false;
    for (int32_t x = last + WORDS.unit + 1; x < next; ++x)
        if (line.current[x - WORDS.unit] != line.current[x]) return true;
    return false;
}

// Where the search of the span whose first pixel to write is `first` starts.
// A skip from `origin` longer than a skip byte holds needs empty packets,
// which a run that starts further back, over unchanged pixels of its
// pattern, may save: the search then starts where such a run could.
int32_t spanStart(const Line& line, int32_t first, int32_t origin) {
    int32_t start = first;
    if (first - origin > MAX_SKIP) {
        const int32_t u = line.coding.unit;
        const int32_t reach = first - u * line.coding.maxRun;
        const uint8_t* current = line.current;
        while (start > origin && start > reach && start - 1 + u < line.length &&
               current[start - 1] == current[start - 1 + u])
            --start;
    }
    return start - SPAN_LEAD > origin ? start - SPAN_LEAD : origin;
}

}  // namespace

int32_t searchLine(const Line& line, Search& s, uint32_t* packets, int32_t* floor) {
    const int32_t n = line.length;
    const int32_t limit = line.limit;
    uint32_t count = 0;
    int32_t origin = 0;
    int32_t total = 0;
    if (floor != nullptr) *floor = 0;
    for (int32_t first = nextChanged(line, 0); first < limit;) {
        // The span ends before a long unchanged stretch that a run cannot cross.
        int32_t last = first;
        int32_t next = limit;
        while (true) {
            if (line.changed(last + 1)) {
                ++last;
                continue;
            }
            next = last + 1 < limit ? nextChanged(line, last + 1) : limit;
            if (next >= limit || splits(line, last, next)) break;
            last = next;
        }
        int32_t from = spanStart(line, first, origin);
        int32_t to = last + SPAN_TRAIL < n ? last + SPAN_TRAIL : n;
        int32_t end = 0;
        const Span span{.first = first, .from = from, .to = to, .origin = origin};
        int32_t cost = line.coding.unit == WORDS.unit
                           ? searchSpan<2>(line, span, s, &count, &end, nullptr)
                           : searchSpan<1>(line, span, s, &count, &end, floor);
        if (cost >= NONE) return NONE;
        total += cost;
        origin = end;
        first = next;
    }
    *packets = count;
    return total;
}

}  // namespace flic_delta
