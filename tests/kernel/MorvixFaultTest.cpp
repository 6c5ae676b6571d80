// Fault injection: each service fails in its real-life form, calls are
// counted per service and together, and a pause stops both.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// Arms a fault on the next call of the service.
void failNext(MorvixService service) { morvixFailCall(service, morvixCallCount(service) + 1); }

// Fault settings and call counts are shared by the whole process, so the fixture resets them on
// both sides of each test. A test can therefore give call numbers counted from its own first
// kernel call; writing the file in SetUp doesn't count.
class MorvixFault : public ::testing::Test {
protected:
    void SetUp() override {
        morvixResetFaults();
        path = th::tempPath("f.bin");
        th::writeFile(path, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    }
    void TearDown() override {
        // An armed fault that never fired would otherwise hit a later test.
        morvixResetFaults();
        th::expectNoLeaks();
    }
    std::string path;
};

TEST_F(MorvixFault, FileServicesFailLikeTheRealThing) {
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_NE(f, KRN_NO_FILE);

    // The open above was call 1, so arming 3 lets the next open through as call 2 and fails the
    // one after it. The number is absolute since the reset, not relative to this line.
    morvixFailCall(MorvixService::FileOpen, 3);
    int64_t g = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    EXPECT_NE(g, KRN_NO_FILE);
    krnFileClose(g);
    EXPECT_FALSE(morvixFaultFired());
    EXPECT_EQ(krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD), KRN_NO_FILE);
    EXPECT_TRUE(morvixFaultFired());

    // The 0xEE filler differs from the file's first byte, 1, so a read that delivered data in
    // spite of the fault would show.
    uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    failNext(MorvixService::FileRead);
    EXPECT_EQ(krnFileRead(f, b, 4), 0);
    EXPECT_EQ(b[0], 0xEE) << "a failed read delivers nothing";
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 0) << "and does not move";

    failNext(MorvixService::FileSeek);
    // A failed seek returns -1 and leaves the position at 0, which the next, unarmed seek reports.
    EXPECT_EQ(krnFileSeek(f, 6, KRN_SEEK_SET), -1);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 0);

    failNext(MorvixService::FileWrite);
    EXPECT_EQ(krnFileWrite(f, "xy", 2), 0);
    failNext(MorvixService::FileWrite);
    // Writing no bytes from a null buffer truncates the file at the current position. That is 0
    // here, so a truncation that went through would empty the file and the final comparison would
    // fail.
    EXPECT_EQ(krnFileWrite(f, nullptr, 0), -1) << "a failed truncation";
    krnFileClose(f);
    EXPECT_EQ(th::readFile(path), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(MorvixFault, AllocationsAndBitmapsFail) {
    morvixFailCall(MorvixService::MemAlloc, 1);
    EXPECT_EQ(krnMemAlloc(4, 1, 1, "test"), nullptr);
    // The failed allocation was counted too, which makes this one number 2. Both allocation
    // functions share the MemAlloc count.
    morvixFailCall(MorvixService::MemAlloc, 2);
    EXPECT_EQ(krnMemAllocEx(1, 4, 1, "test"), nullptr);

    HostBitmap b;
    std::memset(&b, 0xCD, sizeof b);
    uint8_t buffer[1024] = {};
    HostBitmap other{};
    // Every failable bitmap operation, each failed in turn on a working bitmap.
    const std::vector<std::function<int32_t()>> ops = {
        [&] { return krnBitmapInit(&b, HOST_BITMAP_SIZE, 4, 4, 8); },
        [&] { return krnBitmapAllocate(&b, 1); },
        [&] { return krnBitmapClear(&b); },
        [&] { return krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 4, 4, 8, 1, buffer, 1, 0, 0); },
        [&] { return krnBitmapGetRow(&b, buffer, 0, 4); },
        [&] { return krnBitmapPutRow(&b, buffer, 0, 4); },
        [&] { return krnBitmapPutColors(&b, buffer, 4); },
        [&] { return krnBitmapResize(&b, 4, 4, KRN_RESIZE_KEEP_INDICES); },
        [&] { return krnBitmapColorReduce(&b, &b, HOST_BITMAP_SIZE, 8, 0x10010, buffer, 0, 4, 0, 0); },
        [&] { return krnBitmapCopyDescriptor(&other, &b, HOST_BITMAP_SIZE); },
        [&] { return krnBitmapCopyInfo(&other, &b); },
        [&] { return krnBitmapAdjust(&b); },
    };
    // In every pass the reset brings the count to zero, Create is call 1 and the operation under
    // test is call 2, the one armed. Creating anew also gives back the pixels that the successful
    // Init of the first pass dropped.
    for (size_t i = 0; i < ops.size(); ++i) {
        morvixResetFaults();
        ASSERT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 4, 4, 8, 1, buffer, 1, 0, 0), 1);
        morvixFailCall(MorvixService::Bitmap, 2);
        EXPECT_EQ(ops[i](), MORVIX_ERR_FAULT) << "operation " << i;
        EXPECT_TRUE(morvixBitmapHasPixels(&b)) << "a failed operation touches nothing, " << i;
        // Init and Allocate must now return 1. The other operations are simply run twice more and
        // must agree with themselves, because the row functions return a byte count, 4 here,
        // instead of 1.
        EXPECT_EQ(ops[i](), i < 2 ? 1 : ops[i]()) << "only the n-th call fails";
    }
    morvixResetFaults();
    // If releases were counted, the first of these calls would use up the fault. The count of 0
    // and the unfired flag below show that they bypass it.
    morvixFailCall(MorvixService::Bitmap, 1);
    EXPECT_EQ(krnBitmapRelease(&b), 1) << "releases never fail";
    EXPECT_EQ(krnBitmapFree(&b), 1);
    EXPECT_EQ(krnBitmapFree(&other), 1);
    EXPECT_EQ(morvixCallCount(MorvixService::Bitmap), 0u);
    EXPECT_FALSE(morvixFaultFired());
}

TEST_F(MorvixFault, AnyCountsEveryServiceTogether) {
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);  // 1
    uint8_t b[2];
    EXPECT_EQ(krnFileRead(f, b, 1), 1);                                  // 2
    void* p = krnMemAlloc(1, 1, 1, "test");                              // 3
    krnMemSet(p, 0, 1);  // not counted, nor are close and free
    krnMemCopy(p, b, 1);
    krnMemFree(p, 1, "test");
    // Asking morvixShouldFail counts as a call of that service in itself, so it adds to both the
    // Callback and the Any count.
    EXPECT_FALSE(morvixShouldFail(MorvixService::Callback));            // 4
    EXPECT_EQ(morvixCallCount(MorvixService::Any), 4u);
    EXPECT_EQ(morvixCallCount(MorvixService::FileOpen), 1u);
    EXPECT_EQ(morvixCallCount(MorvixService::FileRead), 1u);
    EXPECT_EQ(morvixCallCount(MorvixService::MemAlloc), 1u);
    EXPECT_EQ(morvixCallCount(MorvixService::Callback), 1u);

    // Four calls are counted so far, so the sixth is the second from here. The fault strikes once,
    // whichever service makes that call, and call 7 succeeds again.
    morvixFailCall(MorvixService::Any, 6);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_SET), 0);                      // 5
    EXPECT_TRUE(morvixShouldFail(MorvixService::Callback));             // 6 fails
    EXPECT_EQ(krnFileRead(f, b, 1), 1);                                  // 7
    morvixFailCall(MorvixService::Any, 0);  // cleared
    // Calls 2 and 7 above were the first two reads, so the next read is the third, although the
    // Any count is far ahead of it.
    morvixFailCall(MorvixService::FileRead, 3);
    EXPECT_EQ(krnFileRead(f, b, 1), 0) << "the third read since the reset";
    krnFileClose(f);

    morvixResetFaults();
    EXPECT_EQ(morvixCallCount(MorvixService::Any), 0u);
    EXPECT_FALSE(morvixFaultFired());
}

TEST_F(MorvixFault, PauseStopsCountingAndFailing) {
    // Armed before the pause: the open and the callback query below would each be call 1 if they
    // were counted. The fault must stay armed and strike the seek once the pause ends.
    morvixFailCall(MorvixService::Any, 1);
    morvixPauseFaults(true);
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    EXPECT_NE(f, KRN_NO_FILE);
    EXPECT_FALSE(morvixShouldFail(MorvixService::Callback));
    EXPECT_EQ(morvixCallCount(MorvixService::Any), 0u);
    morvixPauseFaults(false);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_SET), -1) << "the first call counted after the pause";
    krnFileClose(f);
}

}  // namespace
