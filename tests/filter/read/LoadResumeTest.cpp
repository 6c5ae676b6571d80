// A load that goes on from the page the state holds starts where the last
// load found the next frame, instead of walking from frame 0: it must find
// the frame the frame locator would find, in the file as it is now, and
// go on only from frames the file still holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

constexpr int W = 6;
constexpr int H = 3;

Bytes page(uint8_t seed) { return th::counting(W * H, seed); }

Bytes byteRunFrame(uint8_t seed, uint32_t padding = 0) {
    Bytes frame = fb::frame({fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, page(seed)))});
    if (padding == 0) return frame;
    // A frame size that counts zero bytes after its last chunk.
    Bytes padded = fb::frame({fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, page(seed)))},
                             0xF1FA, static_cast<uint32_t>(frame.size() + padding));
    padded.insert(padded.end(), padding, 0);
    return padded;
}

Bytes file(const std::vector<Bytes>& frames) {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = frames;
    return f.bytes();
}

TEST(LoadResume, ContinuesWhereTheLocatorFindsTheNextFrame) {
    std::string path = th::tempPath("resume.flc");
    // Frame 1 is 10 bytes longer than its chunks: frame 2 follows by frame
    // 1's size, in one run from frame 0 as in a load that goes on from page 2.
    Bytes padded = file({byteRunFrame(10), byteRunFrame(20, 10), byteRunFrame(30)});
    th::writeFile(path, padded);
    FilterDataBlock fresh{};
    EXPECT_EQ(th::loadPage(path, 3, &fresh).pixels, page(30));
    th::freeData(&fresh);

    FilterDataBlock data{};
    EXPECT_EQ(th::loadPage(path, 1, &data).pixels, page(10));
    EXPECT_EQ(th::loadPage(path, 2, &data).pixels, page(20));
    th::LoadedPage third = th::loadPage(path, 3, &data);
    EXPECT_EQ(third.result, FLT_OK);
    EXPECT_EQ(third.pixels, page(30));

    // The file changes between loads: the next load finds frame 3 in the new file.
    Bytes other =
        file({byteRunFrame(40), byteRunFrame(50, 300), byteRunFrame(60), byteRunFrame(70)});
    th::writeFile(path, other);
    th::LoadedPage fourth = th::loadPage(path, 4, &data);
    EXPECT_EQ(fourth.result, FLT_OK);
    EXPECT_EQ(fourth.pixels, page(70));
    th::freeData(&data);
    th::expectNoLeaks();
}

// Loads pages 1 to `last` in order with the state.
void loadUpTo(const std::string& path, int32_t last, FilterDataBlock* data) {
    for (int32_t p = 1; p <= last; ++p) ASSERT_EQ(th::loadPage(path, p, data).result, FLT_OK);
}

void writeInPlace(const std::string& path, const Bytes& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The bytes of an animation of overlapping delta pages.
Bytes overlapping(int32_t pages, uint8_t variant) {
    std::string path = th::tempPath("overlapping-" + std::to_string(variant) + ".flc");
    EXPECT_EQ(th::saveOverlapping(path, pages, variant), FLT_OK);
    return th::readFile(path);
}

// Changes to the file between two loads with one kept state, each by this
// process through the entry points or by another program. The state holds
// page `held`, its frames read before the change; the loads of the next two
// pages with the kept state must give what loads with a fresh state give.
// A state that went on from its frames would get a wrong page, reported as
// read, after each change but the cut, which it would report as a failure.
TEST(LoadResume, AKeptStateNeverGoesOnFromFramesTheFileNoLongerHolds) {
    constexpr int32_t PAGES = 6;
    const Bytes original = overlapping(PAGES, 0);
    const Bytes other = overlapping(PAGES, 1);
    ASSERT_EQ(other.size(), original.size());
    std::vector<th::FrameSpan> frames = th::frameSpans(original);
    ASSERT_GE(frames.size(), static_cast<size_t>(PAGES));
    ASSERT_EQ(frames[3].size, frames[4].size);
    ASSERT_NE(frames[1].size, frames[2].size);
    auto swapped = [&](size_t a, size_t b) {
        Bytes bytes = original;
        auto piece = [&](size_t from, size_t to) {
            return Bytes(original.begin() + static_cast<std::ptrdiff_t>(from),
                         original.begin() + static_cast<std::ptrdiff_t>(to));
        };
        Bytes middle = fb::cat({piece(frames[b].offset, frames[b].offset + frames[b].size),
                                piece(frames[a].offset + frames[a].size, frames[b].offset),
                                piece(frames[a].offset, frames[a].offset + frames[a].size)});
        std::copy(middle.begin(), middle.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(frames[a].offset));
        return bytes;
    };
    auto changed = [&](std::initializer_list<size_t> offsets) {
        Bytes bytes = original;
        for (size_t at : offsets) bytes[at] ^= 0x04;
        return bytes;
    };
    struct Change {
        const char* what;
        int32_t held;
        std::function<void(const std::string&)> apply;
    };
    const Change changes[] = {
        // Page 2 becomes page 3: page 3's frame no longer changes anything.
        {"page 2 replaced through fltSave", 2,
         [](const std::string& p) {
             th::SaveArgs args;
             args.settings = {.pageFlags = PAGE_REPLACE | PAGE_COMPRESSED, .page = 2};
             ASSERT_EQ(th::savePage(p, th::overlappingPage(3), args), FLT_OK);
         }},
        {"written over in place with an animation of the same size", 3,
         [&](const std::string& p) { writeInPlace(p, other); }},
        {"cut to nothing and written again", 3,
         [&](const std::string& p) {
             ASSERT_EQ(::truncate(p.c_str(), 0), 0);
             writeInPlace(p, other);
         }},
        {"replaced by a rename", 3,
         [&](const std::string& p) {
             th::writeFile(p + ".new", other);
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         }},
        {"two frames of one size swapped", 5,
         [&](const std::string& p) { writeInPlace(p, swapped(3, 4)); }},
        {"two frames of different sizes swapped", 3,
         [&](const std::string& p) { writeInPlace(p, swapped(1, 2)); }},
        {"cut in a frame the state has read", 3,
         [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), frames[1].offset + 9), 0); }},
        {"one byte of a frame the state has read changed", 3,
         [&](const std::string& p) {
             writeInPlace(p, changed({th::overlappingRowAt(original, 2, 3, 1) + 5}));
         }},
        {"two bytes 32 apart in a frame the state has read changed", 3,
         [&](const std::string& p) {
             size_t at = th::overlappingRowAt(original, 1, 2, 0) + 20;
             writeInPlace(p, changed({at, at + 32}));
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::string path = th::tempPath("kept.flc");
        th::writeFile(path, original);
        FilterDataBlock kept{};
        loadUpTo(path, change.held, &kept);
        change.apply(path);
        for (int32_t p = change.held + 1; p <= change.held + 2 && p <= PAGES; ++p) {
            SCOPED_TRACE(p);
            th::LoadedPage expected = th::loadPage(path, p, nullptr);
            th::LoadedPage got = th::loadPage(path, p, &kept);
            EXPECT_EQ(got.result, expected.result);
            EXPECT_EQ(got.pixels, expected.pixels);
            EXPECT_EQ(got.rgb, expected.rgb);
        }
        th::freeData(&kept);
        th::expectNoLeaks();
    }
}

// A file that stays as it is: the next page decodes its own frame only,
// however recently the file was written.
TEST(LoadResume, AnUnchangedFileGoesOnFromThePageTheStateHolds) {
    std::string path = th::tempPath("unchanged.flc");
    ASSERT_EQ(th::saveOverlapping(path, 6), FLT_OK);
    FilterDataBlock kept{};
    loadUpTo(path, 5, &kept);
    morvixResetFaults();
    th::LoadedPage next = th::loadPage(path, 6, &kept);
    uint64_t resumed = morvixCallCount(MorvixService::FileRead);
    FilterDataBlock fresh{};
    morvixResetFaults();
    th::LoadedPage again = th::loadPage(path, 6, &fresh);
    uint64_t afresh = morvixCallCount(MorvixService::FileRead);
    EXPECT_EQ(next.pixels, again.pixels);
    EXPECT_LT(resumed * 2, afresh)
        << "the kept load read " << resumed << " times, a fresh one " << afresh;
    th::freeData(&fresh);
    th::freeData(&kept);
    th::expectNoLeaks();
}

}  // namespace
