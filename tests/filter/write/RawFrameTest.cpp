// Raw frames: the complete frame of the working bitmap, and the rows of a new
// page taken from a bitmap or from the host's row callback.
#include <gtest/gtest.h>

#include "Common/FlicTool.h"
#include "Common/FlicTool/write/Writer.h"
#include "FlicBuilder.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

// A 4 x 2 working bitmap holding rows 1 2 3 4 / 5 6 7 8 and a test palette.
struct Working {
    // state.workingBitmap points at this member, so a Working has to stay where it was built: a
    // copy's state would still point into the original, and both destructors would release the
    // same bitmap.
    HostBitmap bitmap{};
    FlicDecoderState state{};
    Working() {
        krnBitmapInit(&bitmap, HOST_BITMAP_SIZE, 4, 2, 8);
        krnBitmapAllocate(&bitmap, 1);
        const uint8_t rows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
        for (int y = 0; y < 2; ++y) krnBitmapPutRow(&bitmap, rows[y], y, 4);
        state.workingBitmap = &bitmap;
        Bytes rgb = fb::testPalette(3);
        std::copy(rgb.begin(), rgb.end(), state.palette);
    }
    ~Working() {
        krnBitmapRelease(&bitmap);
        krnBitmapFree(&bitmap);
    }
};

int64_t openNew(const std::string& path) {
    // The open below passes no create flag, so the file has to exist first; writing it empty also
    // drops what an earlier test left under the same name. The caller closes the handle.
    th::writeFile(path, {});
    return krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
}

TEST(RawFrame, FrameOfFourByTwoIs808Bytes) {
    std::string path = th::tempPath("raw.bin");
    {
        // The inner block destroys the Working, and its bitmap with it, before the leak check at
        // the end of the test.
        Working w;
        int64_t file = openNew(path);
        EXPECT_EQ(flicWriteRawFrame(file, &w.state, 4, 2), FLT_OK);
        krnFileClose(file);
    }
    Bytes expected = fb::frame({fb::color256(fb::testPalette(3)),
                                fb::chunk(16, {1, 2, 3, 4, 5, 6, 7, 8})});
    // 16 bytes of frame header, 6 + 4 + 768 for the palette chunk and 6 + 8 for the pixel chunk
    // make 808.
    ASSERT_EQ(expected.size(), 808u);
    EXPECT_EQ(th::readFile(path), expected);
    th::expectNoLeaks();
}

// Every failing call inside the raw frame writer ends it with a failure.
TEST(RawFrame, EveryFailedCallIsReturned) {
    std::string path = th::tempPath("raw.bin");
    Working w;
    int64_t file = openNew(path);
    morvixResetFaults();
    // A run without faults gives the number of host calls the writer makes; the loop then fails
    // the first, the second and so on up to the last, one per run. The handle stays open
    // throughout and the file is not read back, so just the result counts here.
    ASSERT_EQ(flicWriteRawFrame(file, &w.state, 4, 2), FLT_OK);
    uint64_t calls = morvixCallCount(MorvixService::Any);
    for (uint64_t n = 1; n <= calls; ++n) {
        morvixResetFaults();
        morvixFailCall(MorvixService::Any, n);
        EXPECT_NE(flicWriteRawFrame(file, &w.state, 4, 2), FLT_OK) << "call " << n;
    }
    // Clears the last fault before the close and the Working's destructor make their own host
    // calls.
    morvixResetFaults();
    krnFileClose(file);
}

// Rows of a new page: a bottom-up bitmap is written top row first, and a
// failing row callback ends the rows with its result.
struct RowSource {
    std::vector<int32_t> asked;
    // Counts calls from 1, not row numbers; -1 never matches, so no call fails.
    int32_t failOn = -1;
};

int32_t rowsFrom(HostBitmap*, HostBitmap* descriptor, uint8_t* buffer, int32_t row, int32_t,
                 uint32_t saveFlags, int64_t valueA, int64_t, uint8_t*) {
    auto* source = reinterpret_cast<RowSource*>(valueA);
    EXPECT_NE(saveFlags & SAVE_FETCHING_ROWS, 0u);
    // Recorded before the failure check, so the row whose call fails is listed in asked as well.
    source->asked.push_back(row);
    if (static_cast<int32_t>(source->asked.size()) == source->failOn) return th::CALLBACK_FAULT;
    return krnBitmapGetRow(descriptor, buffer, row, static_cast<int32_t>(descriptor->bytesPerLine)) > 0 ? 1 : -1;
}

struct RowsCase {
    // Becomes part of the test's name, so gtest needs it unique and free of spaces and
    // punctuation.
    const char* name;
    // False passes a null bitmap to flicPutRawRows, which then has to get its rows through
    // request.sourceRows.
    bool fromBitmap;
    int32_t view;
    int32_t failOn;
    int32_t result;
    std::vector<int32_t> asked;  // rows requested from the callback
    Bytes written;
};

class RawRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RawRows, WritesRowsTopFirst) {
    const RowsCase& c = GetParam();
    std::string path = th::tempPath("rows.bin");
    HostBitmap page{};
    // Stored rows: 0 = 1 1 1, 1 = 2 2 2, 2 = 3 3 3.
    krnBitmapCreate(&page, HOST_BITMAP_SIZE, 1, 3, 3, 8, 1, nullptr, c.view, 0, 0);
    // Each row is filled with its stored index plus 1, so the bytes in the file show the order in
    // which rows were taken.
    for (uint8_t y = 0; y < 3; ++y) {
        const uint8_t row[3] = {static_cast<uint8_t>(y + 1), static_cast<uint8_t>(y + 1),
                                static_cast<uint8_t>(y + 1)};
        krnBitmapPutRow(&page, row, y, 3);
    }
    RowSource source;
    source.failOn = c.failOn;
    SaveRequest request{};
    request.source = &page;
    // The callback gets its RowSource back from this integer, so source has to outlive the
    // flicPutRawRows call.
    request.options.valueA = reinterpret_cast<int64_t>(&source);
    request.sourceRows = rowsFrom;
    uint8_t colorData[8 + 1024] = {};
    int64_t file = openNew(path);
    FlicWriter out = flicWriterOn(file);
    flicPutRawRows(&out, c.fromBitmap ? &page : nullptr, &request, colorData, &page);
    EXPECT_EQ(out.result, c.result);
    krnFileClose(file);
    // The flag stays set in the request after the rows are done, also when the callback failed.
    EXPECT_NE(request.saveFlags & SAVE_FETCHING_ROWS, 0u);
    EXPECT_EQ(source.asked, c.asked);
    EXPECT_EQ(th::readFile(path), c.written);
    krnBitmapRelease(&page);
    krnBitmapFree(&page);
    th::expectNoLeaks();
}

// Bottom-up, stored row 2 is the top one: the callback is asked for 2, 1, 0 and the file starts
// with 3 3 3. When the third call fails, the two rows already fetched stay in the file and nothing
// of the third is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawRows,
    ::testing::Values(
        RowsCase{"BitmapTopDown", true, VIEW_TOP_DOWN, -1, FLT_OK, {}, {1, 1, 1, 2, 2, 2, 3, 3, 3}},
        RowsCase{"BitmapBottomUp", true, VIEW_BOTTOM_UP, -1, FLT_OK, {}, {3, 3, 3, 2, 2, 2, 1, 1, 1}},
        RowsCase{"CallbackBottomUp", false, VIEW_BOTTOM_UP, -1, FLT_OK, {2, 1, 0},
                 {3, 3, 3, 2, 2, 2, 1, 1, 1}},
        RowsCase{"CallbackFailsOnThirdRow", false, VIEW_TOP_DOWN, 3, th::CALLBACK_FAULT, {0, 1, 2},
                 {1, 1, 1, 2, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
