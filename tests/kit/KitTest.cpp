// The host kit: a kernel failure while it makes a save's bitmaps is the
// save's result, the filter is never called, and nothing is left alive.
#include <gtest/gtest.h>

#include "FilterCalls.h"
#include "FlicTool.h"
#include "HostWork.h"
#include "LinkedFilter.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

// Lets injected faults reach the kit's own kernel work, which the test host
// otherwise keeps them from.
struct FaultsInKit {
    FaultsInKit() {
        morvixResetFaults();
        kit::setHostWorkHook(nullptr);
    }
    ~FaultsInKit() {
        kit::setHostWorkHook(morvixPauseFaults);
        morvixResetFaults();
    }
};

TEST(Kit, EveryBitmapOperationOfASaveThatFailsEndsItBeforeTheFilter) {
    constexpr int32_t W = 5, H = 3, STAMP_W = 4, STAMP_H = 2;
    th::SourcePage page = th::makePage(W, H, 1);
    th::StampSource stamp = th::makeStamp(STAMP_W, STAMP_H);
    kit::PagePicture picture{W, H, page.pixels.data(), page.rgb.data(), kit::PALETTE_COLORS};
    kit::StampPicture stampPicture{STAMP_W, STAMP_H, 24, stamp.pixels.data()};
    // The page's descriptor is set up (its rows come from the picture), then
    // the stamp's bitmap is created and written row by row.
    const uint64_t operations = 1 + 1 + STAMP_H;
    std::string path = th::tempPath("never.flc");
    for (uint64_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE(n);
        kit::SaveCounts counts;
        {
            FaultsInKit faults;
            morvixFailCall(MorvixService::Bitmap, n);
            EXPECT_EQ(kit::savePage(linkedFilter(), path, picture, &stampPicture, {}, &counts),
                      MORVIX_ERR_FAULT);
        }
        EXPECT_EQ(counts.info, 0);
        EXPECT_FALSE(th::fileExists(path));
        th::expectNoLeaks();
    }
}

int32_t ignoreRow(int64_t, HostBitmap*, uint8_t*, uint32_t, int32_t, int32_t, int64_t) {
    return FLT_OK;
}

// Loads that share one output turn its colour table into a palette only when
// the table changed: every page still gets its own colours, whether they
// change, stay or come back, and after a failed load in between.
TEST(Kit, LoadsSharingAnOutputGetEachPagesColours) {
    fb::FlicFile f;
    f.fields.width = 3;
    f.fields.height = 2;
    f.frames = {fb::frame({fb::color256(fb::testPalette(1)),
                           fb::chunk(FLIC_CHUNK_FLI_COPY, fb::Bytes(6, 2))}),
                fb::frame({fb::color256(fb::testPalette(2))}), fb::frame({}),
                fb::frame({fb::color256(fb::testPalette(1))})};
    std::string path = th::tempPath("colours.flc");
    th::writeFile(path, f.bytes());
    FilterDataBlock data{};
    {
        kit::LoadedOutput shared;
        for (int32_t page : {1, 2, 3, 0, 4}) {
            SCOPED_TRACE(page);
            const std::string& name = page == 0 ? th::tempPath("missing.flc") : path;
            int32_t result =
                kit::loadPage(linkedFilter(), name, page, &data, ignoreRow, nullptr, &shared);
            if (page == 0) {
                EXPECT_EQ(result, FLT_ERR_OPEN_READ);
                EXPECT_EQ(shared.colors, 0);
                EXPECT_EQ(shared.width, 0);
                continue;
            }
            ASSERT_EQ(result, FLT_OK);
            th::LoadedPage alone = th::loadPage(path, page, nullptr);
            EXPECT_EQ(shared.colors, 256);
            EXPECT_EQ(shared.width, 3);
            EXPECT_EQ(fb::Bytes(shared.rgb, shared.rgb + kit::PALETTE_BYTES), alone.rgb);
        }
    }
    th::freeData(&data);
    th::expectNoLeaks();
}

}  // namespace
