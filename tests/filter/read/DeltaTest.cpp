// DELTA_FLI and DELTA_FLC decoding: patches of the previous image in place.
#include <gtest/gtest.h>

#include "ReaderFixture.h"

namespace {

using fb::Bytes;

// Runs the two delta decoders over small hand-written chunk bodies and compares the result code
// and the whole bitmap with expected values. The table tests hand their rows and a decoder to
// runCases, which starts from numbered pixels, so that a pixel the chunk should leave alone is
// told from one it should patch. A last test feeds minimal bodies to the same decoders while an
// allocation or bitmap call is made to fail. Leaks are checked once the decoder object has gone
// out of scope.
struct DeltaCase {
    const char* name;
    int width;
    int height;
    Bytes body;
    int32_t result;
    Bytes pixels;   // bitmap afterwards; before, pixel i holds 0x10 + i
};

// Neighbouring pixels differ, so a patch that lands one place off shows up. Values wrap past 255:
// pixel 240 would hold 0x00.
Bytes numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
    return b;
}

// Works on its own copy, so one base image can serve several cases. An index is y * width + x and
// must lie inside the image, as operator[] does not check it; in the 6-wide image index 7 is row
// 1, column 1.
Bytes withPixels(Bytes b, std::initializer_list<std::pair<size_t, uint8_t>> changes) {
    for (auto [i, v] : changes) b[i] = v;
    return b;
}

void runCases(const DeltaCase* cases, size_t count,
              int32_t (*decode)(FlicDecoderState*, int64_t, const FlicHeader*)) {
    for (size_t k = 0; k < count; ++k) {
        const DeltaCase& c = cases[k];
        SCOPED_TRACE(c.name);
        {
            rf::Decoder d(c.width, c.height, c.body);
            d.setPixels(numbered(static_cast<size_t>(c.width) * c.height));
            EXPECT_EQ(decode(d.state, d.file, &d.header), c.result);
            EXPECT_EQ(d.pixels(), c.pixels);
        }
        th::expectNoLeaks();
    }
}

TEST(DeltaTest, DeltaFliCases) {
    Bytes six = numbered(12);
    Bytes rows3 = numbered(9);
    const DeltaCase cases[] = {
        {"worked example", 6, 2, {0x01, 0x00, 0x01, 0x00, 0x02, 0x01, 0x02, 0x41, 0x42, 0x00, 0xFD, 0x07},
         FLT_OK, withPixels(six, {{7, 0x41}, {8, 0x42}, {9, 7}, {10, 7}, {11, 7}})},
        {"line count 0 changes nothing", 6, 2, {0x01, 0x00, 0x00, 0x00}, FLT_OK, six},
        {"packet count 0 keeps the row", 6, 2, {0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x09},
         FLT_OK, withPixels(six, {{6, 9}})},
        {"run of 128", 128, 1, {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0x05}, FLT_OK, Bytes(128, 5)},
        // Data past the end of the row is read and dropped.
        {"literal past the row", 3, 2, {0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x02, 1, 2, 0x01, 0x00, 0x01, 9},
         FLT_OK, {0x10, 0x11, 1, 9, 0x14, 0x15}},
        {"run past the row", 3, 1, {0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xF0, 0x03}, FLT_OK, {0x10, 3, 3}},
        {"skip past the row", 3, 1, {0x00, 0x00, 0x01, 0x00, 0x02, 0x05, 0xFF, 0x03, 0x00, 0x01, 0x04},
         FLT_OK, {0x10, 0x11, 0x12}},
        // Lines at or beyond the height end the chunk; the rest is ignored.
        {"first line at the height", 3, 3, {0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFD, 0x01}, FLT_OK, rows3},
        {"lines beyond the last row", 3, 3,
         {0x02, 0x00, 0x05, 0x00, 0x01, 0x00, 0xFD, 0x01, 0x01, 0x00, 0xFD, 0x02}, FLT_OK,
         withPixels(rows3, {{6, 1}, {7, 1}, {8, 1}})},
        {"short line", 3, 2, {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x01}, FLT_ERR_READ, numbered(6)},
        {"short start", 3, 2, {0x00, 0x00, 0x01}, FLT_ERR_READ, numbered(6)},
    };
    runCases(cases, std::size(cases), flicDecodeDeltaFli);
}

TEST(DeltaTest, DeltaFlcCases) {
    Bytes four = numbered(8);
    Bytes three = numbered(9);
    // After the line count come opcode words whose top two bits choose the case: 11 skips rows, 10
    // sets the last pixel and is followed by the packet count, 00 is the packet count itself, 01
    // is refused. In the worked example 0xFFFF skips one row, then count 0xFE, which is -2,
    // repeats the word 0B 0A twice over pixels 4 to 7. Counts are in words of two pixels.
    const DeltaCase cases[] = {
        {"worked example", 4, 2, {0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFE, 0x0B, 0x0A}, FLT_OK,
         withPixels(four, {{4, 0x0B}, {5, 0x0A}, {6, 0x0B}, {7, 0x0A}})},
        {"skips add up and are not lines", 3, 3,
         {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0x07, 0x08}, FLT_OK,
         withPixels(three, {{6, 7}, {7, 8}})},
        {"literal words", 4, 1, {0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x07, 0x08}, FLT_OK,
         {0x10, 7, 8, 0x13}},
        {"last pixel with no packets", 3, 2, {0x01, 0x00, 0x63, 0x80, 0x00, 0x00}, FLT_OK,
         withPixels(numbered(6), {{2, 0x63}})},
        {"packet over the last pixel overrides it", 4, 1,
         {0x01, 0x00, 0x63, 0x80, 0x01, 0x00, 0x02, 0xFF, 0x01, 0x02}, FLT_OK, {0x10, 0x11, 1, 2}},
        {"opcode 01 is invalid", 3, 2, {0x01, 0x00, 0x00, 0x40}, FLT_ERR_FORMAT, numbered(6)},
        // A line whose opcode is the word 0 is a line without packets: the row
        // stays and the next line goes to the next row.
        {"word 0 is an empty line", 3, 2, {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFE, 0x05, 0x06},
         FLT_OK, {0x10, 0x11, 0x12, 5, 6, 5}},
        // Words past the end of the row are read and dropped.
        {"odd width drops the high byte", 3, 2,
         {0x02, 0x00, 0x01, 0x00, 0x01, 0x01, 0x07, 0x08, 0x01, 0x00, 0x00, 0x01, 0x09, 0x0A}, FLT_OK,
         {0x10, 7, 8, 9, 0x0A, 0x15}},
        {"run past the row", 3, 1, {0x01, 0x00, 0x01, 0x00, 0x00, 0xF0, 0x01, 0x02}, FLT_OK, {1, 2, 1}},
        // Skips or lines that reach the height end the chunk; the rest is ignored.
        {"skip to the height then an empty line", 3, 3,
         {0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x04, 0x04, 0xFE, 0xFF, 0x00, 0x00}, FLT_OK,
         withPixels(three, {{0, 4}, {1, 4}})},
        {"skip far beyond the height", 3, 2, {0x01, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00, 0xFF, 0x01, 0x01},
         FLT_OK, numbered(6)},
        {"lines beyond the last row", 3, 1, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, FLT_OK, numbered(3)},
        {"short data word", 3, 1, {0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x07}, FLT_ERR_READ, numbered(3)},
        {"short after last pixel", 3, 1, {0x01, 0x00, 0x63, 0x80, 0x01}, FLT_ERR_READ, numbered(3)},
    };
    runCases(cases, std::size(cases), flicDecodeDeltaFlc);
}

TEST(DeltaTest, FailuresReleaseTheRowBuffer) {
    // Both bodies are valid for a 2 x 2 image and name one line without packets, so an error can
    // only come from the injected fault.
    const Bytes fli = {0x00, 0x00, 0x01, 0x00, 0x00};
    const Bytes flc = {0x01, 0x00, 0x00, 0x00};
    for (auto decode : {flicDecodeDeltaFli, flicDecodeDeltaFlc}) {
        for (MorvixService service : {MorvixService::MemAlloc, MorvixService::Bitmap}) {
            for (uint64_t n = 1; n <= 2; ++n) {
                {
                    rf::Decoder d(2, 2, decode == flicDecodeDeltaFli ? fli : flc);
                    morvixResetFaults();
                    morvixFailCall(service, n);
                    int32_t result = decode(d.state, d.file, &d.header);
                    // A decoder may make fewer than n calls to the service; then no fault fires
                    // and only the leak check counts.
                    if (morvixFaultFired()) {
                        EXPECT_EQ(result, service == MorvixService::MemAlloc ? int32_t{FLT_ERR_NOMEM}
                                                                            : int32_t{MORVIX_ERR_FAULT});
                    }
                    // Disarms a fault that has not fired before the decoder is torn down.
                    morvixResetFaults();
                }
                th::expectNoLeaks();
            }
        }
    }
}

}  // namespace
