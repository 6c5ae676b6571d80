// A load that goes on from the page the state holds starts where the last
// load found the next frame, instead of walking from frame 0: it must find
// the frame the frame locator would find, in the file as it is now.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

constexpr int W = 6;
constexpr int H = 3;

Bytes page(uint8_t seed) { return th::counting(W * H, seed); }

Bytes byteRunFrame(uint8_t seed, uint32_t padding = 0) {
    Bytes frame = fb::frame({fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, page(seed)))});
    if (padding == 0) return frame;
    // A frame size that counts zero bytes after its last chunk.
    Bytes padded = fb::frame({fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, page(seed)))},
                             0xF1FA, static_cast<uint32_t>(frame.size() + padding));
    padded.insert(padded.end(), padding, 0);
    return padded;
}

Bytes file(const std::vector<Bytes>& frames) {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = frames;
    return f.bytes();
}

TEST(LoadResume, ContinuesWhereTheLocatorFindsTheNextFrame) {
    std::string path = th::tempPath("resume.flc");
    // Frame 1 is 10 bytes longer than its chunks: frame 2 follows by frame
    // 1's size, in one run from frame 0 as in a load that goes on from page 2.
    Bytes padded = file({byteRunFrame(10), byteRunFrame(20, 10), byteRunFrame(30)});
    th::writeFile(path, padded);
    FilterDataBlock fresh{};
    EXPECT_EQ(th::loadPage(path, 3, &fresh).pixels, page(30));
    th::freeData(&fresh);

    FilterDataBlock data{};
    EXPECT_EQ(th::loadPage(path, 1, &data).pixels, page(10));
    EXPECT_EQ(th::loadPage(path, 2, &data).pixels, page(20));
    th::LoadedPage third = th::loadPage(path, 3, &data);
    EXPECT_EQ(third.result, FLT_OK);
    EXPECT_EQ(third.pixels, page(30));

    // The file changes between loads: the next load finds frame 3 in the new file.
    Bytes other = file({byteRunFrame(40), byteRunFrame(50, 300), byteRunFrame(60), byteRunFrame(70)});
    th::writeFile(path, other);
    th::LoadedPage fourth = th::loadPage(path, 4, &data);
    EXPECT_EQ(fourth.result, FLT_OK);
    EXPECT_EQ(fourth.pixels, page(70));
    th::freeData(&data);
    th::expectNoLeaks();
}

}  // namespace
