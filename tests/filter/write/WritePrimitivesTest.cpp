// Write primitives on real files: fresh headers, frame headers, colour
// packets, the header update by mode and the tail move in both directions,
// including what the move reports when a read, write or seek fails.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/write/Writer.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// A file holding `bytes`, opened read-write; closed by the test.
int64_t openWith(const std::string& path, const Bytes& bytes) {
    th::writeFile(path, bytes);
    return krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
}

Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST(WritePrimitives, NewHeaderFor640x480) {
    std::string path = th::tempPath("h.flc");
    int64_t f = openWith(path, th::numbered(300));
    HostBitmap source{};
    source.width = 640;
    source.height = 480;
    SaveRequest request{};
    request.source = &source;
    krnFileSeek(f, 77, KRN_SEEK_SET);
    ASSERT_EQ(flicWriteNewHeader(&request, f), FLT_OK);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 128);
    krnFileClose(f);
    Bytes h = slice(th::readFile(path), 0, 128);
    Bytes expected(128, 0);
    flicStore32(&expected[0], 128);
    flicStore16(&expected[4], 0xAF12);
    flicStore16(&expected[8], 640);
    flicStore16(&expected[10], 480);
    flicStore16(&expected[12], 8);
    flicStore16(&expected[14], 3);
    flicStore32(&expected[80], 128);
    EXPECT_EQ(h, expected);
    th::expectNoLeaks();
}

TEST(WritePrimitives, NewHeaderRefusesSizesTheHeaderCannotHold) {
    std::string path = th::tempPath("h.flc");
    int64_t f = openWith(path, th::numbered(10));
    HostBitmap source{};
    SaveRequest request{};
    request.source = &source;
    for (auto [w, h] : {std::pair{65536, 1}, {1, 65536}, {0, 5}, {5, -1}}) {
        source.width = w;
        source.height = h;
        EXPECT_EQ(flicWriteNewHeader(&request, f), FLT_ERR_SIZE) << w << " x " << h;
    }
    source.width = 65535;
    source.height = 65535;
    EXPECT_EQ(flicWriteNewHeader(&request, f), FLT_OK);
    krnFileClose(f);
    Bytes h = th::readFile(path);
    EXPECT_EQ(flicLoad16(&h[8]), 65535);
    EXPECT_EQ(flicLoad16(&h[10]), 65535);
    th::expectNoLeaks();
}

TEST(WritePrimitives, FrameChunkHeadersAndTheWholeColorChunk) {
    std::string path = th::tempPath("f.bin");
    int64_t f = openWith(path, {});
    Bytes rgb = fb::testPalette(9);
    ASSERT_EQ(flicWriteFrameHeader(f, 24, 0xF1FA, 1), FLT_OK);
    FlicWriter out = flicWriterOn(f);
    flicPutChunkHeader(&out, 22, 15);
    flicPutRgbColorChunk(&out, rgb.data());
    ASSERT_EQ(out.result, FLT_OK);
    krnFileClose(f);
    Bytes b = th::readFile(path);
    ASSERT_EQ(b.size(), 16u + 6 + 778);
    EXPECT_EQ(slice(b, 0, 16),
              (Bytes{0x18, 0, 0, 0, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(b, 16, 6), (Bytes{22, 0, 0, 0, 15, 0}));
    // One packet: no entry skipped, a count of 0 for all 256.
    EXPECT_EQ(slice(b, 22, 10), (Bytes{0x0A, 0x03, 0, 0, 4, 0, 1, 0, 0, 0}));
    EXPECT_EQ(slice(b, 32, 768), rgb);
    th::expectNoLeaks();
}

TEST(WritePrimitives, HostColorChunkTurnsHostEntriesIntoRgb) {
    std::string path = th::tempPath("c.bin");
    int64_t f = openWith(path, {});
    Bytes colorData(8 + 1024, 0);
    for (int i = 0; i < 256; ++i) {
        colorData[8 + i * 4 + 0] = static_cast<uint8_t>(i);        // blue
        colorData[8 + i * 4 + 1] = static_cast<uint8_t>(i + 1);    // green
        colorData[8 + i * 4 + 2] = static_cast<uint8_t>(255 - i);  // red
    }
    FlicWriter out = flicWriterOn(f);
    flicPutHostColorChunk(&out, colorData.data());
    ASSERT_EQ(out.result, FLT_OK);
    krnFileClose(f);
    Bytes b = th::readFile(path);
    ASSERT_EQ(b.size(), FLIC_COLOR_CHUNK_SIZE);
    EXPECT_EQ(slice(b, 0, 10), (Bytes{0x0A, 0x03, 0, 0, 4, 0, 1, 0, 0, 0}));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(b[10 + i * 3], 255 - i);
        EXPECT_EQ(b[11 + i * 3], static_cast<uint8_t>(i + 1));
        EXPECT_EQ(b[12 + i * 3], i);
    }
    th::expectNoLeaks();
}

// A header of size 1000 and frames 3 (width 50, height 40), then filler.
Bytes sampleFile() {
    fb::HeaderFields h;
    h.frames = 3;
    h.width = 50;
    h.height = 40;
    h.size = 1000;
    h.secondFrame = 900;
    Bytes b = fb::header(h);
    Bytes rest = th::numbered(1000 - 128);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(WritePrimitives, HeaderUpdateByMode) {
    struct Case {
        int32_t mode;
        int32_t delta;
        bool withPatch;
        uint32_t size;
        uint16_t frames;
    };
    const Case cases[] = {
        {FLIC_UPDATE_ADD, 100, true, 1100, 5},     // the patch's frames win
        {FLIC_UPDATE_ADD, 100, false, 1100, 4},
        {FLIC_UPDATE_ADD, 808, false, 1808, 4},
        {FLIC_UPDATE_SHRINK, 200, false, 800, 2},
        {FLIC_UPDATE_SHRINK, 200, true, 800, 5},
        {FLIC_UPDATE_SIZE, 24, false, 1024, 3},
        {FLIC_UPDATE_ADD, -1100, false, 0xFFFFFF9Cu, 4},  // 32-bit wrap
    };
    FlicHeaderPatch patch{5, 70, 60, 33, 128, 4444};
    for (const Case& c : cases) {
        std::string path = th::tempPath("u.flc");
        Bytes before = sampleFile();
        int64_t f = openWith(path, before);
        krnFileSeek(f, 900, KRN_SEEK_SET);
        ASSERT_EQ(flicUpdateHeader(f, c.delta, c.mode, c.withPatch ? &patch : nullptr), FLT_OK);
        EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 900);
        krnFileClose(f);
        Bytes after = th::readFile(path);
        EXPECT_EQ(flicLoad32(&after[0]), c.size) << "mode " << c.mode;
        EXPECT_EQ(flicLoad16(&after[6]), c.frames) << "mode " << c.mode;
        Bytes expected = before;
        flicStore32(&expected[0], c.size);
        flicStore16(&expected[6], c.frames);
        if (c.withPatch) {
            flicStore16(&expected[8], 70);
            flicStore16(&expected[10], 60);
            flicStore32(&expected[16], 33);
            flicStore32(&expected[80], 128);
            flicStore32(&expected[84], 4444);
        }
        EXPECT_EQ(after, expected) << "mode " << c.mode;
    }
    th::expectNoLeaks();
}

TEST(WritePrimitives, HeaderUpdateAtZeroLeavesTheFileAt128AndFramesWrap) {
    std::string path = th::tempPath("u.flc");
    fb::HeaderFields h;
    h.frames = 0;
    h.size = 128;
    int64_t f = openWith(path, fb::header(h));
    krnFileSeek(f, 0, KRN_SEEK_SET);
    ASSERT_EQ(flicUpdateHeader(f, 0, FLIC_UPDATE_SHRINK, nullptr), FLT_OK);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 128);
    krnFileClose(f);
    EXPECT_EQ(flicLoad16(&th::readFile(path)[6]), 0xFFFF);
    th::expectNoLeaks();
}

TEST(WritePrimitives, HeaderUpdateReportsShortFiles) {
    std::string path = th::tempPath("u.flc");
    int64_t f = openWith(path, th::numbered(100));
    EXPECT_EQ(flicUpdateHeader(f, 5, FLIC_UPDATE_SIZE, nullptr), FLT_ERR_READ);
    krnFileClose(f);
    EXPECT_EQ(th::readFile(path), th::numbered(100));
    th::expectNoLeaks();
}

struct Move {
    size_t length;
    uint32_t from;
    uint32_t to;
};

// The expected file after a move: the old bytes before `to`... for a shrink,
// the tail at `to`; for a growth, the tail at `to` and the gap the caller's.
void expectMoved(const Bytes& before, const Bytes& after, const Move& m) {
    size_t tail = before.size() - m.from;
    ASSERT_EQ(after.size(), m.to + tail);
    EXPECT_TRUE(slice(after, 0, std::min<size_t>(m.from, m.to)) ==
                slice(before, 0, std::min<size_t>(m.from, m.to)));
    EXPECT_TRUE(slice(after, m.to, tail) == slice(before, m.from, tail));
}

TEST(WritePrimitives, MoveTailBothWays) {
    const Move moves[] = {
        {500, 200, 100},    // shrink
        {500, 100, 300},    // grow
        {1024 + 100, 1124, 100},  // from the end: a cut
        {1124, 100, 0},     // exactly one buffer moved
        {5000, 128, 4000},  // growth larger than the buffer, tail longer than it
        {5000, 3000, 130},
        {300, 300, 900},    // growth at the end: only filler
        {400, 150, 150},    // nothing happens
    };
    for (const Move& m : moves) {
        std::string path = th::tempPath("m.bin");
        Bytes before = th::numbered(m.length);
        int64_t f = openWith(path, before);
        ASSERT_EQ(flicMoveTail(f, m.from, m.to), FLT_OK) << m.from << " -> " << m.to;
        krnFileClose(f);
        expectMoved(before, th::readFile(path), m);
    }
    th::expectNoLeaks();
}

// Every read, write and seek of a move failing in turn: the move reports a
// failure and never writes bytes it did not read (no byte of the file other
// than the moved ones changes, and nothing of unknown content appears).
TEST(WritePrimitives, MoveTailReportsEveryFailure) {
    const Move moves[] = {{3000, 2500, 100}, {3000, 100, 2200}};
    for (const Move& m : moves) {
        Bytes before = th::numbered(m.length);
        std::string path = th::tempPath("m.bin");
        int64_t f = openWith(path, before);
        morvixResetFaults();
        ASSERT_EQ(flicMoveTail(f, m.from, m.to), FLT_OK);
        uint64_t calls = morvixCallCount(MorvixService::Any);
        krnFileClose(f);
        for (uint64_t n = 1; n <= calls; ++n) {
            f = openWith(path, before);
            morvixResetFaults();
            morvixFailCall(MorvixService::Any, n);
            int32_t r = flicMoveTail(f, m.from, m.to);
            morvixResetFaults();
            krnFileClose(f);
            EXPECT_LT(r, 0) << "call " << n;
            Bytes after = th::readFile(path);
            // Every byte present is an old byte of the file or filler: never
            // a byte from a buffer that a failed read left unfilled.
            for (size_t i = 0; i < after.size(); ++i) {
                bool old = false;
                uint8_t v = after[i];
                if (i < before.size() && before[i] == v) old = true;
                if (i >= m.to && i - m.to + m.from < before.size() &&
                    before[i - m.to + m.from] == v)
                    old = true;
                if (v == 0) old = true;
                if (!old) {
                    ADD_FAILURE() << "call " << n << ": byte " << i << " is " << int(v);
                    break;
                }
            }
        }
    }
    th::expectNoLeaks();
}

}  // namespace
