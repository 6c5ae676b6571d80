// The smallest-form row coders (word and byte delta lines, byte-run rows):
// every line and row they make decodes to the new row and is exactly as
// short as the shortest coding a plain exhaustive search finds (written here
// with a state for every open literal length, no pruning and no parts), on
// many rows of few colours, where runs, skips and odd offsets meet; the floor
// of the word line that the byte search works out is never above it; and a
// flat rectangle costs the same at odd and even x.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DeltaReference.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "TestHost.h"

namespace {

using th::Bytes;

constexpr int INF = 1 << 28;

// ---- Exhaustive shortest codings ------------------------------------------------

// Fewest bytes of the packets of a delta line (after its packet count) that
// sets the pixels below `limit` that differ, INF when the units cannot:
// words (`unit` 2, DELTA_FLC) or bytes (1, DELTA_FLI). A packet starts after
// a skip of at most 255 unchanged pixels (an empty packet of 2 bytes steps
// further), and holds 1 to 127 units copied (2 bytes and the units) or one
// unit repeated, 1 to 127 words or 128 bytes (2 bytes and the unit).
int shortestLine(const Bytes& previous, const Bytes& current, int limit, int unit) {
    const int n = static_cast<int>(current.size());
    const int maxRun = unit == 2 ? 127 : 128;
    auto changed = [&](int i) { return i < limit && previous[i] != current[i]; };
    auto sameUnit = [&](int a, int b) {
        return std::equal(current.begin() + a, current.begin() + a + unit, current.begin() + b);
    };
    // closed[p]: packets so far end at p; open[p][k]: a literal of k units ends at p.
    std::vector<int> closed(n + 1, INF);
    std::vector<std::vector<int>> open(n + 1, std::vector<int>(128, INF));
    closed[0] = 0;
    for (int p = 0; p <= n; ++p) {
        for (int k = 1; k <= 127; ++k) closed[p] = std::min(closed[p], open[p][k]);
        if (closed[p] >= INF) continue;
        for (int s = p; s <= n && s - p <= 255; ++s) {
            if (s > p && changed(s - 1)) break;
            if (s > p) closed[s] = std::min(closed[s], closed[p] + 2);  // an empty packet
            if (s + unit <= n)
                open[s + unit][1] = std::min(open[s + unit][1], closed[p] + 2 + unit);
            for (int k = 1; k <= maxRun && s + unit * k <= n; ++k) {
                if (!sameUnit(s, s + unit * (k - 1))) break;
                closed[s + unit * k] = std::min(closed[s + unit * k], closed[p] + 2 + unit);
            }
        }
        for (int k = 1; k < 127 && p + unit <= n; ++k)
            open[p + unit][k + 1] = std::min(open[p + unit][k + 1], open[p][k] + unit);
    }
    int best = INF;
    for (int e = n; e >= 0; --e) {
        best = std::min(best, closed[e]);
        if (e > 0 && changed(e - 1)) break;
    }
    return best;
}

// Fewest bytes of a byte-run row: a count byte, then runs (2 bytes, 1 to 127
// copies) and literals (1 byte and 1 to 127 bytes).
int shortestByteRunRow(const Bytes& row) {
    const int n = static_cast<int>(row.size());
    std::vector<int> best(n + 1, INF);
    best[0] = 1;
    for (int p = 0; p < n; ++p)
        for (int k = 1, same = 1; k <= 127 && p + k <= n; ++k) {
            same = same && row[p + k - 1] == row[p];
            best[p + k] = std::min(best[p + k], best[p] + (same ? 2 : 1 + k));
        }
    return best[n];
}

// ---- Decoders of one line or row ----------------------------------------------------

// Applies a line (its packet count, a word or a byte, and the packets) to
// `row`; false when it is malformed or writes outside the row.
bool applyDeltaLine(const Bytes& line, Bytes& row) {
    size_t i = 2;
    return line.size() >= 2 &&
           wt::applyPackets(line, &i, flicLoad16(line.data()), 2, row.data(),
                            static_cast<int>(row.size())) &&
           i == line.size();
}

bool applyFliLine(const Bytes& line, Bytes& row) {
    size_t i = 1;
    return !line.empty() &&
           wt::applyPackets(line, &i, line[0], 1, row.data(), static_cast<int>(row.size())) &&
           i == line.size();
}

struct Coded {
    int32_t kind;
    Bytes line;
};

Coded smallestLine(const Bytes& previous, const Bytes& current) {
    FlicRowWork work{};
    EXPECT_EQ(flicAllocRowWork(&work, static_cast<uint32_t>(current.size())), FLT_OK);
    Bytes out(10 * current.size() + 8, 0xEE);
    FlicDeltaLine coded{out.data(), 0, 0};
    Coded c;
    c.kind = flicEncodeDeltaLineSmallest(previous.data(), current.data(),
                                         static_cast<uint32_t>(current.size()), &work, &coded);
    flicReleaseRowWork(&work);
    out.resize(c.kind == FLIC_LINE_UNCHANGED ? 0 : coded.size);
    c.line = out;
    if (c.kind != FLIC_LINE_UNCHANGED) {
        EXPECT_EQ(coded.packets, flicLoad16(out.data()));
    }
    return c;
}

// Rows of few colours, with changes that come in patches, single pixels and
// whole rows: runs, skips of every length and odd starts all occur.
TEST(SmallestCoders, DeltaLinesOfWordsAndBytesAreAsShortAsTheExhaustiveSearch) {
    std::mt19937 rng(28);
    int checked = 0;
    for (int width : {2, 3, 4, 5, 6, 7, 9, 12, 17, 31, 40, 64, 130, 257, 300, 601}) {
        int rows = width > 100 ? 40 : 400;
        for (int r = 0; r < rows; ++r) {
            SCOPED_TRACE("width " + std::to_string(width) + ", row " + std::to_string(r));
            int colours = 2 + static_cast<int>(rng() % 3);
            Bytes previous(width), current;
            for (auto& p : previous) p = static_cast<uint8_t>(rng() % colours);
            current = previous;
            int style = static_cast<int>(rng() % 6);
            for (int x = 0; x < width; ++x) {
                uint32_t d = rng();
                bool change = style == 0   ? d % 5 == 0
                              : style == 1 ? (x / 7) % 3 == 0 && d % 3 != 0
                              : style == 2 ? true
                              : style == 3 ? (x > width / 3 && x < width / 3 + 5)
                                           : style == 4 && (x < 5 || x >= width - 5);  // long skips
                if (change) current[x] = static_cast<uint8_t>((d >> 8) % (colours + 1));
            }
            if (style == 5) {
                // Flat stretches of 250 to 290 unchanged pixels between small
                // changes, broken next to them, and before the first change
                // at times: a run of the flat colour that reaches into a
                // stretch shortens a skip past 255.
                std::fill(previous.begin(), previous.end(), 7);
                current = previous;
                for (int x = static_cast<int>(rng() % 8) + (rng() % 2 != 0 ? 256 : 0); x < width;
                     x += 250 + static_cast<int>(rng() % 40)) {
                    for (int k = 0; k < 4 && x + k < width; ++k) {
                        previous[x + k] = 3;
                        current[x + k] = rng() % 3 != 0 ? 7 : 9;
                    }
                    if (x + 5 < width) previous[x + 5] = current[x + 5] = 5;
                }
            }
            // The byte delta of the same row, and its floor of the word line.
            uint32_t wordFloor = 0;
            if (previous != current) {
                FlicRowWork work{};
                ASSERT_EQ(flicAllocRowWork(&work, static_cast<uint32_t>(width)), FLT_OK);
                Bytes out(10 * current.size() + 8);
                FlicDeltaLine coded{.bytes = out.data(), .size = 0, .packets = 0};
                int32_t kind = flicEncodeFliLineSmallest(previous.data(), current.data(),
                                                         static_cast<uint32_t>(width), &work,
                                                         &coded, &wordFloor);
                flicReleaseRowWork(&work);
                int fewest = shortestLine(previous, current, width, 1);
                if (kind == FLIC_LINE_CHANGED) {
                    out.resize(coded.size);
                    Bytes decoded = previous;
                    ASSERT_TRUE(applyFliLine(out, decoded));
                    EXPECT_TRUE(decoded == current);
                    EXPECT_EQ(static_cast<int>(coded.size) - 1, fewest);
                } else {
                    EXPECT_EQ(kind, FLIC_LINE_TOO_MANY_PACKETS);
                    EXPECT_GT(fewest, 2 * 255);
                }
            }
            Coded c = smallestLine(previous, current);
            int shortest = shortestLine(previous, current, width, 2);
            if (previous == current) {
                EXPECT_EQ(c.kind, FLIC_LINE_UNCHANGED);
                continue;
            }
            Bytes decoded = previous;
            ASSERT_TRUE(applyDeltaLine(c.line, decoded));
            if (shortest < INF) {
                EXPECT_EQ(c.kind, FLIC_LINE_CHANGED);
                EXPECT_TRUE(decoded == current);
                EXPECT_EQ(static_cast<int>(c.line.size()) - 2, shortest);
                EXPECT_LE(static_cast<int>(wordFloor), shortest);
            } else {
                // Words cannot reach the last pixel: it and the one before
                // are left to a second chunk.
                EXPECT_EQ(c.kind, FLIC_LINE_LAST_PIXEL_LEFT);
                EXPECT_TRUE(std::equal(decoded.begin(), decoded.end() - 2, current.begin()));
                EXPECT_EQ(static_cast<int>(c.line.size()) - 2,
                          shortestLine(previous, current, width - 2, 2));
                // The second chunk's line holds at least one word packet.
                EXPECT_LE(static_cast<int>(wordFloor), static_cast<int>(c.line.size()) - 2 + 4);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 4000);
    th::expectNoLeaks();
}

TEST(SmallestCoders, ByteRunRowsAreAsShortAsTheExhaustiveSearch) {
    std::mt19937 rng(15);
    FlicRowWork work{};
    ASSERT_EQ(flicAllocRowWork(&work, 700), FLT_OK);
    for (int width : {1, 2, 3, 4, 5, 8, 13, 127, 128, 129, 254, 255, 256, 400, 700}) {
        for (int r = 0; r < 60; ++r) {
            SCOPED_TRACE("width " + std::to_string(width) + ", row " + std::to_string(r));
            Bytes row(width);
            int colours = 1 + static_cast<int>(rng() % 4);
            int stretch = 1 + static_cast<int>(rng() % 6);
            for (int x = 0; x < width; ++x)
                row[x] = x % stretch == 0 || rng() % 3 == 0 ? static_cast<uint8_t>(rng() % colours)
                                                            : row[x - 1];
            Bytes out(2 * row.size() + 2);
            uint32_t length = 0;
            ASSERT_EQ(flicEncodeByteRunRowSmallest(row.data(), out.data(), width, &work, &length),
                      FLT_OK);
            out.resize(length);
            int packets = 0;
            EXPECT_TRUE(wt::decodeByteRunRow(out, row.size(), &packets) == row);
            EXPECT_EQ(out[0], packets);
            EXPECT_LE(packets, 255);
            EXPECT_EQ(static_cast<int>(length), shortestByteRunRow(row));
            EXPECT_LE(flicByteRunRowFloor(row.data(), width), length);
        }
    }
    flicReleaseRowWork(&work);
    th::expectNoLeaks();
}

// A row whose fewest bytes take more than 255 packets (runs of four between
// single bytes, 1000 pixels) is coded with fewer, as the count byte needs.
TEST(SmallestCoders, ByteRunRowsKeepTheirPacketCountInOneByte) {
    Bytes row(1000);
    for (int x = 0; x < 1000; ++x) row[x] = x % 5 == 4 ? static_cast<uint8_t>(x / 5 % 7 + 10) : 1;
    FlicRowWork work{};
    ASSERT_EQ(flicAllocRowWork(&work, 1000), FLT_OK);
    Bytes out(2 * row.size() + 2);
    uint32_t length = 0;
    ASSERT_EQ(flicEncodeByteRunRowSmallest(row.data(), out.data(), 1000, &work, &length), FLT_OK);
    out.resize(length);
    int packets = 0;
    EXPECT_TRUE(wt::decodeByteRunRow(out, row.size(), &packets) == row);
    EXPECT_LE(packets, 255);
    EXPECT_EQ(out[0], packets);
    flicReleaseRowWork(&work);
    th::expectNoLeaks();
}

// A 160 x 100 flat rectangle over a flat page: the delta chunk costs the
// same whether the rectangle starts at an even or an odd x.
TEST(SmallestCoders, FlatRectangleCostsTheSameAtOddAndEvenX) {
    const int w = 320, h = 200;
    uint32_t sizes[2] = {};
    for (int x0 : {40, 41}) {
        Bytes before(static_cast<size_t>(w) * h, 7), after = before;
        for (int y = 50; y < 150; ++y)
            std::fill_n(after.begin() + y * w + x0, 160, static_cast<uint8_t>(9));
        th::PageBitmap from(w, h, before);
        th::PageBitmap to(w, h, after);
        FlicBuffer chunk{}, tail{};
        bool opcode = false;
        ASSERT_EQ(flicEncodeDeltaChunk(&from.b, &to.b, &chunk, &tail, &opcode), FLT_OK);
        EXPECT_EQ(tail.size, 0u);
        EXPECT_FALSE(opcode);
        sizes[x0 & 1] = chunk.size;
        flicBufferRelease(&chunk);
        flicBufferRelease(&tail);
    }
    // Per row the packet count and one run of 80 words; the skip word, the
    // line count and the chunk header once.
    EXPECT_EQ(sizes[0], 6u + 2 + 2 + 100 * (2 + 4));
    EXPECT_EQ(sizes[1], sizes[0]);
    th::expectNoLeaks();
}

// Whole byte-delta chunks decode to the new page through the filter's
// decoder: lines from the first changed row to the last, unchanged rows
// between them as lines of no packets, an even chunk.
TEST(SmallestCoders, ByteDeltaChunksDecodeToTheNewPage) {
    std::mt19937 rng(7);
    for (int w : {1, 2, 3, 8, 33, 320}) {
        const int h = 9;
        Bytes earlier(static_cast<size_t>(w) * h), later;
        for (auto& p : earlier) p = static_cast<uint8_t>(rng() % 4);
        later = earlier;
        for (int y : {2, 3, 6})
            for (int x = 0; x < w; ++x)
                if (x % 3 == 0 || rng() % 3 == 0) later[static_cast<size_t>(y) * w + x] ^= 1;
        th::PageBitmap from(w, h, earlier);
        th::PageBitmap to(w, h, later);
        FlicBuffer chunk{};
        bool fits = false;
        uint64_t wordFloor = 0;
        ASSERT_EQ(flicEncodeDeltaFliChunk(&from.b, &to.b, &chunk, &fits, &wordFloor), FLT_OK);
        ASSERT_TRUE(fits);
        Bytes bytes(chunk.bytes, chunk.bytes + chunk.size);
        flicBufferRelease(&chunk);
        EXPECT_EQ(flicLoad32(bytes.data()), bytes.size());
        EXPECT_EQ(bytes.size() % 2, 0u);
        EXPECT_EQ(flicLoad16(&bytes[4]), FLIC_CHUNK_DELTA_FLI);
        EXPECT_EQ(flicLoad16(&bytes[6]), 2) << "first line";
        EXPECT_EQ(flicLoad16(&bytes[8]), 5) << "lines 2 to 6";
        EXPECT_TRUE(wt::decodeChunk(flicDecodeDeltaFli, w, h, bytes, earlier) == later)
            << w << " wide";
        // The word delta of the same change takes no fewer bytes than the
        // floor the byte delta's pass works out.
        if (w >= 2) {
            FlicBuffer words{}, tail{};
            bool opcode = false;
            ASSERT_EQ(flicEncodeDeltaChunk(&from.b, &to.b, &words, &tail, &opcode), FLT_OK);
            EXPECT_LE(wordFloor, uint64_t{words.size} + tail.size) << w << " wide";
            flicBufferRelease(&words);
            flicBufferRelease(&tail);
        }
    }
    {
        // No change: no chunk.
        Bytes page(64, 3);
        th::PageBitmap a(8, 8, page), b(8, 8, page);
        FlicBuffer chunk{};
        bool fits = true;
        EXPECT_EQ(flicEncodeDeltaFliChunk(&a.b, &b.b, &chunk, &fits, nullptr), FLT_OK);
        EXPECT_FALSE(fits);
        EXPECT_EQ(chunk.size, 0u);
        flicBufferRelease(&chunk);
    }
    th::expectNoLeaks();
}

}  // namespace
