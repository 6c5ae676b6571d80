// Inserting pages into FLC files whose later pages are stored as deltas: the
// page pushed back must be rewritten whole, a new first page takes the stamp
// and gets a ring frame that leads back to it.
#include "EditTest.h"

namespace {

constexpr int W = 12, H = 7;
constexpr ec::SourcePages sourcePage{W, H};

struct InsertCase {
    const char* name;
    int32_t page;     // page number of the request
    size_t position;  // where the new page lands, 0-based
};

class Insert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(Insert, PutsThePageInPlaceAndKeepsTheOthers) {
    const InsertCase& c = GetParam();
    std::string path = th::tempPath("i.flc");
    auto pages = ec::writeDeltaFile(path, W, H, 5);
    th::SourcePage added = sourcePage(40);
    pages.insert(pages.begin() + static_cast<ptrdiff_t>(c.position), ec::pageOf(added));
    ec::expectSave(path, added, ec::insertArgs(c.page), pages);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Pages, Insert,
                         ::testing::Values(InsertCase{"PageZeroIsPageOne", 0, 0},
                                           InsertCase{"NegativePageIsPageOne", -3, 0},
                                           InsertCase{"FirstPage", 1, 0},
                                           InsertCase{"MiddlePage", 3, 2},
                                           InsertCase{"BeforeLastPage", 5, 4},
                                           InsertCase{"PastTheEndAppends", 6, 5},
                                           InsertCase{"FarPastTheEndAppends", 40, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file without pages has nowhere to insert: the page is appended.
TEST(InsertEmpty, AnyPageOfAFileWithoutPagesAppends) {
    for (int32_t page : {-1, 0, 1, 2}) {
        std::string path = th::tempPath("e.flc");
        ASSERT_EQ(th::savePage(path, sourcePage(1), th::SaveArgs{}), FLT_OK);
        ASSERT_EQ(th::deletePage(path, 1), FLT_OK);
        th::SourcePage added = sourcePage(2);
        ASSERT_EQ(th::savePage(path, added, ec::insertArgs(page)), FLT_OK) << "page " << page;
        ec::expectFile(path, {ec::pageOf(added)});
    }
    th::expectNoLeaks();
}

// A stamp lives only in the first frame: an insertion at page 1 moves it to
// the new first page, or drops it when the host gives none.
struct StampCase {
    const char* name;
    bool stampInFile;
    bool stampGiven;
    int32_t page;
    bool stampAfter;
};

class InsertStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(InsertStamp, LeavesAtMostOneStampInTheFirstFrame) {
    const StampCase& c = GetParam();
    std::string path = th::tempPath("s.flc");
    th::StampSource stamp = th::makeStamp(30, 20);
    auto pages = ec::saveStampedFile(path, W, H, 3, c.stampInFile ? &stamp : nullptr);
    th::SourcePage added = sourcePage(50);
    ASSERT_EQ(th::savePage(path, added, ec::insertArgs(c.page, c.stampGiven ? &stamp : nullptr)),
              FLT_OK);
    pages.insert(pages.begin() + (c.page - 1), ec::pageOf(added));
    ec::expectFile(path, pages);
    ec::expectStamp(path, c.stampAfter, 30, 20);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Stamps, InsertStamp,
                         ::testing::Values(StampCase{"MovesToNewFirstPage", true, true, 1, true},
                                           StampCase{"DroppedWithoutStampBitmap", true, false, 1,
                                                     false},
                                           StampCase{"GivenToFileWithoutOne", false, true, 1, true},
                                           StampCase{"KeptOnMiddleInsert", true, true, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
