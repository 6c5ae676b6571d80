// Postage stamps: the colour cube, stamps made by fltSave (fitting, reduction
// onto the cube) and read back by fltGetStamp, fixtures of the three stamp
// forms, files without a stamp, and fault sweeps over fltGetStamp.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

Bytes cube() {
    Bytes c(216 * 4, 0);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                uint8_t* e = &c[static_cast<size_t>(r * 36 + g * 6 + b) * 4];
                e[0] = static_cast<uint8_t>(b * 256 / 6);
                e[1] = static_cast<uint8_t>(g * 256 / 6);
                e[2] = static_cast<uint8_t>(r * 256 / 6);
            }
    return c;
}

void expectCubeStamp(const th::LoadedStamp& s, int32_t width, int32_t height) {
    EXPECT_EQ(s.result, FLT_OK);
    EXPECT_EQ(s.width, width);
    EXPECT_EQ(s.height, height);
    EXPECT_EQ(s.bitsPerPixel, 8);
    ASSERT_EQ(s.colorCount, 216);
    EXPECT_EQ(Bytes(s.colors.begin(), s.colors.begin() + 216 * 4), cube());
}

TEST(Stamp, ColorCube) {
    uint8_t* table = nullptr;
    int32_t count = 0;
    ASSERT_EQ(flicMakeColorCube(&table, &count), FLT_OK);
    EXPECT_EQ(count, 216);
    auto entry = [&](int i) { return Bytes(table + i * 4, table + i * 4 + 4); };
    EXPECT_EQ(entry(0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(entry(1), (Bytes{42, 0, 0, 0}));
    EXPECT_EQ(entry(6), (Bytes{0, 42, 0, 0}));
    EXPECT_EQ(entry(36), (Bytes{0, 0, 42, 0}));
    EXPECT_EQ(entry(180), (Bytes{0, 0, 213, 0}));
    EXPECT_EQ(entry(215), (Bytes{213, 213, 213, 0}));
    EXPECT_EQ(Bytes(table, table + 216 * 4), cube());
    krnMemFree(table, __LINE__, "test");
    th::expectNoLeaks();
}

// Stamps of many sizes saved with a page and read back: every stamp written
// fits 100 x 63. Sources the quotient rule leaves too wide (150 x 63 kept,
// 199 x 64 fitted to 195 x 63) are fitted again into 100 x 63.
TEST(Stamp, WrittenStampsAreFittedAndReadBack) {
    struct Case {
        int32_t w, h, fitW, fitH;
    };
    const Case cases[] = {
        {320, 200, 100, 63}, {640, 100, 100, 15}, {50, 40, 50, 40}, {150, 63, 100, 42},
        {199, 64, 100, 32},  {100, 63, 100, 63},  {1, 1, 1, 1},     {30, 500, 3, 63},
        {2000, 3, 100, 1},
    };
    for (const Case& c : cases) {
        th::StampSource stamp = th::makeStamp(c.w, c.h);
        th::SaveArgs saveArgs;
        saveArgs.stamp = &stamp;
        std::string path = th::tempPath("s.flc");
        std::remove(path.c_str());
        ASSERT_EQ(th::savePage(path, th::makePage(8, 4, 1), saveArgs), FLT_OK) << c.w << " x " << c.h;
        Bytes b = th::readFile(path);
        // An odd stamp gets a pad byte, counted in the chunk's size only.
        uint32_t pixels = static_cast<uint32_t>(c.fitW * c.fitH);
        EXPECT_EQ(flicLoad32(&b[144]), pixels + 18 + pixels % 2);
        EXPECT_EQ(flicLoad32(&b[156]), pixels + 6);
        th::LoadedStamp s = th::getStamp(path);
        expectCubeStamp(s, c.fitW, c.fitH);
        ASSERT_EQ(s.pixels.size(), static_cast<size_t>(c.fitW * c.fitH));
        EXPECT_TRUE(Bytes(b.begin() + 162, b.begin() + 162 + c.fitW * c.fitH) == s.pixels);
        for (uint8_t p : s.pixels) ASSERT_LT(p, 216) << c.w << " x " << c.h;
    }
    th::expectNoLeaks();
}

TEST(Stamp, EightBitStampSourcesAreReducedToo) {
    th::StampSource stamp;
    stamp.width = 16;
    stamp.height = 4;
    stamp.bitsPerPixel = 8;
    stamp.rgb = fb::testPalette(2);
    for (int i = 0; i < 64; ++i) stamp.pixels.push_back(static_cast<uint8_t>(200 + i % 56));
    th::SaveArgs saveArgs;
    saveArgs.stamp = &stamp;
    std::string path = th::tempPath("s8.flc");
    ASSERT_EQ(th::savePage(path, th::makePage(8, 4, 1), saveArgs), FLT_OK);
    th::LoadedStamp s = th::getStamp(path);
    expectCubeStamp(s, 16, 4);
    for (uint8_t p : s.pixels) EXPECT_LT(p, 216);
    th::expectNoLeaks();
}

// ---- Fixtures ------------------------------------------------------------------

// A PSTAMP chunk: height, width, translation 1, sub-chunk size, type, body.
Bytes stampChunk(uint16_t w, uint16_t h, uint16_t subType, const Bytes& body) {
    Bytes b;
    fb::put16(b, h);
    fb::put16(b, w);
    fb::put16(b, 1);
    fb::put32(b, static_cast<uint32_t>(body.size() + 6));
    fb::put16(b, subType);
    fb::append(b, body);
    return fb::chunk(18, b);
}

Bytes pattern(size_t n, uint8_t mod) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 5 + i / 7) % mod);
    return b;
}

std::string writeFixture(const std::string& name, const std::vector<Bytes>& frames,
                         uint16_t w = 8, uint16_t h = 4, uint16_t type = 0xAF12) {
    fb::FlicFile f;
    f.fields.type = type;
    f.fields.width = w;
    f.fields.height = h;
    f.frames = frames;
    std::string path = th::tempPath(name);
    th::writeFile(path, f.bytes());
    return path;
}

Bytes pageChunks() { return fb::color256(fb::testPalette()); }

TEST(Stamp, RawAndByteRunFixtures) {
    Bytes pixels = pattern(100 * 63, 216);
    Bytes copy = fb::frame({stampChunk(100, 63, 16, pixels), pageChunks(),
                            fb::chunk(16, Bytes(32, 1))});
    th::LoadedStamp s = th::getStamp(writeFixture("raw.flc", {copy}));
    expectCubeStamp(s, 100, 63);
    EXPECT_TRUE(s.pixels == pixels);

    Bytes small = pattern(10 * 6, 200);
    Bytes run = fb::frame({pageChunks(), stampChunk(10, 6, 15, fb::byteRunBody(10, 6, small)),
                           fb::chunk(16, Bytes(32, 1))});
    s = th::getStamp(writeFixture("run.flc", {run}));
    expectCubeStamp(s, 10, 6);  // found after the chunk before it
    EXPECT_TRUE(s.pixels == small);
    th::expectNoLeaks();
}

// Sub-chunk 18: the stamp is the first byte-run frame, resized to the stamp's
// size and translated through the table. The first frame here is raw, so the
// second frame's image is used. Frames are found from the first-frame offset,
// also when other bytes stand between the header and frame 0.
TEST(Stamp, TranslationFixture) {
    uint16_t w = 40, h = 20;
    Bytes image(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[static_cast<size_t>(y) * w + x] = x < 20 ? 3 : 7;
    Bytes table(256);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
    Bytes first = fb::frame({stampChunk(10, 5, 18, table), pageChunks(),
                             fb::chunk(16, Bytes(static_cast<size_t>(w) * h, 9))});
    Bytes second = fb::frame({fb::chunk(15, fb::byteRunBody(w, h, image))});
    for (uint32_t firstFrame : {128u, 256u}) {
        SCOPED_TRACE(firstFrame);
        fb::FlicFile f;
        f.fields.width = w;
        f.fields.height = h;
        f.fields.firstFrame = firstFrame;
        f.frames = {Bytes(firstFrame - 128, 0), first, second};
        f.fields.frames = 2;
        std::string path = th::tempPath("tr.flc");
        th::writeFile(path, f.bytes());
        th::LoadedStamp s = th::getStamp(path);
        expectCubeStamp(s, 10, 5);
        ASSERT_EQ(s.pixels.size(), 50u);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(s.pixels[static_cast<size_t>(y) * 10 + x], x < 5 ? 252 : 248) << x << "," << y;
    }
    th::expectNoLeaks();
}

TEST(Stamp, FilesWithoutAUsableStamp) {
    Bytes page = fb::frame({pageChunks(), fb::chunk(16, Bytes(32, 1))});
    Bytes later = fb::frame({stampChunk(2, 2, 16, Bytes(4, 1))});
    struct Case {
        std::string name;
        std::vector<Bytes> frames;
        uint16_t type;
        int32_t result;
    };
    const Case cases[] = {
        {"none.flc", {page}, 0xAF12, FLT_ERR_NOSTAMP},
        {"later.flc", {page, later}, 0xAF12, FLT_ERR_NOSTAMP},
        {"plain.fli", {page}, 0xAF11, FLT_ERR_NOSTAMP},
        {"sub17.flc", {fb::frame({stampChunk(2, 2, 17, Bytes(4, 1))})}, 0xAF12, FLT_ERR_FORMAT},
        {"cut.flc", {fb::frame({stampChunk(8, 8, 16, Bytes(20, 1))})}, 0xAF12, FLT_ERR_READ},
        {"cutfields.flc", {fb::frame({fb::chunk(18, Bytes(4, 0))}, 0xF1FA, 26)}, 0xAF12, FLT_ERR_READ},
        // A first frame whose size does not cover its own header leads nowhere.
        {"smallframe.flc", {fb::frame({stampChunk(2, 2, 16, Bytes(4, 1))}, 0xF1FA, 8)}, 0xAF12,
         FLT_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        th::LoadedStamp s = th::getStamp(writeFixture(c.name, c.frames, 8, 4, c.type));
        EXPECT_EQ(s.result, c.result) << c.name;
    }
    EXPECT_EQ(th::getStamp(th::tempPath("missing.flc")).result, FLT_ERR_OPEN_WRITE);
    th::writeFile(th::tempPath("tiny.flc"), Bytes(20, 0));
    EXPECT_EQ(th::getStamp(th::tempPath("tiny.flc")).result, FLT_ERR_READ);
    th::expectNoLeaks();
}

// Every host call of fltGetStamp failing in turn, for each stamp form.
TEST(Stamp, FaultSweep) {
    Bytes image = pattern(40 * 20, 9);
    Bytes table(256, 4);
    const std::vector<std::vector<Bytes>> files = {
        {fb::frame({stampChunk(10, 6, 16, pattern(60, 216)), pageChunks()})},
        {fb::frame({pageChunks(), stampChunk(10, 6, 15, fb::byteRunBody(10, 6, pattern(60, 216)))})},
        {fb::frame({stampChunk(10, 5, 18, table), pageChunks(), fb::chunk(15, fb::byteRunBody(40, 20, image))})},
    };
    int form = 0;
    for (const auto& frames : files) {
        std::string path = writeFixture("sweep" + std::to_string(form++) + ".flc", frames, 40, 20);
        morvixResetFaults();
        th::LoadedStamp good = th::getStamp(path);
        ASSERT_EQ(good.result, FLT_OK);
        uint64_t calls = morvixCallCount(MorvixService::Any);
        morvixResetFaults();
        for (uint64_t n = 1; n <= calls; ++n) {
            morvixResetFaults();
            morvixFailCall(MorvixService::Any, n);
            th::LoadedStamp s = th::getStamp(path);
            morvixResetFaults();
            th::expectNoLeaks();
            if (s.result == FLT_OK) {
                // Only calls whose results are not examined may fail unseen.
                EXPECT_EQ(s.width, good.width) << "call " << n;
                EXPECT_EQ(s.colorCount, 216) << "call " << n;
                EXPECT_TRUE(s.pixels == good.pixels) << "form " << form << " call " << n;
            }
        }
    }
}

}  // namespace
