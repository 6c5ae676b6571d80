// The layout of a new file (header, first page with and without a stamp, ring
// frame) and the ring frame written after a last page that differs from the
// first, as the page editors use it.
#include <gtest/gtest.h>

#include <string>

#include "Ffmpeg.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST(NewFile, OnePageOfOneColour) {
    th::SourcePage page = th::makePage(4, 2, 0);
    page.pixels.assign(8, 0x21);
    std::string path = th::tempPath("one.flc");
    ASSERT_EQ(th::savePage(path, page, {}), FLT_OK);
    Bytes b = th::readFile(path);
    ASSERT_EQ(b.size(), 958u);
    EXPECT_EQ(flicLoad32(&b[0]), 958u);
    EXPECT_EQ(flicLoad16(&b[6]), 1);
    EXPECT_EQ(flicLoad16(&b[8]), 4);
    EXPECT_EQ(flicLoad16(&b[10]), 2);
    EXPECT_EQ(flicLoad32(&b[80]), 128u);
    EXPECT_EQ(flicLoad32(&b[84]), 934u);  // the ring frame
    // Frame 0: 806 bytes, COLOR_256 then BYTE_RUN with rows 01 04 21.
    EXPECT_EQ(slice(b, 128, 8), (Bytes{0x26, 0x03, 0, 0, 0xFA, 0xF1, 2, 0}));
    EXPECT_EQ(slice(b, 144, 6), (Bytes{0x0A, 0x03, 0, 0, 4, 0}));
    EXPECT_EQ(slice(b, 154, 768), page.rgb);
    EXPECT_EQ(slice(b, 922, 12), (Bytes{12, 0, 0, 0, 15, 0, 1, 4, 0x21, 1, 4, 0x21}));
    // Ring frame: 24 bytes, one DELTA_FLC chunk without lines.
    EXPECT_EQ(slice(b, 934, 24), (Bytes{24, 0, 0, 0, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         8, 0, 0, 0, 7, 0, 0, 0}));
    th::expectNoLeaks();
}

TEST(NewFile, StampComesFirstInFrameZero) {
    th::SourcePage page = th::makePage(30, 20, 4);
    th::StampSource stamp = th::makeStamp(30, 20);
    th::SaveArgs saveArgs;
    saveArgs.stamp = &stamp;
    std::string path = th::tempPath("stamp.flc");
    ASSERT_EQ(th::savePage(path, page, saveArgs), FLT_OK);
    Bytes b = th::readFile(path);
    EXPECT_EQ(flicLoad32(&b[0]), b.size());
    uint32_t frameSize = flicLoad32(&b[128]);
    EXPECT_EQ(flicLoad16(&b[134]), 3);  // chunks
    uint32_t s = 30 * 20 + 18;
    EXPECT_EQ(flicLoad32(&b[144]), s);
    EXPECT_EQ(flicLoad16(&b[148]), FLIC_CHUNK_PSTAMP);
    EXPECT_EQ(flicLoad16(&b[150]), 20);   // height
    EXPECT_EQ(flicLoad16(&b[152]), 30);   // width
    EXPECT_EQ(flicLoad16(&b[154]), 1);    // translation
    EXPECT_EQ(flicLoad32(&b[156]), s - 12);
    EXPECT_EQ(flicLoad16(&b[160]), 16);
    for (uint32_t i = 0; i < 30 * 20; ++i) EXPECT_LT(b[162 + i], 216) << i;
    uint32_t color = 144 + s;
    EXPECT_EQ(flicLoad16(&b[color + 4]), FLIC_CHUNK_COLOR_256);
    uint32_t byteRun = color + FLIC_COLOR_CHUNK_SIZE;
    EXPECT_EQ(flicLoad16(&b[byteRun + 4]), FLIC_CHUNK_BYTE_RUN);
    EXPECT_EQ(frameSize, s + flicLoad32(&b[byteRun]) - 6 + 800);
    EXPECT_EQ(flicLoad32(&b[84]), 128 + frameSize);
    EXPECT_EQ(flicLoad32(&b[128 + frameSize]), b.size() - 128 - frameSize);

    auto pages = th::loadAll(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].pixels == page.pixels);
    th::expectNoLeaks();
}

// A two-page file gets a ring frame from its last page (given as a bitmap) to
// its first; old bytes behind the pages are cut away.
TEST(NewFile, RingFrameLeadsFromTheLastPageToTheFirst) {
    for (int w : {8, 9}) {
        int h = 6;
        Bytes first = th::makePage(w, h, 1).pixels, last = th::makePage(w, h, 2).pixels;
        Bytes rgb = fb::testPalette(3);
        fb::FlicFile file;
        file.fields.width = static_cast<uint16_t>(w);
        file.fields.height = static_cast<uint16_t>(h);
        file.frames.push_back(fb::frame({fb::color256(rgb), fb::chunk(15, fb::byteRunBody(w, h, first))}));
        file.frames.push_back(fb::frame({fb::chunk(15, fb::byteRunBody(w, h, last))}));
        Bytes bytes = file.bytes();
        size_t pagesEnd = bytes.size();
        bytes.resize(bytes.size() + 5000, 0x5A);  // stale bytes of an older, longer file
        std::string path = th::tempPath("two.flc");
        th::writeFile(path, bytes);

        int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
        FlicHeader header{};
        ASSERT_EQ(flicParseHeader(bytes.data(), &header), FLT_OK);
        th::PageBitmap firstBitmap(w, h, first);
        th::PageBitmap lastBitmap(w, h, last);
        FlicDecoderState firstPage{}, lastPage{};
        firstPage.workingBitmap = &firstBitmap.b;
        lastPage.workingBitmap = &lastBitmap.b;
        std::copy(rgb.begin(), rgb.end(), firstPage.palette);
        std::copy(rgb.begin(), rgb.end(), lastPage.palette);
        SaveRequest request{};
        request.source = &lastBitmap.b;
        ASSERT_EQ(flicWriteRingFrame(&request, f, &firstPage, &lastPage, &header), FLT_OK);
        krnFileClose(f);

        Bytes after = th::readFile(path);
        EXPECT_EQ(flicLoad32(&after[0]), after.size());
        EXPECT_EQ(flicLoad16(&after[6]), 2);
        EXPECT_EQ(flicLoad32(&after[pagesEnd]) + pagesEnd, after.size());

        // The filter's walker: all three frames in order end on the first page.
        f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
        th::PageBitmap walk(w, h, Bytes(static_cast<size_t>(w) * h, 0));
        FlicDecoderState state{};
        state.workingBitmap = &walk.b;
        ASSERT_EQ(flicDecodeFrames(&state, f, &header, 3, 0), FLT_OK);
        EXPECT_TRUE(walk.pixels() == first) << w;
        krnFileClose(f);

        bool ok = false;
        auto frames = th::ffmpegDecode(path, w, h, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_TRUE(frames[0].pixels == first);
        EXPECT_TRUE(frames[1].pixels == last);
        Bytes expected = first;
        if (w % 2 == 1)  // ffmpeg misplaces the last pixel of odd rows (see DeltaEncodeTest)
            for (int y = 0; y < h; ++y) expected[static_cast<size_t>(y) * w + w - 1] = last[static_cast<size_t>(y) * w + w - 1];
        EXPECT_TRUE(frames[2].pixels == expected) << w;
    }
    th::expectNoLeaks();
}

}  // namespace
