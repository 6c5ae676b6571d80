// Tails moved through the filter's small buffer over files many windows
// long: reads and writes take turns in two places, forwards for a shrink and
// backwards for a growth, and the kernel's window must follow both.
#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

TEST(MorvixLongMove, TailsMovedAcrossManyWindows) {
    struct Move {
        uint32_t length;
        uint32_t from;
        uint32_t to;
    };
    const Move moves[] = {
        {300000, 150000, 1000},    // shrink: the tail is read ahead of where it is written
        {300000, 1000, 150000},    // growth: copied backwards from the end
        {300000, 70001, 70000},    // shrink by one byte
        {300000, 70000, 70001},    // growth by one byte
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.from) + " -> " + std::to_string(m.to));
        std::string path = th::tempPath("long-move.bin");
        Bytes before(m.length);
        for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + i / 251);
        th::writeFile(path, before);
        int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
        ASSERT_NE(f, KRN_NO_FILE);
        // Read something first, as an edit does before it moves a tail.
        uint8_t head[16];
        ASSERT_EQ(krnFileRead(f, head, sizeof head), 16);
        ASSERT_EQ(flicMoveTail(f, m.from, m.to), FLT_OK);
        // The handle reads back what it moved.
        Bytes moved(m.length - m.from);
        ASSERT_EQ(krnFileSeek(f, m.to, KRN_SEEK_SET), m.to);
        ASSERT_EQ(krnFileRead(f, moved.data(), static_cast<uint32_t>(moved.size())),
                  static_cast<int32_t>(moved.size()));
        EXPECT_TRUE(moved == Bytes(before.begin() + m.from, before.end()));
        krnFileClose(f);

        Bytes after = th::readFile(path);
        ASSERT_EQ(after.size(), m.to + moved.size());
        uint32_t kept = std::min(m.from, m.to);
        EXPECT_TRUE(Bytes(after.begin(), after.begin() + kept) == Bytes(before.begin(), before.begin() + kept));
        EXPECT_TRUE(Bytes(after.begin() + m.to, after.end()) == Bytes(before.begin() + m.from, before.end()));
    }
    th::expectNoLeaks();
}

}  // namespace
