// The host kit: a kernel failure while it makes a save's bitmaps is the
// save's result, the filter is never called, and nothing is left alive.
#include <gtest/gtest.h>

#include "FilterCalls.h"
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
    // Each bitmap is created, then written row by row: the page's, then the stamp's.
    const uint64_t operations = 1 + H + 1 + STAMP_H;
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

}  // namespace
