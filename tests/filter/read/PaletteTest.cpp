// COLOR_256 and COLOR_64 chunks: the state's palette and the bitmap's colours.
#include <gtest/gtest.h>

#include "ReaderFixture.h"

namespace {

using fb::Bytes;

// Makes n colours of three bytes each, counting up from `first` and wrapping past 255: rgbRun(3,
// 100) is 100 to 108, and in rgbRun(256, 0) entry 85 is 255, 0, 1.
Bytes rgbRun(int n, uint8_t first) {
    Bytes b;
    for (int i = 0; i < n * 3; ++i) b.push_back(static_cast<uint8_t>(first + i));
    return b;
}

struct PaletteCase {
    const char* name;
    uint16_t chunkType;
    Bytes body;                                        // the chunk body
    std::vector<std::pair<int, Bytes>> expected;       // entry -> r, g, b; others keep 0x33
};

TEST(PaletteTest, ColourChunkCases) {
    Bytes all = rgbRun(256, 0);
    std::vector<std::pair<int, Bytes>> allEntries;
    for (int i = 0; i < 256; ++i) allEntries.push_back({i, Bytes(all.begin() + i * 3, all.begin() + i * 3 + 3)});
    // Each packet gives a skip, a count and its colours. The skip counts from the entry after the
    // last one written: after entry 2 a skip of 3 lands on entry 6.
    const PaletteCase cases[] = {
        {"count 0 sets 256 colours", FLIC_CHUNK_COLOR_256, fb::colorBody({{0, 0, all}}), allEntries},
        {"skips count on from the last colour", FLIC_CHUNK_COLOR_256,
         fb::colorBody({{2, 1, {1, 2, 3}}, {3, 1, {4, 5, 6}}}), {{2, {1, 2, 3}}, {6, {4, 5, 6}}}},
        {"packet count 0 changes nothing", FLIC_CHUNK_COLOR_256, {0x00, 0x00}, {}},
        {"6-bit colours are scaled by 4", FLIC_CHUNK_COLOR_64, fb::colorBody({{1, 1, {63, 1, 0}}}),
         {{1, {252, 4, 0}}}},
        {"packets stop before the body ends", FLIC_CHUNK_COLOR_256,
         fb::cat({fb::colorBody({{0, 1, {7, 8, 9}}}), {0xEE, 0xEE, 0xEE}}), {{0, {7, 8, 9}}}},
        // Colours for entries beyond the 256th are read and dropped.
        {"colours past entry 255 are dropped", FLIC_CHUNK_COLOR_256,
         fb::colorBody({{254, 3, rgbRun(3, 100)}, {0, 1, {1, 1, 1}}}),
         {{254, {100, 101, 102}}, {255, {103, 104, 105}}}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            rf::Decoder d(2, 2, c.body);
            // Fills only the state's palette, not the bitmap's colour table. The bitmap can match
            // `expected` below only if the decode hands over the whole palette, even when no
            // packet names an entry.
            std::memset(d.state->palette, 0x33, FLIC_RGB_TABLE_SIZE);
            Bytes expected(FLIC_RGB_TABLE_SIZE, 0x33);
            for (const auto& [entry, rgb] : c.expected)
                std::copy(rgb.begin(), rgb.end(), expected.begin() + entry * 3);
            EXPECT_EQ(flicDecodeColorChunk(d.state, d.file, c.chunkType), FLT_OK);
            EXPECT_EQ(d.palette(), expected);
            EXPECT_EQ(d.bitmapRgb(), expected);  // all 256 reach the bitmap
        }
        // The inner block has ended, so the decoder's destructor has closed the file and freed the
        // state; whatever is still held counts as a leak.
        th::expectNoLeaks();
    }
}

TEST(PaletteTest, HostEntriesAreBlueGreenRedZero) {
    {
        rf::Decoder d(1, 1, {});
        Bytes rgb(FLIC_RGB_TABLE_SIZE, 0);
        rgb[0] = 1, rgb[1] = 2, rgb[2] = 3;
        EXPECT_EQ(flicPutPalette(d.state->workingBitmap, rgb.data(), 256), FLT_OK);
        uint8_t table[1024];
        // ASSERT rather than EXPECT, because `table` is uninitialised until it has been filled.
        ASSERT_EQ(morvixBitmapColors(d.state->workingBitmap, table), 256);
        EXPECT_EQ(Bytes(table, table + 4), (Bytes{3, 2, 1, 0}));
    }
    th::expectNoLeaks();
}

TEST(PaletteTest, AShortChunkChangesNothing) {
    // The bodies end inside the two-byte packet count, one byte short of a packet's second colour,
    // and between a packet's skip and its count.
    const Bytes bodies[] = {{0x01}, fb::colorBody({{0, 2, {1, 2, 3, 4, 5}}}), {0x01, 0x00, 0x00}};
    for (const Bytes& body : bodies) {
        {
            rf::Decoder d(1, 1, body);
            std::memset(d.state->palette, 0x33, FLIC_RGB_TABLE_SIZE);
            // The bitmap does not have the 0x33 fill, so it is compared with its own colours from
            // before the decode.
            Bytes before = d.bitmapRgb();
            EXPECT_EQ(flicDecodeColorChunk(d.state, d.file, FLIC_CHUNK_COLOR_256), FLT_ERR_READ);
            // Holds for the second body too, whose first colour is complete: a chunk that fails
            // part way leaves no colour behind.
            EXPECT_EQ(d.palette(), Bytes(FLIC_RGB_TABLE_SIZE, 0x33));
            EXPECT_EQ(d.bitmapRgb(), before);
        }
        th::expectNoLeaks();
    }
}

TEST(PaletteTest, COLOR64KeepsEntriesItDoesNotName) {
    {
        rf::Decoder d(1, 1, fb::colorBody({{0, 1, {10, 20, 30}}}));
        // This is the red of entry 1, which the packet for entry 0 leaves alone. Scaling the whole
        // table by 4, not just the colours read, would change it.
        d.state->palette[3] = 200;  // an 8-bit value from an earlier frame
        EXPECT_EQ(flicDecodeColorChunk(d.state, d.file, FLIC_CHUNK_COLOR_64), FLT_OK);
        EXPECT_EQ(d.state->palette[0], 40);
        EXPECT_EQ(d.state->palette[3], 200);
    }
    th::expectNoLeaks();
}

// The ring frame's colour chunk: the entries that differ, one packet a run,
// even in size, decoding from one palette to the other; nothing when the
// palettes are equal.
TEST(PaletteTest, ColourChangesTurnOnePaletteIntoAnother) {
    const Bytes from = fb::testPalette(1);
    struct Case {
        const char* name;
        std::vector<int> changed;  // entries that differ
        // Six bytes of chunk header, two of packet count, two for each packet and three for each
        // colour, plus one if the sum is odd. All 256 entries in one packet take 6 + 2 + 2 + 768 =
        // 778, with no padding.
        uint32_t size;             // of the chunk written
    } cases[] = {
        {"none", {}, 0},
        {"all", [] { std::vector<int> v; for (int i = 0; i < 256; ++i) v.push_back(i); return v; }(), 778},
        {"the last only, after a skip of 255", {255}, 6 + 2 + 2 + 3 + 1},
        {"runs and single entries", {0, 5, 6, 7, 200}, 6 + 2 + 3 * 2 + 5 * 3 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes to = from;
        // Changes green alone, yet the entry is written with all three bytes. The cast wraps 255
        // to 0, so the entry differs whatever its value was.
        for (int i : c.changed) to[i * 3 + 1] = static_cast<uint8_t>(from[i * 3 + 1] + 1);
        uint8_t built[FLIC_COLOR_CHANGES_MAX];
        uint32_t size = flicEncodeColorChanges(from.data(), to.data(), built);
        EXPECT_EQ(size, c.size);
        if (size == 0) continue;
        Bytes chunk(built, built + size);
        EXPECT_EQ(size % 2, 0u);
        {
            rf::Decoder d(1, 1, Bytes(chunk.begin() + FLIC_CHUNK_HEADER_SIZE, chunk.end()));
            // Entries the chunk leaves out must already hold their old colours, so decoding starts
            // from `from`.
            std::memcpy(d.state->palette, from.data(), FLIC_RGB_TABLE_SIZE);
            EXPECT_EQ(flicDecodeColorChunk(d.state, d.file, FLIC_CHUNK_COLOR_256), FLT_OK);
            EXPECT_EQ(d.palette(), to);
        }
    }
    th::expectNoLeaks();
}

}  // namespace
