// A filter opens and closes a document once per page while its host keeps
// it open; the kernel keeps the closed read-only handle and takes it back at
// the next open. Whatever happened to the file in between, the next load
// must read the file as it is now, and no descriptor may outlive the file's
// last open handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

constexpr int W = 6;
constexpr int H = 3;

Bytes page(uint8_t seed) { return th::counting(W * H, seed); }

// Pages of distinct bytes: each byte-run frame has the same size whatever the seed.
Bytes animation(std::initializer_list<uint8_t> seeds) {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    for (uint8_t seed : seeds)
        f.frames.push_back(fb::frame({fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, page(seed)))}));
    return f.bytes();
}

void writeThrough(const std::string& path, const Bytes& bytes, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

size_t openDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(KeptHandles, ALoadAfterTheFileChangesReadsTheNewFile) {
    std::string path = th::tempPath("kept.flc");
    const Bytes before = animation({10, 20, 30});
    const Bytes sameSize = animation({40, 50, 60});
    const Bytes longer = animation({70, 80, 90, 100});
    ASSERT_EQ(before.size(), sameSize.size());
    struct Change {
        const char* what;
        void (*apply)(const std::string& path, const Bytes& bytes);
        const Bytes* after;
    };
    const Change changes[] = {
        {"replaced by rename",
         [](const std::string& p, const Bytes& b) {
             th::writeFile(p + ".new", b);
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         &sameSize},
        {"rewritten in place, another size",
         [](const std::string& p, const Bytes& b) { writeThrough(p, b, O_TRUNC); }, &longer},
        {"rewritten in place, the same size",
         [](const std::string& p, const Bytes& b) { writeThrough(p, b, 0); }, &sameSize},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        th::writeFile(path, before);
        int64_t document = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
        ASSERT_NE(document, KRN_NO_FILE);
        FilterDataBlock data{};
        EXPECT_EQ(th::loadPage(path, 1, &data).pixels, page(10));
        EXPECT_EQ(th::loadPage(path, 2, &data).pixels, page(20));
        change.apply(path, *change.after);
        // The new file's last page (the fourth is only in the longer file), then its first.
        bool isLonger = change.after == &longer;
        EXPECT_EQ(th::loadPage(path, isLonger ? 4 : 3, &data).pixels, page(isLonger ? 100 : 60));
        EXPECT_EQ(th::loadPage(path, 1, &data).pixels, page(isLonger ? 70 : 40));
        th::freeData(&data);
        krnFileClose(document);
        th::expectNoLeaks();
    }
}

// The tool names a document by the descriptor it holds, /proc/self/fd/N,
// which the kernel checks with fstat of N: once N holds another file, the
// next load reads that file.
TEST(KeptHandles, ADescriptorsNameLeadsToWhatTheDescriptorNowHolds) {
    std::string first = th::tempPath("by-descriptor-1.flc");
    std::string second = th::tempPath("by-descriptor-2.flc");
    th::writeFile(first, animation({10, 20, 30}));
    th::writeFile(second, animation({40, 50, 60}));
    int fd = ::open(first.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    int64_t document = krnFileOpen(name.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(document, KRN_NO_FILE);
    FilterDataBlock data{};
    EXPECT_EQ(th::loadPage(name, 1, &data).pixels, page(10));
    EXPECT_EQ(th::loadPage(name, 2, &data).pixels, page(20));
    int other = ::open(second.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::dup2(other, fd), fd);
    ::close(other);
    EXPECT_EQ(th::loadPage(name, 3, &data).pixels, page(60));
    EXPECT_EQ(th::loadPage(name, 1, &data).pixels, page(40));
    th::freeData(&data);
    krnFileClose(document);
    ::close(fd);
    th::expectNoLeaks();
}

TEST(KeptHandles, NoDescriptorOutlivesTheFilesLastHandle) {
    const size_t base = openDescriptors();
    std::string documentPath = th::tempPath("document.bin");
    th::writeFile(documentPath, th::numbered(100));
    auto readAndClose = [](const std::string& path) {
        int64_t f = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
        ASSERT_NE(f, KRN_NO_FILE);
        uint8_t b[4];
        EXPECT_EQ(krnFileRead(f, b, 4), 4);
        krnFileClose(f);
    };
    int64_t document = krnFileOpen(documentPath.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(document, KRN_NO_FILE);
    // Handles of other files, each closed: none of them is kept.
    for (int i = 0; i < 3; ++i) {
        std::string path = th::tempPath("other" + std::to_string(i) + ".bin");
        th::writeFile(path, th::numbered(50));
        readAndClose(path);
    }
    EXPECT_EQ(openDescriptors(), base + 1);
    // Handles of the open document, more at once than the kernel keeps.
    int64_t readers[6];
    for (int64_t& r : readers) ASSERT_NE(r = krnFileOpen(documentPath.c_str(), KRN_O_RDONLY, KRN_S_IREAD), KRN_NO_FILE);
    for (int64_t r : readers) krnFileClose(r);
    readAndClose(documentPath);
    // Only the open handle is a handle; the kept ones are few and go with it.
    ASSERT_EQ(morvixOpenFiles().size(), 1u);
    EXPECT_GT(openDescriptors(), base + 1);
    EXPECT_LE(openDescriptors(), base + 1 + 4);
    krnFileClose(document);
    EXPECT_EQ(openDescriptors(), base);
    th::expectNoLeaks();
}

}  // namespace
