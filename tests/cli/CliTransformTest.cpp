// The tool's picture and page-sequence operations on their own: sizes and
// crops as users write them, fitting with the aspect kept, Lanczos and
// nearest-pixel resampling against ImageMagick's, letterboxes of indexed
// pictures, dithering onto a shared palette, the frame-rate plan, the grid
// of a contact sheet and pages loaded in a plan's order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "CliHarness.h"
#include "TestHost.h"
#include "base/Geometry.h"
#include "filter/FilterLib.h"
#include "filter/PageLoad.h"
#include "media/Quantize.h"
#include "transform/Montage.h"
#include "transform/PictureOps.h"
#include "transform/Resample.h"
#include "transform/PagePlan.h"

namespace fs = std::filesystem;
using ct::quote;

namespace {

// A size is only WIDTHxHEIGHT. A box may add an offset, and without one it starts at 0,0. Each
// side runs from 1 to 65535.
TEST(Geometry, ReadsSizesAndBoxesAsWrittenAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<Size> size;
        std::optional<Box> box;
    };
    // The offset needs both its numbers, and writing it makes the text a box even when it is +0+0,
    // so 100x80+0+0 is no size. Signs other than plus, blanks and trailing characters refuse the
    // whole text.
    const std::vector<Case> cases = {
        {"320x240", Size{320, 240}, Box{320, 240, 0, 0}},
        {"1X1", Size{1, 1}, Box{1, 1, 0, 0}},
        {"65535x7", Size{65535, 7}, Box{65535, 7, 0, 0}},
        {"100x80+10+20", std::nullopt, Box{100, 80, 10, 20}},
        {"100x80+0+0", std::nullopt, Box{100, 80, 0, 0}},
        {"65536x7", std::nullopt, std::nullopt},
        {"0x7", std::nullopt, std::nullopt},
        {"7x", std::nullopt, std::nullopt},
        {"x7", std::nullopt, std::nullopt},
        {" 7x7", std::nullopt, std::nullopt},
        {"7x7+1", std::nullopt, std::nullopt},
        {"7x7-1-1", std::nullopt, std::nullopt},
        {"7x7+1+1+", std::nullopt, std::nullopt},
        {"7*7", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both sides are optionals, so a row with nullopt checks that the text is refused, and any
        // other row checks the value.
        EXPECT_EQ(parseSize(c.text), c.size) << c.text;
        EXPECT_EQ(parseBox(c.text), c.box) << c.text;
    }
    EXPECT_EQ(boxText({100, 80, 10, 20}), "100x80+10+20");
}

TEST(Geometry, FitsInsideWithTheAspectKeptAndCentred) {
    struct Case {
        Size picture, frame;
        Box expected;
    };
    // The expected box is width, height, left, top. 100x300 in 320x240 is scaled by 240/300 = 0.8
    // to 80x240, and the 240 columns left over put it 120 from the left. An odd remainder gives
    // its extra pixel to the right or the bottom: 3x2 in 10x10 becomes 10x7, with 1 row above and
    // 2 below.
    const std::vector<Case> cases = {
        {{100, 300}, {320, 240}, {80, 240, 120, 0}},  // tall: bars left and right
        {{400, 100}, {320, 240}, {320, 80, 0, 80}},   // wide: bars above and below
        {{64, 48}, {320, 240}, {320, 240, 0, 0}},     // the same aspect, enlarged
        {{3, 2}, {10, 10}, {10, 7, 0, 1}},            // 6.67 rounds to 7; the odd pixel below
        {{1000, 1}, {10, 10}, {10, 1, 0, 4}},         // never less than a pixel
        {{33, 33}, {32, 31}, {31, 31, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitInside(c.picture, c.frame), c.expected)
            << sizeText(c.picture) << " in " << sizeText(c.frame);
}

// A picture with smooth parts, sharp edges and fine detail in each channel.
RgbImage testPicture(int32_t width, int32_t height) {
    RgbImage image{width, height, {}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // The sine swings from 7 to 247, so it never leaves the range of a byte.
            image.rgb.push_back(static_cast<uint8_t>(127 + 120 * std::sin(x / 7.0 + y / 13.0)));
            // The ramp climbs by 3 for each pixel across and drops sharply where it wraps at 256,
            // which gives the resampling filter slopes and edges in one channel.
            image.rgb.push_back(static_cast<uint8_t>((x * 3 + y * 2) % 256));
            image.rgb.push_back((x / 10 + y / 10) % 2 != 0 ? 255 : 0);
        }
    return image;
}

class Resampling : public ct::CliFixture {};

// ImageMagick computes in 16 bits; every sample of ours is its value
// rounded to 8 bits (its own 8-bit output truncates instead).
TEST_F(Resampling, LanczosIsImageMagicksRoundedToEightBits) {
    const RgbImage source = testPicture(160, 120);
    // The sizes shrink both sides, enlarge both, change the height alone, shrink one side while
    // stretching the other, go down to a few pixels, and leave the size as it is.
    for (Size to :
         {Size{53, 40}, Size{300, 200}, Size{160, 47}, Size{31, 250}, Size{7, 5}, Size{160, 120}}) {
        RgbImage ours = resizeLanczos(source, to);
        // The exclamation mark makes ImageMagick take the size exactly. Without it the aspect
        // would be kept, and a target such as 31x250 would come out with other dimensions. The
        // samples stay doubles so that the fraction lost by rounding can be measured.
        std::vector<double> theirs =
            ct::magickSamples(source, "-filter Lanczos -resize " + sizeText(to) + "!", dir);
        // Rounding moves a value by 0.5 at most; the other 0.01 allows for inexact arithmetic.
        EXPECT_LE(ct::largestDifference(ours.rgb, theirs), 0.51) << "160x120 to " << sizeText(to);
    }
}

TEST_F(Resampling, NearestKeepsIndicesAsImageMagicksSample) {
    IndexedImage source = ct::makeFrame(45, 30, 3);
    for (Size to : {Size{90, 60}, Size{17, 11}, Size{45, 100}, Size{1, 1}}) {
        IndexedImage ours = resizeNearest(source, to);
        // In an indexed image rgb is the palette, which resizing must leave alone: only indices
        // are picked, and no colour is mixed.
        EXPECT_EQ(ours.rgb, source.rgb);
        RgbImage shown = toRgb(ours);
        // ImageMagick's -sample also picks whole pixels without blending, so the samples can be
        // compared for equality and need no tolerance.
        std::vector<double> theirs =
            ct::magickSamples(toRgb(source), "-sample " + sizeText(to) + "!", dir);
        // The loop indexes both lists by the length of one, so their lengths have to agree first.
        ASSERT_EQ(shown.rgb.size(), theirs.size());
        for (size_t i = 0; i < theirs.size(); ++i)
            ASSERT_EQ(shown.rgb[i], theirs[i]) << sizeText(to) << " at sample " << i;
    }
}

// ---- The operations on a picture ----------------------------------------------

TEST(PictureOperations, CropThenResizeOrFit) {
    IndexedImage page = ct::makeFrame(40, 30, 5, 16);
    PictureOps ops;
    ops.crop = Box{20, 10, 5, 6};
    ops.resize = Size{40, 20};
    bool indexed = true;
    RgbImage rgb;
    std::string error;
    // applyPictureOps changes the page in place, so the expected picture is computed from it
    // beforehand. The order matters: the crop is in the original's pixels, and the resize works on
    // what the crop left.
    IndexedImage expected = resizeNearest(cropIndexed(page, *ops.crop), {40, 20});
    ASSERT_TRUE(applyPictureOps(ops, indexed, page, rgb, error)) << error;
    EXPECT_TRUE(indexed);
    EXPECT_EQ(page.pixels, expected.pixels);
    // With a resize set, the outcome is its size whatever the picture measured before.
    EXPECT_EQ(sizeAfter(ops, {1, 1}), (Size{40, 20}));

    // The page is already 40x20 from the run above, so a crop 41 wide reaches one pixel too far.
    // The message quotes that current size.
    ops.crop = Box{41, 1, 0, 0};
    EXPECT_FALSE(applyPictureOps(ops, indexed, page, rgb, error));
    EXPECT_EQ(error, "the crop 41x1+0+0 reaches past the 40x20 picture");
}

// The letterbox of an indexed picture takes the entry of its colour, else
// a new entry, else an entry no pixel shows; a full palette turns it into
// true colour.
TEST(PictureOperations, LetterboxOfAnIndexedPictureKeepsItsIndices) {
    struct Case {
        int colours;           // entries of the palette
        bool allShown;         // every entry shown by a pixel
        bool backgroundThere;  // entry 3 already holds the background
        bool staysIndexed;
    };
    const std::vector<Case> cases = {{16, false, true, true},
                                     {16, false, false, true},
                                     {256, false, false, true},
                                     {256, true, false, false},
                                     {256, true, true, true}};
    // The three channels differ by one, so swapped channels would show.
    const std::array<uint8_t, 3> grey = {128, 129, 130};
    for (const auto& c : cases) {
        IndexedImage page = ct::makeFrame(32, 16, 1, c.colours);
        page.colors = c.colours;
        // A frame of 32x16 has 512 pixels, so the index wraps and every one of the 256 entries is
        // shown twice. Otherwise the pixels use entries 0 to 7 with 5 turned into 4, which leaves
        // entry 5 and those above 7 shown by no pixel, free to take the background even in a full
        // palette.
        if (c.allShown)
            for (size_t i = 0; i < page.pixels.size(); ++i)
                page.pixels[i] = static_cast<uint8_t>(i);
        else
            for (auto& p : page.pixels) p = static_cast<uint8_t>(p % 8 == 5 ? 4 : p % 8);
        // Entry 3 begins at byte 9, three bytes to an entry.
        if (c.backgroundThere) std::copy(grey.begin(), grey.end(), &page.rgb[9]);
        // Copied after the palette change, because pixels showing entry 3 must keep the colour
        // they have now.
        const IndexedImage before = page;
        PictureOps ops;
        // A 32x16 picture keeps its size in a 32x32 frame, and the 16 rows left over are split
        // into 8 above and 8 below.
        ops.fit = Size{32, 32};
        ops.background = grey;
        bool indexed = true;
        RgbImage rgb;
        std::string error;
        ASSERT_TRUE(applyPictureOps(ops, indexed, page, rgb, error)) << error;
        ASSERT_EQ(indexed, c.staysIndexed) << c.colours << " colours";
        // The flag tells which of the two outputs holds the result: the page while it stays
        // indexed, the true-colour image otherwise.
        RgbImage shown = indexed ? toRgb(page) : rgb;
        ASSERT_EQ(shown.width, 32);
        ASSERT_EQ(shown.height, 32);
        RgbImage original = toRgb(before);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                const uint8_t* px = &shown.rgb[(y * 32 + x) * 3];
                // Rows 0 to 7 and 24 to 31 must be background; row y between them is the
                // original's row y - 8.
                const uint8_t* want =
                    y < 8 || y >= 24 ? grey.data() : &original.rgb[((y - 8) * 32 + x) * 3];
                ASSERT_TRUE(std::equal(px, px + 3, want)) << x << "," << y;
            }
    }
}

TEST(ColourReduction, DitheringOntoASharedPaletteMixesItsColours) {
    IndexedImage palette;
    palette.colors = 2;
    palette.rgb[3] = palette.rgb[4] = palette.rgb[5] = 255;  // black and white
    RgbImage grey{64, 64, std::vector<uint8_t>(64 * 64 * 3, 64)};
    // The ramp in red gives the picture more colours than the palette holds, so a real reduction
    // has to take place. It touches only the first 300 pixels and leaves the rest an even grey.
    for (size_t i = 0; i < 300; ++i) grey.rgb[i * 3] = static_cast<uint8_t>(i);  // > 2 colours
    for (Dither dither : {Dither::None, Dither::Auto, Dither::FloydSteinberg}) {
        IndexedImage out;
        bool quantized = false;
        std::string error;
        ASSERT_TRUE(toIndexed(grey, out, quantized, error, &palette, {2, dither}));
        EXPECT_TRUE(quantized);
        size_t white = std::count(out.pixels.begin(), out.pixels.end(), 1);
        // Grey 64 is 64/255 = 0.251 of white, so about 1024 of the 4096 pixels should be white.
        // Without dithering the even grey always lands on black, and only the 300 ramp pixels can
        // turn white. Auto is held to the same outcome as None here.
        if (dither == Dither::FloydSteinberg)  // a quarter of the pixels, as 64 is of 255
            EXPECT_NEAR(static_cast<double>(white) / out.pixels.size(), 0.25, 0.02);
        else  // each pixel the nearest colour: black but where red is high
            EXPECT_LT(white, 300u);
    }
}

TEST(ColourReduction, AtMostTheColoursAskedFor) {
    RgbImage picture = testPicture(64, 48);
    for (Dither dither : {Dither::None, Dither::FloydSteinberg}) {
        for (int32_t colours : {2, 16, 255}) {
            IndexedImage out;
            bool quantized = false;
            std::string error;
            // Without a shared palette, toIndexed has to build one from the picture, of at most
            // the given number of colours.
            ASSERT_TRUE(toIndexed(picture, out, quantized, error, nullptr, {colours, dither}));
            EXPECT_TRUE(quantized);
            EXPECT_LE(out.colors, colours);
            EXPECT_LT(*std::max_element(out.pixels.begin(), out.pixels.end()), colours);
        }
    }
    // A picture of few colours keeps them exactly.
    IndexedImage few;
    // Set to true beforehand, so that the check below proves the call cleared it.
    bool quantized = true;
    std::string error;
    ASSERT_TRUE(toIndexed(toRgb(ct::makeFrame(16, 16, 2, 8)), few, quantized, error, nullptr,
                          {8, Dither::None}));
    EXPECT_FALSE(quantized);
}

// ---- Pages in a new order -------------------------------------------------------

TEST(FrameRate, RepeatsAndDropsPagesAsFfmpegsFpsFilter) {
    struct Case {
        int32_t pages, delayMs, fps;
        // How often each page is shown, 0 where it is dropped. A page starts at its time in output
        // frames, rounded with halves going up, and its count is the distance to the next start.
        // At 25 fps a page of 100 ms is 2.5 frames, so the starts are 0, 3, 5, 8 and so on, and
        // the counts 3, 2, 3.
        std::vector<int32_t> counts;
    };
    // The counts ffmpeg 5.1's fps filter gives seven pages of 100 ms.
    const std::vector<Case> cases = {
        {7, 100, 25, {3, 2, 3, 2, 3, 2, 3}}, {7, 100, 7, {1, 0, 1, 1, 1, 0, 1}},
        {7, 100, 3, {0, 1, 0, 0, 1, 0, 0}},  {7, 100, 13, {1, 2, 1, 1, 2, 1, 1}},
        {7, 100, 10, {1, 1, 1, 1, 1, 1, 1}}, {0, 100, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retimeCounts(c.pages, c.delayMs, c.fps), c.counts) << c.fps << " fps";
    // 1000/30 is 33.3 ms, which becomes 33.
    EXPECT_EQ(delayForRate(30), 33);
    EXPECT_EQ(delayForRate(1000), 1);
}

TEST(ContactSheet, GridsAndCells) {
    struct Case {
        int32_t count, columns;
        Size grid;
    };
    // With 0 columns the grid is made nearly square: 5 pages need 3 columns, the square root
    // rounded up, and then 2 rows. A given number of columns is kept even if the pages do not fill
    // a single row, as 2 pages in 5 columns show.
    const std::vector<Case> cases = {{1, 0, {1, 1}},  {4, 0, {2, 2}},  {5, 0, {3, 2}},
                                     {10, 0, {4, 3}}, {10, 3, {3, 4}}, {2, 5, {5, 1}}};
    for (const auto& c : cases)
        EXPECT_EQ(sheetGrid(c.count, c.columns), c.grid) << c.count << " in " << c.columns;

    // Four cells of 2x1 pixels make a 4x2 sheet. Cells count from 0 along the rows, so cell 1
    // covers bytes 6 to 11 and cell 2 starts the second row at byte 12. Cells 0 and 3 are never
    // filled and keep the background.
    ContactSheet sheet = startSheet({2, 1}, {2, 2}, {9, 9, 9});
    placeInSheet(sheet, 1, RgbImage{2, 1, {1, 1, 1, 2, 2, 2}});
    IndexedImage indexed = ct::makeFrame(2, 1, 1);
    placeInSheet(sheet, 2, indexed);
    RgbImage shown = toRgb(indexed);
    std::vector<uint8_t> expected(24, 9);  // 4 x 2 pixels
    std::fill_n(expected.begin() + 6, 3, 1);
    std::fill_n(expected.begin() + 9, 3, 2);
    std::copy(shown.rgb.begin(), shown.rgb.end(), expected.begin() + 12);
    EXPECT_EQ(sheet.sheet.rgb, expected);
}

class PagePlan : public ct::CliFixture {};

// Pages come in the plan's order, the same whether held a few at a time or many.
TEST_F(PagePlan, PagesComeInThePlansOrder) {
    create("anim.flc", makeSources(6));
    FilterLib lib;
    std::string subject, error;
    ASSERT_TRUE(loadFilter(FLIC_FILTER_PATH, lib, subject, error)) << error;
    FlicFileInfo info;
    ASSERT_EQ(readFileInfo(lib, path("anim.flc"), info), FLT_OK);
    // The pages as read once from front to back are the reference for every plan below.
    std::vector<std::vector<uint8_t>> pages;
    int32_t failed = 0;
    ASSERT_EQ(loadPages(lib, path("anim.flc"), info, 1, 6,
                        [&](int32_t, IndexedImage& image, int32_t) {
                            pages.push_back(image.pixels);
                            return true;
                        }),
              FLT_OK);
    // The plans cover forward and backward order, repeats, pages left out, jumps back after going
    // on, and a single page.
    const std::vector<std::vector<int32_t>> plans = {
        {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {2, 2, 4, 4, 4, 6}, {6, 6, 5, 5, 1, 1, 2, 3}, {3}};
    // A limit of one byte is smaller than any page, so going backwards has to work even when next
    // to nothing may be held.
    for (uint64_t hold : {uint64_t{1}, uint64_t{3000}, PLAN_HOLD_BYTES})
        for (const auto& plan : plans) {
            std::vector<int32_t> order;
            ASSERT_EQ(loadPagePlan(
                          lib, path("anim.flc"), info, plan,
                          [&](int32_t page, IndexedImage& image, int32_t) {
                              order.push_back(page);
                              EXPECT_EQ(image.pixels, pages[page - 1]) << "page " << page;
                              return true;
                          },
                          failed, hold),
                      FLT_OK);
            // Comparing the whole order shows that the callback ran once for each entry, so a page
            // repeated in the plan arrived as often as it is named.
            EXPECT_EQ(order, plan) << "holding " << hold << " bytes";
        }
    closeFilter(lib);
}

}  // namespace
