// The kernel's tracked memory: what each block records, release, and
// releases that are wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

// Matches only the start address of a block. The result points into `blocks`, so that vector must
// outlive it unchanged; null means no such block is listed.
const MorvixBlock* findBlock(const std::vector<MorvixBlock>& blocks, const void* address) {
    auto it = std::find_if(blocks.begin(), blocks.end(),
                           [&](const MorvixBlock& b) { return b.address == address; });
    return it == blocks.end() ? nullptr : &*it;
}

TEST(MorvixMemory, BlocksRecordTheirCallerUntilFreed) {
    // Size times count is recorded as one block of 12 x 5 = 60 bytes, along with the caller's line
    // and file name.
    void* a = krnMemAlloc(12, 5, 41, "Common/FlicTool");
    void* e = krnMemAllocEx(1, 30, 7, "Common/Flic");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(e, nullptr);
    auto blocks = morvixLiveBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    const MorvixBlock* ba = findBlock(blocks, a);
    ASSERT_NE(ba, nullptr);
    EXPECT_EQ(ba->size, 60u);
    EXPECT_EQ(ba->file, "Common/FlicTool");
    EXPECT_EQ(ba->line, 41);
    const MorvixBlock* be = findBlock(blocks, e);
    ASSERT_NE(be, nullptr);
    EXPECT_EQ(be->file, "Common/Flic");
    EXPECT_EQ(be->line, 7);
    std::memset(a, 1, 60);  // the whole block is usable
    // The line given at release need not match the one given at allocation.
    krnMemFree(a, 50, "Common/FlicTool");
    krnMemFreeEx(e, 9, "Common/Flic");
    th::expectNoLeaks();
}

TEST(MorvixMemory, BitmapStorageIsListedUntilFreed) {
    HostBitmap b{};
    ASSERT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 10, 10, 8, 1, nullptr, 1, 0, 0), 1);
    auto blocks = morvixLiveBlocks();
    EXPECT_FALSE(blocks.empty());
    // The storage is listed under the kernel's own name, not a caller's. The check above keeps
    // this loop from passing on an empty list.
    for (const auto& block : blocks) EXPECT_EQ(block.file, "morvix/Bitmap");
    krnBitmapFree(&b);
    th::expectNoLeaks();
}

#ifndef NDEBUG
TEST(MorvixMemory, FreshBlocksAreNotCleared) {
    auto* p = static_cast<uint8_t*>(krnMemAlloc(16, 1, __LINE__, "test"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xCD);
    EXPECT_EQ(p[15], 0xCD);
    krnMemFree(p, __LINE__, "test");
}
#endif

TEST(MorvixMemory, WrongReleasesAreReportedNotFatal) {
    // The count runs on across tests, so the checks compare against its value at the start.
    uint64_t bad = morvixBadFrees();
    krnMemFree(nullptr, 1, "test");
    krnMemFreeEx(nullptr, 1, "test");
    EXPECT_EQ(morvixBadFrees(), bad) << "freeing null is a no-op";

    int onStack = 0;
    krnMemFree(&onStack, 2, "test");
    EXPECT_EQ(morvixBadFrees(), bad + 1);
    void* p = krnMemAlloc(8, 1, 3, "test");
    krnMemFree(p, 4, "test");
    // Nothing is allocated between the two releases, so the address cannot belong to a new block
    // and the second one must be counted as bad.
    krnMemFree(p, 5, "test");  // twice
    EXPECT_EQ(morvixBadFrees(), bad + 2);
    void* q = krnMemAllocEx(1, 8, 6, "test");
    // A block from krnMemAllocEx given to krnMemFree adds one to the count, yet is released: the
    // leak check at the end relies on that.
    krnMemFree(q, 7, "test");  // the wrong release still releases
    EXPECT_EQ(morvixBadFrees(), bad + 3);
    th::expectNoLeaks();
}

TEST(MorvixMemory, RefusedAllocations) {
    // Three times SIZE_MAX / 2 would wrap to a smaller number, so an unchecked product would ask
    // for less than the caller wanted.
    EXPECT_EQ(krnMemAlloc(SIZE_MAX / 2, 3, 1, "test"), nullptr) << "size x count overflows";
    EXPECT_EQ(krnMemAllocEx(2, 8, 1, "test"), nullptr) << "kind 1 is the only kind";
    // A request for no bytes still returns a real block, which has to be released like the others.
    void* empty = krnMemAlloc(0, 1, 1, "test");
    EXPECT_NE(empty, nullptr);
    krnMemFree(empty, 1, "test");
    th::expectNoLeaks();
}

TEST(MorvixMemory, SetAndCopy) {
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Copying byte by byte from the front would read bytes already overwritten and give 1, 2, 1,
    // 2, 1, 2, 1, 8.
    krnMemCopy(b + 2, b, 5);  // overlapping ranges copy as if through a buffer
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
    // Only b[0] to b[2] become 0xAB; b[3] keeps the 2 that the copy put there.
    krnMemSet(b, 0x1AB, 3);  // the value's low byte
    EXPECT_EQ(b[2], 0xAB);
    EXPECT_EQ(b[3], 2);
    // Null is accepted when the length is 0; the test only needs these two calls to return.
    krnMemSet(nullptr, 0, 0);
    krnMemCopy(nullptr, nullptr, 0);
}

}  // namespace
