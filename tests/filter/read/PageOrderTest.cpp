// One rule for where frames start: a page decodes the same whether it is
// loaded alone, in order, in reverse order or right after any other page,
// for every file of the public corpus and for files whose frames count bytes
// after their chunks, whose chunks reach past their frame, or that end one
// pad byte short.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EditCheck.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using fb::Bytes;

void expectSamePage(const th::LoadedPage& got, const th::LoadedPage& want, int32_t page,
                    const char* how) {
    SCOPED_TRACE(std::string(how) + ", page " + std::to_string(page));
    ASSERT_EQ(got.result, want.result);
    EXPECT_TRUE(got.pixels == want.pixels) << "pixels differ";
    EXPECT_TRUE(got.rgb == want.rgb) << "palette differs";
}

void expectOrderIndependent(const std::string& path) {
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, 1};
    int32_t result = th::fileInfo(path, &info, &data, &options);
    th::freeData(&data);
    if (result != FLT_OK) return;
    const int32_t pages = info.pageCount;

    // In order, one state; failed pages are compared by their result.
    std::vector<th::LoadedPage> inOrder;
    for (int32_t p = 1; p <= pages; ++p) inOrder.push_back(th::loadPage(path, p, &data));
    th::freeData(&data);

    for (int32_t p = 1; p <= pages; ++p) expectSamePage(th::loadPage(path, p, nullptr), inOrder[p - 1], p, "alone");
    for (int32_t p = pages; p >= 1; --p) expectSamePage(th::loadPage(path, p, &data), inOrder[p - 1], p, "reverse");
    th::freeData(&data);
    std::mt19937 random(static_cast<uint32_t>(pages));
    for (int32_t p = 1; p <= pages; ++p) {
        int32_t before = std::uniform_int_distribution<int32_t>(1, pages)(random);
        th::loadPage(path, before, &data);
        expectSamePage(th::loadPage(path, p, &data), inOrder[p - 1], p,
                       ("after page " + std::to_string(before)).c_str());
        if (::testing::Test::HasFailure()) break;
    }
    th::freeData(&data);
    th::expectNoLeaks();
}

TEST(PageOrder, EveryCorpusFile) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(FLIC_CORPUS_DIR))
        if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    ASSERT_FALSE(files.empty());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        expectOrderIndependent(file.string());
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace

// Files as other writers end their frames: the pages are the pages written,
// however they are reached.
TEST(PageOrder, FramesEndedByOtherWriters) {
    const int w = 12, h = 5;
    std::vector<ec::Page> pages = ec::pagesOf(w, h, 4);
    pages[2].rgb = fb::testPalette(9);  // a page with colours of its own
    const std::string path = th::tempPath("framed.flc");
    for (ec::Framing framing : {ec::Framing::Exact, ec::Framing::PaddedToEven,
                                ec::Framing::ChunkPastFrame, ec::Framing::LastPadMissing}) {
        SCOPED_TRACE(ec::framingName(framing));
        th::writeFile(path, ec::deltaFile(pages, w, h, 0, {}, framing));
        auto loaded = th::loadAll(path);
        ASSERT_EQ(loaded.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(loaded[i].result, FLT_OK);
            EXPECT_TRUE(loaded[i].pixels == pages[i].pixels) << "page " << i + 1;
            EXPECT_TRUE(loaded[i].rgb == pages[i].rgb) << "page " << i + 1;
        }
        expectOrderIndependent(path);
    }
}
