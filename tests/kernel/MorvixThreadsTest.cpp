// The kernel on several threads: fault injection belongs to the calling
// thread, and what a thread remembers of a handle or a bitmap it used last
// never outlives a close or a free on another thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// Runs `work` on a thread of its own and waits for it.
template <typename Work>
void onOtherThread(Work work) {
    std::thread(work).join();
}

TEST(MorvixThreads, FaultsBelongToTheCallingThread) {
    morvixResetFaults();
    morvixFailCall(MorvixService::Any, 1);
    onOtherThread([] {
        void* p = krnMemAlloc(4, 1, 1, "test");
        EXPECT_NE(p, nullptr) << "another thread's armed fault does not fire here";
        krnMemFree(p, 1, "test");
        EXPECT_EQ(morvixCallCount(MorvixService::Any), 1u);
        EXPECT_FALSE(morvixFaultFired());
        // A pause and a reset here leave the main thread's faults as they are.
        morvixPauseFaults(true);
        morvixResetFaults();
    });
    EXPECT_EQ(morvixCallCount(MorvixService::Any), 0u) << "nor is it counted here";
    EXPECT_EQ(krnMemAlloc(4, 1, 1, "test"), nullptr) << "the main thread's fault is still armed";
    EXPECT_TRUE(morvixFaultFired());

    morvixPauseFaults(true);
    onOtherThread([] {
        EXPECT_FALSE(morvixShouldFail(MorvixService::Callback));
        EXPECT_EQ(morvixCallCount(MorvixService::Callback), 1u)
            << "a pause holds only its own thread";
    });
    morvixPauseFaults(false);
    morvixResetFaults();
    th::expectNoLeaks();
}

// A host may open a document on one thread and close it on another; the
// thread that used it last must then get -1 for it, not the closed file nor
// the file that took its place.
TEST(MorvixThreads, HandleClosedOnAnotherThreadFailsHere) {
    std::string first = th::tempPath("first.bin");
    std::string second = th::tempPath("second.bin");
    th::writeFile(first, Bytes{1, 2, 3, 4});
    th::writeFile(second, Bytes{9, 8, 7, 6});
    int64_t f = krnFileOpen(first.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(f, KRN_NO_FILE);
    uint8_t b[2] = {};
    ASSERT_EQ(krnFileRead(f, b, 1), 1);
    int64_t g = KRN_NO_FILE;
    onOtherThread([&] {
        uint8_t c;
        EXPECT_EQ(krnFileRead(KRN_NO_FILE, &c, 1), -1) << "on a thread that looked up nothing yet";
        krnFileClose(f);
        g = krnFileOpen(second.c_str(), KRN_O_RDONLY, KRN_S_IREAD);  // may reuse the slot
    });
    ASSERT_NE(g, KRN_NO_FILE);
    EXPECT_EQ(krnFileRead(f, b, 1), -1);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_SET), -1);
    EXPECT_EQ(krnFileRead(g, b, 2), 2);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{9, 8}));
    krnFileClose(g);
    th::expectNoLeaks();
}

// A descriptor restored from a byte copy after its bitmap was freed on
// another thread: the record it names is gone, whatever this thread used last.
TEST(MorvixThreads, BitmapFreedOnAnotherThreadIsRefusedHere) {
    HostBitmap b{};
    ASSERT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 4, 2, 8, 1, nullptr, VIEW_TOP_DOWN, 0, 0),
              1);
    uint8_t row[4] = {};
    ASSERT_EQ(krnBitmapGetRow(&b, row, 1, 4), 4);
    HostBitmap saved;
    std::memcpy(&saved, &b, sizeof saved);
    onOtherThread([&] { EXPECT_EQ(krnBitmapFree(&b), 1); });
    std::memcpy(&b, &saved, sizeof b);
    EXPECT_EQ(krnBitmapGetRow(&b, row, 1, 4), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapPutRow(&b, row, 1, 4), MORVIX_ERR_BITMAP);
    EXPECT_FALSE(morvixBitmapHasPixels(&b));
    th::expectNoLeaks();
}

}  // namespace
