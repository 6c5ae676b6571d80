// Appending pages to existing FLC files of every kind: written by the filter,
// stored as deltas, without a ring frame, with a long old ring frame, empty.
#include <functional>

#include "EditTest.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "Morvix.h"

namespace {

constexpr int W = 8, H = 6;
constexpr ec::SourcePages sourcePage{W, H};

struct AppendCase {
    const char* name;
    // Writes the file to append to and returns the pages it holds.
    std::function<std::vector<Page>(const std::string&)> make;
};

std::vector<Page> onePageFile(const std::string& path) {
    EXPECT_EQ(th::savePage(path, sourcePage(1), th::SaveArgs{}), FLT_OK);
    return ec::pagesOf(W, H, 1);
}

std::vector<Page> deltaPages(const std::string& path, uint32_t ringPadding) {
    return ec::writeDeltaFile(path, W, H, 3, ringPadding);
}

const AppendCase kCases[] = {
    {"OnePageFile", onePageFile},
    {"DeltaPages", [](const std::string& p) { return deltaPages(p, 0); }},
    // The old ring frame is longer than the new page and the new ring frame.
    {"LongOldRingFrame", [](const std::string& p) { return deltaPages(p, 3000); }},
    {"NoRingFrameAfterLastPageDeleted",
     [](const std::string& p) {
         auto pages = deltaPages(p, 0);
         EXPECT_EQ(th::deletePage(p, 3), FLT_OK);
         pages.pop_back();
         return pages;
     }},
    {"NoPageLeft",
     [](const std::string& p) {
         onePageFile(p);
         EXPECT_EQ(th::deletePage(p, 1), FLT_OK);
         return std::vector<Page>{};
     }},
};

class Append : public ::testing::TestWithParam<AppendCase> {};

TEST_P(Append, AddsACompleteLastPageAndANewRingFrame) {
    std::string path = th::tempPath("a.flc");
    auto pages = GetParam().make(path);
    // Its own palette: the appended page shows its own colours.
    th::SourcePage added = sourcePage(9);
    pages.push_back(ec::pageOf(added));
    ec::expectSave(path, added, ec::appendArgs(), pages);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Files, Append, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The new page is an 808-byte raw frame where the old ring frame stood, and
// the ring frame after it gives page 1 its colours back (the pages' palettes
// differ) before its DELTA_FLC chunk.
TEST(AppendLayout, FourByTwoPageTakesTheOldRingFramesPlace) {
    std::string path = th::tempPath("a.flc");
    ASSERT_EQ(th::savePage(path, th::makePage(4, 2, 1), th::SaveArgs{}), FLT_OK);
    ec::Layout before = ec::layoutOf(th::readFile(path));
    ASSERT_EQ(th::savePage(path, th::makePage(4, 2, 2), ec::appendArgs()), FLT_OK);
    Bytes bytes = th::readFile(path);
    ec::Layout after = ec::layoutOf(bytes);
    ASSERT_EQ(after.frameOffsets.size(), 3u);
    EXPECT_EQ(after.frames, 2);
    EXPECT_EQ(after.frameOffsets[1], before.frameOffsets[1]);
    EXPECT_EQ(after.frameOffsets[2] - after.frameOffsets[1], 808u);
    uint32_t ring = after.frameOffsets[2];
    EXPECT_EQ(bytes[ring + 6], 2) << "two chunks";
    EXPECT_EQ(bytes[ring + 16 + 4], FLIC_CHUNK_COLOR_256);
    uint32_t delta = ring + 16 + flicLoad32(&bytes[ring + 16]);
    EXPECT_EQ(bytes[delta + 4], FLIC_CHUNK_DELTA_FLC);
    EXPECT_EQ(after.headerSize, after.length);
    th::expectNoLeaks();
}

// A source of another size is fitted to the file's size by the host's
// resize; the new last page and the ring frame after it are that fitted page.
th::SourcePage fitted(const th::SourcePage& source, int width, int height) {
    HostBitmap bitmap{};
    krnBitmapCreate(&bitmap, HOST_BITMAP_SIZE, 1, source.width, source.height, 8, 1, nullptr, 1, 0,
                    0);
    for (int y = 0; y < source.height; ++y)
        krnBitmapPutRow(&bitmap, source.pixels.data() + y * source.width, y, source.width);
    krnBitmapResize(&bitmap, width, height, KRN_RESIZE_KEEP_INDICES);
    th::SourcePage out = source;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        krnBitmapGetRow(&bitmap, out.pixels.data() + y * width, y, width);
    krnBitmapRelease(&bitmap);
    krnBitmapFree(&bitmap);
    return out;
}

TEST(AppendOtherSize, PageAndRingFrameFollowTheFittedPage) {
    for (bool replaceLast : {false, true}) {
        std::string path = th::tempPath("fit.flc");
        // Page 1 is blank, and so is the source's top-left corner at the file's
        // size: only the fitted page tells the ring frame what to undo.
        std::vector<Page> pages = ec::pagesOf(W, H, 2);
        pages[0].pixels.assign(pages[0].pixels.size(), 0);
        th::writeFile(path, ec::deltaFile(pages, W, H));
        th::SourcePage big = th::makePage(3 * W, 2 * H, 5);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) big.pixels[static_cast<size_t>(y) * big.width + x] = 0;
        ASSERT_EQ(th::savePage(path, big, replaceLast ? ec::replaceArgs(2) : ec::appendArgs()),
                  FLT_OK);
        Page added = ec::pageOf(fitted(big, W, H));
        if (replaceLast)
            pages.back() = added;
        else
            pages.push_back(added);
        ec::expectFile(path, pages);
    }
    th::expectNoLeaks();
}

}  // namespace
