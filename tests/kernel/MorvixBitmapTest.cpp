// The kernel's bitmaps: set-up on fresh memory, pixel storage and its limit,
// rows, colour tables, resampling, colour reduction, copies, row-order
// adjustment and release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;

// A descriptor in uncleared memory, as krnMemAlloc hands it out.
struct FreshBitmap {
    HostBitmap b;
    // The 0xCD fill gives each field a meaningless value, so a test passes only if the set-up call
    // writes the fields it promises and takes nothing from the old contents for pixels it should
    // free.
    FreshBitmap() { std::memset(&b, 0xCD, sizeof b); }
    // Runs on every way out of a test, also when an ASSERT returns early, so pixels don't leak
    // into the next test's leak check. It relies on krnBitmapFree accepting a descriptor that was
    // never set up or was already freed.
    ~FreshBitmap() { krnBitmapFree(&b); }
    HostBitmap* operator->() { return &b; }
    HostBitmap* get() { return &b; }
};

// Host colour entries (blue, green, red, 0) from r, g, b triples.
Bytes hostTable(std::initializer_list<std::array<uint8_t, 3>> rgb) {
    Bytes t;
    // Reverses each triple and appends the zero byte: red {255, 0, 0} becomes the bytes 0, 0, 255,
    // 0.
    for (const auto& c : rgb) t.insert(t.end(), {c[2], c[1], c[0], 0});
    return t;
}

// An 8-bit or RGB bitmap with the given storage rows (each of bytesPerLine
// bytes or shorter).
void make(HostBitmap* b, int32_t width, int32_t height, int32_t bits,
          const std::vector<Bytes>& rows, const uint8_t* table = nullptr,
          int32_t view = VIEW_TOP_DOWN) {
    // ASSERT returns only from this helper, so after a failure here the calling test goes on with
    // a bitmap that was not created.
    ASSERT_EQ(krnBitmapCreate(b, HOST_BITMAP_SIZE, 1, width, height, bits, 1, table, view, 0, 0), 1);
    // Each row must fit into bytesPerLine: krnBitmapPutRow returns the count it moved, so a longer
    // row comes back short and fails the assertion. Rows that aren't listed stay zero, since new
    // pixels start cleared.
    for (size_t y = 0; y < rows.size(); ++y)
        ASSERT_EQ(krnBitmapPutRow(b, rows[y].data(), static_cast<int32_t>(y),
                                  static_cast<int32_t>(rows[y].size())),
                  static_cast<int32_t>(rows[y].size()));
}

Bytes row(HostBitmap* b, int32_t y, int32_t count) {
    // Starts zeroed, so a refused read returns zeros besides the failed check. EXPECT is needed
    // below because ASSERT can't be used in a function that returns a value. The count may not
    // exceed bytesPerLine, or the returned count would differ.
    Bytes r(static_cast<size_t>(count));
    EXPECT_EQ(krnBitmapGetRow(b, r.data(), y, count), count);
    return r;
}

TEST(MorvixBitmap, InitTreatsTheDescriptorAsFresh) {
    FreshBitmap b;
    ASSERT_EQ(krnBitmapInit(b.get(), HOST_BITMAP_SIZE, 5, 3, 8), 1);
    EXPECT_EQ(b->structSize, HOST_BITMAP_SIZE);
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->bitsPerPixel, 8);
    // Rows are padded to a multiple of four bytes, so five 8-bit pixels take 8 bytes.
    EXPECT_EQ(b->bytesPerLine, 8u);
    EXPECT_EQ(b->viewPerspective, VIEW_TOP_DOWN);
    EXPECT_EQ(b->colorOrder, 1);
    EXPECT_EQ(b->delay, 0);
    EXPECT_FALSE(morvixBitmapHasPixels(b.get()));
    uint8_t buffer[8];
    // The descriptor is set up but has no storage yet, and row access reports that as a bitmap
    // error, not as a row error.
    EXPECT_EQ(krnBitmapGetRow(b.get(), buffer, 0, 8), MORVIX_ERR_BITMAP);
    EXPECT_EQ(morvixLiveBlocks().size(), 0u) << "a descriptor without pixels holds nothing";

    // Init then Create on one descriptor (as a page bitmap is set up) and
    // Init over a bitmap that still has pixels leave nothing behind.
    ASSERT_EQ(krnBitmapCreate(b.get(), HOST_BITMAP_SIZE, 1, 4, 4, 24, 1, nullptr, 4, 0, 0), 1);
    EXPECT_EQ(b->viewPerspective, VIEW_BOTTOM_UP);
    // Init must free the 4 x 4 pixels that Create has just allocated. The leak check below runs
    // while b is still in scope, so the destructor can't hide a block left behind.
    ASSERT_EQ(krnBitmapInit(b.get(), HOST_BITMAP_SIZE, 1, 1, 8), 1);
    EXPECT_FALSE(morvixBitmapHasPixels(b.get()));
    th::expectNoLeaks();
}

TEST(MorvixBitmap, RowLengthsAndRowAccess) {
    struct Case {
        int32_t width, bits;
        uint32_t bytesPerLine;
    };
    // The expected lengths are width times bytes per pixel, rounded up to a multiple of four: 3
    // pixels of 24 bits are 9 bytes and take 12, 101 are 303 and take 304, while 7 pixels of 32
    // bits are exactly 28.
    for (Case c : {Case{5, 8, 8}, Case{100, 8, 100}, Case{3, 24, 12}, Case{101, 24, 304},
                   Case{1, 32, 4}, Case{7, 32, 28}}) {
        FreshBitmap b;
        ASSERT_EQ(krnBitmapCreate(b.get(), HOST_BITMAP_SIZE, 1, c.width, 2, c.bits, 1, nullptr, 1, 0, 0), 1);
        EXPECT_EQ(b->bytesPerLine, c.bytesPerLine) << c.width << "x" << c.bits;
        EXPECT_EQ(row(b.get(), 1, static_cast<int32_t>(c.bytesPerLine)), Bytes(c.bytesPerLine, 0))
            << "pixels start cleared";
        // Ten bytes more than a row holds. If the count were not cut to bytesPerLine, the surplus
        // 0xAB bytes would run into row 1, which is read back below and must still be zero.
        Bytes big(c.bytesPerLine + 10, 0xAB);
        EXPECT_EQ(krnBitmapPutRow(b.get(), big.data(), 0, static_cast<int32_t>(big.size())),
                  static_cast<int32_t>(c.bytesPerLine))
            << "no more than a row is moved";
        EXPECT_EQ(row(b.get(), 1, static_cast<int32_t>(c.bytesPerLine)), Bytes(c.bytesPerLine, 0));
    }
    FreshBitmap b;
    make(b.get(), 4, 2, 8, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    uint8_t buffer[4];
    // With a height of 2 the valid rows are 0 and 1, so 2 is the first one past the end. INT32_MAX
    // times the row length doesn't fit into 32 bits, so the row has to be checked before an offset
    // is worked out from it.
    for (int32_t bad : {-1, 2, INT32_MAX}) {
        EXPECT_EQ(krnBitmapGetRow(b.get(), buffer, bad, 4), MORVIX_ERR_ROW);
        EXPECT_EQ(krnBitmapPutRow(b.get(), buffer, bad, 4), MORVIX_ERR_ROW);
    }
    // A null buffer or a negative count is reported as MORVIX_ERR_BITMAP even though row 0 exists;
    // MORVIX_ERR_ROW is kept for row numbers out of range.
    EXPECT_EQ(krnBitmapGetRow(b.get(), nullptr, 0, 4), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapGetRow(b.get(), buffer, 0, -1), MORVIX_ERR_BITMAP);
    EXPECT_EQ(row(b.get(), 1, 4), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(krnBitmapClear(b.get()), 1);
    EXPECT_EQ(row(b.get(), 1, 4), (Bytes{0, 0, 0, 0}));
}

TEST(MorvixBitmap, SizesAndTheStorageLimit) {
    FreshBitmap b;
    // Each of the four calls breaks one condition: the depth, the sign of the width, the structure
    // size, and the descriptor pointer itself.
    EXPECT_EQ(krnBitmapInit(b.get(), HOST_BITMAP_SIZE, 4, 4, 16), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapInit(b.get(), HOST_BITMAP_SIZE, -1, 4, 8), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapInit(b.get(), 100, 4, 4, 8), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapInit(nullptr, HOST_BITMAP_SIZE, 4, 4, 8), MORVIX_ERR_BITMAP);
    // A width of zero passes Init, which only describes the bitmap; the refusal comes when storage
    // is requested.
    ASSERT_EQ(krnBitmapInit(b.get(), HOST_BITMAP_SIZE, 0, 4, 8), 1);
    EXPECT_EQ(krnBitmapAllocate(b.get(), 1), MORVIX_ERR_LIMIT) << "no storage for an empty bitmap";
    ASSERT_EQ(krnBitmapInit(b.get(), HOST_BITMAP_SIZE, 4, 4, 8), 1);
    EXPECT_EQ(krnBitmapAllocate(b.get(), 0), MORVIX_ERR_BITMAP) << "1 is the only flag";

    EXPECT_EQ(morvixBitmapLimit(), 256u << 20);
    // A row of 65535 pixels takes 65536 bytes, so the whole needs 4294901760 bytes. That still
    // fits into an unsigned 32-bit number but would be negative in a signed one, and a negative
    // size would slip under the limit.
    EXPECT_EQ(krnBitmapCreate(b.get(), HOST_BITMAP_SIZE, 1, 65535, 65535, 8, 1, nullptr, 1, 0, 0),
              MORVIX_ERR_LIMIT);
    // Here a single row is 8589934588 bytes, more than 32 bits hold, and the product with the
    // height is beyond a signed 64-bit number. The size must be refused, not wrapped to something
    // small.
    EXPECT_EQ(krnBitmapCreate(b.get(), HOST_BITMAP_SIZE, 1, INT32_MAX, INT32_MAX, 32, 1, nullptr, 1,
                              0, 0),
              MORVIX_ERR_LIMIT);
    // The limit is inclusive: 20 rows of 20 bytes are exactly 400 and pass. One more column pads
    // the row to 24 bytes, 480 in all, and one more row makes 420, so both are refused.
    morvixSetBitmapLimit(400);
    EXPECT_EQ(krnBitmapCreate(b.get(), HOST_BITMAP_SIZE, 1, 20, 20, 8, 1, nullptr, 1, 0, 0), 1);
    EXPECT_EQ(krnBitmapResize(b.get(), 21, 20, KRN_RESIZE_KEEP_INDICES), MORVIX_ERR_LIMIT);
    EXPECT_EQ(krnBitmapCreate(b.get(), HOST_BITMAP_SIZE, 1, 20, 21, 8, 1, nullptr, 1, 0, 0),
              MORVIX_ERR_LIMIT);
    // The setting outlasts this test, so the default has to be put back or later tests in the same
    // process would run into the 400-byte limit.
    morvixSetBitmapLimit(256u << 20);
    EXPECT_FALSE(morvixBitmapHasPixels(b.get())) << "a failed Create leaves no pixels";
    th::expectNoLeaks();
}

// The environment sets the limit for the whole run: this test runs itself
// again in a child process with MORVIX_MAX_BITMAP_BYTES set.
TEST(MorvixBitmap, StorageLimitFromTheEnvironment) {
    // The variable being set marks the child process. The branch has to return before the command
    // below, or every child would start another one.
    if (const char* limit = std::getenv("MORVIX_MAX_BITMAP_BYTES")) {
        EXPECT_EQ(morvixBitmapLimit(), std::strtoull(limit, nullptr, 10));
        HostBitmap b{};
        // With the 4096 bytes set by the parent, 64 x 65 needs 4160 and is refused, while 64 x 64
        // uses the limit to the last byte.
        EXPECT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 64, 65, 8, 1, nullptr, 1, 0, 0),
                  MORVIX_ERR_LIMIT);
        EXPECT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, 64, 64, 8, 1, nullptr, 1, 0, 0), 1);
        krnBitmapFree(&b);
        return;
    }
    char self[4096] = {};
    // readlink writes no terminating zero. The cleared array and the one byte held back from the
    // length keep self a valid string.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The quotes keep a path with spaces in one piece for the shell. The filter spells out this
    // test's name, so the two have to be renamed together.
    std::string command = std::string("MORVIX_MAX_BITMAP_BYTES=4096 '") + self +
                          "' --gtest_filter=MorvixBitmap.StorageLimitFromTheEnvironment >/dev/null";
    // The status is 0 only if the child exited with 0, which a failed expectation in the branch
    // above prevents.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Operations on a descriptor the kernel never set up: refused, never trusted.
TEST(MorvixBitmap, UnknownDescriptorsAreRefused) {
    // Zeros, the uncleared-memory pattern and all ones: whatever the bytes happen to be, the
    // kernel must not take them for a bitmap of its own.
    for (int fill : {0x00, 0xCD, 0xFF}) {
        HostBitmap b;
        std::memset(&b, fill, sizeof b);
        uint8_t buffer[1024] = {};
        EXPECT_EQ(krnBitmapGetRow(&b, buffer, 0, 1), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapPutRow(&b, buffer, 0, 1), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapClear(&b), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapAllocate(&b, 1), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapPutColors(&b, buffer, 1), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapResize(&b, 2, 2, KRN_RESIZE_KEEP_INDICES), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapAdjust(&b), MORVIX_ERR_BITMAP);
        HostBitmap out{};
        EXPECT_EQ(krnBitmapCopyDescriptor(&out, &b, HOST_BITMAP_SIZE), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapCopyInfo(&out, &b), MORVIX_ERR_BITMAP);
        EXPECT_EQ(krnBitmapColorReduce(&b, &out, HOST_BITMAP_SIZE, 8, 0x10010, buffer, 0, 1, 0, 0),
                  MORVIX_ERR_BITMAP);
        EXPECT_EQ(morvixBitmapColors(&b, buffer), 0);
        EXPECT_FALSE(morvixBitmapHasPixels(&b));
        // Release and Free report success here instead of an error, so clean-up code may call them
        // without knowing whether set-up ever happened.
        EXPECT_EQ(krnBitmapRelease(&b), 1);
        EXPECT_EQ(krnBitmapFree(&b), 1);
    }
    // A byte-for-byte copy of a live descriptor is not its owner.
    FreshBitmap b;
    make(b.get(), 2, 2, 8, {});
    HostBitmap copy;
    // The fields are identical to those of b, so contents alone can't tell the two apart. Freeing
    // the copy reports success but must leave the pixels to b, whose destructor frees them later.
    std::memcpy(&copy, b.get(), sizeof copy);
    uint8_t buffer[4];
    EXPECT_EQ(krnBitmapGetRow(&copy, buffer, 0, 2), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapFree(&copy), 1);
    EXPECT_TRUE(morvixBitmapHasPixels(b.get()));
}

TEST(MorvixBitmap, ColourTables) {
    FreshBitmap b;
    Bytes gray = hostTable({{1, 1, 1}, {2, 2, 2}});
    make(b.get(), 2, 1, 8, {}, nullptr);
    // With a null buffer morvixBitmapColors only returns the number of entries.
    EXPECT_EQ(morvixBitmapColors(b.get(), nullptr), 0);
    EXPECT_EQ(krnBitmapPutColors(b.get(), gray.data(), 2), 1);
    uint8_t table[1024];
    ASSERT_EQ(morvixBitmapColors(b.get(), table), 2);
    EXPECT_EQ(Bytes(table, table + 8), gray);
    // Counts run from 0 to 256. A null table is accepted only with a count of 0, which empties the
    // table, as the last step for b shows.
    EXPECT_EQ(krnBitmapPutColors(b.get(), gray.data(), 257), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapPutColors(b.get(), gray.data(), -1), MORVIX_ERR_BITMAP);
    EXPECT_EQ(krnBitmapPutColors(b.get(), nullptr, 1), MORVIX_ERR_BITMAP);
    EXPECT_EQ(morvixBitmapColors(b.get(), table), 2) << "a refused table changes nothing";
    Bytes full(1024, 7);
    EXPECT_EQ(krnBitmapPutColors(b.get(), full.data(), 256), 1);
    EXPECT_EQ(morvixBitmapColors(b.get(), table), 256);
    EXPECT_EQ(krnBitmapPutColors(b.get(), nullptr, 0), 1);
    EXPECT_EQ(morvixBitmapColors(b.get(), table), 0);

    // A set-up descriptor without pixels takes colours too (a stamp's cube).
    FreshBitmap c;
    ASSERT_EQ(krnBitmapInit(c.get(), HOST_BITMAP_SIZE, 2, 2, 8), 1);
    EXPECT_EQ(krnBitmapPutColors(c.get(), gray.data(), 2), 1);
    EXPECT_EQ(morvixBitmapColors(c.get(), table), 2);
}

TEST(MorvixBitmap, ResizeKeepsIndicesOnPalettedBitmaps) {
    FreshBitmap b;
    Bytes gray = hostTable({{0, 0, 0}});
    make(b.get(), 4, 2, 8, {{1, 2, 3, 4}, {5, 6, 7, 8}}, nullptr);
    ASSERT_EQ(krnBitmapPutColors(b.get(), gray.data(), 1), 1);
    ASSERT_EQ(krnBitmapResize(b.get(), 2, 1, KRN_RESIZE_KEEP_INDICES), 1);
    EXPECT_EQ(b->width, 2);
    EXPECT_EQ(b->height, 1);
    EXPECT_EQ(b->bytesPerLine, 4u);
    // Each target pixel takes the source pixel under its centre: source
    // column 1 and 3, row 1.
    EXPECT_EQ(row(b.get(), 0, 2), (Bytes{6, 8}));
    EXPECT_EQ(morvixBitmapColors(b.get(), nullptr), 1) << "the colour table stays";
    // Enlarging from 2 to 4 columns puts the target centres at 0.25, 0.75, 1.25 and 1.75 of the
    // source, so each column is doubled. All three rows come from the only source row.
    ASSERT_EQ(krnBitmapResize(b.get(), 4, 3, KRN_RESIZE_KEEP_INDICES), 1);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(row(b.get(), y, 4), (Bytes{6, 6, 8, 8})) << y;
    EXPECT_EQ(krnBitmapResize(b.get(), 4, 3, 1), MORVIX_ERR_BITMAP) << "mode 2 only";
    // An empty target size gives the limit error, just as krnBitmapAllocate does for an empty
    // bitmap.
    EXPECT_EQ(krnBitmapResize(b.get(), 0, 3, KRN_RESIZE_KEEP_INDICES), MORVIX_ERR_LIMIT);
    EXPECT_EQ(b->width, 4) << "a refused resize changes nothing";
}

TEST(MorvixBitmap, ResizeAveragesAreasOnRgbBitmaps) {
    // 3 x 1 to 2 x 1: target pixel 0 covers source 0 and half of source 1.
    FreshBitmap b;
    make(b.get(), 3, 1, 24, {{0, 0, 0, 90, 30, 3, 180, 60, 6}});
    ASSERT_EQ(krnBitmapResize(b.get(), 2, 1, KRN_RESIZE_KEEP_INDICES), 1);
    // Each target pixel spans 1.5 source pixels. The first byte is (0 + 90 / 2) / 1.5 = 30 on the
    // left and (90 / 2 + 180) / 1.5 = 150 on the right; the other two channels work the same way.
    EXPECT_EQ(row(b.get(), 0, 6), (Bytes{30, 10, 1, 150, 50, 5}));
    EXPECT_EQ(b->bytesPerLine, 8u);

    // 2 x 2 to 1 x 1 on 32-bit: the mean of four pixels, rounded.
    FreshBitmap c;
    make(c.get(), 2, 2, 32, {{10, 0, 255, 0, 20, 1, 255, 0}, {30, 0, 255, 0, 41, 0, 254, 0}});
    ASSERT_EQ(krnBitmapResize(c.get(), 1, 1, KRN_RESIZE_KEEP_INDICES), 1);
    // The first channel is 101 / 4 = 25.25 and gives 25; the third is 1019 / 4 = 254.75 and gives
    // 255, where cutting off the fraction would give 254.
    EXPECT_EQ(row(c.get(), 0, 4), (Bytes{25, 0, 255, 0}));

    // Enlarging a flat image keeps it flat.
    FreshBitmap d;
    make(d.get(), 2, 1, 24, {{9, 8, 7, 9, 8, 7}});
    // Neither 5 nor 3 is a multiple of the old size, so edges fall inside source pixels. The
    // weights of a target pixel must still add up to one, or the flat colour would drift.
    ASSERT_EQ(krnBitmapResize(d.get(), 5, 3, KRN_RESIZE_KEEP_INDICES), 1);
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(row(d.get(), y, 15), (Bytes{9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}));
}

TEST(MorvixBitmap, ColorReduceMapsToTheNearestEntry) {
    Bytes table = hostTable({{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {128, 128, 128}});
    constexpr uint32_t kFlags = KRN_REDUCE_USE_TABLE | KRN_REDUCE_NEAREST;
    // RGB source (pixels blue, green, red), reduced in place.
    FreshBitmap rgb;
    make(rgb.get(), 4, 1, 24, {{10, 10, 10, 0, 0, 200, 250, 5, 5, 100, 140, 120}});
    rgb->delay = 40;
    // Source and target are one descriptor, so the 12-byte rows must be read before the 4-byte
    // rows replace them. The delay has to survive the change of format.
    ASSERT_EQ(krnBitmapColorReduce(rgb.get(), rgb.get(), HOST_BITMAP_SIZE, 8, kFlags,
                                   table.data(), 0, 4, 0, 0),
              1);
    EXPECT_EQ(rgb->bitsPerPixel, 8);
    EXPECT_EQ(rgb->bytesPerLine, 4u);
    EXPECT_EQ(rgb->delay, 40);
    EXPECT_EQ(row(rgb.get(), 0, 4), (Bytes{0, 1, 2, 3}));
    uint8_t colors[1024];
    ASSERT_EQ(morvixBitmapColors(rgb.get(), colors), 4);
    EXPECT_EQ(Bytes(colors, colors + 16), table);

    // 8-bit source through its own colour table, into another descriptor.
    FreshBitmap indexed;
    Bytes own = hostTable({{250, 10, 0}, {1, 2, 3}, {120, 130, 140}});
    // Entry 0 is nearly red and maps to 1, entry 1 is nearly black and maps to 0, entry 2 is
    // greyish and maps to 3. Index 9 has no entry in the three-colour table.
    make(indexed.get(), 3, 2, 8, {{0, 1, 2}, {2, 2, 9}});
    ASSERT_EQ(krnBitmapPutColors(indexed.get(), own.data(), 3), 1);
    FreshBitmap out;
    ASSERT_EQ(krnBitmapColorReduce(indexed.get(), out.get(), HOST_BITMAP_SIZE, 8, kFlags,
                                   table.data(), 0, 4, 0, 0),
              1);
    EXPECT_EQ(row(out.get(), 0, 3), (Bytes{1, 0, 3}));
    EXPECT_EQ(row(out.get(), 1, 3), (Bytes{3, 3, 0})) << "an index beyond the table is black";
    EXPECT_EQ(row(indexed.get(), 0, 3), (Bytes{0, 1, 2})) << "the source is unchanged";

    // Refused: other depths, other flags, bad tables.
    struct Bad {
        int32_t bits;
        uint32_t flags;
        int32_t count;
    };
    // Each case departs from a valid call in one argument. Both flags are needed together, an
    // extra bit is refused, and a table holds 1 to 256 entries.
    for (Bad bad : {Bad{4, kFlags, 4}, Bad{24, kFlags, 4}, Bad{8, 0x10000, 4}, Bad{8, 0x10, 4},
                    Bad{8, kFlags | 1, 4}, Bad{8, kFlags, 0}, Bad{8, kFlags, 257}})
        EXPECT_EQ(krnBitmapColorReduce(indexed.get(), out.get(), HOST_BITMAP_SIZE, bad.bits,
                                       bad.flags, table.data(), 0, bad.count, 0, 0),
                  MORVIX_ERR_BITMAP)
            << bad.bits << " " << bad.flags << " " << bad.count;
    EXPECT_EQ(krnBitmapColorReduce(indexed.get(), out.get(), HOST_BITMAP_SIZE, 8, kFlags, nullptr,
                                   0, 4, 0, 0),
              MORVIX_ERR_BITMAP);
}

TEST(MorvixBitmap, CopyDescriptorIsIndependent) {
    // Held by pointer so that the source can be destroyed in mid-test while the copy lives on.
    auto source = std::make_unique<FreshBitmap>();
    Bytes colors = hostTable({{1, 2, 3}, {4, 5, 6}});
    make(source->get(), 3, 2, 8, {{1, 2, 3}, {4, 5, 6}}, nullptr, VIEW_BOTTOM_UP);
    ASSERT_EQ(krnBitmapPutColors(source->get(), colors.data(), 2), 1);
    (*source)->delay = 70;

    FreshBitmap copy;
    make(copy.get(), 9, 9, 24, {});  // whatever it held is dropped, not leaked
    size_t blocksBefore = morvixLiveBlocks().size();
    ASSERT_EQ(krnBitmapCopyDescriptor(copy.get(), source->get(), HOST_BITMAP_SIZE), 1);
    EXPECT_EQ(morvixLiveBlocks().size(), blocksBefore);
    EXPECT_EQ(copy->width, 3);
    EXPECT_EQ(copy->height, 2);
    EXPECT_EQ(copy->viewPerspective, VIEW_BOTTOM_UP);
    EXPECT_EQ(copy->delay, 70);

    // If the copy shared storage with the source, its first row would now read 9, 9, 9 and its
    // colour table would be empty.
    uint8_t changed[3] = {9, 9, 9};
    ASSERT_EQ(krnBitmapPutRow(source->get(), changed, 0, 3), 3);
    ASSERT_EQ(krnBitmapPutColors(source->get(), nullptr, 0), 1);
    source.reset();  // frees the source's pixels and record
    EXPECT_EQ(row(copy.get(), 0, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(row(copy.get(), 1, 3), (Bytes{4, 5, 6}));
    uint8_t table[1024];
    ASSERT_EQ(morvixBitmapColors(copy.get(), table), 2);
    EXPECT_EQ(Bytes(table, table + 8), colors);
    EXPECT_EQ(krnBitmapCopyDescriptor(copy.get(), copy.get(), 100), MORVIX_ERR_BITMAP);
}

TEST(MorvixBitmap, CopyInfoDescribesAndReusesTheDescriptor) {
    FreshBitmap working;
    Bytes colors = hostTable({{10, 20, 30}});
    make(working.get(), 6, 4, 8, {});
    ASSERT_EQ(krnBitmapPutColors(working.get(), colors.data(), 1), 1);

    HostBitmap output{};  // a host's zeroed output descriptor
    // krnBitmapCopyInfo leaves the target's delay alone, unlike krnBitmapCopyDescriptor, which
    // takes the source's. A delay set before the call therefore stays.
    output.delay = 125;
    ASSERT_EQ(krnBitmapCopyInfo(&output, working.get()), 1);
    EXPECT_EQ(output.width, 6);
    EXPECT_EQ(output.height, 4);
    EXPECT_EQ(output.bitsPerPixel, 8);
    EXPECT_EQ(output.bytesPerLine, 8u);
    EXPECT_EQ(output.delay, 125);
    EXPECT_FALSE(morvixBitmapHasPixels(&output));
    uint8_t table[1024];
    ASSERT_EQ(morvixBitmapColors(&output, table), 1);
    EXPECT_EQ(Bytes(table, table + 4), colors);

    // Page after page into the same descriptor: one record, no growth.
    size_t blocks = morvixLiveBlocks().size();
    Bytes other = hostTable({{1, 1, 1}, {2, 2, 2}});
    ASSERT_EQ(krnBitmapPutColors(working.get(), other.data(), 2), 1);
    output.delay = 80;
    ASSERT_EQ(krnBitmapCopyInfo(&output, working.get()), 1);
    EXPECT_EQ(morvixLiveBlocks().size(), blocks);
    EXPECT_EQ(output.delay, 80);
    EXPECT_EQ(morvixBitmapColors(&output, table), 2);

    EXPECT_EQ(krnBitmapRelease(&output), 1);
    EXPECT_EQ(morvixBitmapColors(&output, table), 0);
    EXPECT_EQ(krnBitmapFree(&output), 1);
    // Freed by hand because the leak check comes before the destructor, which then frees it a
    // second time without effect.
    krnBitmapFree(working.get());
    th::expectNoLeaks();
}

TEST(MorvixBitmap, AdjustNormalisesRowOrder) {
    FreshBitmap up;
    make(up.get(), 2, 3, 8, {{1, 1}, {2, 2}, {3, 3}}, nullptr, VIEW_BOTTOM_UP);
    ASSERT_EQ(krnBitmapAdjust(up.get()), 1);
    EXPECT_EQ(up->viewPerspective, VIEW_TOP_DOWN);
    // Rows 0 and 2 change places and the middle row of the odd height stays where it is.
    EXPECT_EQ(row(up.get(), 0, 2), (Bytes{3, 3}));
    EXPECT_EQ(row(up.get(), 1, 2), (Bytes{2, 2}));
    EXPECT_EQ(row(up.get(), 2, 2), (Bytes{1, 1}));
    ASSERT_EQ(krnBitmapAdjust(up.get()), 1);
    EXPECT_EQ(row(up.get(), 0, 2), (Bytes{3, 3})) << "a top-down bitmap is left as it is";

    FreshBitmap even;
    make(even.get(), 1, 2, 24, {{1, 2, 3}, {4, 5, 6}}, nullptr, VIEW_BOTTOM_UP);
    ASSERT_EQ(krnBitmapAdjust(even.get()), 1);
    EXPECT_EQ(row(even.get(), 0, 3), (Bytes{4, 5, 6}));
    EXPECT_EQ(row(even.get(), 1, 3), (Bytes{1, 2, 3}));
}

TEST(MorvixBitmap, ReleaseAndFreeInEitherOrderAndTwice) {
    Bytes colors = hostTable({{1, 2, 3}});
    for (bool releaseFirst : {true, false}) {
        // A plain descriptor, not a FreshBitmap, so that no destructor adds another free and the
        // leak check inside the loop sees just the calls made here.
        HostBitmap b;
        std::memset(&b, 0xCD, sizeof b);
        make(&b, 4, 4, 8, {}, nullptr);
        ASSERT_EQ(krnBitmapPutColors(&b, colors.data(), 1), 1);
        if (releaseFirst) {
            EXPECT_EQ(krnBitmapRelease(&b), 1);
            EXPECT_EQ(morvixBitmapColors(&b, nullptr), 0);
            EXPECT_TRUE(morvixBitmapHasPixels(&b)) << "release keeps the pixels";
        }
        EXPECT_EQ(krnBitmapFree(&b), 1);
        EXPECT_EQ(krnBitmapFree(&b), 1);
        EXPECT_EQ(krnBitmapRelease(&b), 1);
        EXPECT_EQ(krnBitmapRelease(&b), 1);
        th::expectNoLeaks();
    }
}

}  // namespace
