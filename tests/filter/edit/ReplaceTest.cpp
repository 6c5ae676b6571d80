// Replacing pages of FLC files whose later pages are stored as deltas: the
// page after the replaced one must be rewritten whole, and a new first or
// last page gets a ring frame that leads from the last page to the first.
#include "EditTest.h"

namespace {

constexpr int W = 16, H = 5;
constexpr ec::SourcePages sourcePage{W, H};

struct ReplaceCase {
    const char* name;
    int pages;        // pages in the file
    int32_t page;     // page number of the request
    size_t position;  // the page replaced, 0-based
};

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, PutsThePageInPlaceAndKeepsTheOthers) {
    const ReplaceCase& c = GetParam();
    std::string path = th::tempPath("r.flc");
    auto pages = ec::writeDeltaFile(path, W, H, c.pages);
    th::SourcePage added = sourcePage(60);
    pages[c.position] = ec::pageOf(added);
    ec::expectSave(path, added, ec::replaceArgs(c.page), pages);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Pages, Replace,
                         ::testing::Values(ReplaceCase{"FirstOfFive", 5, 1, 0},
                                           ReplaceCase{"PageZeroIsPageOne", 5, 0, 0},
                                           ReplaceCase{"SecondOfThree", 3, 2, 1},
                                           ReplaceCase{"MiddleOfFive", 5, 3, 2},
                                           ReplaceCase{"BeforeLast", 5, 4, 3},
                                           ReplaceCase{"LastOfFive", 5, 5, 4},
                                           ReplaceCase{"PastTheEndIsTheLast", 5, 7, 4},
                                           ReplaceCase{"OnlyPage", 1, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new last page over a long old ring frame: nothing of the old file lingers.
TEST(ReplaceLast, CutsTheFileAfterTheNewRingFrame) {
    std::string path = th::tempPath("r.flc");
    auto pages = ec::writeDeltaFile(path, W, H, 3, 5000);
    th::SourcePage added = sourcePage(61);
    ASSERT_EQ(th::savePage(path, added, ec::replaceArgs(3)), FLT_OK);
    pages[2] = ec::pageOf(added);
    ec::expectFile(path, pages);
    th::expectNoLeaks();
}

// Bytes after the ring frame of a file written elsewhere, counted by its
// header or not: edits of middle pages leave the file ending at its ring frame.
TEST(EditTrailingBytes, MiddleEditsEndTheFileAtItsRingFrame) {
    for (bool counted : {true, false}) {
        for (int edit = 0; edit < 3; ++edit) {
            SCOPED_TRACE(std::string(counted ? "counted" : "not counted") + ", edit " +
                         std::to_string(edit));
            std::string path = th::tempPath("t.flc");
            auto pages = ec::pagesOf(W, H, 4);
            Bytes bytes = ec::deltaFile(pages, W, H);
            uint32_t size = static_cast<uint32_t>(bytes.size()) + (counted ? 37 : 0);
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(size >> (8 * i));
            bytes.resize(bytes.size() + 37, 0x5A);
            th::writeFile(path, bytes);
            th::SourcePage added = sourcePage(80);
            if (edit == 0) {
                ASSERT_EQ(th::savePage(path, added, ec::replaceArgs(2)), FLT_OK);
                pages[1] = ec::pageOf(added);
            } else if (edit == 1) {
                ASSERT_EQ(th::savePage(path, added, ec::insertArgs(3)), FLT_OK);
                pages.insert(pages.begin() + 2, ec::pageOf(added));
            } else {
                ASSERT_EQ(th::deletePage(path, 3), FLT_OK);
                pages.erase(pages.begin() + 2);
            }
            ec::expectFile(path, pages);
        }
    }
    th::expectNoLeaks();
}

// Replacing page 1 gives the file the host's stamp, or none.
struct StampCase {
    const char* name;
    int pages;
    int32_t page;
    bool stampGiven;
    bool stampAfter;
};

class ReplaceStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(ReplaceStamp, FirstPageCarriesTheNewStamp) {
    const StampCase& c = GetParam();
    std::string path = th::tempPath("s.flc");
    th::StampSource oldStamp = th::makeStamp(20, 10);
    auto pages = ec::saveStampedFile(path, W, H, c.pages, &oldStamp);
    th::StampSource newStamp = th::makeStamp(40, 30);
    th::SourcePage added = sourcePage(70);
    ASSERT_EQ(
        th::savePage(path, added, ec::replaceArgs(c.page, c.stampGiven ? &newStamp : nullptr)),
        FLT_OK);
    pages[c.page - 1] = ec::pageOf(added);
    ec::expectFile(path, pages);
    bool replaced = c.page == 1;
    ec::expectStamp(path, c.stampAfter, replaced ? 40 : 20, replaced ? 30 : 10);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, ReplaceStamp,
    ::testing::Values(StampCase{"OnlyPageWithNewStamp", 1, 1, true, true},
                      StampCase{"OnlyPageWithoutStamp", 1, 1, false, false},
                      StampCase{"FirstOfThreeWithNewStamp", 3, 1, true, true},
                      StampCase{"FirstOfThreeWithoutStamp", 3, 1, false, false},
                      StampCase{"SecondPageKeepsTheOldStamp", 3, 2, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
