// Every kernel call of a deletion failing in turn: no crash, no live block or
// open handle, and a deletion that still reports success wrote the file right.
#include <algorithm>

#include "EditTest.h"

namespace {

constexpr int W = 8;
constexpr int H = 3;

struct SweepCase {
    const char* name;
    int pages;
    int32_t page;
    bool ring;           // a ring frame after the deletion
    int32_t count = 0;   // pages from `page` on (0: one)
    uint32_t flags = 0;  // DELETE_COMPRESSED, or 0
};

class DeleteFault : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DeleteFault, EveryFailedCallEndsCleanly) {
    const SweepCase& c = GetParam();
    std::string path = th::tempPath("f.flc");
    std::vector<Page> pages;
    for (int s = 1; s <= c.pages; ++s)
        pages.push_back(ec::pageOf(th::makePage(W, H, static_cast<uint8_t>(s))));
    fb::Bytes before = ec::deltaFile(pages, W, H, 40);
    pages.erase(pages.begin() + (c.page - 1), pages.begin() + (c.page - 1 + std::max(c.count, 1)));
    int failed = ec::faultSweep(
        path, before, [&] { return th::deletePage(path, c.page, c.count, c.flags); }, pages,
        c.ring);
    EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DeleteFault,
    ::testing::Values(SweepCase{"OnlyPage", 1, 1, false}, SweepCase{"FirstPage", 3, 1, true},
                      SweepCase{"MiddlePage", 3, 2, true}, SweepCase{"LastPage", 3, 3, false},
                      SweepCase{"RunFromFirst", 4, 1, true, 2},
                      SweepCase{"RunInside", 5, 2, true, 3},
                      SweepCase{"RunToTheLast", 4, 2, false, 3},
                      // Compressed, every deletion leaves a ring frame.
                      SweepCase{"FirstPageCompressed", 3, 1, true, 0, DELETE_COMPRESSED},
                      SweepCase{"MiddlePageCompressed", 3, 2, true, 0, DELETE_COMPRESSED},
                      SweepCase{"RunToTheLastCompressed", 4, 2, true, 3, DELETE_COMPRESSED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
