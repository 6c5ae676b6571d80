// Small reads after a seek on read-only handles come from blocks of the
// file shared by every handle open on it: they must always show what the
// file holds, whichever handle wrote it.
#include <gtest/gtest.h>

#include <string>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

TEST(MorvixSharedBlocks, ReadersSeeWhatReachesTheFile) {
    std::string path = th::tempPath("shared.bin");
    Bytes data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    th::writeFile(path, data);

    // A document the host keeps open, and the filter's own handle for one call.
    int64_t document = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(document, KRN_NO_FILE);
    int64_t reader = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    ASSERT_NE(reader, KRN_NO_FILE);
    // Jumps through the file, a few bytes at each stop, across a block edge and the end.
    for (int64_t at : {100000, 150000, 511, 199990})
        EXPECT_EQ(th::readAt(reader, at, 16),
                  Bytes(data.begin() + at, data.begin() + std::min<int64_t>(at + 16, data.size())))
            << at;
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

}  // namespace
