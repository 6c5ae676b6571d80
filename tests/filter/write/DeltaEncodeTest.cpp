// Word-delta encoding: line vectors, the two cases the packet format cannot
// say directly (skips over 255 bytes, the last pixel of odd-width rows), and
// whole chunks decoded back to the new page by the filter's decoder, by an
// independent decoder written here from the published FLC delta definition,
// and by ffmpeg.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DeltaReference.h"
#include "Ffmpeg.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

struct Line {
    int32_t result;
    Bytes out;
    uint16_t packets;
};

Line encodeLine(Bytes previous, const Bytes& current) {
    Bytes out(10 * current.size() + 8, 0xEE);
    FlicDeltaLine coded{out.data(), 0, 0};
    Line l;
    l.result = flicEncodeDeltaLine(previous.data(), current.data(),
                                   static_cast<uint32_t>(current.size()), false, &coded);
    out.resize(l.result != 0 ? coded.size : 0);
    l.out = out;
    l.packets = coded.packets;
    return l;
}

// ---- Independent decoder ----------------------------------------------------
// DELTA_FLC as published: a line count, then per line opcodes: 11 skips rows,
// 10 sets the last pixel, 00 is the packet count; packets are skip byte,
// signed count (positive: words, negative: one word repeated), little-endian
// words stored low byte first.
bool referenceDecode(const Bytes& body, int width, int height, Bytes& pixels) {
    size_t i = 0;
    auto word = [&](uint16_t* w) {
        if (i + 2 > body.size()) return false;
        *w = flicLoad16(&body[i]);
        i += 2;
        return true;
    };
    uint16_t lines;
    if (!word(&lines)) return false;
    int y = 0;
    while (lines > 0) {
        uint16_t op;
        if (!word(&op)) return false;
        if ((op & 0xC000) == 0xC000) {
            y -= static_cast<int16_t>(op);
            continue;
        }
        if ((op & 0xC000) == 0x4000) return false;
        if (y >= height) return false;
        uint8_t* row = &pixels[static_cast<size_t>(y) * width];
        if ((op & 0xC000) == 0x8000) {
            row[width - 1] = static_cast<uint8_t>(op);
            continue;
        }
        if (!wt::applyPackets(body, &i, op, 2, row, width)) return false;
        ++y;
        --lines;
    }
    return i == body.size();
}

// ---- Line vectors ----------------------------------------------------------------

TEST(DeltaEncode, LineVectors) {
    Line l = encodeLine(Bytes(8, 0), {0, 0, 7, 7, 7, 7, 0, 0});
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.packets, 1);
    EXPECT_EQ(l.out, (Bytes{0x01, 0x00, 0x02, 0xFE, 0x07, 0x07}));

    EXPECT_EQ(encodeLine({1, 2, 3, 4}, {1, 2, 3, 4}).result, 0);

    // A literal runs up to the next unchanged word; two runs of one value.
    l = encodeLine(Bytes(10, 0), {1, 2, 3, 4, 0, 0, 5, 5, 5, 5});
    EXPECT_EQ(l.out, (Bytes{0x02, 0x00, 0x00, 0x02, 1, 2, 3, 4, 0x02, 0xFE, 5, 5}));
}

TEST(DeltaEncode, LongRunsAndLiteralsSplitAt127Words) {
    Bytes previous(600, 0), current(600, 9);
    Line l = encodeLine(previous, current);  // 300 words of one value: 127 + 127 + 46
    EXPECT_EQ(l.packets, 3);
    EXPECT_EQ(l.out, (Bytes{0x03, 0x00, 0, 0x81, 9, 9, 0, 0x81, 9, 9, 0, 0xD2, 9, 9}));
    for (size_t i = 0; i < current.size(); ++i) current[i] = static_cast<uint8_t>(i + 1);
    l = encodeLine(previous, current);
    EXPECT_EQ(l.packets, 3);
    EXPECT_EQ(l.out.size(), 2u + 3 * 2 + 600);
}

// A change far right of a wide row: the pending skip goes out as empty
// packets of skip 255 before the packet that carries the change.
TEST(DeltaEncode, SkipsBeyond255BytesUseEmptyPackets) {
    Bytes previous(1000, 0), current(1000, 0);
    current[998] = 4;
    current[999] = 5;
    Line l = encodeLine(previous, current);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.packets, 4);  // 255 + 255 + 255 + 233 = 998
    EXPECT_EQ(l.out, (Bytes{0x04, 0x00, 255, 0, 255, 0, 255, 0, 233, 1, 4, 5}));

    // Exactly 255 needs no empty packet; 256 needs one.
    Bytes p2(600, 0), c2(600, 0);
    c2[256] = 1;
    l = encodeLine(p2, c2);
    EXPECT_EQ(l.out, (Bytes{0x02, 0x00, 255, 0, 1, 1, 1, 0}));
}

// The last pixel of an odd-width row: a word packet ending at the row's end,
// the words from an unchanged pixel at an even index on shifted one pixel
// right; without such a pixel, and in rows one pixel wide, opcode 10.
TEST(DeltaEncode, LastPixelOfOddRows) {
    Line l = encodeLine({1, 1, 1, 1, 1}, {1, 1, 1, 1, 7});
    ASSERT_EQ(l.result, FLIC_LINE_CHANGED);
    EXPECT_EQ(l.out, (Bytes{0x01, 0x00, 0x03, 0x01, 0x01, 0x07}));
    l = encodeLine(Bytes(7, 0), {1, 2, 0, 4, 5, 6, 7});
    ASSERT_EQ(l.result, FLIC_LINE_CHANGED);
    EXPECT_EQ(l.out, (Bytes{0x02, 0x00, 0x00, 0x01, 1, 2, 0x01, 0x02, 4, 5, 6, 7}));
    // Only the last pixel and the one before it change: one word at pixel 3.
    l = encodeLine({1, 1, 1, 1, 1}, {1, 1, 1, 8, 7});
    EXPECT_EQ(l.out, (Bytes{0x01, 0x00, 0x03, 0x01, 0x08, 0x07}));

    l = encodeLine({1, 1, 1}, {2, 3, 9});
    EXPECT_EQ(l.result, FLIC_LINE_LAST_PIXEL_OPCODE);
    EXPECT_EQ(l.out, (Bytes{0x09, 0x80, 0x01, 0x00, 0x00, 0x01, 2, 3}));
    l = encodeLine({4}, {5});
    EXPECT_EQ(l.result, FLIC_LINE_LAST_PIXEL_OPCODE);
    EXPECT_EQ(l.out, (Bytes{0x05, 0x80, 0x00, 0x00}));
    EXPECT_EQ(encodeLine({4}, {4}).result, FLIC_LINE_UNCHANGED);
    // An unchanged last pixel is never written.
    EXPECT_EQ(encodeLine({1, 1, 1}, {2, 2, 1}).out, (Bytes{0x01, 0x00, 0x00, 0x01, 2, 2}));
}

// So many small packets that the count would leave the 00 opcode range: the
// whole row goes out as literals instead.
TEST(DeltaEncode, TooManyPacketsFallBackToWholeRowLiterals) {
    // Even, and odd with its last pixel set by words shifted one pixel right.
    for (size_t width : {65534, 65533}) {
        Bytes previous(width, 0), current(width, 0);
        for (size_t i = 0; i < current.size(); i += 4) current[i] = 1;  // every other word
        current[width - 1] = 1;
        Line l = encodeLine(previous, current);
        ASSERT_EQ(l.result, FLIC_LINE_CHANGED) << width;
        EXPECT_LT(l.packets, 0x4000);
        EXPECT_LE(l.packets, 260);  // 32766 words in literals of 127, split once
        Bytes body;
        fb::put16(body, 1);
        body.insert(body.end(), l.out.begin(), l.out.end());
        Bytes decoded = previous;
        ASSERT_TRUE(referenceDecode(body, static_cast<int>(width), 1, decoded));
        EXPECT_TRUE(decoded == current) << width;
    }
}

// ---- Whole chunks ------------------------------------------------------------------

// The chunk that leads from `earlier` (a bitmap, as the editor passes it) to
// `later`; with `tail`, the second chunk for the rows' last pixels goes there.
Bytes writeChunk(int w, int h, const Bytes& earlier, const Bytes& later, int earlierView,
                 uint32_t* size, Bytes* tail = nullptr, bool* usedOpcode = nullptr) {
    th::PageBitmap previous(w, h, earlier, earlierView);
    th::PageBitmap working(w, h, later);
    FlicBuffer chunk{}, last{};
    bool opcode = false;
    EXPECT_EQ(flicEncodeDeltaChunk(&previous.b, &working.b, &chunk,
                                   tail != nullptr ? &last : nullptr, &opcode),
              FLT_OK);
    Bytes bytes(chunk.bytes, chunk.bytes + chunk.size);
    if (tail != nullptr) *tail = Bytes(last.bytes, last.bytes + last.size);
    *size = chunk.size;
    if (usedOpcode != nullptr) *usedOpcode = opcode;
    flicBufferRelease(&chunk);
    flicBufferRelease(&last);
    return bytes;
}

// Decodes a chunk with the filter's decoder over a bitmap holding `earlier`.
Bytes filterDecode(int w, int h, const Bytes& chunk, const Bytes& earlier) {
    return wt::decodeChunk(flicDecodeDeltaFlc, w, h, chunk, earlier);
}

TEST(DeltaEncode, IdenticalPagesGiveAnEmptyChunk) {
    Bytes page = th::makePage(6, 4, 2).pixels;
    uint32_t size = 0;
    Bytes chunk = writeChunk(6, 4, page, page, VIEW_TOP_DOWN, &size);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(chunk, (Bytes{8, 0, 0, 0, 7, 0, 0, 0}));
    th::expectNoLeaks();
}

TEST(DeltaEncode, OneChangedRowAfterSkippedRows) {
    Bytes earlier(8 * 7, 1), later(8 * 7, 1);
    later[5 * 8 + 0] = 3;
    later[5 * 8 + 1] = 4;
    uint32_t size = 0;
    Bytes chunk = writeChunk(8, 7, earlier, later, VIEW_TOP_DOWN, &size);
    // header, line count 1, skip word -5, packet count 1, packet 0 / 1 / 03 04
    EXPECT_EQ(chunk, (Bytes{16, 0, 0, 0, 7, 0, 1, 0, 0xFB, 0xFF, 1, 0, 0, 1, 3, 4}));
    th::expectNoLeaks();
}

// More unchanged rows than one skip word can hold: several skip words add up.
TEST(DeltaEncode, LongRowSkipsSplitIntoSeveralWords) {
    int h = 40000;
    Bytes earlier(static_cast<size_t>(h) * 2, 0), later = earlier;
    later[later.size() - 2] = 9;
    uint32_t size = 0;
    Bytes chunk = writeChunk(2, h, earlier, later, VIEW_TOP_DOWN, &size);
    EXPECT_EQ(chunk, (Bytes{20,   0,    0,    0,    7, 0, 1, 0, 0x00, 0xC0,
                            0x00, 0xC0, 0xC1, 0xE3, 1, 0, 0, 1, 9,    0}));
    EXPECT_TRUE(filterDecode(2, h, chunk, earlier) == later);
    th::expectNoLeaks();
}

// Pages of many widths, with changes of many kinds, through every decoder.
TEST(DeltaEncode, ChunksDecodeToTheNewPageForEveryWidth) {
    std::mt19937 rng(11);
    for (int w : {1, 2, 3, 5, 8, 255, 256, 257, 510, 511, 512, 513, 700, 1001}) {
        for (int kind = 0; kind < 4; ++kind) {
            int h = 6;
            Bytes earlier(static_cast<size_t>(w) * h), later;
            for (auto& p : earlier) p = static_cast<uint8_t>(rng() % 5);
            later = earlier;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t& p = later[static_cast<size_t>(y) * w + x];
                    uint32_t r = rng();
                    if (kind == 0 && r % 9 == 0) p = static_cast<uint8_t>(r >> 8);  // sparse
                    if (kind == 1 && x == w - 1 && y % 2 == 0) p ^= 0x40;           // far right
                    if (kind == 2) p = static_cast<uint8_t>(r >> 8);                // everything
                    if (kind == 3 && y == 3 && (x == 0 || x == w - 1)) p = 77;      // both ends
                }
            // Without and with a second chunk for the last pixels, which never
            // leaves the opcode but at a width of 1.
            for (int view : {VIEW_TOP_DOWN, VIEW_BOTTOM_UP})
                for (bool split : {false, true}) {
                    uint32_t size = 0;
                    Bytes tail;
                    bool opcode = false;
                    Bytes chunk = writeChunk(w, h, earlier, later, view, &size,
                                             split ? &tail : nullptr, &opcode);
                    ASSERT_GE(chunk.size(), 8u);
                    EXPECT_EQ(flicLoad32(&chunk[0]), chunk.size());
                    EXPECT_EQ(flicLoad16(&chunk[4]), FLIC_CHUNK_DELTA_FLC);
                    std::string what = std::to_string(w) + " wide, kind " + std::to_string(kind) +
                                       ", view " + std::to_string(view) + (split ? ", split" : "");
                    Bytes decoded = filterDecode(w, h, chunk, earlier);
                    Bytes reference = earlier;
                    EXPECT_TRUE(
                        referenceDecode(Bytes(chunk.begin() + 6, chunk.end()), w, h, reference))
                        << what;
                    if (!tail.empty()) {
                        EXPECT_EQ(flicLoad32(&tail[0]), tail.size());
                        decoded = filterDecode(w, h, tail, decoded);
                        EXPECT_TRUE(
                            referenceDecode(Bytes(tail.begin() + 6, tail.end()), w, h, reference))
                            << what;
                    }
                    EXPECT_TRUE(decoded == later) << what;
                    EXPECT_TRUE(reference == later) << what;
                    if (split && w > 1) {
                        EXPECT_FALSE(opcode) << what;
                    }
                }
        }
    }
    th::expectNoLeaks();
}

// ffmpeg reads a two-page file whose second page is our delta. It stores the
// value of the last-pixel opcode at the end of its padded line, not at pixel
// width - 1: only rows that need the opcode (no unchanged pixel at an even
// index) lose a change of their last pixel there.
// (The first page is byte-run coded: ffmpeg skips FLI_COPY chunks whose width
// is not a multiple of 4.)
TEST(DeltaEncode, FfmpegDecodesTheChunks) {
    std::mt19937 rng(5);
    for (int w : {3, 4, 5, 7, 256, 600, 701}) {
        int h = 5;
        Bytes earlier(static_cast<size_t>(w) * h), later;
        for (auto& p : earlier) p = static_cast<uint8_t>(rng() % 3);
        later = earlier;
        for (size_t i = 0; i < later.size(); ++i)
            if (rng() % 7 == 0 || i % w == static_cast<size_t>(w - 1))
                later[i] = static_cast<uint8_t>(rng());
        uint32_t size = 0;
        Bytes chunk = writeChunk(w, h, earlier, later, VIEW_TOP_DOWN, &size);
        fb::FlicFile file;
        file.fields.width = static_cast<uint16_t>(w);
        file.fields.height = static_cast<uint16_t>(h);
        Bytes rgb = fb::testPalette(1);
        file.frames.push_back(
            fb::frame({fb::color256(rgb), fb::chunk(15, fb::byteRunBody(w, h, earlier))}));
        file.frames.push_back(fb::frame({chunk}));
        std::string path = th::tempPath("two.flc");
        th::writeFile(path, file.bytes());
        bool ok = false;
        auto frames = th::ffmpegDecode(path, w, h, &ok);
        ASSERT_TRUE(ok) << w;
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(frames[0].pixels == earlier);
        for (int y = 0; y < h; ++y) {
            auto row = [&](const Bytes& p) {
                return Bytes(p.begin() + y * w, p.begin() + (y + 1) * w);
            };
            bool opcode = w % 2 != 0;
            for (int t = 0; t <= w - 3 && opcode; t += 2) opcode = row(earlier)[t] != row(later)[t];
            Bytes expected = row(later);
            if (opcode) expected[w - 1] = row(earlier)[w - 1];  // known ffmpeg limitation
            EXPECT_TRUE(row(frames[1].pixels) == expected) << w << " wide, row " << y;
        }
    }
    th::expectNoLeaks();
}

}  // namespace
