// A file's version tells whether its bytes are still those of an earlier
// moment, without reading them: every write by this process or another, a
// moment after the file was written, in the same tick of the file system's
// clock, must show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

#include "Morvix.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

// The version of the file at `path` through a handle of its own.
KrnFileVersion versionOf(const std::string& path, int32_t flags = KRN_O_RDONLY) {
    KrnFileVersion version{};
    int64_t file = krnFileOpen(path.c_str(), flags, KRN_S_IREAD | KRN_S_IWRITE);
    EXPECT_NE(file, KRN_NO_FILE);
    EXPECT_EQ(krnFileVersion(file, &version), MORVIX_OK);
    krnFileClose(file);
    return version;
}

bool same(const KrnFileVersion& earlier, const KrnFileVersion& now) {
    return krnFileVersionSame(&earlier, &now) == MORVIX_OK;
}

// Lets the versions' watches go; then nothing of the kernel may be left.
void releaseAll(std::initializer_list<KrnFileVersion*> versions) {
    for (KrnFileVersion* v : versions) krnFileVersionRelease(v);
    th::expectNoLeaks();
}

TEST(FileVersion, EveryWriteShows) {
    struct Change {
        const char* what;
        std::function<void(const std::string&)> apply;
    };
    const Change changes[] = {
        {"one byte written by another program",
         [](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "x", 1, 50), 1);
             ::close(fd);
         }},
        {"a byte written again as it was",
         [](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "4", 1, 7), 1);  // numbered(): 7 x 7 + 3
             ::close(fd);
         }},
        {"cut", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 10), 0); }},
        {"replaced by a rename",
         [](const std::string& p) {
             th::writeFile(p + ".new", th::numbered(100));
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         }},
        {"written through the kernel",
         [](const std::string& p) {
             int64_t f = krnFileOpen(p.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
             ASSERT_EQ(krnFileSeek(f, 3, KRN_SEEK_SET), 3);
             ASSERT_EQ(krnFileWrite(f, "y", 1), 1);
             krnFileClose(f);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::string path = th::tempPath("versioned.bin");
        th::writeFile(path, th::numbered(100));
        KrnFileVersion before = versionOf(path);
        KrnFileVersion again = versionOf(path);
        EXPECT_TRUE(same(before, again));
        // Written a moment ago: only a watch can vouch for the file.
        EXPECT_TRUE(before.vouches & KRN_VERSION_WATCHED);
        change.apply(path);
        KrnFileVersion after = versionOf(path);
        EXPECT_FALSE(same(before, after));
        releaseAll({&before, &again, &after});
    }
}

// A handle's own writes are the file's once its version is taken, whether
// or not they left the handle's buffer: a later version of the same bytes
// is the same.
TEST(FileVersion, AWritersVersionHoldsItsOwnWrites) {
    std::string path = th::tempPath("written.bin");
    th::writeFile(path, th::numbered(100));
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_EQ(krnFileWrite(f, "abc", 3), 3);
    KrnFileVersion written{};
    ASSERT_EQ(krnFileVersion(f, &written), MORVIX_OK);
    krnFileClose(f);
    EXPECT_EQ(th::readFile(path)[0], 'a');
    KrnFileVersion later = versionOf(path);
    EXPECT_TRUE(same(written, later));
    releaseAll({&written, &later});
}

// A child made by fork shares the parent's watch descriptor: its own
// versions and writes must not take the events the parent counts on.
TEST(FileVersion, AForkedChildTakesNoneOfTheParentsEvents) {
    std::string path = th::tempPath("forked.bin");
    th::writeFile(path, th::numbered(100));
    KrnFileVersion before = versionOf(path);
    ASSERT_TRUE(before.vouches & KRN_VERSION_WATCHED);
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(path.c_str(), O_WRONLY);
        bool wrote = fd >= 0 && ::pwrite(fd, "z", 1, 20) == 1;
        if (fd >= 0) ::close(fd);
        KrnFileVersion mine = versionOf(path);
        krnFileVersionRelease(&mine);
        _exit(wrote ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    KrnFileVersion after = versionOf(path);
    EXPECT_FALSE(same(before, after));
    releaseAll({&before, &after});
}

TEST(FileVersion, AVersionThatVouchesForNothingIsNeverTheSame) {
    KrnFileVersion none{};
    EXPECT_EQ(krnFileVersion(KRN_NO_FILE, &none), -1);
    EXPECT_FALSE(same(none, none));
    std::string path = th::tempPath("plain.bin");
    th::writeFile(path, th::numbered(10));
    KrnFileVersion version = versionOf(path);
    KrnFileVersion unvouched = version;
    unvouched.vouches = 0;
    EXPECT_FALSE(same(unvouched, version));
    // The identity alone vouches for a settled file.
    KrnFileVersion settled = version;
    settled.watch = 0;
    settled.vouches = KRN_VERSION_SETTLED;
    EXPECT_TRUE(same(settled, version));
    settled.size++;
    EXPECT_FALSE(same(settled, version));
    krnFileVersionRelease(&version);
    EXPECT_TRUE(morvixWatches().empty());
}

}  // namespace
