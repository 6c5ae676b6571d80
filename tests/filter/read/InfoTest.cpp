// fltInfo: the header rules, the file information and the decoder state.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

// Writes files that hold nothing but a FLIC header and runs fltInfo on them through the test host.
// The tests cover which headers are accepted, what goes into the information record, how the
// requested page is adjusted, and when the decoder state is created, kept or dropped. The state
// hangs from a FilterDataBlock that the caller passes in and later releases with freeData, so it
// can outlive one call. The last test fails the kernel calls one by one and expects an error with
// no state left behind.
std::string writeHeader(const fb::HeaderFields& fields, const char* name = "info.flc") {
    std::string path = th::tempPath(name);
    th::writeFile(path, fb::header(fields));
    return path;
}

// Fields not listed here keep the defaults of HeaderFields.
fb::HeaderFields fields(uint16_t type, uint16_t width, uint16_t height, uint16_t depth,
                        uint16_t frames) {
    fb::HeaderFields f;
    f.type = type;
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.frames = frames;
    return f;
}

TEST(InfoTest, HeaderRules) {
    struct Case {
        const char* name;
        fb::HeaderFields fields;
        int32_t result;
    };
    // The limits are tested from both sides: 320 and 321 wide, 200 and 201 high, 4000 and 4001
    // frames. The size limit and the depth rule differ by type: 640 x 480 passes as FLC, and depth
    // 0 passes as FLI.
    const Case cases[] = {
        {"FLI of 320 x 200", fields(0xAF11, 320, 200, 8, 1), FLT_OK},
        {"FLI of 321 x 200", fields(0xAF11, 321, 200, 8, 1), FLT_ERR_FORMAT},
        {"FLI of 320 x 201", fields(0xAF11, 320, 201, 8, 1), FLT_ERR_FORMAT},
        {"FLI depth is not examined", fields(0xAF11, 10, 10, 0, 1), FLT_OK},
        {"FLC of 640 x 480", fields(0xAF12, 640, 480, 8, 1), FLT_OK},
        {"FLC of depth 16", fields(0xAF12, 10, 10, 16, 1), FLT_ERR_FORMAT},
        {"4000 frames", fields(0xAF12, 10, 10, 8, 4000), FLT_OK},
        {"4001 frames", fields(0xAF12, 10, 10, 8, 4001), FLT_ERR_FORMAT},
        {"type 0xAF13", fields(0xAF13, 10, 10, 8, 1), FLT_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeHeader(c.fields);
        FileInfoRecord info{};
        info.format = -123;
        // Page 0 is out of range, so a successful call would replace it; finding it still 0 after
        // a refusal shows that nothing was written back.
        PageOptions page{0, 0};
        EXPECT_EQ(th::fileInfo(path, &info, nullptr, &page), c.result);
        if (c.result != FLT_OK) {
            EXPECT_EQ(info.format, -123);  // untouched
            EXPECT_EQ(page.page, 0);
        }
        th::expectNoLeaks();
    }
}

TEST(InfoTest, FillsTheFileInformation) {
    struct Case {
        uint16_t type;
        uint16_t width;
        uint16_t height;
        int32_t format;
        uint64_t imageSize;
    };
    // The image size is the height times the row length rounded up to a multiple of 4: width 10
    // gives 12, 3 gives 4, 65535 gives 65536. The largest case does not fit a signed 32-bit
    // integer, hence the ull.
    const Case cases[] = {
        {0xAF12, 10, 7, FORMAT_FLC, 7 * 12},
        {0xAF12, 3, 7, FORMAT_FLC, 7 * 4},
        {0xAF12, 65535, 65535, FORMAT_FLC, 65535ull * 65536},
        {0xAF11, 320, 200, FORMAT_FLI, 320 * 200},
    };
    for (const Case& c : cases) {
        std::string path = writeHeader(fields(c.type, c.width, c.height, 8, 5));
        FileInfoRecord info{};
        info.flags = 0x1;
        PageOptions page{0, 2};
        ASSERT_EQ(th::fileInfo(path, &info, nullptr, &page), FLT_OK);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitsPerPixel, 8);
        EXPECT_EQ(info.imageSize, c.imageSize);
        EXPECT_EQ(std::u16string(info.compression), u"Raw, RLE, Delta.");
        EXPECT_EQ(info.planes, 1);
        EXPECT_EQ(info.pageUnits, 1);
        EXPECT_EQ(info.page, 2);
        EXPECT_EQ(info.pageCount, 5);
        EXPECT_EQ(info.resolutionX, 10000);
        EXPECT_EQ(info.resolutionY, 10000);
        // The 0x1 set beforehand must survive: the call adds 0x20 to the caller's flags instead of
        // replacing them.
        EXPECT_EQ(info.flags, 0x21u);
        EXPECT_EQ(info.hostReserved, 0);
        EXPECT_EQ(info.imageWidth, c.width);
        EXPECT_EQ(info.imageHeight, c.height);
        EXPECT_EQ(page.page, 2);
        th::expectNoLeaks();
    }
}

TEST(InfoTest, PageClamp) {
    std::string path = writeHeader(fields(0xAF12, 4, 4, 8, 5));
    // A page outside 1 to 5 becomes the last page, even when it is too low: -3 gives 5, not 1.
    for (int32_t asked : {0, -3, 6, 1000}) {
        FileInfoRecord info{};
        PageOptions page{0, asked};
        ASSERT_EQ(th::fileInfo(path, &info, nullptr, &page), FLT_OK);
        EXPECT_EQ(info.page, 5);
        EXPECT_EQ(page.page, 5);  // written back
    }
    // Without PageOptions the last page is reported and nothing is written.
    FileInfoRecord info{};
    ASSERT_EQ(th::fileInfo(path, &info, nullptr, nullptr), FLT_OK);
    EXPECT_EQ(info.page, 5);
    th::expectNoLeaks();
}

TEST(InfoTest, ShortHeader) {
    std::string path = th::tempPath("short.flc");
    Bytes b = fb::header(fields(0xAF12, 4, 4, 8, 1));
    // One byte short of the 128-byte header.
    b.resize(127);
    th::writeFile(path, b);
    FileInfoRecord info{};
    PageOptions page{0, 1};
    FilterDataBlock data{};
    EXPECT_EQ(th::fileInfo(path, &info, &data, &page), FLT_ERR_READ);
    EXPECT_EQ(data.state, nullptr);
    th::expectNoLeaks();
}

TEST(InfoTest, CreatesTheStateOnceAndReusesIt) {
    std::string path = writeHeader(fields(0xAF12, 6, 3, 8, 2));
    FileInfoRecord info{};
    PageOptions page{0, 1};
    FilterDataBlock data{};
    ASSERT_EQ(th::fileInfo(path, &info, &data, &page), FLT_OK);
    FlicDecoderState* state = data.state;
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->workingBitmap, nullptr);
    EXPECT_EQ(state->workingBitmap->width, 6);
    EXPECT_EQ(state->workingBitmap->height, 3);
    EXPECT_EQ(state->workingBitmap->bitsPerPixel, 8);
    EXPECT_EQ(state->framesDecoded, 0);
    EXPECT_EQ(Bytes(state->palette, state->palette + 768), Bytes(768, 0));
    HostBitmap* bitmap = state->workingBitmap;
    // A mark: a state that was rebuilt or cleared by the second call would show 0 here.
    state->framesDecoded = 7;
    ASSERT_EQ(th::fileInfo(path, &info, &data, &page), FLT_OK);
    EXPECT_EQ(data.state, state);
    EXPECT_EQ(state->workingBitmap, bitmap);
    EXPECT_EQ(state->framesDecoded, 7);
    // The state belongs to the block and not to a single call, so the test has to release it
    // before checking for leaks.
    th::freeData(&data);
    th::expectNoLeaks();
}

TEST(InfoTest, BoundedWideCopy) {
    char16_t out[5];
    std::fill(std::begin(out), std::end(out), u'x');
    // The limit counts the terminator, so 5 leaves room for four characters of the eight.
    EXPECT_EQ(flicCopyWide(out, u"abcdefgh", 5), FLT_OK);
    EXPECT_EQ(std::u16string(out), u"abcd");
    EXPECT_EQ(flicCopyWide(out, u"ab", 5), FLT_OK);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(out[3], u'd');  // nothing beyond the terminator is written
    // With a limit of 0 not even a terminator is written, so the text from the call before stays.
    EXPECT_EQ(flicCopyWide(out, u"zz", 0), FLT_OK);
    EXPECT_EQ(out[0], u'a');
}

// Every kernel call of fltInfo failing in turn, with and without a FilterDataBlock.
TEST(InfoTest, FaultSweep) {
    std::string path = writeHeader(fields(0xAF12, 8, 4, 8, 3));
    for (bool withData : {false, true}) {
        SCOPED_TRACE(withData ? "with a FilterDataBlock" : "without a FilterDataBlock");
        FilterDataBlock data{};
        FileInfoRecord info{};
        PageOptions page{0, 1};
        morvixResetFaults();
        ASSERT_EQ(th::fileInfo(path, &info, withData ? &data : nullptr, &page), FLT_OK);
        // Read before freeData, so that the sweep covers the calls of fltInfo alone.
        uint64_t calls = morvixCallCount(MorvixService::Any);
        th::freeData(&data);
        // A lower bound, so that the sweep cannot pass by having nothing to fail.
        EXPECT_GE(calls, withData ? 8u : 2u);
        for (uint64_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE(n);
            morvixResetFaults();
            morvixFailCall(MorvixService::Any, n);
            // The block must come in without a state each time: an existing one would be reused,
            // and the calls that create it would not be reached.
            int32_t result = th::fileInfo(path, &info, withData ? &data : nullptr, &page);
            // Disarmed before the clean-up, so that freeing is not disturbed by the fault.
            morvixResetFaults();
            // Every call's result is examined, the working bitmap's clear
            // included; a failed seek to offset 0 fails the call too.
            EXPECT_NE(result, FLT_OK);
            // A state created before the failing call must be gone from the block again, not left
            // half built for the next call to reuse.
            EXPECT_EQ(data.state, nullptr);
            th::freeData(&data);
            th::expectNoLeaks();
        }
    }
}

}  // namespace
