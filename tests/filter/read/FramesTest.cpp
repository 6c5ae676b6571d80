// Locating frames and walking them into the working bitmap.
#include <gtest/gtest.h>

#include "ReaderFixture.h"

namespace {

using fb::Bytes;

// Builds tiny FLIC files in memory and checks how a frame index becomes a file offset and how a
// range of frames is painted into a 2 x 2 bitmap. The helpers nest chunks in frames and frames in
// a file, with sizes and counts that can be made to disagree with the contents. The walker table
// then compares the result, the pixels and the decoded-frame counter, which together show which
// chunks were painted, passed over or refused. The last test varies where the first frame starts.
Bytes fileOf(const std::vector<Bytes>& frames) {
    fb::FlicFile f;
    f.fields.width = 2;
    f.fields.height = 2;
    f.frames = frames;
    return f.bytes();
}

// Paints the whole page, so it hides everything painted before it.
Bytes copyFrame(const Bytes& pixels) { return fb::frame({fb::chunk(FLIC_CHUNK_FLI_COPY, pixels)}); }

// DELTA_FLC body that sets row 1 of a 2-pixel-wide image to a, b.
Bytes row1Delta(uint8_t a, uint8_t b) {
    // One line; 0xFFFF skips row 0; then one packet with skip 0 and one literal word. Row 0 keeps
    // its pixels, which lets a case show what the frames before it painted.
    return fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, a, b});
}

TEST(FramesTest, LocatorWalksFrameSizes) {
    Bytes bytes = fb::header({});
    for (uint32_t size : {900u, 40u, 40u}) {
        // The size given here is only the claim in the frame header; the resize below adds the
        // bytes that make it true.
        Bytes frame = fb::frame({}, 0xF1FA, size);
        frame.resize(size, 0);
        fb::append(bytes, frame);
    }
    {
        rf::Decoder d(2, 2, bytes);
        d.header.firstFrameOffset = 128;
        // An arbitrary position, to show below that the locator puts the file back where it was.
        krnFileSeek(d.file, 5, KRN_SEEK_SET);
        uint32_t offset = 0;
        // Index 3 is one past the last frame and still succeeds: only the headers of frames 0 to 2
        // are read to reach 128 + 900 + 40 + 40 = 1108.
        EXPECT_EQ(flicFindFrame(&d.header, d.file, 3, &offset), FLT_OK);
        EXPECT_EQ(offset, 1108u);
        EXPECT_EQ(d.position(), 5);
        EXPECT_EQ(flicFindFrame(&d.header, d.file, 0, &offset), FLT_OK);
        EXPECT_EQ(offset, 128u);
        // Beyond the last frame the header read falls short at that frame's offset.
        EXPECT_EQ(flicFindFrame(&d.header, d.file, 5, &offset), FLT_ERR_READ);
        EXPECT_EQ(offset, 128u + 980u);
        // A frame smaller than its header cannot lead to the next one.
        Bytes broken = fb::cat({fb::header({}), fb::frame({}, 0xF1FA, 8), fb::frame({})});
        th::writeFile(th::tempPath("broken.flc"), broken);
        int64_t file = krnFileOpen(th::tempPath("broken.flc").c_str(), KRN_O_RDONLY, KRN_S_IREAD);
        // Frame 2 is asked for because the walk must then step over frame 0, whose claimed 8 bytes
        // are fewer than the 16 of a frame header.
        EXPECT_EQ(flicFindFrame(&d.header, file, 2, &offset), FLT_ERR_FORMAT);
        krnFileClose(file);
    }
    th::expectNoLeaks();
}

// One walk of count frames beginning at zero-based index first. After success the counter holds
// first + count, not the number painted in this call: first 1 and count 1 give 2. After a failure
// it keeps the value it had.
struct WalkCase {
    const char* name;
    Bytes file;
    uint16_t count;
    int32_t first;
    int32_t result;
    Bytes pixels;           // 2 x 2, starting from 0x55
    int16_t framesDecoded;  // afterwards; 99 before
};

TEST(FramesTest, WalkerCases) {
    Bytes pal = fb::testPalette();
    Bytes page = fb::frame({fb::color256(pal), fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(2, 2, {1, 2, 3, 4}))});
    // Holds a chunk of type 3, which is refused in an ordinary frame, so a walk that succeeds
    // shows that the chunks of a prefix frame are not decoded.
    Bytes prefix = fb::frame({fb::chunk(3, {1, 2, 3})}, FLIC_PREFIX_TYPE);
    Bytes stamp = fb::chunk(FLIC_CHUNK_PSTAMP, {1, 0, 1, 0, 1, 0, 7, 0, 0, 0, 16, 0, 9});
    // 13 is the 6-byte chunk header and all 7 body bytes. The image takes 4 of them, and the next
    // chunk is found by the size rather than where decoding stopped.
    Bytes overlong = fb::chunk(FLIC_CHUNK_FLI_COPY, {5, 6, 7, 8, 0xEE, 0xEE, 0xEE}, 13);
    // 6 + 5 = 11. Rounding this up to 12 would miss the start of the next chunk by one byte.
    Bytes odd = fb::chunk(FLIC_CHUNK_FLI_COPY, {5, 6, 7, 8, 0xEE}, 11);
    Bytes copy = fb::chunk(FLIC_CHUNK_FLI_COPY, {1, 2, 3, 4});
    // Frame 0 counts 2 bytes after its chunk; a chunk header there is no chunk of it.
    Bytes paddedFrame = fb::frame({copy, fb::chunk(FLIC_CHUNK_BLACK, {})}, 0xF1FA, 16 + 10 + 2, 2);
    // Leaves only 2 of the 6 bytes of the BLACK chunk's header, so the frame is as long as it
    // claims. Had that chunk been carried out, row 0 would be 0, 0 instead of 1, 2.
    paddedFrame.resize(16 + 10 + 2);
    // Frame 0's chunk claims 2 bytes of frame 1, which starts by frame 0's size.
    Bytes pastFrame = fb::frame({fb::chunk(FLIC_CHUNK_FLI_COPY, {1, 2, 3, 4}, 12)}, 0xF1FA, 16 + 10);
    // A chunk whose decoding needs bytes of the next frame: 4 pixels in a frame with room for 2.
    Bytes shortFrame = fb::frame({copy}, 0xF1FA, 16 + 8);
    shortFrame.resize(16 + 8);
    // The two pixels cut from shortFrame, placed right after it in the file. A decoder that read
    // on past the frame would find them and paint 1, 2, 3, 4 instead of failing.
    Bytes rest = {3, 4};
    // Chunks that cannot be decoded, each followed by one that paints the whole page.
    Bytes badDelta = fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0x00, 0x40});  // opcode 01
    Bytes shortRun = fb::chunk(FLIC_CHUNK_BYTE_RUN, {1, 0xFE, 1});  // 2 literals, 1 there
    // What a failed walk leaves depends on whether a whole page comes later. With none, chunks
    // before the failure stay painted, as with chunk type 14. With one, the earlier chunks are
    // read and checked but not painted, so the bitmap stays at 0x55 even where frame 0 was good.
    const WalkCase cases[] = {
        {"a whole page, then a delta of the lines it names",
         fileOf({page, fb::frame({row1Delta(8, 9)})}), 2, 0, FLT_OK, {1, 2, 8, 9}, 2},
        {"count 0 decodes nothing", fileOf({page}), 0, 0, FLT_OK, {0x55, 0x55, 0x55, 0x55}, 0},
        {"continues from a later frame", fileOf({page, fb::frame({row1Delta(8, 9)})}), 1, 1, FLT_OK,
         {0x55, 0x55, 8, 9}, 2},
        {"a stamp is passed over", fileOf({fb::frame({stamp, fb::chunk(FLIC_CHUNK_FLI_COPY, {1, 2, 3, 4})})}), 1, 0,
         FLT_OK, {1, 2, 3, 4}, 1},
        {"a chunk larger than its contents is passed over by its size",
         fileOf({fb::frame({overlong, row1Delta(8, 9)})}), 1, 0, FLT_OK, {5, 6, 8, 9}, 1},
        {"an odd chunk size is kept", fileOf({fb::frame({odd, row1Delta(8, 9)})}), 1, 0, FLT_OK,
         {5, 6, 8, 9}, 1},
        {"an empty frame changes nothing", fileOf({copyFrame({1, 2, 3, 4}), fb::frame({})}), 2, 0,
         FLT_OK, {1, 2, 3, 4}, 2},
        {"a prefix frame is frame 0", fileOf({prefix, copyFrame({1, 2, 3, 4})}), 2, 0, FLT_OK,
         {1, 2, 3, 4}, 2},
        {"a frame of another type counts", fileOf({copyFrame({1, 2, 3, 4}), fb::frame({fb::chunk(4, {1})}, 0x0101),
                                                   fb::frame({row1Delta(8, 9)})}),
         3, 0, FLT_OK, {1, 2, 8, 9}, 3},
        {"chunk type 14 is refused after earlier chunks",
         fileOf({fb::frame({fb::chunk(FLIC_CHUNK_FLI_COPY, {1, 2, 3, 4}), fb::chunk(14, {})})}), 1, 0,
         FLT_ERR_FORMAT, {1, 2, 3, 4}, 99},
        {"chunk type 19 is refused", fileOf({fb::frame({fb::chunk(19, {})})}), 1, 0, FLT_ERR_FORMAT,
         {0x55, 0x55, 0x55, 0x55}, 99},
        {"chunk type 3 is refused", fileOf({fb::frame({fb::chunk(3, {})})}), 1, 0, FLT_ERR_FORMAT,
         {0x55, 0x55, 0x55, 0x55}, 99},
        // A chunk smaller than its header would be found again in place.
        {"a chunk size below 6 is refused",
         fileOf({fb::frame({fb::chunk(FLIC_CHUNK_BLACK, {}, 2)}, 0xF1FA, 0, 60000)}), 1, 0,
         FLT_ERR_FORMAT, {0x55, 0x55, 0x55, 0x55}, 99},
        {"a frame size below 16 is refused", fileOf({fb::frame({}, 0xF1FA, 2)}), 1, 0, FLT_ERR_FORMAT,
         {0x55, 0x55, 0x55, 0x55}, 99},
        {"bytes a frame counts after its chunks are passed over",
         fileOf({paddedFrame, fb::frame({row1Delta(8, 9)})}), 2, 0, FLT_OK, {1, 2, 8, 9}, 2},
        {"a chunk reaching past its frame: the next frame follows by the frame's size",
         fileOf({pastFrame, fb::frame({row1Delta(8, 9)})}), 2, 0, FLT_OK, {1, 2, 8, 9}, 2},
        {"a chunk is decoded from its own frame's bytes only",
         fileOf({shortFrame, fb::cat({rest, fb::frame({})})}), 1, 0, FLT_ERR_READ,
         {1, 2, 0x55, 0x55}, 99},
        {"an undecodable delta is not hidden by a later whole page",
         fileOf({copyFrame({1, 2, 3, 4}), fb::frame({badDelta}), copyFrame({5, 6, 7, 8})}), 3, 0,
         FLT_ERR_FORMAT, {0x55, 0x55, 0x55, 0x55}, 99},
        {"nor in the same frame",
         fileOf({fb::frame({badDelta, fb::chunk(FLIC_CHUNK_FLI_COPY, {5, 6, 7, 8})})}), 1, 0,
         FLT_ERR_FORMAT, {0x55, 0x55, 0x55, 0x55}, 99},
        {"a whole page painted over is read but not painted",
         fileOf({fb::frame({fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(2, 2, {9, 9, 9, 9})),
                            fb::chunk(FLIC_CHUNK_BLACK, {}), row1Delta(8, 9)})}),
         1, 0, FLT_OK, {0, 0, 8, 9}, 1},
        {"and fails where decoding it would",
         fileOf({fb::frame({shortRun}), copyFrame({5, 6, 7, 8})}), 2, 0, FLT_ERR_READ,
         {0x55, 0x55, 0x55, 0x55}, 99},
        {"a frame header beyond the end", fileOf({copyFrame({1, 2, 3, 4})}), 2, 0, FLT_ERR_READ,
         {1, 2, 3, 4}, 99},
        {"a frame that cannot be located", fileOf({copyFrame({1, 2, 3, 4})}), 1, 3, FLT_ERR_READ,
         {0x55, 0x55, 0x55, 0x55}, 99},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            rf::Decoder d(2, 2, c.file);
            d.setPixels({0x55, 0x55, 0x55, 0x55});
            // A value no case reaches by counting, so an unwritten counter is recognised.
            d.state->framesDecoded = 99;
            EXPECT_EQ(flicDecodeFrames(d.state, d.file, &d.header, c.count, c.first), c.result);
            EXPECT_EQ(d.pixels(), c.pixels);
            EXPECT_EQ(d.state->framesDecoded, c.framesDecoded);
        }
        th::expectNoLeaks();
    }
}

TEST(FramesTest, FirstFrameOffsetZeroMeans128) {
    Bytes bytes = fileOf({copyFrame({1, 2, 3, 4})});
    {
        rf::Decoder d(2, 2, bytes);
        // The file itself has its frame at 128, the length of the file header, so the walk
        // succeeds only if 0 is taken as that offset.
        d.header.firstFrameOffset = 0;
        EXPECT_EQ(flicDecodeFrames(d.state, d.file, &d.header, 1, 0), FLT_OK);
        EXPECT_EQ(d.pixels(), (Bytes{1, 2, 3, 4}));
        // A first-frame offset elsewhere is honoured.
        bytes.insert(bytes.begin() + 128, 10, 0xEE);
        th::writeFile(th::tempPath("decoder-input"), bytes);
    }
    {
        rf::Decoder d(2, 2, bytes);
        // 128 plus the 10 filler bytes inserted above; a walk that began at 128 would take the
        // filler for a frame header.
        d.header.firstFrameOffset = 138;
        EXPECT_EQ(flicDecodeFrames(d.state, d.file, &d.header, 1, 0), FLT_OK);
        EXPECT_EQ(d.pixels(), (Bytes{1, 2, 3, 4}));
    }
    th::expectNoLeaks();
}

}  // namespace
