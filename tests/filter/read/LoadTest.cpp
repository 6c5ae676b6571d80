// fltLoad: page choice, delay, delivery, state reuse and failures.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

// The chunk bodies in everyChunkFile are written by hand to fit an 8 by 4 page, and
// everyChunkPages places their pixels by row and column, so a new size means checking both.
constexpr int W = 8;
constexpr int H = 4;

// Values climb by 3 from the seed and wrap at 256. The 32 pixels of seed 1 run 1, 4, 7 up to 94,
// so no two are alike and a pixel put in the wrong place shows up in the comparison.
Bytes pattern(uint8_t seed) {
    Bytes p(W * H);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + i * 3);
    return p;
}

// Five pages that use every chunk kind the walker decodes.
Bytes everyChunkFile() {
    // The stamp comes first in frame 0 and adds nothing to the expected page 1, so the walker has
    // to step over it and still find the palette and pixels behind it.
    Bytes stamp = fb::chunk(FLIC_CHUNK_PSTAMP, {1, 0, 1, 0, 1, 0, 7, 0, 0, 0, 16, 0, 9});
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.fields.speed = 40;
    // Frames 1, 2 and 4 are deltas that touch a few pixels each, so their pages come out right
    // only on top of the page before. Frame 3 fills the whole page and ends that dependence.
    f.frames = {
        fb::frame({stamp, fb::color256(fb::testPalette(1)),
                   fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, pattern(1)))}),
        fb::frame({fb::color64(fb::testPalette(2)),
                   fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x02, 0x01, 0x21, 0x22})}),
        fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLI, {0x02, 0x00, 0x01, 0x00, 0x01, 0x01, 0xFD, 0x33})}),
        fb::frame({fb::chunk(FLIC_CHUNK_BLACK, {}), fb::chunk(FLIC_CHUNK_FLI_COPY, pattern(4))}),
        fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0x44, 0x80, 0x00, 0x00})}),
    };
    return f.bytes();
}

// The pages of everyChunkFile, worked out by hand.
std::vector<Bytes> everyChunkPages() {
    Bytes p1 = pattern(1);
    Bytes p2 = p1;
    // Frame 1's delta holds one line: the word 0xFFFF is -1 and skips row 0, then a single packet
    // skips 2 columns and copies one pair, 0x21 0x22, to columns 2 and 3 of row 1.
    p2[W + 2] = 0x21, p2[W + 3] = 0x22;
    Bytes p3 = p2;
    for (int x = 1; x <= 3; ++x) p3[2 * W + x] = 0x33;
    // The copy chunk writes all 32 pixels after the black chunk has cleared them, so nothing of
    // page 3 carries over and the expected page starts from the pattern again.
    Bytes p4 = pattern(4);
    Bytes p5 = p4;
    // The word 0x8044 has its top bits set to 10, which puts its low byte 0x44 in the last pixel
    // of the line, here column 7 of row 0. The packet count of 0 after it changes nothing more.
    p5[W - 1] = 0x44;
    return {p1, p2, p3, p4, p5};
}

// With the default name, repeated calls in a loop reuse one path. A test that needs two files side
// by side must pass names of its own.
std::string writeFile(const Bytes& bytes, const char* name = "load.flc") {
    std::string path = th::tempPath(name);
    th::writeFile(path, bytes);
    return path;
}

TEST(LoadTest, EveryPageInOrderAndOutOfOrder) {
    std::string path = writeFile(everyChunkFile());
    std::vector<Bytes> pages = everyChunkPages();
    std::vector<th::LoadedPage> loaded = th::loadAll(path);
    // This has to stop the test on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(loaded.size(), 5u);
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(p + 1);
        EXPECT_EQ(loaded[p].result, FLT_OK);
        EXPECT_EQ(loaded[p].pixels, pages[p]);
        EXPECT_EQ(loaded[p].width, W);
        EXPECT_EQ(loaded[p].height, H);
        EXPECT_EQ(loaded[p].viewPerspective, 1);
        EXPECT_EQ(loaded[p].colorOrder, 1);
        EXPECT_EQ(loaded[p].delay, 40);
        // Page 1 has the full 8-bit palette. Page 2 brings a 64-level palette, which drops the low
        // two bits of each value (255 becomes 63, then 252), and pages 3 to 5 keep it since their
        // frames hold no colour chunk.
        EXPECT_EQ(loaded[p].rgb, p == 0 ? fb::testPalette(1) : [] {
            Bytes six = fb::testPalette(2);
            for (auto& c : six) c = static_cast<uint8_t>((c >> 2) * 4);
            return six;
        }());
    }
    FilterDataBlock data{};
    // The order mixes steps forward, which can go on from the held page (2 to 5, 1 to 3), with
    // steps back (4 to 2, 5 to 1) and the same page twice, which both need a new start.
    for (int p : {4, 2, 5, 1, 3, 3}) {
        SCOPED_TRACE(p);
        th::LoadedPage page = th::loadPage(path, p, &data);
        EXPECT_EQ(page.result, FLT_OK);
        EXPECT_EQ(page.pixels, pages[p - 1]);
        // The count is the number of frames in the held picture, not a running total: page 2 after
        // page 4 gives 2, not 6.
        EXPECT_EQ(data.state->framesDecoded, p);
    }
    th::freeData(&data);
    th::expectNoLeaks();
}

TEST(LoadTest, PageChoiceWithoutRecordsAndOptions) {
    std::string path = writeFile(everyChunkFile());
    Bytes last = everyChunkPages().back();
    // The file has pages 1 to 5; a number on either side of that range gives the last page rather
    // than an error.
    for (int32_t page : {0, -1, 6, 4000}) {
        th::LoadedPage loaded = th::loadPage(path, page, nullptr);
        EXPECT_EQ(loaded.result, FLT_OK);
        EXPECT_EQ(loaded.pixels, last);
    }
    // Without PageOptions the last page comes too.
    HostBitmap output{};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.output = &output;
    // The callback has to return 1 for the load to go on; RowFlagsAndCallbackResult shows that a 0
    // ends it.
    request.rows = [](int64_t, HostBitmap*, uint8_t*, uint32_t, int32_t, int32_t, int64_t) { return 1; };
    EXPECT_EQ(fltLoad(&request), FLT_OK);
    EXPECT_EQ(output.width, W);
    // The output bitmap is left to the caller after a good load, so it is released and freed here,
    // before the leak check.
    krnBitmapRelease(&output);
    krnBitmapFree(&output);
    th::expectNoLeaks();
}

TEST(LoadTest, Delay) {
    struct Case {
        uint16_t type;
        // The unit depends on the type: 0xAF11 counts 1/70 seconds, so 5 gives 5 * 1000 / 70 = 71
        // with the fraction dropped, while 0xAF12 already counts milliseconds.
        uint32_t speed;
        // The case 4294968 guards the width of the product: 4294968 * 1000 is just over 2^32, and
        // in 32 bits it would wrap to 704 and give a delay of 10 instead of 61356685.
        int32_t delay;
    };
    // Speeds beyond the largest delay the host's signed field holds give that
    // delay, never a negative one.
    for (const Case& c : {Case{0xAF11, 5, 71}, Case{0xAF11, 70, 1000}, Case{0xAF12, 100, 100},
                          Case{0xAF12, 0x7FFFFFFF, INT32_MAX}, Case{0xAF12, 0x80000000u, INT32_MAX},
                          Case{0xAF12, 0xFFFFFFFFu, INT32_MAX}, Case{0xAF11, 0x7FFFFFFF, INT32_MAX},
                          Case{0xAF11, 4294968, 61356685}}) {
        fb::FlicFile f;
        f.fields.type = c.type;
        f.fields.speed = c.speed;
        f.fields.width = 2;
        f.fields.height = 1;
        f.frames = {fb::frame({}), fb::frame({})};
        th::LoadedPage page = th::loadPage(writeFile(f.bytes()), 1, nullptr);
        EXPECT_EQ(page.result, FLT_OK);
        EXPECT_EQ(page.delay, c.delay);
    }
    th::expectNoLeaks();
}

TEST(LoadTest, RowFlagsAndCallbackResult) {
    struct Case {
        int height;
        // One entry for each row in order. 0x23 is in all of them, 0x04 is added on the first row
        // and 0x08 on the last, so a page of one row gets both: 0x2F.
        std::vector<uint32_t> flags;
    };
    for (const Case& c : {Case{1, {0x2F}}, Case{2, {0x27, 0x2B}}, Case{3, {0x27, 0x23, 0x2B}}}) {
        fb::FlicFile f;
        f.fields.width = 2;
        f.fields.height = static_cast<uint16_t>(c.height);
        f.frames = {fb::frame({})};
        th::LoadedPage page = th::loadPage(writeFile(f.bytes()), 1, nullptr);
        EXPECT_EQ(page.result, FLT_OK);
        EXPECT_EQ(page.rowFlags, c.flags);
        EXPECT_EQ(page.rowIndices.size(), static_cast<size_t>(c.height));
    }
    fb::FlicFile f;
    f.fields.width = 2;
    f.fields.height = 20;
    f.frames = {fb::frame({}), fb::frame({})};
    FilterDataBlock data{};
    // The callback answers 0 at row index 10. Rows 0 to 10 have been handed over by then, 11 in
    // all, the other nine are not offered, and the load returns the callback's 0.
    th::LoadedPage page = th::loadPage(writeFile(f.bytes()), 1, &data, 10, 0);
    EXPECT_EQ(page.result, 0);
    EXPECT_EQ(page.rowIndices.size(), 11u);
    th::freeData(&data);
    th::expectNoLeaks();
}

TEST(LoadTest, MissingNameOrFile) {
    LoadRequest request{};
    morvixResetFaults();
    EXPECT_EQ(fltLoad(&request), FLT_ERR_NOFILE);
    // A request without a file name must be turned down before the kernel is asked to open
    // anything.
    EXPECT_EQ(morvixCallCount(MorvixService::FileOpen), 0u);
    EXPECT_EQ(th::loadPage(th::tempPath("missing.flc"), 1, nullptr).result, FLT_ERR_OPEN_READ);
    // A FLIC header is 128 bytes, so 100 bytes fail as a short read before the type can be judged.
    th::writeFile(th::tempPath("short.flc"), Bytes(100, 0));
    EXPECT_EQ(th::loadPage(th::tempPath("short.flc"), 1, nullptr).result, FLT_ERR_READ);
    Bytes bad = fb::header({});
    // Byte 4 is the low byte of the type word, which becomes 0xAF13, neither of the two known
    // types.
    bad[4] = 0x13;
    th::writeFile(th::tempPath("bad.flc"), bad);
    EXPECT_EQ(th::loadPage(th::tempPath("bad.flc"), 1, nullptr).result, FLT_ERR_FORMAT);
    fb::HeaderFields deep;
    deep.depth = 16;
    th::writeFile(th::tempPath("deep.flc"), fb::header(deep));
    FilterDataBlock data{};
    EXPECT_EQ(th::loadPage(th::tempPath("deep.flc"), 1, &data).result, FLT_ERR_FORMAT);
    // A refused file must leave no state in the block, which is why no freeData follows.
    EXPECT_EQ(data.state, nullptr);
    th::expectNoLeaks();
}

// Frames the walker decodes in one load, seen through the kernel: every frame
// of this file is one colour chunk, that is one bitmap call.
TEST(LoadTest, StateReuseDecodesOnlyWhatIsNeeded) {
    fb::FlicFile f;
    f.fields.width = 2;
    f.fields.height = 1;
    for (int i = 0; i < 6; ++i) f.frames.push_back(fb::frame({fb::chunk(FLIC_CHUNK_COLOR_256, {0, 0})}));
    std::string path = writeFile(f.bytes());
    // Other bitmap calls of a load: the description and one row; a new start
    // from frame 0 adds the clear and the black colours.
    auto framesDecoded = [&](FilterDataBlock* data, int page, bool fresh) {
        // The reset also sets the call counts to zero, so the count read below covers this one
        // load.
        morvixResetFaults();
        EXPECT_EQ(th::loadPage(path, page, data).result, FLT_OK);
        // For example, page 3 after page 5 makes 7 calls: 3 colour chunks, the 2 of any load and
        // the 2 of a new start, which leaves 3 frames.
        return static_cast<int>(morvixCallCount(MorvixService::Bitmap)) - 2 - (fresh ? 2 : 0);
    };
    struct Step {
        int page;
        int decoded;
        // True when the load has to wipe a picture decoded earlier. The first step of a sequence
        // also begins at frame 0 but has nothing to wipe, so it is false there.
        bool fresh;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{3, 3, false}, {5, 2, false}},   // frames 0-2, then 3-4
        {{5, 5, false}, {3, 3, true}},    // frames 0-4, then 0-2
        {{3, 3, false}, {3, 3, true}},    // frames 0-2 twice
    };
    for (const auto& steps : sequences) {
        FilterDataBlock data{};
        FileInfoRecord info{};
        ASSERT_EQ(th::fileInfo(path, &info, &data, nullptr), FLT_OK);
        for (const Step& s : steps) {
            SCOPED_TRACE(s.page);
            EXPECT_EQ(framesDecoded(&data, s.page, s.fresh), s.decoded);
            EXPECT_EQ(data.state->framesDecoded, s.page);
        }
        th::freeData(&data);
    }
    th::expectNoLeaks();
}

TEST(LoadTest, OnePageFileDisposesOfItsBitmap) {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = {fb::frame({fb::color256(fb::testPalette(3)), fb::chunk(FLIC_CHUNK_FLI_COPY, pattern(7))})};
    std::string path = writeFile(f.bytes());
    FilterDataBlock data{};
    for (int round = 0; round < 2; ++round) {
        // The second load sets up a new working bitmap and decodes from frame 0.
        th::LoadedPage page = th::loadPage(path, 1, &data);
        EXPECT_EQ(page.result, FLT_OK);
        EXPECT_EQ(page.pixels, pattern(7));
        EXPECT_EQ(page.rgb, fb::testPalette(3));
        ASSERT_NE(data.state, nullptr);
        // With the bitmap gone, a framesDecoded of 1 does not mean there is a picture to go on
        // from; a load has to look at both fields.
        EXPECT_EQ(data.state->workingBitmap, nullptr);
        EXPECT_EQ(data.state->framesDecoded, 1);
    }
    th::freeData(&data);
    th::expectNoLeaks();
}

// Loading a page again from frame 0 does not keep colours or pixels of the
// later pages decoded before.
TEST(LoadTest, EarlierPageDoesNotDependOnHistory) {
    fb::FlicFile f;
    f.fields.width = 2;
    f.fields.height = 1;
    f.frames = {
        fb::frame({fb::chunk(FLIC_CHUNK_COLOR_256, fb::colorBody({{0, 1, {1, 2, 3}}}))}),
        fb::frame({fb::chunk(FLIC_CHUNK_COLOR_256, fb::colorBody({{5, 1, {9, 9, 9}}})),
                   fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x05, 0x06})}),
    };
    std::string path = writeFile(f.bytes());
    th::LoadedPage fresh = th::loadPage(path, 1, nullptr);
    FilterDataBlock data{};
    EXPECT_EQ(th::loadPage(path, 2, &data).pixels, (Bytes{5, 6}));
    th::LoadedPage again = th::loadPage(path, 1, &data);
    EXPECT_EQ(again.result, FLT_OK);
    EXPECT_EQ(again.pixels, fresh.pixels);
    EXPECT_EQ(again.rgb, fresh.rgb);
    // Index 15 is the red of colour 5 (5 * 3). Page 2 sets that colour to 9, 9, 9, so a 0 here
    // shows that the new start blackened the palette.
    EXPECT_EQ(again.rgb[15], 0);
    th::freeData(&data);
    th::expectNoLeaks();
}

// A walk that fails part-way leaves a bitmap of no known page: the next load
// starts again from frame 0, even for a page below the one asked before.
TEST(LoadTest, PageAfterAFailedWalk) {
    Bytes bytes = everyChunkFile();
    bytes.resize(bytes.size() - 3);  // page 5 cut short
    std::string path = writeFile(bytes);
    std::vector<Bytes> pages = everyChunkPages();
    FilterDataBlock data{};
    EXPECT_EQ(th::loadPage(path, 2, &data).result, FLT_OK);
    EXPECT_EQ(th::loadPage(path, 5, &data).result, FLT_ERR_READ);  // frames 2 and 3 got in
    // Page 3 comes first because a state still claiming 2 frames would put page 3's small delta on
    // top of page 4's pixels. Page 4 then goes on from there, and page 2 steps back.
    for (int p : {3, 4, 2}) {
        th::LoadedPage page = th::loadPage(path, p, &data);
        EXPECT_EQ(page.result, FLT_OK);
        EXPECT_EQ(page.pixels, pages[p - 1]);
    }
    th::freeData(&data);
    th::expectNoLeaks();
}

// The file cut at every length: every cut is an error for the last page, and
// no cut crashes or leaves anything behind.
TEST(LoadTest, CutAtEveryLength) {
    Bytes whole = everyChunkFile();
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        std::string path = writeFile(Bytes(whole.begin(), whole.begin() + length));
        // The results are not checked, since pages that end before the cut may still load; this
        // run is for crashes and leaks.
        th::loadAll(path);
        // Even one byte off the end must give an error for page 5, not page 4 in its place.
        int32_t result = th::loadPage(path, 5, nullptr).result;
        EXPECT_NE(result, FLT_OK);
        th::expectNoLeaks();
    }
}

// Every byte of the file inverted in turn: whatever the result, no crash and
// nothing left behind.
TEST(LoadTest, InvertEveryByte) {
    Bytes whole = everyChunkFile();
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes bytes = whole;
        // The operator ~ works on an int, so the cast is needed to get back to a byte: 0x12
        // becomes 0xED.
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
        std::string path = writeFile(bytes);
        th::loadAll(path);
        th::loadPage(path, 3, nullptr);
        th::expectNoLeaks();
    }
}

// Every kernel call and callback of a load failing in turn.
TEST(LoadTest, FaultSweep) {
    std::string path = writeFile(everyChunkFile());
    std::vector<Bytes> pages = everyChunkPages();
    // When true, the load gets no data block and its state lives for that call only; data then
    // holds just what fltInfo left in it.
    for (bool ownState : {false, true}) {
        SCOPED_TRACE(ownState ? "state of the call" : "state from fltInfo holding page 2");
        FilterDataBlock data{};
        FileInfoRecord info{};
        // Runs before each fault so that every round starts from the same state. An ASSERT in here
        // leaves only the lambda, not the test.
        auto prepare = [&] {
            ASSERT_EQ(th::fileInfo(path, &info, &data, nullptr), FLT_OK);
            if (!ownState) {
                ASSERT_EQ(th::loadPage(path, 2, &data).result, FLT_OK);
            }
        };
        prepare();
        // The baseline is taken with the state alive: a failed load may neither add blocks to it
        // nor free any of it.
        size_t liveWithState = morvixLiveBlocks().size();
        morvixResetFaults();
        ASSERT_EQ(th::loadPage(path, 5, ownState ? nullptr : &data).result, FLT_OK);
        // A load without faults tells how many calls there are to fail, which sets the end of the
        // sweep below.
        uint64_t calls = morvixCallCount(MorvixService::Any);
        th::freeData(&data);
        int unexamined = 0;
        for (uint64_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE(n);
            prepare();
            morvixResetFaults();
            morvixFailCall(MorvixService::Any, n);
            th::LoadedPage failed = th::loadPage(path, 5, ownState ? nullptr : &data);
            // If the fault did not fire, the load made fewer than n calls and this round tested
            // nothing.
            EXPECT_TRUE(morvixFaultFired());
            morvixResetFaults();
            // Unexamined calls (the seek before the header read, the clear of a
            // new bitmap) must still give the right page.
            if (failed.result == FLT_OK) {
                ++unexamined;
                EXPECT_EQ(failed.pixels, pages[4]);
            }
            EXPECT_TRUE(morvixOpenFiles().empty());
            EXPECT_EQ(morvixLiveBlocks().size(), liveWithState);
            // The block has to stay usable after the failure: page 5 is the one that just failed,
            // and page 3 then forces a step back.
            for (int p : {5, 3}) {
                th::LoadedPage next = th::loadPage(path, p, &data);
                EXPECT_EQ(next.result, FLT_OK);
                EXPECT_EQ(next.pixels, pages[p - 1]);
            }
            th::freeData(&data);
            th::expectNoLeaks();
        }
        // A kept state already has its bitmap, so only the seek can go unnoticed there; a state of
        // the call adds the clear. A higher count means that a failing call is being ignored.
        EXPECT_LE(unexamined, ownState ? 2 : 1);
    }
}

}  // namespace
