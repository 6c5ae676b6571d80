// Memory in proportion to a page, whatever the file holds: the kernel's
// tracked peak (the filter's blocks and every bitmap's pixels, what a kept
// state or sequence holds included) while a page is loaded with a kept
// state, appended in a save sequence, and appended on its own, counted in
// pages of the file's size.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool/edit/Edit.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

constexpr int32_t W = 1024;
constexpr int32_t H = 512;
constexpr uint64_t PAGE = uint64_t{W} * H;
// Descriptors, row buffers, and the chunks (and their growth) of pages that
// change little, in pages.
constexpr double SLACK = 0.25;

// A page of runs that changes a few rows from one page to the next: its
// frames are small, whichever form they take.
th::SourcePage page(int32_t k, int32_t width = W, int32_t height = H) {
    th::SourcePage p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            p.pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((x / 64 + y / 32) % 7);
    for (int32_t y = k * 3; y < k * 3 + 2 && y < height; ++y)
        for (int32_t x = 0; x < width; ++x) p.pixels[static_cast<size_t>(y) * width + x] = 200;
    p.rgb = fb::testPalette(3);
    return p;
}

th::SaveArgs compressed(uint32_t saveFlags, FilterDataBlock* sequence) {
    th::SaveArgs args;
    args.settings = {.saveFlags = saveFlags, .pageFlags = PAGE_COMPRESSED, .sequence = sequence};
    return args;
}

// The most the kernel's blocks held while `step` ran, what a state or a
// sequence kept from the steps before included, over `base`, in pages.
template <typename Step>
double pagesAtMost(uint64_t base, Step step, uint64_t page = PAGE) {
    morvixResetPeakBytes();
    step();
    return static_cast<double>(morvixPeakBytes() - base) / static_cast<double>(page);
}

TEST(Memory, APageTakesAtMostThePagesItNeeds) {
    constexpr int32_t PAGES = 6;
    std::string path = th::tempPath("pages.flc");
    morvixResetPeakBytes();
    const uint64_t base = morvixPeakBytes();  // nothing of the filter is alive
    FilterDataBlock sequence{};
    // A save sequence's append: the new page, the page before it, page 1;
    // the sequence then keeps the last two.
    for (int32_t k = 1; k <= PAGES; ++k) {
        SCOPED_TRACE(k);
        double used = pagesAtMost(base, [&] {
            ASSERT_EQ(th::savePage(path, page(k), compressed(k == 1 ? 0 : SAVE_APPEND, &sequence)),
                      FLT_OK);
        });
        EXPECT_LE(used, 3 + SLACK) << "an append of a sequence took " << used << " pages";
    }
    th::freeData(&sequence);
    // An append on its own: the new page, page 1 and the last page, decoded.
    double alone = pagesAtMost(base, [&] {
        ASSERT_EQ(th::savePage(path, page(PAGES + 1), compressed(SAVE_APPEND, nullptr)), FLT_OK);
    });
    EXPECT_LE(alone, 3 + SLACK) << "an append took " << alone << " pages";
    // Loads with a kept state: the working bitmap alone, made by the first.
    FilterDataBlock kept{};
    for (int32_t p = 1; p <= PAGES + 1; ++p) {
        double load =
            pagesAtMost(base, [&] { ASSERT_EQ(th::loadPage(path, p, &kept).result, FLT_OK); });
        EXPECT_LE(load, 1 + SLACK) << "page " << p << " took " << load;
    }
    th::freeData(&kept);
    th::expectNoLeaks();
}

// Pages too large for a sequence to keep page 1 as well: an append holds
// the new page and one other, page 1 decoded again once the page before the
// new one is let go, and writes what appends of their own write.
TEST(Memory, AnAppendOfLargePagesHoldsTwo) {
    constexpr int32_t BIG_W = 4200, BIG_H = 4000;
    constexpr uint64_t BIG = uint64_t{BIG_W} * BIG_H;
    ASSERT_GT(BIG, FLIC_SEQUENCE_FIRST_PAGE_MAX);
    std::string together = th::tempPath("together.flc");
    std::string alone = th::tempPath("alone.flc");
    morvixResetPeakBytes();
    const uint64_t base = morvixPeakBytes();
    FilterDataBlock sequence{};
    for (int32_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const th::SourcePage next = page(k, BIG_W, BIG_H);
        const uint32_t flags = k == 1 ? 0 : SAVE_APPEND;
        double used = pagesAtMost(
            base,
            [&] { ASSERT_EQ(th::savePage(together, next, compressed(flags, &sequence)), FLT_OK); },
            BIG);
        if (k > 1) {
            EXPECT_LE(used, 2 + SLACK) << "an append of large pages took " << used;
        }
        ASSERT_EQ(th::savePage(alone, next, compressed(flags, nullptr)), FLT_OK);
    }
    th::freeData(&sequence);
    EXPECT_EQ(th::readFile(together), th::readFile(alone));
    th::expectNoLeaks();
}

}  // namespace
