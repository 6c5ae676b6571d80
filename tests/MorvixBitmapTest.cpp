// The kernel's bitmaps: set-up, rows, colour tables, copies and release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

TEST(MorvixBitmap, CreateRowsAndFree) {
    HostBitmap b;
    std::memset(&b, 0xCD, sizeof b);  // fresh, uncleared memory
    uint8_t table[1024] = {};
    table[4] = 10;  // entry 1: blue 10
    ASSERT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 5, 3, 8, 1, table, 1, 0, 0), 1);
    // Five pixels of 8 bits fill 5 bytes; the other 3 pad the row.
    EXPECT_EQ(b.bytesPerLine, 8u);
    EXPECT_TRUE(morvixBitmapHasPixels(&b));
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(krnBitmapPutRow(&b, row, 2, 8), 8);
    uint8_t back[16] = {};
    // Asks for 16 bytes but gets 8, as a read stops at the row's end.
    EXPECT_EQ(krnBitmapGetRow(&b, back, 2, 16), 8);
    EXPECT_EQ(std::memcmp(back, row, 8), 0);
    // Rows count from 0, so of 3 rows, row 2 is the last and row 3 is refused.
    EXPECT_EQ(krnBitmapGetRow(&b, back, 3, 8), MORVIX_ERR_ROW);
    uint8_t colors[1024];
    EXPECT_EQ(morvixBitmapColors(&b, colors), 256);
    EXPECT_EQ(colors[4], 10);
    EXPECT_EQ(krnBitmapFree(&b), 1);
    // The struct itself is still on the stack, so a freed bitmap can be passed in and must yield
    // an error.
    EXPECT_EQ(krnBitmapGetRow(&b, back, 0, 8), MORVIX_ERR_BITMAP);
    th::expectNoLeaks();
}

}  // namespace
