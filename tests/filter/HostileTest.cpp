// Hostile sizes and amplification: a header may claim 65535 x 65535 pixels in
// 128 bytes, and a few bytes of frame and chunk headers must not make the
// decoder paint whole pages again and again. Work is measured in host
// bitmap calls, never in time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

Bytes words(std::initializer_list<uint16_t> list) {
    Bytes b;
    for (uint16_t w : list) fb::put16(b, w);
    return b;
}

Bytes black() { return fb::chunk(FLIC_CHUNK_BLACK, {}); }

Bytes fileOf(uint16_t width, uint16_t height, std::vector<Bytes> frames, uint16_t pages = 0,
             uint16_t type = FLIC_TYPE_FLC) {
    fb::FlicFile f;
    f.fields.type = type;
    f.fields.width = width;
    f.fields.height = height;
    f.fields.frames = pages;
    f.frames = std::move(frames);
    return f.bytes();
}

// Host bitmap calls made by loading `page` of a file, after fltInfo.
struct LoadWork {
    int32_t result;
    uint64_t bitmapCalls;
};
LoadWork loadWork(const std::string& path, int32_t page) {
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, page};
    LoadWork work{th::fileInfo(path, &info, &data, &options), 0};
    if (work.result == FLT_OK) {
        morvixResetFaults();
        work.result = th::loadPage(path, page, &data).result;
        work.bitmapCalls = morvixCallCount(MorvixService::Bitmap);
    }
    th::freeData(&data);
    return work;
}

// Loading `page` of the file at `path` succeeds (or, when `loads` is false,
// fails) within `maxCalls` host bitmap calls.
void expectLoadWithin(const std::string& path, int32_t page, bool loads, uint64_t maxCalls) {
    LoadWork work = loadWork(path, page);
    EXPECT_EQ(work.result == FLT_OK, loads) << "result " << work.result;
    EXPECT_LT(work.bitmapCalls, maxCalls);
}

// ---- Bitmap size limit -----------------------------------------------------------

// Sets the host's bitmap limit for one test and puts the old one back.
struct BitmapLimit {
    uint64_t saved = morvixBitmapLimit();
    explicit BitmapLimit(uint64_t bytes) { morvixSetBitmapLimit(bytes); }
    ~BitmapLimit() { morvixSetBitmapLimit(saved); }
};

TEST(HostileSize, DefaultLimitIsGenerousAndDocumented) {
    if (std::getenv("MORVIX_MAX_BITMAP_BYTES") == nullptr) {
        EXPECT_EQ(morvixBitmapLimit(), 256u << 20);
    }
    EXPECT_GE(morvixBitmapLimit(), 1920u * 1080u);
}

// Every entry point that sets up a page-sized bitmap refuses a 65535 x 65535
// file with the host's limit result instead of allocating 4 GiB.
TEST(HostileSize, HugeHeaderIsRefusedByEveryEntryPoint) {
    const uint16_t big = 0xFFFF;
    Bytes stamp = words({2, 2, 1});
    fb::put32(stamp, 256 + 6);
    fb::put16(stamp, FLIC_CHUNK_PSTAMP);  // a translated stamp is made at the file's size
    stamp.resize(stamp.size() + 256, 0);
    const Bytes file = fileOf(big, big,
                              {fb::frame({fb::chunk(FLIC_CHUNK_PSTAMP, stamp),
                                          fb::chunk(FLIC_CHUNK_BYTE_RUN, {0, 1, 0})}),
                               fb::frame({black()}), fb::frame({black()})});
    const std::string path = th::tempPath("huge.flc");

    th::writeFile(path, file);
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, 1};
    EXPECT_EQ(th::fileInfo(path, &info, &data, &options), MORVIX_ERR_LIMIT);
    EXPECT_EQ(data.state, nullptr);
    EXPECT_EQ(th::loadPage(path, 1, &data).result, MORVIX_ERR_LIMIT);
    th::freeData(&data);
    EXPECT_EQ(th::getStamp(path).result, MORVIX_ERR_LIMIT);
    EXPECT_EQ(th::deletePage(path, 2), MORVIX_ERR_LIMIT);
    EXPECT_EQ(th::readFile(path), file);

    for (uint32_t flags : {PAGE_REPLACE, PAGE_INSERT, 0u}) {
        SCOPED_TRACE(flags);
        th::writeFile(path, file);
        th::SaveArgs saveArgs;
        saveArgs.settings.pageFlags = flags;
        saveArgs.settings.page = 2;
        EXPECT_EQ(th::savePageEnded(path, th::makePage(4, 4, 1), saveArgs), MORVIX_ERR_LIMIT);
    }
    th::expectNoLeaks();
}

TEST(HostileSize, LimitIsTheHostsSetting) {
    const std::string path = th::tempPath("limit.flc");
    BitmapLimit limit(64 * 64);
    for (uint16_t width : {64, 65}) {
        SCOPED_TRACE(width);
        th::writeFile(path, fileOf(width, 64, {fb::frame({black()})}));
        auto pages = th::loadAll(path);
        EXPECT_EQ(pages.back().result, width == 64 ? int32_t{FLT_OK} : int32_t{MORVIX_ERR_LIMIT});
    }
    th::expectNoLeaks();
}

// ---- Amplification -----------------------------------------------------------------

// A chunk whose size is below its own 6-byte header cannot lead to the next
// chunk; read by that size it would be met again and again.
TEST(HostileAmplification, ChunkSmallerThanItsHeaderIsRefused) {
    const std::string path = th::tempPath("tiny-chunk.flc");
    for (uint32_t size : {0u, 1u, 5u}) {
        SCOPED_TRACE(size);
        Bytes tiny;
        fb::put32(tiny, size);
        fb::put16(tiny, FLIC_CHUNK_BLACK);
        th::writeFile(path, fileOf(64, 64, {fb::frame({tiny}, FLIC_FRAME_TYPE, 16 + 6, 0xFFFF)}));
        EXPECT_EQ(loadWork(path, 1).result, FLT_ERR_FORMAT);
        EXPECT_NE(th::getStamp(path).result, FLT_OK);
    }
    th::expectNoLeaks();
}

// A frame's size leads to the next frame; a size below the 16-byte frame
// header or a size that wraps the 32-bit offset would have the walker meet
// the same frames again, as many times as the header counts pages. A prefix
// frame is passed over by its own size like any frame, so one whose size
// would lead back to 128 plus that size (its place in the header's wake)
// cannot lead back either.
TEST(HostileAmplification, FramesThatLeadBackAreRefused) {
    const uint16_t w = 256, h = 256;
    // A frame header as it stands, whatever its size says.
    auto frameHeader = [](uint32_t size, uint16_t type) {
        Bytes b;
        fb::put32(b, size);
        fb::put16(b, type);
        b.resize(FLIC_FRAME_HEADER_SIZE, 0);
        return b;
    };
    const Bytes page = fb::frame({black()});  // 22 bytes at offset 128
    // Frame 0 hides a black frame inside a PSTAMP chunk, at offset 150, where
    // 128 plus the size of the prefix frame after frame 0 would lead.
    const Bytes hidden = fb::frame({fb::chunk(FLIC_CHUNK_PSTAMP, fb::frame({black()}))});
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
    } cases[] = {
        {"size 0", {page, frameHeader(0, 0x0101)}},
        {"size 8", {page, frameHeader(8, 0x0101)}},
        {"wrapping size", {page, frameHeader(0u - 22u, 0x0101)}},
        {"prefix frame back to the start", {page, frameHeader(0, FLIC_PREFIX_TYPE)}},
        {"prefix frame back into frame 0", {hidden, frameHeader(22, FLIC_PREFIX_TYPE)}},
    };
    const std::string path = th::tempPath("loop.flc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        th::writeFile(path, fileOf(w, h, c.frames, FLT_MAX_PAGES));
        expectLoadWithin(path, FLT_MAX_PAGES, false, 4u * h);
    }
    th::expectNoLeaks();
}

// Painting black twice gives the same page as painting it once, so a run of
// BLACK chunks (or of frames holding only one) costs one page.
TEST(HostileAmplification, RepeatedBlackPaintsOnce) {
    const uint16_t w = 512, h = 512;
    const std::string path = th::tempPath("black.flc");
    std::vector<Bytes> chunks(600, black());
    th::writeFile(path, fileOf(w, h, {fb::frame(chunks)}));
    expectLoadWithin(path, 1, true, 4u * h);

    std::vector<Bytes> frames(150, fb::frame({black()}));
    th::writeFile(path, fileOf(w, h, frames));
    expectLoadWithin(path, 150, true, 4u * h);
    th::expectNoLeaks();
}

// A few kilobytes of BLACK chunks and empty deltas, one pair a frame.
TEST(HostileAmplification, BlackBetweenDeltasStaysBounded) {
    const uint16_t w = 512, h = 512;
    const std::string path = th::tempPath("black-delta.flc");
    std::vector<Bytes> frames;
    for (int i = 0; i < 120; ++i)
        frames.push_back(fb::frame({black(), fb::chunk(FLIC_CHUNK_DELTA_FLC, words({0}))}));
    Bytes file = fileOf(w, h, frames);
    ASSERT_LT(file.size(), 4096u);
    th::writeFile(path, file);
    expectLoadWithin(path, 120, true, 8u * h);
    th::expectNoLeaks();
}

// The hostile files of the public corpus fail, or load, without a long walk.
TEST(HostileAmplification, CorpusTimeoutCasesEndQuickly) {
    for (const char* name : {"pillow/timeout-9139147ce93e20eb14088fe238e541443ffd64b3.fli",
                             "pillow/timeout-bff0a9dc7243a8e6ede2408d2ffa6a9964698b87.fli",
                             "pillow/fli_overrun2.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(FLIC_CORPUS_DIR) + "/" + name;
        expectLoadWithin(path, 1, false, 100000u);
    }
    th::expectNoLeaks();
}

}  // namespace

// ---- State reuse ---------------------------------------------------------------------

// The state lives between calls while the file may change under it (a save
// of page 1 without page flags writes the file anew at the source's size).
// A load must then neither write past the working bitmap nor hand the host
// rows shorter than the page it describes: the page of the file as it is now.
TEST(HostileStateReuse, FileOfAnotherSizeUnderAnExistingState) {
    const std::string path = th::tempPath("resized.flc");
    struct Size {
        uint16_t w, h;
    } sizes[] = {{8, 8}, {4, 3}, {16, 2}, {8, 8}};
    FilterDataBlock data{};
    FileInfoRecord info{};
    PageOptions options{0, 1};
    th::writeFile(path,
                  fileOf(sizes[0].w, sizes[0].h, {fb::frame({black()}), fb::frame({black()})}));
    ASSERT_EQ(th::fileInfo(path, &info, &data, &options), FLT_OK);
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        Bytes pixels(static_cast<size_t>(s.w) * s.h, 7);
        th::writeFile(path, fileOf(s.w, s.h,
                                   {fb::frame({fb::chunk(FLIC_CHUNK_FLI_COPY, pixels)}),
                                    fb::frame({black()})}));
        for (int32_t page : {1, 2, 1}) {
            th::LoadedPage loaded = th::loadPage(path, page, &data);
            EXPECT_EQ(loaded.result, FLT_OK);
            EXPECT_EQ(loaded.width, s.w);
            EXPECT_EQ(loaded.height, s.h);
            EXPECT_EQ(loaded.pixels.size(), pixels.size());
            if (page == 1) {
                EXPECT_EQ(loaded.pixels, pixels);
            }
        }
    }
    th::freeData(&data);
    th::expectNoLeaks();
}
