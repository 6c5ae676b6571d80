// The kernel's file service: open flags, buffered reads kept coherent with
// writes, seeks and truncation, and handle checking.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// Opens without KRN_O_CREAT, so a missing path yields KRN_NO_FILE instead of a new file. The
// caller checks the handle and closes it.
int64_t openReadWrite(const std::string& path) {
    return krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
}

TEST(MorvixFile, OpenFlags) {
    std::string missing = th::tempPath("missing.bin");
    EXPECT_EQ(krnFileOpen(missing.c_str(), KRN_O_RDONLY, KRN_S_IREAD), KRN_NO_FILE);
    // Write access alone does not create a file. The check on the next line matters to the create
    // case below, which needs the path to be still missing.
    EXPECT_EQ(krnFileOpen(missing.c_str(), KRN_O_RDWR, KRN_S_IWRITE), KRN_NO_FILE);
    EXPECT_FALSE(th::fileExists(missing));
    EXPECT_EQ(krnFileOpen(nullptr, KRN_O_RDONLY, KRN_S_IREAD), KRN_NO_FILE);
    EXPECT_EQ(krnFileOpen(th::tempDir().c_str(), KRN_O_RDONLY, KRN_S_IREAD), KRN_NO_FILE);

    // Create makes the file and leaves an existing one as it is.
    int64_t f = krnFileOpen(missing.c_str(), KRN_O_RDWR | KRN_O_CREAT, KRN_S_IWRITE);
    ASSERT_NE(f, KRN_NO_FILE);
    EXPECT_EQ(krnFileWrite(f, "abc", 3), 3);
    krnFileClose(f);
    EXPECT_EQ(th::readFile(missing), (Bytes{'a', 'b', 'c'}));
    // Opening with create a second time must not empty the file: the three bytes written through
    // the first handle are still counted afterwards.
    f = krnFileOpen(missing.c_str(), KRN_O_RDWR | KRN_O_CREAT, KRN_S_IWRITE);
    ASSERT_NE(f, KRN_NO_FILE);
    krnFileClose(f);
    EXPECT_EQ(th::readFile(missing).size(), 3u);

    // A read-only handle refuses writes.
    f = krnFileOpen(missing.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(f, KRN_NO_FILE);
    EXPECT_EQ(krnFileWrite(f, "x", 1), -1);
    // A zero-length write cuts the file at the current position, here 0, so letting it through on
    // a read-only handle would empty the file. The size check after the close would show that.
    EXPECT_EQ(krnFileWrite(f, nullptr, 0), -1);
    krnFileClose(f);
    EXPECT_EQ(th::readFile(missing).size(), 3u);
    th::expectNoLeaks();
}

TEST(MorvixFile, ByteByByteReadsAndEndOfFile) {
    std::string path = th::tempPath("data.bin");
    const Bytes data = th::writeNumbered(path, 200000);  // spans several read windows
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(f, KRN_NO_FILE);
    Bytes got(data.size());
    // ASSERT rather than EXPECT stops at the first wrong count, instead of reporting up to 200000
    // of them.
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(krnFileRead(f, &got[i], 1), 1) << i;
    EXPECT_EQ(got, data);
    uint8_t b[4];
    // The loop left the position exactly at the end, where a read returns 0 and not the -1 of a
    // failure.
    EXPECT_EQ(krnFileRead(f, b, 4), 0);
    // Two bytes before the end is 199998, so the read of 4 comes back short with 2 and b[1] holds
    // the file's last byte.
    EXPECT_EQ(krnFileSeek(f, -2, KRN_SEEK_END), static_cast<int64_t>(data.size() - 2));
    EXPECT_EQ(krnFileRead(f, b, 4), 2);
    EXPECT_EQ(b[1], data.back());
    krnFileClose(f);
    th::expectNoLeaks();
}

TEST(MorvixFile, SeekOrigins) {
    std::string path = th::tempPath("seek.bin");
    th::writeFile(path, th::numbered(100));
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(f, KRN_NO_FILE);
    EXPECT_EQ(krnFileSeek(f, 10, KRN_SEEK_SET), 10);
    EXPECT_EQ(krnFileSeek(f, 5, KRN_SEEK_CUR), 15);
    // 15 - 20 would land at -5, before the start of the file, so the seek is refused and the
    // position stays at 15.
    EXPECT_EQ(krnFileSeek(f, -20, KRN_SEEK_CUR), -1);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 15) << "a failed seek does not move";
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_END), 100);
    EXPECT_EQ(krnFileSeek(f, -101, KRN_SEEK_END), -1);
    // A position past the end is allowed, even on a read-only handle.
    EXPECT_EQ(krnFileSeek(f, 50, KRN_SEEK_END), 150);
    EXPECT_EQ(krnFileSeek(f, 0, 3), -1);
    // 100 + INT64_MAX does not fit in int64_t. The seek has to fail rather than wrap to some other
    // position.
    EXPECT_EQ(krnFileSeek(f, INT64_MAX, KRN_SEEK_END), -1);
    krnFileClose(f);
    th::expectNoLeaks();
}

TEST(MorvixFile, ReadsSeeWritesTruncationAndGaps) {
    std::string path = th::tempPath("coherent.bin");
    const Bytes data = th::writeNumbered(path, 1000);
    int64_t f = openReadWrite(path);
    ASSERT_NE(f, KRN_NO_FILE);

    // Fill the read window, then overwrite inside it.
    EXPECT_EQ(th::readAt(f, 0, 4), Bytes(data.begin(), data.begin() + 4));
    // Goes back into the bytes just read. The write covers offsets 2 to 4, so the next read must
    // deliver offset 5, and offsets 0, 1 and 5 must keep their old values.
    ASSERT_EQ(krnFileSeek(f, 2, KRN_SEEK_SET), 2);
    EXPECT_EQ(krnFileWrite(f, "XYZ", 3), 3);
    uint8_t next;
    EXPECT_EQ(krnFileRead(f, &next, 1), 1) << "reading continues after the written bytes";
    EXPECT_EQ(next, data[5]);
    EXPECT_EQ(th::readAt(f, 0, 6), (Bytes{data[0], data[1], 'X', 'Y', 'Z', data[5]}));

    // Truncate at 500: later reads end there.
    ASSERT_EQ(krnFileSeek(f, 500, KRN_SEEK_SET), 500);
    // A write of no bytes cuts the file at the current position, so a seek to the end now gives
    // 500, and a read of 10 from 498 finds 2.
    EXPECT_EQ(krnFileWrite(f, nullptr, 0), 0);
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_END), 500);
    EXPECT_EQ(th::readAt(f, 498, 10).size(), 2u);

    // Write past the end: the gap reads as zeros.
    ASSERT_EQ(krnFileSeek(f, 600, KRN_SEEK_SET), 600);
    EXPECT_EQ(krnFileWrite(f, "end", 3), 3);
    // 495 + 108 = 603, the new end of the file. tail[i] is file offset 495 + i: tail[4] is the
    // last byte kept at 499, tail[5] to tail[104] are the gap from 500 to 599, and tail[105] is
    // the 'e' at 600. The bytes cut off earlier must not show up again in the gap.
    Bytes tail = th::readAt(f, 495, 108);
    ASSERT_EQ(tail.size(), 108u);
    EXPECT_EQ(tail[4], data[499]);
    for (size_t i = 5; i < 105; ++i) EXPECT_EQ(tail[i], 0) << i;
    EXPECT_EQ(tail[105], 'e');
    krnFileClose(f);

    // The file is read from disk only after the close, because a small write may wait in the
    // handle's window until then.
    Bytes disk = th::readFile(path);
    ASSERT_EQ(disk.size(), 603u);
    EXPECT_EQ(disk[2], 'X');
    EXPECT_EQ(disk[602], 'd');
    th::expectNoLeaks();
}

// Random reads, writes (small ones that stay in memory and large ones that
// go straight to the file), seeks past the end and truncations, checked
// against a plain model of the file after every step and on disk at the end.
TEST(MorvixFile, MixedOperationsMatchAPlainModel) {
    std::string path = th::tempPath("model.bin");
    Bytes model = th::writeNumbered(path, 150000);
    int64_t f = openReadWrite(path);
    ASSERT_NE(f, KRN_NO_FILE);
    // The fixed seed repeats the same sequence in each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(12345);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    int64_t position = 0;
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        uint32_t what = pick(100);
        // Out of 100 picks, 15 seek, 40 read, 43 write and 2 truncate. Only 5 of the reads and 5
        // of the writes are large; the others move 1 to 8 bytes.
        if (what < 15) {  // seek, sometimes past the end
            int64_t target = pick(static_cast<uint32_t>(model.size()) + 20000);
            ASSERT_EQ(krnFileSeek(f, target, KRN_SEEK_SET), target);
            position = target;
        } else if (what < 55) {  // read
            uint32_t count = what < 50 ? 1 + pick(8) : pick(80000);
            Bytes got(count);
            int32_t n = krnFileRead(f, got.data(), count);
            // The position is compared first because the subtraction is unsigned: past the end it
            // would wrap to a huge count instead of giving 0.
            size_t expected = position >= static_cast<int64_t>(model.size())
                                  ? 0
                                  : std::min<size_t>(count, model.size() - position);
            ASSERT_EQ(n, static_cast<int32_t>(expected));
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + position));
            position += n;
        } else if (what < 98) {  // write
            // The count is at least 1 in both cases, since a write of 0 bytes would truncate the
            // file.
            uint32_t count = what < 93 ? 1 + pick(8) : pick(70000) + 1;
            Bytes data(count);
            for (auto& b : data) b = static_cast<uint8_t>(random());
            ASSERT_EQ(krnFileWrite(f, data.data(), count), static_cast<int32_t>(count));
            size_t end = static_cast<size_t>(position) + count;
            // A write after a seek past the end leaves zeros between. With 150000 bytes and 5
            // written at 160000, the model grows to 160005 and 10000 of its bytes are gap.
            if (model.size() < end) model.resize(end, 0);
            std::copy(data.begin(), data.end(), model.begin() + position);
            position += count;
        } else {  // truncate
            ASSERT_EQ(krnFileWrite(f, nullptr, 0), 0);
            // The resize works both ways: a zero-length write at a position past the end is
            // expected to extend the file with zeros up to it.
            model.resize(position, 0);
        }
        // A seek by 0 from the current position reports it without moving. Truncation must leave
        // it where it was.
        ASSERT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), position);
    }
    ASSERT_EQ(krnFileSeek(f, 0, KRN_SEEK_END), static_cast<int64_t>(model.size()));
    krnFileClose(f);
    EXPECT_TRUE(th::readFile(path) == model) << "the file holds every write once closed";
    th::expectNoLeaks();
}

TEST(MorvixFile, StaleAndMadeUpHandlesFail) {
    std::string path = th::tempPath("h.bin");
    th::writeFile(path, th::numbered(10));
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(f, KRN_NO_FILE);
    krnFileClose(f);
    int64_t g = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);  // may reuse the slot
    ASSERT_NE(g, KRN_NO_FILE);
    // Even when the slot is reused the handle value must differ, or the stale f would reach the
    // file open as g.
    EXPECT_NE(f, g);
    uint8_t b[4];
    for (int64_t bad : {f, int64_t{-1}, int64_t{0}, int64_t{3}, INT64_MAX, g + 1}) {
        EXPECT_EQ(krnFileRead(bad, b, 1), -1) << bad;
        EXPECT_EQ(krnFileWrite(bad, b, 1), -1) << bad;
        EXPECT_EQ(krnFileSeek(bad, 0, KRN_SEEK_SET), -1) << bad;
        // Close returns nothing to check here. Its effect shows below: g must still read and still
        // be the one open file.
        krnFileClose(bad);
    }
    EXPECT_EQ(krnFileRead(g, b, 4), 4) << "the open handle is untouched";
    ASSERT_EQ(morvixOpenFiles().size(), 1u);
    EXPECT_EQ(morvixOpenFiles()[0].name, path);
    krnFileClose(g);
    th::expectNoLeaks();
}

}  // namespace
