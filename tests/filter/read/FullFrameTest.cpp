// BYTE_RUN, FLI_COPY and BLACK decoding into the working bitmap.
#include <gtest/gtest.h>

#include "ReaderFixture.h"

namespace {

using fb::Bytes;

struct ByteRunCase {
    const char* name;
    int width;
    int rows;
    Bytes body;
    int32_t result;
    Bytes pixels;          // whole bitmap afterwards (rows x width), bitmap starts at 0x55
};

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(FullFrameTest, ByteRunCases) {
    Bytes literal128 = fb::cat({{0x01, 0x80}, repeat(128, 0x09)});
    const ByteRunCase cases[] = {
        {"worked example", 6, 1, {0x02, 0x03, 0x41, 0xFD, 0x01, 0x02, 0x03}, FLT_OK,
         {0x41, 0x41, 0x41, 0x01, 0x02, 0x03}},
        {"0x80 is a literal of 128", 128, 1, literal128, FLT_OK, repeat(128, 0x09)},
        {"0xFF is a literal of 1", 1, 1, {0x01, 0xFF, 0x07}, FLT_OK, {0x07}},
        {"0x7F repeats 127 times", 127, 1, {0x01, 0x7F, 0x06}, FLT_OK, repeat(127, 0x06)},
        {"packet-count byte is not used", 3, 1, {0x00, 0x03, 0x04}, FLT_OK, {4, 4, 4}},
        {"count 0 consumes its value", 3, 1, {0x01, 0x00, 0x09, 0x03, 0x04}, FLT_OK, {4, 4, 4}},
        {"rows land in order", 2, 2, {0x01, 0x02, 0x01, 0x01, 0x02, 0x02}, FLT_OK, {1, 1, 2, 2}},
        // A run or literal past the end of the row is cut; its bytes are still read.
        {"run past the row is cut", 2, 2, {0x01, 0x05, 0x01, 0x01, 0x02, 0x02}, FLT_OK,
         {1, 1, 2, 2}},
        {"literal past the row is read and dropped", 2, 2,
         {0x01, 0xFD, 0x01, 0x02, 0x03, 0x01, 0x02, 0x04}, FLT_OK, {1, 2, 4, 4}},
        {"short body keeps earlier rows", 2, 2, {0x01, 0x02, 0x01, 0x01, 0x02}, FLT_ERR_READ,
         {1, 1, 0x55, 0x55}},
        {"short literal", 2, 1, {0x01, 0xFE, 0x01}, FLT_ERR_READ, {0x55, 0x55}},
        {"empty body", 2, 1, {}, FLT_ERR_READ, {0x55, 0x55}},
    };
    for (const ByteRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            rf::Decoder d(c.width, c.rows, c.body);
            d.setPixels(repeat(static_cast<size_t>(c.width) * c.rows, 0x55));
            EXPECT_EQ(flicDecodeByteRun(d.state, d.file, c.width, c.rows), c.result);
            EXPECT_EQ(d.pixels(), c.pixels);
        }
        th::expectNoLeaks();
    }
}

TEST(FullFrameTest, ByteRunReadsWholeRunsPastTheRow) {
    // The second row starts after every byte of the first row's long literal.
    Bytes body = {0x01, 0xFC, 1, 2, 3, 4, 0x01, 0x02, 0x07};
    {
        rf::Decoder d(2, 2, body);
        EXPECT_EQ(flicDecodeByteRun(d.state, d.file, 2, 2), FLT_OK);
        EXPECT_EQ(d.pixels(), (Bytes{1, 2, 7, 7}));
        EXPECT_EQ(d.position(), static_cast<int64_t>(body.size()));
    }
    th::expectNoLeaks();
}

TEST(FullFrameTest, ByteRunRowsOfNoPixelsTakeOnePacketEach) {
    // Long enough that the rows are read straight from the reader's block:
    // each row still takes its one packet, so a body one byte short fails.
    constexpr int ROWS = 100;
    Bytes body;
    for (int y = 0; y < ROWS; ++y) body.insert(body.end(), {0x01, 0x03, 0x07});
    for (size_t cut : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(cut);
        rf::Decoder d(1, 1, Bytes(body.begin(), body.end() - static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(flicCheckByteRun(d.state, d.file, 0, ROWS), cut == 0 ? FLT_OK : FLT_ERR_READ);
    }
    th::expectNoLeaks();
}

TEST(FullFrameTest, CopyAndBlack) {
    {
        rf::Decoder d(3, 2, {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(flicDecodeCopy(d.state, d.file, 3, 2), FLT_OK);
        EXPECT_EQ(d.pixels(), (Bytes{1, 2, 3, 4, 5, 6}));
    }
    {
        // A body that ends early fails at the first incomplete row.
        rf::Decoder d(3, 2, {1, 2, 3, 4, 5});
        d.setPixels(repeat(6, 0x55));
        EXPECT_EQ(flicDecodeCopy(d.state, d.file, 3, 2), FLT_ERR_READ);
        EXPECT_EQ(d.pixels(), (Bytes{1, 2, 3, 0x55, 0x55, 0x55}));
    }
    {
        rf::Decoder d(3, 2, {9, 9});
        d.setPixels(repeat(6, 0x55));
        EXPECT_EQ(flicDecodeBlack(d.state, &d.header), FLT_OK);
        EXPECT_EQ(d.pixels(), repeat(6, 0));
        EXPECT_EQ(d.position(), 0);  // reads nothing
    }
    th::expectNoLeaks();
}

TEST(FullFrameTest, FailuresReleaseTheRowBuffer) {
    for (MorvixService service : {MorvixService::MemAlloc, MorvixService::Bitmap}) {
        {
            rf::Decoder d(2, 1, {0x01, 0x02, 0x01, 1, 2});
            int32_t expected = service == MorvixService::MemAlloc ? int32_t{FLT_ERR_NOMEM} : int32_t{MORVIX_ERR_FAULT};
            morvixResetFaults();
            morvixFailCall(service, 1);
            EXPECT_EQ(flicDecodeByteRun(d.state, d.file, 2, 1), expected);
            krnFileSeek(d.file, 0, KRN_SEEK_SET);
            morvixResetFaults();
            morvixFailCall(service, 1);
            EXPECT_EQ(flicDecodeCopy(d.state, d.file, 2, 1), expected);
            morvixResetFaults();
            morvixFailCall(service, 1);
            EXPECT_EQ(flicDecodeBlack(d.state, &d.header), expected);
            morvixResetFaults();
        }
        th::expectNoLeaks();
    }
}

}  // namespace
