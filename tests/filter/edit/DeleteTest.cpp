// Deleting pages and runs of pages of FLC files in place, and the requests
// fltDeletePage refuses before it changes anything.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "EditTest.h"
#include "FlicTool.h"

namespace {

constexpr int W = 8, H = 9;
constexpr ec::SourcePages sourcePage{W, H};

struct DeleteCase {
    const char* name;
    int pages;       // pages in the file
    int32_t page;    // page number of the request
    int32_t count;   // pages from `page` on (0: one)
    size_t removed;  // the first page that goes, 0-based
    bool ring;       // a ring frame after the edit
};

class Delete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(Delete, RemovesThePageAndKeepsTheOthers) {
    const DeleteCase& c = GetParam();
    std::string path = th::tempPath("d.flc");
    auto pages = ec::writeDeltaFile(path, W, H, c.pages);
    ASSERT_EQ(th::deletePage(path, c.page, c.count), FLT_OK);
    auto from = pages.begin() + static_cast<ptrdiff_t>(c.removed);
    pages.erase(from, from + std::max(c.count, 1));
    ec::expectFile(path, pages, c.ring);
    th::expectNoLeaks();
}

// With DELETE_COMPRESSED the same deletions leave the same pages in a file
// that always loops, and smaller than the plain deletion's wherever that one
// keeps a ring frame: the page after the run is a change from the page
// before it, not a raw frame with all its colours.
TEST_P(Delete, CompressedLeavesACompactFileThatLoops) {
    const DeleteCase& c = GetParam();
    std::string path = th::tempPath("d.flc"), plain = th::tempPath("plain.flc");
    auto pages = ec::writeDeltaFile(path, W, H, c.pages);
    th::writeFile(plain, ec::deltaFile(pages, W, H));
    ASSERT_EQ(th::deletePage(path, c.page, c.count, DELETE_COMPRESSED), FLT_OK);
    ASSERT_EQ(th::deletePage(plain, c.page, c.count), FLT_OK);
    auto from = pages.begin() + static_cast<ptrdiff_t>(c.removed);
    pages.erase(from, from + std::max(c.count, 1));
    ec::expectFile(path, pages, true);
    ec::expectWrittenLayout(th::readFile(path));
    if (c.ring) {
        EXPECT_LT(th::readFile(path).size(), th::readFile(plain).size());
    }
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Delete,
    ::testing::Values(DeleteCase{"FirstOfFour", 4, 1, 0, 0, true},
                      DeleteCase{"FirstOfTwo", 2, 1, 0, 0, true},
                      DeleteCase{"SecondOfFour", 4, 2, 0, 1, true},
                      DeleteCase{"ThirdOfFourCountOne", 4, 3, 1, 2, true},
                      // The file ends where the last page began: no ring frame.
                      DeleteCase{"LastOfThree", 3, 3, 0, 2, false},
                      // Beyond the last page: the last page goes and the ring
                      // frame becomes a raw frame of page 1.
                      DeleteCase{"PastTheEndIsTheLast", 5, 7, 0, 4, true},
                      DeleteCase{"RunFromFirst", 6, 1, 3, 0, true},
                      DeleteCase{"RunLeavingOnlyTheLast", 6, 1, 5, 0, true},
                      DeleteCase{"RunInside", 6, 2, 3, 1, true},
                      DeleteCase{"RunToTheLast", 6, 4, 3, 3, false},
                      DeleteCase{"RunLeavingOnlyTheFirst", 6, 2, 5, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The only page leaves a header of 128 bytes, whatever page is asked for.
TEST(DeleteOnly, LeavesTheHeaderAlone) {
    for (int32_t page : {1, 5}) {
        std::string path = th::tempPath("only.flc");
        ASSERT_EQ(th::savePage(path, sourcePage(1), th::SaveArgs{}), FLT_OK);
        ASSERT_EQ(th::deletePage(path, page), FLT_OK) << "page " << page;
        ec::Layout l = ec::layoutOf(th::readFile(path));
        EXPECT_EQ(l.length, 128u);
        EXPECT_EQ(l.headerSize, 128u);
        EXPECT_EQ(l.frames, 0);
        EXPECT_EQ(l.secondFrame, 128u);
    }
    th::expectNoLeaks();
}

// Deleting pages one after another, last page first and first page first.
TEST(DeleteAll, EveryStepKeepsTheFileValid) {
    for (bool fromFront : {true, false}) {
        std::string path = th::tempPath("all.flc");
        auto pages = ec::writeDeltaFile(path, W, H, 4);
        bool ring = true;
        while (pages.size() > 1) {
            int32_t page = fromFront ? 1 : static_cast<int32_t>(pages.size());
            ASSERT_EQ(th::deletePage(path, page), FLT_OK);
            pages.erase(pages.begin() + (page - 1));
            ring = fromFront && ring;
            ec::expectFile(path, pages, ring);
        }
    }
    th::expectNoLeaks();
}

// A run of pages deleted in one call leaves the file, byte for byte, as
// deleting its pages one at a time, the last first, does: in a file of delta
// pages and in one the filter wrote with a stamp, for a run from page 1, one
// inside and one to the last page; a count of 1 is a count of 0.
TEST(DeleteRun, SameFileAsOnePageAtATime) {
    const th::StampSource stamp = th::makeStamp(5, 4);
    const std::string made = th::tempPath("made.flc");
    th::SaveArgs first;
    first.stamp = &stamp;
    ASSERT_EQ(th::savePage(made, sourcePage(1), first), FLT_OK);
    for (uint8_t s = 2; s <= 7; ++s)
        ASSERT_EQ(th::savePage(made, sourcePage(s), ec::appendArgs()), FLT_OK);
    const Bytes files[] = {ec::deltaFile(ec::pagesOf(W, H, 7), W, H), th::readFile(made)};
    struct Run {
        int32_t page, count;
    };
    const std::string ranged = th::tempPath("ranged.flc"), single = th::tempPath("single.flc");
    for (const Bytes& file : files) {
        for (Run run : {Run{1, 3}, Run{3, 3}, Run{5, 3}, Run{1, 6}, Run{4, 1}}) {
            SCOPED_TRACE("pages " + std::to_string(run.page) + " to " +
                         std::to_string(run.page + run.count - 1));
            th::writeFile(ranged, file);
            th::writeFile(single, file);
            ASSERT_EQ(th::deletePage(ranged, run.page, run.count), FLT_OK);
            for (int32_t p = run.page + run.count - 1; p >= run.page; --p)
                ASSERT_EQ(th::deletePage(single, p), FLT_OK);
            EXPECT_TRUE(th::readFile(ranged) == th::readFile(single));
        }
    }
    th::expectNoLeaks();
}

// The chunks of frame `index` of a file: type and size of each.
std::vector<std::pair<uint16_t, uint32_t>> chunksOf(const Bytes& file, size_t index) {
    uint32_t at = ec::layoutOf(file).frameOffsets.at(index);
    std::vector<std::pair<uint16_t, uint32_t>> chunks;
    uint32_t chunk = at + 16;
    for (uint16_t i = 0; i < ec::le16(file, at + 6); ++i) {
        chunks.emplace_back(ec::le16(file, chunk + 4), ec::le32(file, chunk));
        chunk += ec::le32(file, chunk);
    }
    return chunks;
}

// After a compressed delete at page 1 the ring frame is a change from the
// last page while decoding the pages after the run costs little; in a file
// whose remaining frames hold more than a few raw pages' bytes it is the new
// page 1 standing alone, all its colours and its pixels, so that the edit
// decodes nothing past the run. Either way the file loops.
TEST(DeleteFirstCompressed, TheRingFrameIsChosenByWhatDecodingCosts) {
    // Pages that differ in a pixel each: a change is always the smaller ring frame.
    std::vector<Page> pages(12, ec::pageOf(sourcePage(1)));
    for (size_t i = 1; i < pages.size(); ++i) pages[i].pixels[i] ^= 0x11;
    for (bool rawPages : {false, true}) {
        SCOPED_TRACE(rawPages ? "raw pages" : "delta pages");
        std::string path = th::tempPath("first.flc");
        std::vector<Page> kept = pages;
        if (rawPages) {
            std::remove(path.c_str());
            for (size_t i = 0; i < pages.size(); ++i) {
                th::SourcePage source{W, H, pages[i].pixels, pages[i].rgb};
                ASSERT_EQ(th::savePage(path, source, i == 0 ? th::SaveArgs{} : ec::appendArgs()),
                          FLT_OK);
            }
        } else {
            kept.resize(5);
            th::writeFile(path, ec::deltaFile(kept, W, H));
        }
        ASSERT_EQ(th::deletePage(path, 1, 0, DELETE_COMPRESSED), FLT_OK);
        kept.erase(kept.begin());
        ec::expectFile(path, kept, true);
        auto ring = chunksOf(th::readFile(path), kept.size());
        ASSERT_FALSE(ring.empty());
        if (rawPages) {
            // All 256 colours in one packet, then the pixels whole.
            EXPECT_EQ(ring[0], std::make_pair(FLIC_CHUNK_COLOR_256, FLIC_COLOR_CHUNK_SIZE));
            ASSERT_EQ(ring.size(), 2u);
            EXPECT_NE(ring[1].first, FLIC_CHUNK_DELTA_FLC);
        } else {
            ASSERT_EQ(ring.size(), 1u) << "the same colours, one changed pixel";
            EXPECT_EQ(ring[0].first, FLIC_CHUNK_DELTA_FLC);
        }
    }
    th::expectNoLeaks();
}

// Refusals come before the first write: the file stays byte for byte.
struct RefusalCase {
    const char* name;
    Bytes file;
    int32_t page;
    int32_t result;
    int32_t count = 0;
};

Bytes onePage(uint16_t type, uint16_t depth, uint16_t frames, uint16_t width = W,
              uint16_t height = H) {
    fb::FlicFile f;
    f.fields.type = type;
    f.fields.depth = depth;
    f.fields.width = width;
    f.fields.height = height;
    f.fields.frames = frames;
    Page p = ec::pageOf(sourcePage(1));
    f.frames.push_back(fb::frame({fb::color256(p.rgb), fb::chunk(16, p.pixels)}));
    return f.bytes();
}

Bytes headerOnly() {
    fb::HeaderFields h;
    h.width = W;
    h.height = H;
    h.size = 128;
    return fb::header(h);
}

Bytes threePages() { return ec::deltaFile(ec::pagesOf(W, H, 3), W, H); }

class DeleteRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DeleteRefusal, LeavesTheFileAsItWas) {
    const RefusalCase& c = GetParam();
    std::string path = th::tempPath("x.flc");
    th::writeFile(path, c.file);
    for (uint32_t flags : {0u, DELETE_COMPRESSED}) {
        EXPECT_EQ(th::deletePage(path, c.page, c.count, flags), c.result);
        EXPECT_EQ(th::readFile(path), c.file);
    }
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DeleteRefusal,
    ::testing::Values(RefusalCase{"FliFile", onePage(0xAF11, 8, 2), 1, FLT_ERR_FORMAT},
                      RefusalCase{"UnknownType", onePage(0xAF13, 8, 2), 1, FLT_ERR_FORMAT},
                      RefusalCase{"Depth16", onePage(0xAF12, 16, 2), 1, FLT_ERR_FORMAT},
                      RefusalCase{"TooManyFrames", onePage(0xAF12, 8, 4001), 1, FLT_ERR_FORMAT},
                      RefusalCase{"NoPages", headerOnly(), 1, FLT_ERR_FORMAT},
                      RefusalCase{"PageZero", onePage(0xAF12, 8, 1), 0, FLT_ERR_FORMAT},
                      RefusalCase{"NegativePage", onePage(0xAF12, 8, 1), -2, FLT_ERR_FORMAT},
                      RefusalCase{"ShortHeader", Bytes(60, 0x12), 1, FLT_ERR_READ},
                      // A run of several pages lies inside the file and leaves a page.
                      RefusalCase{"RunPastTheEnd", threePages(), 2, FLT_ERR_FORMAT, 3},
                      RefusalCase{"RunBeyondTheEnd", threePages(), 4, FLT_ERR_FORMAT, 2},
                      RefusalCase{"RunOfEveryPage", threePages(), 1, FLT_ERR_FORMAT, 3},
                      RefusalCase{"RunOfTheOnlyPage", onePage(0xAF12, 8, 1), 1, FLT_ERR_FORMAT, 2},
                      RefusalCase{"HugeRun", threePages(), 2, FLT_ERR_FORMAT, INT32_MAX},
                      RefusalCase{"NegativeCount", threePages(), 1, FLT_ERR_FORMAT, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeleteMissing, CannotOpenTheFile) {
    EXPECT_EQ(th::deletePage(th::tempPath("none.flc"), 1), FLT_ERR_OPEN_WRITE);
    EXPECT_FALSE(th::fileExists(th::tempPath("none.flc")));
    th::expectNoLeaks();
}

}  // namespace
