// fltSave of a new file: pages of many sizes and contents written and read
// back by fltLoad and by ffmpeg, the ring frame, refusals before anything is
// touched, a save over an existing file as a new one, and fault sweeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ffmpeg.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// A page filled by a named pattern.
th::SourcePage patternPage(int32_t width, int32_t height, const std::string& pattern,
                           uint8_t seed = 3) {
    th::SourcePage p = th::makePage(width, height, seed);
    uint32_t x = 12345u + seed;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width; ++i) {
            uint8_t& px = p.pixels[static_cast<size_t>(y) * width + i];
            x = x * 1103515245u + 12345u;
            if (pattern == "flat") px = seed;
            if (pattern == "noise") px = static_cast<uint8_t>(x >> 16);
            if (pattern == "runs") px = static_cast<uint8_t>((i / 150 + y / 7) * 11);
            if (pattern == "rightEdge") px = (i == width - 1 && y % 3 == 1) ? 200 : seed;
        }
    return p;
}

struct RoundTrip {
    int32_t width;
    int32_t height;
    const char* pattern;
};

class SaveNewRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SaveNewRoundTrip, LoadAndFfmpegGiveThePage) {
    const RoundTrip& c = GetParam();
    th::SourcePage page = patternPage(c.width, c.height, c.pattern);
    std::string path = th::tempPath("page.flc");
    th::SaveCalls calls;
    ASSERT_EQ(th::savePage(path, page, {}, &calls), FLT_OK);
    EXPECT_EQ(calls.info, 1);
    EXPECT_EQ(calls.done, 1);

    auto pages = th::loadAll(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].result, FLT_OK);
    EXPECT_EQ(pages[0].width, c.width);
    EXPECT_EQ(pages[0].height, c.height);
    EXPECT_TRUE(pages[0].pixels == page.pixels);
    EXPECT_EQ(pages[0].rgb, page.rgb);

    bool ok = false;
    auto frames = th::ffmpegDecode(path, c.width, c.height, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(frames.size(), 2u);  // the page and the ring frame
    EXPECT_TRUE(frames[0].pixels == page.pixels);
    EXPECT_EQ(frames[0].rgb, page.rgb);
    EXPECT_TRUE(frames[1].pixels == page.pixels);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SaveNewRoundTrip,
                         ::testing::Values(RoundTrip{1, 1, "flat"}, RoundTrip{1, 1, "noise"},
                                           RoundTrip{3, 5, "noise"}, RoundTrip{7, 2, "rightEdge"},
                                           RoundTrip{320, 200, "noise"},
                                           RoundTrip{320, 200, "runs"}, RoundTrip{640, 480, "flat"},
                                           RoundTrip{640, 480, "runs"},
                                           RoundTrip{700, 9, "rightEdge"},
                                           RoundTrip{701, 5, "noise"}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_" + info.param.pattern;
                         });

TEST(SaveNew, BottomUpSourceIsWrittenTopRowFirst) {
    th::SourcePage page = patternPage(9, 7, "noise");
    page.viewPerspective = VIEW_BOTTOM_UP;
    std::string path = th::tempPath("up.flc");
    th::SaveCalls calls;
    ASSERT_EQ(th::savePage(path, page, {}, &calls), FLT_OK);
    // Every row is fetched once, before anything is written.
    EXPECT_EQ(calls.rowIndices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    auto pages = th::loadAll(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].pixels == page.pixels);
    auto frames = th::ffmpegDecode(path, 9, 7);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].pixels == page.pixels);  // the ring frame changes nothing
    th::expectNoLeaks();
}

// Refusals that come before anything is created, touched or called back.
TEST(SaveNew, RefusalsTouchNothing) {
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        int32_t bits;
        int32_t format;
        int32_t result;
    };
    const Case cases[] = {
        {"24 bits", 4, 2, 24, FORMAT_FLC, FLT_ERR_BPP},
        {"FLI format", 4, 2, 8, FORMAT_FLI, FLT_ERR_FORMAT},
        {"too wide", 65536, 1, 8, FORMAT_FLC, FLT_ERR_SIZE},
        {"too tall", 1, 65536, 8, FORMAT_FLC, FLT_ERR_SIZE},
    };
    for (const Case& c : cases) {
        th::SourcePage page = patternPage(c.width, c.height, "flat");
        th::SaveArgs saveArgs;
        saveArgs.settings.bitsPerPixel = c.bits;
        saveArgs.settings.format = c.format;
        std::string path = th::tempPath("refused.flc");
        th::SaveCalls calls;
        EXPECT_EQ(th::savePage(path, page, saveArgs, &calls), c.result) << c.what;
        EXPECT_FALSE(th::fileExists(path)) << c.what;
        EXPECT_EQ(calls.info, 0) << c.what;
        EXPECT_EQ(calls.done, 0) << c.what;
    }
    th::expectNoLeaks();
}

// Over an existing FLC file, a page the header cannot hold is refused before
// the file is written to (the host was asked for the page, so it is told done).
TEST(SaveNew, OversizedPageOverAnExistingFileLeavesItAlone) {
    std::string path = th::tempPath("keep.flc");
    ASSERT_EQ(th::savePage(path, patternPage(6, 4, "noise"), {}), FLT_OK);
    Bytes before = th::readFile(path);
    EXPECT_EQ(th::savePageEnded(path, patternPage(65536, 1, "flat"), {}), FLT_ERR_SIZE);
    EXPECT_EQ(th::readFile(path), before);
    th::expectNoLeaks();
}

// FLI files, and FLC files the filter would not read, are refused before any callback.
TEST(SaveNew, FilesThatAreNotWritableFlcAreRefusedUntouched) {
    struct Case {
        const char* name;
        uint16_t type;
        uint16_t depth;
        uint16_t frames;
    };
    const Case cases[] = {{"old.fli", 0xAF11, 8, 0},
                          {"deep.flc", 0xAF12, 16, 0},
                          {"long.flc", 0xAF12, 8, 4001},
                          {"other.flc", 0xAF13, 8, 0}};
    for (const Case& c : cases) {
        fb::FlicFile file;
        file.fields.type = c.type;
        file.fields.depth = c.depth;
        file.fields.frames = c.frames;
        file.fields.width = 4;
        file.fields.height = 2;
        file.frames.push_back(
            fb::frame({fb::color256(fb::testPalette()), fb::chunk(16, Bytes(8, 1))}));
        Bytes before = file.bytes();
        std::string path = th::tempPath(c.name);
        th::writeFile(path, before);
        th::SaveCalls calls;
        EXPECT_EQ(th::savePage(path, patternPage(4, 2, "noise"), {}, &calls), FLT_ERR_FORMAT)
            << c.name;
        EXPECT_EQ(calls.info, 0) << c.name;
        EXPECT_EQ(calls.done, 0) << c.name;
        EXPECT_EQ(th::readFile(path), before) << c.name;
    }
    th::expectNoLeaks();
}

// A file already holding 4000 pages gains no page: the result would be a
// file no reader accepts.
TEST(SaveNew, PageAddedToAFullFileIsRefusedUntouched) {
    fb::FlicFile file;
    file.fields.frames = 4000;
    file.fields.width = 4;
    file.fields.height = 2;
    file.frames.push_back(fb::frame({fb::color256(fb::testPalette()), fb::chunk(16, Bytes(8, 1))}));
    Bytes before = file.bytes();
    std::string path = th::tempPath("full.flc");
    th::writeFile(path, before);
    th::SaveArgs append;
    append.settings.saveFlags = SAVE_APPEND;
    th::SaveArgs insert;
    insert.settings.pageFlags = PAGE_INSERT;
    insert.settings.page = 2;
    for (const th::SaveArgs& saveArgs : {append, insert}) {
        th::SaveCalls calls;
        EXPECT_EQ(th::savePage(path, patternPage(4, 2, "noise"), saveArgs, &calls), FLT_ERR_FORMAT);
        EXPECT_EQ(calls.info, calls.done);
        EXPECT_EQ(th::readFile(path), before);
    }
    th::expectNoLeaks();
}

// When the probe of an existing file fails for another reason than its
// length, the file is not taken for absent and written over.
TEST(SaveNew, FailedProbeOfAnExistingFileLeavesItAlone) {
    std::string path = th::tempPath("kept.flc");
    ASSERT_EQ(th::savePage(path, patternPage(6, 4, "noise"), {}), FLT_OK);
    Bytes before = th::readFile(path);
    for (MorvixService service : {MorvixService::FileOpen, MorvixService::FileRead}) {
        morvixResetFaults();
        morvixFailCall(service, 1);
        th::SaveCalls calls;
        EXPECT_EQ(th::savePage(path, patternPage(5, 3, "flat"), {}, &calls), FLT_ERR_OPEN_WRITE);
        morvixResetFaults();
        EXPECT_EQ(calls.info, calls.done);
        EXPECT_EQ(th::readFile(path), before);
    }
    th::expectNoLeaks();
}

TEST(SaveNew, FileShorterThanAHeaderIsWrittenAnew) {
    std::string path = th::tempPath("short.flc");
    th::writeFile(path, Bytes(60, 0xAB));
    th::SourcePage page = patternPage(5, 3, "noise");
    ASSERT_EQ(th::savePage(path, page, {}), FLT_OK);
    Bytes b = th::readFile(path);
    EXPECT_EQ(flicLoad32(&b[0]), b.size());
    auto pages = th::loadAll(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].pixels == page.pixels);
    th::expectNoLeaks();
}

// Page 1 without page flags or the append flag into an existing FLC file:
// the file becomes a new one-page file at the page's size; nothing of the old
// file is left behind the ring frame.
TEST(SaveNew, PageOneWithoutFlagsMakesANewFileOfAnExistingOne) {
    fb::FlicFile old;
    old.fields.width = 40;
    old.fields.height = 30;
    Bytes rgb = fb::testPalette(8);
    for (int i = 0; i < 3; ++i)
        old.frames.push_back(
            fb::frame({fb::color256(rgb), fb::chunk(16, Bytes(40 * 30, static_cast<uint8_t>(i)))}));
    std::string path = th::tempPath("old.flc");
    Bytes before = old.bytes();
    th::writeFile(path, before);
    for (int32_t pageNumber : {1, 0, -3}) {
        th::writeFile(path, before);
        th::SourcePage page = patternPage(12, 5, "noise", static_cast<uint8_t>(pageNumber + 10));
        th::SaveArgs saveArgs;
        saveArgs.settings.page = pageNumber;
        th::SaveCalls calls;
        ASSERT_EQ(th::savePage(path, page, saveArgs, &calls), FLT_OK);
        EXPECT_EQ(calls.done, 1);
        Bytes b = th::readFile(path);
        ASSERT_LT(b.size(), before.size());
        EXPECT_EQ(flicLoad32(&b[0]), b.size());
        EXPECT_EQ(flicLoad16(&b[6]), 1);
        EXPECT_EQ(flicLoad16(&b[8]), 12);
        EXPECT_EQ(flicLoad16(&b[10]), 5);
        uint32_t ring = flicLoad32(&b[84]);
        EXPECT_EQ(ring + flicLoad32(&b[ring]), b.size());
        auto pages = th::loadAll(path);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].pixels == page.pixels);
        EXPECT_EQ(pages[0].rgb, page.rgb);
        auto frames = th::ffmpegDecode(path, 12, 5);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(frames[0].pixels == page.pixels);
    }
    th::expectNoLeaks();
}

// Page 1 without page flags over an existing FLC file: every row is fetched
// and the stamp is made before the first write, so a failure of either, of
// the bitmaps' set-up, or of any other call before the first write, leaves
// the file byte for byte as it was.
TEST(SaveNew, FailedFirstPageOverAnExistingFileLeavesItAsItWas) {
    const std::string path = th::tempPath("kept.flc");
    const Bytes before = [] {
        fb::FlicFile f;
        f.fields.width = 8;
        f.fields.height = 4;
        f.frames = {fb::frame({fb::color256(fb::testPalette(1)), fb::chunk(16, Bytes(32, 3))}),
                    fb::frame({fb::color256(fb::testPalette(2)), fb::chunk(16, Bytes(32, 4))})};
        return f.bytes();
    }();
    const th::SourcePage page = patternPage(10, 6, "noise");
    const th::StampSource stamp = th::makeStamp(60, 40);
    th::SaveArgs saveArgs;
    saveArgs.stamp = &stamp;
    auto save = [&] { return th::savePageEnded(path, page, saveArgs); };
    for (int32_t row : {0, 3, 5}) {
        SCOPED_TRACE("row " + std::to_string(row));
        th::writeFile(path, before);
        saveArgs.failRowsAt = row;
        EXPECT_EQ(save(), th::CALLBACK_FAULT);
        EXPECT_TRUE(th::readFile(path) == before);
    }
    saveArgs.failRowsAt = -1;
    {
        // A host limit the page and the working bitmap fit but the stamp does not.
        SCOPED_TRACE("stamp");
        uint64_t limit = morvixBitmapLimit();
        morvixSetBitmapLimit(1000);
        th::writeFile(path, before);
        EXPECT_NE(save(), FLT_OK);
        morvixSetBitmapLimit(limit);
        EXPECT_TRUE(th::readFile(path) == before);
    }
    // Each call of these services before the first write failing in turn.
    for (MorvixService service : {MorvixService::Bitmap, MorvixService::MemAlloc,
                                  MorvixService::Callback, MorvixService::FileSeek}) {
        th::writeFile(path, before);
        morvixResetFaults();
        morvixFailCall(MorvixService::FileWrite, 1);
        EXPECT_NE(save(), FLT_OK);
        uint64_t calls = morvixCallCount(service);
        for (uint64_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE("service " + std::to_string(static_cast<int>(service)) + ", call " +
                         std::to_string(n));
            th::writeFile(path, before);
            morvixResetFaults();
            morvixFailCall(service, n);
            int32_t result = save();
            morvixResetFaults();
            if (result != FLT_OK) {
                EXPECT_TRUE(th::readFile(path) == before);
            }
        }
        morvixResetFaults();
    }
    th::expectNoLeaks();
}

TEST(SaveNew, CallbackFailuresEndTheSaveWithTheirResult) {
    th::SourcePage page = patternPage(6, 8, "noise");
    std::string path = th::tempPath("fail.flc");
    th::SaveArgs saveArgs;
    saveArgs.failRowsAt = 5;
    th::SaveCalls calls;
    EXPECT_EQ(th::savePage(path, page, saveArgs, &calls), th::CALLBACK_FAULT);
    EXPECT_EQ(calls.info, 1);
    EXPECT_EQ(calls.done, 1);
    EXPECT_EQ(calls.rows, 6);
    EXPECT_FALSE(th::fileExists(path)) << "the rows are fetched before the file is made";

    for (int32_t infoResult : {0, -12}) {
        std::string other = th::tempPath("info" + std::to_string(-infoResult) + ".flc");
        th::SaveArgs s;
        s.failInfoResult = infoResult;
        th::SaveCalls c;
        EXPECT_EQ(th::savePage(other, page, s, &c), infoResult);
        EXPECT_EQ(c.info, 1);
        EXPECT_EQ(c.done, 1);
        EXPECT_FALSE(th::fileExists(other));
    }
    th::expectNoLeaks();
}

// Every host call and every callback of a new-file save (with a stamp)
// failing in turn: no crash, nothing left alive, SourceDoneCallback once for
// the SourceInfoCallback, and either a failure or a file that is right.
TEST(SaveNew, FaultSweep) {
    th::SourcePage page = patternPage(11, 6, "noise");
    th::StampSource stamp = th::makeStamp(33, 21);
    th::SaveArgs saveArgs;
    saveArgs.stamp = &stamp;
    std::string path = th::tempPath("sweep.flc");
    morvixResetFaults();
    ASSERT_EQ(th::savePage(path, page, saveArgs), FLT_OK);
    uint64_t calls = morvixCallCount(MorvixService::Any);
    morvixResetFaults();
    ASSERT_GT(calls, 20u);
    Bytes good = th::readFile(path);
    int failures = 0;
    for (uint64_t n = 1; n <= calls; ++n) {
        std::remove(path.c_str());
        th::SaveCalls record;
        morvixResetFaults();
        morvixFailCall(MorvixService::Any, n);
        int32_t r = th::savePage(path, page, saveArgs, &record);
        morvixResetFaults();
        EXPECT_EQ(record.done, record.info) << "call " << n;
        EXPECT_LE(record.info, 1) << "call " << n;
        th::expectNoLeaks();
        if (r != FLT_OK) {
            ++failures;
            continue;
        }
        EXPECT_EQ(th::readFile(path), good) << "call " << n << " reported success";
    }
    EXPECT_GT(failures, static_cast<int>(calls) / 2);
}

}  // namespace
