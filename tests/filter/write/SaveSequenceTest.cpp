// Saves of one file in a row that share a FilterDataBlock: the state keeps
// page 1, the last page and where the pages end from one save to the next.
// The files must come out byte for byte as saves of their own make them,
// also when the file changes between two saves of the sequence. (Past
// sixteen raw pages of changes since the last page that stands alone, an
// append on its own stores its compressed page whole rather than decode
// them all, where a sequence, which holds the last page, goes on with
// changes: CompressedPagesTest.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "FlicTool.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

constexpr int W = 10;
constexpr int H = 6;

int32_t save(const std::string& path, uint8_t seed, uint32_t saveFlags, FilterDataBlock* sequence,
             uint32_t pageFlags = 0, int32_t page = 1) {
    th::SaveArgs args;
    args.settings.saveFlags = saveFlags;
    args.settings.pageFlags = pageFlags;
    args.settings.page = page;
    args.settings.sequence = sequence;
    return th::savePage(path, th::makePage(W, H, seed), args);
}

// A new file of `pages` pages, appended one by one, with or without a sequence.
void makeFile(const std::string& path, int pages, uint32_t pageFlags, FilterDataBlock* sequence) {
    for (int i = 0; i < pages; ++i)
        ASSERT_EQ(save(path, static_cast<uint8_t>(10 + i * 3), i == 0 ? 0 : SAVE_APPEND, sequence,
                       pageFlags),
                  FLT_OK);
}

TEST(SaveSequence, WritesTheFilesSavesOfTheirOwnWrite) {
    for (uint32_t pageFlags : {0u, PAGE_COMPRESSED}) {
        SCOPED_TRACE(pageFlags);
        std::string alone = th::tempPath("alone.flc");
        std::string together = th::tempPath("together.flc");
        makeFile(alone, 12, pageFlags, nullptr);
        FilterDataBlock sequence{};
        makeFile(together, 12, pageFlags, &sequence);
        EXPECT_EQ(th::readFile(together), th::readFile(alone));
        th::freeData(&sequence);
        th::expectNoLeaks();
    }
}

// An edit between two appends of a sequence, made without it.
struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
};

TEST(SaveSequence, AnAppendAfterTheFileChangedSeesTheFileAsItIs) {
    const Change changes[] = {
        {"page 1 replaced",
         [](const std::string& p) { ASSERT_EQ(save(p, 90, 0, nullptr, PAGE_REPLACE, 1), FLT_OK); }},
        {"last page replaced",
         [](const std::string& p) { ASSERT_EQ(save(p, 91, 0, nullptr, PAGE_REPLACE, 4), FLT_OK); }},
        {"middle page replaced",
         [](const std::string& p) { ASSERT_EQ(save(p, 92, 0, nullptr, PAGE_REPLACE, 2), FLT_OK); }},
        {"page inserted",
         [](const std::string& p) { ASSERT_EQ(save(p, 93, 0, nullptr, PAGE_INSERT, 2), FLT_OK); }},
        {"first page deleted",
         [](const std::string& p) { ASSERT_EQ(th::deletePage(p, 1), FLT_OK); }},
        {"last page deleted",
         [](const std::string& p) { ASSERT_EQ(th::deletePage(p, 4), FLT_OK); }},
        {"written anew with another page 1",
         [](const std::string& p) {
             std::string other = th::tempPath("other.flc");
             FilterDataBlock none{};
             makeFile(other, 4, 0, &none);
             ASSERT_EQ(save(other, 94, 0, nullptr, PAGE_REPLACE, 1), FLT_OK);
             th::freeData(&none);
             th::writeFile(p, th::readFile(other));  // by another program, in place
         }},
        {"page 1's colours changed in place by another program",
         [](const std::string& p) {
             Bytes bytes = th::readFile(p);
             // Frame 0 (no stamp): its COLOR_256 chunk's one packet, entry 1.
             bytes[FLIC_HEADER_SIZE + FLIC_FRAME_HEADER_SIZE + FLIC_CHUNK_HEADER_SIZE + 4 + 4] ^=
                 0x10;
             th::writeFile(p, bytes);
         }},
        {"a byte of the ring frame changed",
         [](const std::string& p) {
             Bytes bytes = th::readFile(p);
             bytes[bytes.size() - 2] ^= 1;
             th::writeFile(p, bytes);
         }},
    };
    for (const Change& change : changes) {
        for (uint32_t pageFlags : {0u, PAGE_COMPRESSED}) {
            SCOPED_TRACE(testing::Message() << change.name << ", page flags " << pageFlags);
            std::string path = th::tempPath("kept.flc");
            std::string fresh = th::tempPath("fresh.flc");
            FilterDataBlock sequence{};
            makeFile(path, 4, pageFlags, &sequence);
            change.apply(path);
            th::writeFile(fresh, th::readFile(path));
            ASSERT_EQ(save(path, 55, SAVE_APPEND, &sequence, pageFlags), FLT_OK);
            ASSERT_EQ(save(fresh, 55, SAVE_APPEND, nullptr, pageFlags), FLT_OK);
            EXPECT_EQ(th::readFile(path), th::readFile(fresh));
            // And the sequence goes on from the file as it now is.
            ASSERT_EQ(save(path, 56, SAVE_APPEND, &sequence, pageFlags), FLT_OK);
            ASSERT_EQ(save(fresh, 56, SAVE_APPEND, nullptr, pageFlags), FLT_OK);
            EXPECT_EQ(th::readFile(path), th::readFile(fresh));
            th::freeData(&sequence);
            th::expectNoLeaks();
        }
    }
}

// Changes in place that leave the header and the length as they were: the
// last page of compressed pages comes from every frame before it, so that
// the next append, a change from it, must see any of them. Each would make
// an append that went on from what the sequence kept encode against a page
// the file no longer shows.
TEST(SaveSequence, AnAppendSeesAChangeToAnyFrameInPlace) {
    constexpr int32_t PAGES = 6;
    std::string made = th::tempPath("made.flc");
    ASSERT_EQ(th::saveOverlapping(made, PAGES), FLT_OK);
    const Bytes original = th::readFile(made);
    std::vector<th::FrameSpan> frames = th::frameSpans(original);
    ASSERT_GE(frames.size(), static_cast<size_t>(PAGES));
    ASSERT_EQ(frames[3].size, frames[4].size);
    // Pixels of rows no later frame sets again: page 3's row 1, page 2's row 0.
    const size_t middle = th::overlappingRowAt(original, 2, 3, 1) + 5;
    const size_t first = th::overlappingRowAt(original, 1, 2, 0) + 20;
    struct InPlace {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    const InPlace changes[] = {
        {"one byte of a middle frame", [&](Bytes& b) { b[middle] ^= 0x01; }},
        {"two bytes 32 apart",
         [&](Bytes& b) {
             b[first] ^= 0x04;
             b[first + 32] ^= 0x04;
         }},
        {"two frames of one size swapped",
         [&](Bytes& b) {
             std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(frames[3].offset),
                              b.begin() + static_cast<std::ptrdiff_t>(frames[4].offset),
                              b.begin() + static_cast<std::ptrdiff_t>(frames[4].offset));
         }},
    };
    for (const InPlace& change : changes) {
        SCOPED_TRACE(change.what);
        std::string path = th::tempPath("kept.flc");
        std::string fresh = th::tempPath("fresh.flc");
        FilterDataBlock sequence{};
        ASSERT_EQ(th::saveOverlapping(path, PAGES, 0, &sequence), FLT_OK);
        ASSERT_EQ(th::readFile(path), original);
        Bytes bytes = original;
        change.change(bytes);
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        th::writeFile(fresh, bytes);
        th::SaveArgs kept, alone;
        kept.settings = {
            .saveFlags = SAVE_APPEND, .pageFlags = PAGE_COMPRESSED, .sequence = &sequence};
        alone.settings = {.saveFlags = SAVE_APPEND, .pageFlags = PAGE_COMPRESSED};
        ASSERT_EQ(th::savePage(path, th::overlappingPage(PAGES + 1), kept), FLT_OK);
        ASSERT_EQ(th::savePage(fresh, th::overlappingPage(PAGES + 1), alone), FLT_OK);
        EXPECT_EQ(th::readFile(path), th::readFile(fresh));
        th::freeData(&sequence);
        th::expectNoLeaks();
    }
}

}  // namespace
