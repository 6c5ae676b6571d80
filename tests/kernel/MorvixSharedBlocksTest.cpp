// Small reads after a seek come from blocks of the file shared by every
// handle open on it: they must always show what the file holds, whichever
// handle wrote it, and a writer always reads back its own writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// Writes `size` bytes of the pattern i x `step` + `start` at `path`; returns them.
Bytes writePattern(const std::string& path, size_t size, unsigned step, unsigned start) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * step + start);
    th::writeFile(path, data);
    return data;
}

// The `n` bytes of `b` from `at` on, as far as `b` reaches.
Bytes slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + std::min(at, b.size()), b.begin() + std::min(at + n, b.size()));
}

TEST(MorvixSharedBlocks, ReadersSeeWhatReachesTheFile) {
    std::string path = th::tempPath("shared.bin");
    const Bytes data = writePattern(path, 200000, 13, 1);

    // A document the host keeps open, and the filter's own handle for one call.
    int64_t document = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(document, KRN_NO_FILE);
    int64_t reader = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(reader, KRN_NO_FILE);
    // Jumps through the file, a few bytes at each stop, across a block edge and the end.
    for (int64_t at : {100000, 150000, 511, 199990})
        EXPECT_EQ(th::readAt(reader, at, 16), slice(data, static_cast<size_t>(at), 16)) << at;
    krnFileClose(reader);

    // Another handle writes at a stop the readers have seen; once closed,
    // its bytes are in the file and every reader sees them.
    int64_t writer = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_NE(writer, KRN_NO_FILE);
    ASSERT_EQ(krnFileSeek(writer, 150004, KRN_SEEK_SET), 150004);
    ASSERT_EQ(krnFileWrite(writer, "NEW", 3), 3);
    krnFileClose(writer);
    reader = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(reader, KRN_NO_FILE);
    Bytes expected(data.begin() + 150000, data.begin() + 150016);
    expected[4] = 'N';
    expected[5] = 'E';
    expected[6] = 'W';
    EXPECT_EQ(th::readAt(reader, 150000, 16), expected);
    EXPECT_EQ(th::readAt(document, 150000, 16), expected);

    // A truncation through a writer ends what the readers can read.
    writer = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_NE(writer, KRN_NO_FILE);
    ASSERT_EQ(krnFileSeek(writer, 100008, KRN_SEEK_SET), 100008);
    ASSERT_EQ(krnFileWrite(writer, nullptr, 0), 0);
    EXPECT_EQ(th::readAt(reader, 100000, 16).size(), 8u);
    EXPECT_EQ(th::readAt(document, 150000, 16).size(), 0u);
    krnFileClose(writer);
    krnFileClose(reader);
    krnFileClose(document);
    th::expectNoLeaks();
}

// A writer walking its file reads through the blocks too; bytes it wrote
// that are still in its window only (not yet in the file) are what it reads
// back, from wherever the read starts.
TEST(MorvixSharedBlocks, AWriterReadsBackItsOwnWrites) {
    std::string path = th::tempPath("writer.bin");
    const Bytes data = writePattern(path, 200000, 7, 3);
    Bytes model = data;

    int64_t writer = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_NE(writer, KRN_NO_FILE);
    int64_t reader = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(reader, KRN_NO_FILE);
    // Headers read after jumps: the blocks around the place written next are kept.
    for (size_t at : {1000u, 150000u, 150490u, 150512u})
        EXPECT_EQ(th::readAt(writer, at, 16), slice(data, at, 16)) << at;

    // Small writes, a block edge inside them, and one past the end of the file.
    ASSERT_EQ(krnFileSeek(writer, 150508, KRN_SEEK_SET), 150508);
    ASSERT_EQ(krnFileWrite(writer, "ABCDEFGH", 8), 8);
    std::copy_n("ABCDEFGH", 8, model.begin() + 150508);
    ASSERT_EQ(krnFileSeek(writer, 200000, KRN_SEEK_SET), 200000);
    ASSERT_EQ(krnFileWrite(writer, "END", 3), 3);
    model.insert(model.end(), {'E', 'N', 'D'});
    // Reads that start before the written bytes, inside them, after them, far off.
    for (size_t at : {150500u, 150510u, 150490u, 150512u, 199990u, 1000u})
        EXPECT_EQ(th::readAt(writer, at, 16), slice(model, at, 16)) << at;
    ASSERT_EQ(krnFileSeek(writer, 150508, KRN_SEEK_SET), 150508);
    ASSERT_EQ(krnFileWrite(writer, "xy", 2), 2);
    std::copy_n("xy", 2, model.begin() + 150508);
    EXPECT_EQ(th::readAt(writer, 150504, 8), slice(model, 150504, 8));

    krnFileClose(writer);
    // Once the writer is closed, its bytes are in the file for every reader.
    for (size_t at : {150500u, 199990u})
        EXPECT_EQ(th::readAt(reader, at, 16), slice(model, at, 16)) << at;
    krnFileClose(reader);
    EXPECT_TRUE(th::readFile(path) == model);
    th::expectNoLeaks();
}

// A walk in short steps reads ahead of itself; what it reads must still be
// what the file holds, at its end and after another handle writes ahead of it.
TEST(MorvixSharedBlocks, AWalkInShortStepsSeesTheFileAsItIs) {
    std::string path = th::tempPath("steps.bin");
    Bytes model = writePattern(path, 150001, 11, 5);
    int64_t reader = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(reader, KRN_NO_FILE);
    int64_t writer = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    ASSERT_NE(writer, KRN_NO_FILE);
    for (size_t at = 0; at < 80000; at += 700)
        ASSERT_EQ(th::readAt(reader, at, 16), slice(model, at, 16)) << at;
    // Bytes a little ahead of the walk change, and the file grows.
    ASSERT_EQ(krnFileSeek(writer, 80703, KRN_SEEK_SET), 80703);
    ASSERT_EQ(krnFileWrite(writer, "AHEAD", 5), 5);
    ASSERT_EQ(krnFileSeek(writer, 150001, KRN_SEEK_SET), 150001);
    ASSERT_EQ(krnFileWrite(writer, "MORE", 4), 4);
    krnFileClose(writer);
    std::copy_n("AHEAD", 5, model.begin() + 80703);
    model.insert(model.end(), {'M', 'O', 'R', 'E'});
    for (size_t at = 80000; at < model.size() + 700; at += 700)
        ASSERT_EQ(th::readAt(reader, at, 16), slice(model, at, 16)) << at;
    // The last bytes, in steps that end exactly at the file's end; the
    // longest reads the blocks serve, across as many block edges as they can.
    for (size_t at = model.size() - 64; at <= model.size(); at += 16)
        ASSERT_EQ(th::readAt(reader, at, 16), slice(model, at, 16)) << at;
    for (size_t at : {size_t{63}, size_t{80639}, model.size() - 100})
        ASSERT_EQ(th::readAt(reader, at, 256), slice(model, at, 256)) << at;
    krnFileClose(reader);
    th::expectNoLeaks();
}

}  // namespace
