/*
 * Builds FLC test files byte by byte and checks files that edits leave behind. layoutOf walks the
 * frame headers and is the base of the structural checks, while expectFile adds the comparison of
 * decoded pages and palettes against the pages a test expects. deltaFile goes the other way,
 * turning pages into frames through deltaBody and framed. faultSweep joins the two sides: it
 * restores a file, runs an edit with one call made to fail, and judges the result with expectFile.
 * Checks that use ASSERT leave only the function they stand in, so a caller carries on after them.
 */
#include "EditCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Ffmpeg.h"
#include "FlicTool.h"
#include "MorvixDebug.h"

namespace ec {

// Low byte first: the bytes 34 12 (hex) give 0x1234. There is no bounds check, so callers make
// sure that at + 1 lies inside the data.
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes& b, size_t at) {
    return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

namespace {

constexpr uint16_t DELTA_FLC = 7;
constexpr uint16_t FRAME_TYPE = 0xF1FA;

}  // namespace

Page pageOf(const th::SourcePage& source) { return Page{source.pixels, source.rgb}; }

// The seed is cut to a byte, so page 256 would get seed 0 and page 257 would equal page 1.
std::vector<Page> pagesOf(int width, int height, int count) {
    std::vector<Page> pages;
    for (int s = 1; s <= count; ++s)
        pages.push_back(pageOf(th::makePage(width, height, static_cast<uint8_t>(s))));
    return pages;
}

Layout layoutOf(const Bytes& file) {
    Layout l;
    l.length = static_cast<uint32_t>(file.size());
    // Too short for a header: only the length is filled in, and the page count and frame list stay
    // empty.
    if (file.size() < 128) return l;
    l.headerSize = le32(file, 0);
    l.frames = le16(file, 6);
    l.width = le16(file, 8);
    l.height = le16(file, 10);
    l.secondFrame = le32(file, 84);
    // A zero first-frame offset means that the frames start right after the 128-byte header.
    uint32_t at = le32(file, 80) ? le32(file, 80) : 128;
    while (at + 16 <= file.size()) {
        l.frameOffsets.push_back(at);
        uint32_t size = le32(file, at);
        // A frame cannot be smaller than its own 16-byte header, and a size of zero would keep the
        // walk in place for ever. The offset has been recorded by then, so the broken frame still
        // counts as found.
        if (size < 16) break;
        at += size;
    }
    // The header counts pages without the ring frame: 5 pages with 6 frames found means that there
    // is a ring.
    l.ring = l.frameOffsets.size() > l.frames;
    return l;
}

Page pageAfterRing(const std::string& path) {
    Page page;
    int64_t file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    if (file == KRN_NO_FILE) return page;
    FlicHeader header;
    // Zeroed because the dispose call below runs even when the header could not be read and no
    // bitmap was made.
    FlicDecoderState state{};
    if (flicReadHeader(file, &header) == FLT_OK &&
        flicCreateWorkingBitmap(&state, &header) == FLT_OK &&
        flicDecodeFrames(&state, file, &header, static_cast<uint16_t>(header.frames + 1), 0) ==
            FLT_OK) {
        Bytes pixels(static_cast<size_t>(header.width) * header.height);
        bool read = true;
        for (int32_t y = 0; y < header.height && read; ++y)
            read = flicGetImageRow(state.workingBitmap, y, pixels.data() + y * header.width,
                                   header.width) == FLT_OK;
        // The page is filled in only after all rows were read, so a failure partway gives empty
        // pixels and not half a picture.
        if (read) page = Page{pixels, Bytes(state.palette, state.palette + 768)};
    }
    flicDisposeWorkingBitmap(&state);
    krnFileClose(file);
    return page;
}

void expectFile(const std::string& path, const std::vector<Page>& pages, bool ring) {
    Bytes bytes = th::readFile(path);
    Layout l = layoutOf(bytes);
    EXPECT_EQ(l.headerSize, l.length) << "header size against file length";
    ASSERT_EQ(l.frames, pages.size()) << "page count";
    // Fatal on a mismatch, because the lines below take the second and last offsets from this
    // list.
    ASSERT_EQ(l.frameOffsets.size(), pages.size() + (ring ? 1 : 0)) << "frames in the file";
    if (l.frameOffsets.size() > 1) {
        EXPECT_EQ(l.secondFrame, l.frameOffsets[1]) << "second-frame offset";
    }
    if (ring && !pages.empty()) {
        uint32_t at = l.frameOffsets.back();
        EXPECT_EQ(le16(bytes, at + 4), FRAME_TYPE);
        EXPECT_EQ(at + le32(bytes, at), l.length) << "the ring frame ends the file";
        Page looped = pageAfterRing(path);
        EXPECT_EQ(looped.pixels, pages.front().pixels) << "the ring frame leads to page 1";
        EXPECT_EQ(looped.rgb, pages.front().rgb) << "the ring frame gives page 1's colours";
    }

    auto loaded = th::loadAll(path);
    ASSERT_EQ(loaded.size(), pages.size())
        << "loading stopped with " << (loaded.empty() ? 0 : loaded.back().result);
    // A page that fails to load ends the check here, since its pixels and the ffmpeg comparison
    // would only add noise.
    for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_EQ(loaded[i].result, FLT_OK) << "page " << i + 1;
        EXPECT_EQ(loaded[i].pixels, pages[i].pixels) << "pixels of page " << i + 1;
        EXPECT_EQ(loaded[i].rgb, pages[i].rgb) << "palette of page " << i + 1;
    }
    // ffmpeg reads FLI_COPY rows padded to a multiple of 4 bytes, which the
    // chunk does not hold: it checks only files of such widths.
    if (pages.empty() || l.width % 4 != 0) return;

    bool decodedAll = false;
    auto decoded = th::ffmpegDecode(path, l.width, l.height, &decodedAll);
    EXPECT_TRUE(decodedAll) << "ffmpeg decodes the file";
    // ffmpeg returns the ring frame as an ordinary extra frame, so 3 pages with a ring decode to 4
    // frames.
    ASSERT_EQ(decoded.size(), pages.size() + (ring ? 1 : 0)) << "frames ffmpeg decodes";
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(decoded[i].pixels, pages[i].pixels) << "ffmpeg pixels of page " << i + 1;
        EXPECT_EQ(decoded[i].rgb, pages[i].rgb) << "ffmpeg palette of page " << i + 1;
    }
    // A player that loops shows the ring frame as page 1, in page 1's colours.
    if (ring) {
        EXPECT_EQ(decoded.back().pixels, pages.front().pixels) << "ring frame leads to page 1";
        EXPECT_EQ(decoded.back().rgb, pages.front().rgb) << "ring frame gives page 1's colours";
    }
}

int stampChunks(const Bytes& file) {
    int count = 0;
    Layout l = layoutOf(file);
    for (uint32_t at : l.frameOffsets) {
        // A frame of another type is passed over, and its bytes are not read as chunks.
        if (le16(file, at + 4) != FRAME_TYPE) continue;
        uint32_t chunk = at + 16;
        // Both limits are needed: the frame's chunk count may be larger than what the file holds,
        // and the size and type fields take 6 bytes.
        for (uint16_t i = 0; i < le16(file, at + 6) && chunk + 6 <= file.size(); ++i) {
            if (le16(file, chunk + 4) == 18) ++count;
            uint32_t size = le32(file, chunk);
            // A size below the 6-byte chunk header would stall the walk or put it inside the same
            // header.
            if (size < 6) break;
            chunk += size;
        }
    }
    return count;
}

void expectStamp(const std::string& path, bool present, int32_t width, int32_t height) {
    // Counted in the raw bytes first, so a second stamp is noticed even if the filter reads only
    // one of them.
    EXPECT_EQ(stampChunks(th::readFile(path)), present ? 1 : 0);
    th::LoadedStamp read = th::getStamp(path);
    EXPECT_EQ(read.result, present ? FLT_OK : FLT_ERR_NOSTAMP);
    if (present && read.result == FLT_OK) {
        EXPECT_EQ(read.width, width);
        EXPECT_EQ(read.height, height);
    }
}

namespace {

// The packets of each BYTE_RUN row against its count byte.
void expectExactRowCounts(const Bytes& file, uint32_t at, uint32_t end, int width, int height) {
    for (int y = 0; y < height && at < end; ++y) {
        uint8_t counted = file[at++];
        int packets = 0;
        for (int x = 0; x < width && at < end; ++packets) {
            // The count is signed. 0xFD is -3: three literal bytes follow and cover 3 pixels. 5
            // means that one byte follows and is repeated over 5 pixels.
            int8_t count = static_cast<int8_t>(file[at++]);
            at += count < 0 ? static_cast<uint32_t>(-count) : 1;
            x += count < 0 ? -count : count;
        }
        ASSERT_EQ(counted, packets) << "packet count of byte-run row " << y;
    }
}

}  // namespace

void expectWrittenLayout(const Bytes& file) {
    Layout l = layoutOf(file);
    // The walk relies on the sizes stored in the frames and chunks, so one wrong size shows up as
    // a chunk that leaves its frame or a frame that does not end with its last chunk.
    for (uint32_t at : l.frameOffsets) {
        SCOPED_TRACE("frame at " + std::to_string(at));
        uint32_t end = at + le32(file, at);
        uint32_t chunk = at + 16;
        for (uint16_t i = 0; i < le16(file, at + 6); ++i) {
            // Stops before a chunk header that would reach past the frame is read.
            ASSERT_LE(chunk + 6, end);
            uint32_t size = le32(file, chunk);
            uint16_t type = le16(file, chunk + 4);
            // A raw copy may be odd: 3 by 3 pixels give 6 + 9 = 15 bytes.
            if (type != FLIC_CHUNK_FLI_COPY) {
                EXPECT_EQ(size % 2, 0u) << "chunk type " << type;
            }
            if (type == FLIC_CHUNK_BYTE_RUN) {
                expectExactRowCounts(file, chunk + 6, chunk + size, l.width, l.height);
            }
            chunk += size;
        }
        EXPECT_EQ(chunk, end) << "the frame ends with its last chunk";
    }
}

Bytes deltaBody(int width, int height, const Bytes& before, const Bytes& after) {
    // The lines are collected apart from the body because the body opens with their number, which
    // is known only after the last row.
    Bytes lines;
    uint16_t count = 0;
    int skipped = 0;
    for (int y = 0; y < height; ++y) {
        auto row = after.begin() + static_cast<ptrdiff_t>(y) * width;
        if (std::equal(row, row + width, before.begin() + static_cast<ptrdiff_t>(y) * width)) {
            ++skipped;
            continue;
        }
        // The skip is stored as a negative word, so 3 unchanged lines become 0xFFFD. It is written
        // only ahead of a changed line; unchanged lines at the bottom leave no trace.
        if (skipped > 0) fb::put16(lines, static_cast<uint16_t>(-skipped));  // line skip
        skipped = 0;
        fb::put16(lines, 1);  // one packet: no column skip, width / 2 literal words
        fb::put8(lines, 0);
        // The packet counts words of two pixels, hence the even width. A width of 254 gives 127,
        // the largest count that fits a positive signed byte.
        fb::put8(lines, static_cast<uint8_t>(width / 2));
        lines.insert(lines.end(), row, row + width);
        // Only changed lines are counted, not the skip words between them.
        ++count;
    }
    Bytes body;
    fb::put16(body, count);
    fb::append(body, lines);
    return body;
}

const char* framingName(Framing framing) {
    switch (framing) {
        case Framing::Exact: return "Exact";
        case Framing::PaddedToEven: return "PaddedToEven";
        case Framing::ChunkPastFrame: return "ChunkPastFrame";
        case Framing::LastPadMissing: return "LastPadMissing";
    }
    return "?";
}

namespace {

// A frame of `chunks` ended as `framing` says; the last chunk is given as its
// type and body.
Bytes framed(std::vector<Bytes> chunks, uint16_t lastType, Bytes lastBody, Framing framing) {
    if (framing == Framing::Exact) {
        chunks.push_back(fb::chunk(lastType, lastBody));
        return fb::frame(chunks);
    }
    // For example, a 10-byte body grows to 11 and its chunk to 17 bytes.
    if (lastBody.size() % 2 == 0) lastBody.push_back(0xA5);  // 6 + odd: an odd chunk
    uint32_t lastSize = static_cast<uint32_t>(FLIC_CHUNK_HEADER_SIZE + lastBody.size());
    if (framing == Framing::ChunkPastFrame) {
        // Only the chunk's stated size is raised, from 17 to 18 in that example; no byte is added,
        // so the chunk reaches one byte beyond its frame.
        chunks.push_back(fb::chunk(lastType, lastBody, lastSize + 1));
        return fb::frame(chunks);
    }
    // PaddedToEven and LastPadMissing share this path; deltaFile removes the final byte for the
    // latter once the whole file is put together.
    chunks.push_back(fb::chunk(lastType, lastBody));
    // The frame is built once to learn its length and again with a stated size one larger. The
    // zero byte pushed below must match that size, or the next frame would start in the wrong
    // place.
    uint32_t size = static_cast<uint32_t>(fb::frame(chunks).size());
    Bytes frame = fb::frame(chunks, FRAME_TYPE, size + 1);
    frame.push_back(0);
    return frame;
}

}  // namespace

// Needs at least one page, and all pages must have the given size, because the first page and the
// ring frame are built from pages[0] and pages.back().
Bytes deltaFile(const std::vector<Page>& pages, int width, int height, uint32_t ringPadding,
                const Bytes& stampChunk, Framing framing) {
    fb::FlicFile f;
    f.fields.width = static_cast<uint16_t>(width);
    f.fields.height = static_cast<uint16_t>(height);
    f.fields.speed = 70;
    f.ringFrame = true;
    std::vector<Bytes> first;
    if (!stampChunk.empty()) first.push_back(stampChunk);
    first.push_back(fb::color256(pages[0].rgb));
    f.frames.push_back(framed(first, 15, fb::byteRunBody(width, height, pages[0].pixels), framing));
    for (size_t i = 1; i < pages.size(); ++i) {
        std::vector<Bytes> chunks;
        // The palette carries over from frame to frame, so a page gets a colour chunk only when
        // its colours differ from the page before.
        if (pages[i].rgb != pages[i - 1].rgb) chunks.push_back(fb::color256(pages[i].rgb));
        f.frames.push_back(framed(chunks, DELTA_FLC,
                                  deltaBody(width, height, pages[i - 1].pixels, pages[i].pixels),
                                  framing));
    }
    // The ring frame gives page 1 its colours back when the last page has others.
    std::vector<Bytes> ringColors;
    if (pages.back().rgb != pages[0].rgb) ringColors.push_back(fb::color256(pages[0].rgb));
    Bytes ringBody = deltaBody(width, height, pages.back().pixels, pages[0].pixels);
    Bytes ring = framed(ringColors, DELTA_FLC, ringBody, framing);
    // Padding replaces the ring frame built above, so `framing` no longer applies to it.
    // ringColors still holds only the colour chunk, if any, because framed works on a copy. With a
    // padding of 8 the frame states 8 bytes more and 8 zeros follow its last chunk.
    if (ringPadding > 0) {
        ringColors.push_back(fb::chunk(DELTA_FLC, ringBody));
        ring = fb::frame(ringColors);
        ring = fb::frame(ringColors, FRAME_TYPE, static_cast<uint32_t>(ring.size() + ringPadding));
        ring.resize(ring.size() + ringPadding, 0);
    }
    f.frames.push_back(ring);
    Bytes bytes = f.bytes();
    // The ring frame comes last, so its pad byte is the one lost, while the frame's stated size
    // still includes it.
    if (framing == Framing::LastPadMissing) bytes.pop_back();
    return bytes;
}

std::vector<Page> writeDeltaFile(const std::string& path, int width, int height, int count,
                                 uint32_t ringPadding) {
    std::vector<Page> pages = pagesOf(width, height, count);
    th::writeFile(path, deltaFile(pages, width, height, ringPadding));
    return pages;
}

// The bytes come from a xorshift generator, so the same seed gives the same files. A seed of 0
// would yield only zeros, and `valid` must not be empty because its size is used as a divisor.
std::vector<Bytes> mutations(const Bytes& valid, int count, int headerShare, uint32_t seed) {
    std::vector<Bytes> out;
    uint32_t x = seed;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int i = 0; i < count; ++i) {
        Bytes m = valid;
        for (uint32_t k = 0, n = 1 + next() % 4; k < n; ++k) {
            // With a share of 2, an odd number picks the header and an even one the whole file; a
            // share of 3 picks the header two times in three, and 1 never does so on purpose. The
            // file must be at least FLIC_HEADER_SIZE long when the header is picked.
            size_t at = headerShare != 0 && next() % headerShare ? next() % FLIC_HEADER_SIZE
                                                                 : next() % m.size();
            m[at] = static_cast<uint8_t>(next());
        }
        out.push_back(std::move(m));
    }
    return out;
}

int faultSweep(const std::string& path, const Bytes& before, const std::function<int32_t()>& edit,
               const std::vector<Page>& expected, bool ring, const std::vector<Page>& fallback,
               uint64_t fallbackCalls) {
    th::writeFile(path, before);
    morvixResetFaults();
    EXPECT_EQ(edit(), FLT_OK) << "the edit without faults";
    // Taken before expectFile runs, so that calls made by the checks are not counted as part of
    // the edit.
    uint64_t calls = morvixCallCount(MorvixService::Any);
    expectFile(path, expected, ring);
    int failed = 0;
    for (uint64_t n = 1; n <= calls; ++n) {
        th::writeFile(path, before);
        morvixResetFaults();
        morvixFailCall(MorvixService::Any, n);
        int32_t result = edit();
        // Read before the reset below, which also disarms the fault so that the checks can use the
        // filter undisturbed.
        uint64_t writes = morvixCallCount(MorvixService::FileWrite);
        morvixResetFaults();
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        th::expectNoLeaks();
        if (result != FLT_OK && writes == 0) {
            EXPECT_TRUE(th::readFile(path) == before) << "failed before writing, yet changed";
        }
        if (result == FLT_OK) {
            // Calls are numbered from 1, so the default of 0 fallback calls rules the fallback
            // out. Its page count must differ from that of `expected`, or the wrong pages would be
            // compared.
            bool fellBack =
                n <= fallbackCalls && layoutOf(th::readFile(path)).frames == fallback.size();
            expectFile(path, fellBack ? fallback : expected, ring);
        } else {
            ++failed;
        }
        // HasFailure looks at the whole running test, so a failure from before the sweep also ends
        // it after one round.
        if (::testing::Test::HasFailure()) break;
    }
    return failed;
}

th::SaveArgs appendArgs() { return {.settings = {.saveFlags = SAVE_APPEND}}; }

th::SaveArgs insertArgs(int32_t page, const th::StampSource* stamp) {
    return {.settings = {.pageFlags = PAGE_INSERT, .page = page}, .stamp = stamp};
}

th::SaveArgs replaceArgs(int32_t page, const th::StampSource* stamp) {
    return {.settings = {.pageFlags = PAGE_REPLACE, .page = page}, .stamp = stamp};
}

std::vector<Page> saveStampedFile(const std::string& path, int width, int height, int count,
                                  const th::StampSource* stamp) {
    th::SaveArgs first;
    first.stamp = stamp;
    // Only the first save lacks the append flag and carries the stamp, so the pages have to be
    // saved in seed order.
    for (int seed = 1; seed <= count; ++seed)
        EXPECT_EQ(th::savePage(path, th::makePage(width, height, static_cast<uint8_t>(seed)),
                               seed == 1 ? first : appendArgs()),
                  FLT_OK)
            << "page " << seed;
    return pagesOf(width, height, count);
}

void expectSave(const std::string& path, const th::SourcePage& added, const th::SaveArgs& saveArgs,
                const std::vector<Page>& after) {
    th::SaveCalls calls;
    // Fatal, because comparing the file after a failed save would only repeat the failure page by
    // page.
    ASSERT_EQ(th::savePage(path, added, saveArgs, &calls), FLT_OK);
    expectFile(path, after);
    EXPECT_EQ(calls.info, 1);
    EXPECT_EQ(calls.done, 1);
}

}  // namespace ec
