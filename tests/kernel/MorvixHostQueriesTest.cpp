// What the kernel tells and offers its host beside the filter's services:
// why a write did not reach its file, a read-only mode, and whether a
// bitmap would fit the storage limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <thread>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// Files may grow to `bytes` at most while it lives; writes beyond fail with EFBIG.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
    }
};

TEST(MorvixHostQueries, AWriteThatDoesNotReachTheFileIsKeptWithItsReason) {
    std::string path = th::tempPath("grows.bin");
    morvixClearWriteError();
    EXPECT_EQ(morvixWriteError(), 0);
    {
        // A small write waits in the handle's window: the loss shows only at
        // close, where no caller sees it.
        FileSizeLimit limit(4);
        int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR | KRN_O_CREAT, KRN_S_IWRITE);
        ASSERT_NE(f, KRN_NO_FILE);
        EXPECT_EQ(krnFileWrite(f, "0123456789", 10), 10);
        EXPECT_EQ(morvixWriteError(), 0);
        krnFileClose(f);
    }
    EXPECT_EQ(morvixWriteError(), EFBIG);
    morvixClearWriteError();
    {
        // A large write goes to the file at once and comes back short.
        FileSizeLimit limit(100);
        int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
        ASSERT_NE(f, KRN_NO_FILE);
        Bytes big = th::numbered(1 << 16);
        EXPECT_LT(krnFileWrite(f, big.data(), static_cast<uint32_t>(big.size())), 1 << 16);
        EXPECT_EQ(morvixWriteError(), EFBIG);
        krnFileClose(f);
    }
    morvixClearWriteError();
    th::expectNoLeaks();
}

TEST(MorvixHostQueries, ReadOnlyModeNeverOpensForWriting) {
    std::string path = th::tempPath("kept.bin");
    th::writeFile(path, {'a', 'b', 'c'});
    std::string missing = th::tempPath("never.bin");
    morvixSetReadOnly(true);
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_NE(f, KRN_NO_FILE);
    uint8_t b[3];
    EXPECT_EQ(krnFileRead(f, b, 3), 3);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_SET), 0);
    EXPECT_EQ(krnFileWrite(f, "x", 1), -1);
    EXPECT_EQ(krnFileWrite(f, nullptr, 0), -1);
    krnFileClose(f);
    EXPECT_EQ(krnFileOpen(missing.c_str(), KRN_O_RDWR | KRN_O_CREAT, KRN_S_IWRITE), KRN_NO_FILE);
    // The mode holds only the thread that set it: a save on another thread goes on.
    std::string other = th::tempPath("other.bin");
    std::thread([&] {
        int64_t g = krnFileOpen(other.c_str(), KRN_O_RDWR | KRN_O_CREAT, KRN_S_IWRITE);
        ASSERT_NE(g, KRN_NO_FILE);
        EXPECT_EQ(krnFileWrite(g, "y", 1), 1);
        krnFileClose(g);
    }).join();
    morvixSetReadOnly(false);
    EXPECT_EQ(th::readFile(other), (Bytes{'y'}));
    EXPECT_EQ(th::readFile(path), (Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(th::fileExists(missing));
    th::expectNoLeaks();
}

TEST(MorvixHostQueries, BitmapFitsFollowsTheStorageLimit) {
    uint64_t saved = morvixBitmapLimit();
    morvixSetBitmapLimit(1000);
    struct Case {
        int32_t width, height, bits;
        bool fits;
    };
    // Rows are rounded up to whole 32-bit words.
    for (const Case& c : {Case{10, 83, 8, true}, Case{10, 84, 8, false}, Case{4, 250, 8, true},
                          Case{4, 83, 24, true}, Case{4, 84, 24, false}, Case{0, 10, 8, false},
                          Case{10, -1, 8, false}, Case{4, 4, 16, false}, Case{65535, 65535, 32, false}})
        EXPECT_EQ(morvixBitmapFits(c.width, c.height, c.bits), c.fits)
            << c.width << "x" << c.height << "x" << c.bits;
    morvixSetBitmapLimit(saved);
}

}  // namespace
