// The flic tool's own parts: argument parsing, page patterns, PNG in and out,
// colour quantization, loading the filter library, result messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "Morvix.h"
#include "TestHost.h"
#include "CliHarness.h"
#include "CommandTable.h"
#include "base/Args.h"
#include "base/Colour.h"
#include "base/Messages.h"
#include "files/FileOps.h"
#include "TempFile.h"
#include "filter/FilterLib.h"
#include "filter/FlicHost.h"
#include "filter/Inspection.h"
#include "filter/ResultMessage.h"
#include "media/Canvas.h"
#include "media/Png.h"
#include "media/Quantize.h"

namespace {

// ---- Arguments ------------------------------------------------------------------

// The tool's own table, as export and the common options parse it.
std::vector<const OptionDef*> exportOptions() {
    // Taken from the command table itself, so the tests follow the options the tool really offers.
    // The result is dereferenced at once: the table must have an export command.
    const Command* exportCommand = findCommand("export");
    return parsedOptions(*exportCommand);
}

// What a command line parses to: its operands, and the option fields as text.
std::string parsedText(const ParsedArgs& a) {
    // The fields come out in this fixed order whatever the order on the command line, so expected
    // texts are written in it too.
    std::string text;
    for (const auto& o : a.operands) text += "[" + o + "]";
    if (a.page) text += " page=" + std::to_string(*a.page);
    // This counts spans and not pages: 2-3,5 shows as pages=2 although it selects three pages.
    if (a.pages) text += " pages=" + std::to_string(a.pages->size());
    if (a.all) text += " all";
    if (a.raw) text += " raw";
    if (a.output) text += " o=" + *a.output;
    if (a.quiet) text += " quiet";
    if (a.force) text += " force";
    if (a.jobs) text += " jobs=" + std::to_string(*a.jobs);
    return text;
}

TEST(CliArgs, ParsesOptionsAnywhereAndRefusesWhatItDoesNotKnow) {
    // Each row is the arguments, the parsed text and the error, with one of the last two left
    // empty. A lone - is an operand, and after -- everything is. Repeating a flag is harmless, but
    // a second value is refused even under another spelling, as with -o and --o=b. A single dash
    // starts short options, so -page is reported as -p.
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
        {{"a.flc", "--page", "3", "-o", "x.png"}, "[a.flc] page=3 o=x.png", ""},
        {{"--page=7", "a.flc", "--raw"}, "[a.flc] page=7 raw", ""},
        {{"-oout.png", "a.flc", "-q", "-y"}, "[a.flc] o=out.png quiet force", ""},
        {{"a.flc", "-o", "-", "-j4"}, "[a.flc] o=- jobs=4", ""},
        {{"-", "--", "--raw", "-x"}, "[-][--raw][-x]", ""},
        {{"a.flc", "--quiet", "-q", "--force", "--force"}, "[a.flc] quiet force", ""},
        {{"a.flc", "--pages", "2-3,5"}, "[a.flc] pages=2", ""},
        // A value given twice, a value checked where it is parsed.
        {{"a.flc", "--page", "1", "--page", "2"}, "", "option --page given twice"},
        {{"a.flc", "-o", "a", "--o=b"}, "", "option -o given twice"},
        {{"a.flc", "--page", "0"}, "", "--page needs a page number from 1, not '0'"},
        {{"a.flc", "-j", "65"}, "", "--jobs needs a number from 1 to 64, not '65'"},
        {{"a.flc", "-o", ""}, "", "-o needs a file name"},
        {{"a.flc", "--pages", "3,3"}, "", "--pages: page 3 is named twice (in 3 and 3)"},
        {{"a.flc", "--page", "2", "--all"}, "", "--page, --pages and --all exclude each other"},
        // Unknown options, with the nearest known ones.
        {{"a.flc", "--paeg", "2"}, "", "unknown option --paeg (did you mean --page?)"},
        {{"a.flc", "--pa"}, "", "unknown option --pa (did you mean --page, --pages or --palette?)"},
        {{"a.flc", "-page", "2"}, "", "unknown option -p (did you mean --page?)"},
        {{"a.flc", "--stamp", "x"}, "", "unknown option --stamp"},
        {{"a.flc", "-x"}, "", "unknown option -x"},
        {{"a.flc", "--page"}, "", "option --page needs a value"},
        {{"a.flc", "--raw=yes"}, "", "option --raw takes no value"},
        {{"a.flc", "-3"}, "", "unknown option -3"},
    };
    const auto options = exportOptions();
    for (const auto& [args, parsed, expectedError] : cases) {
        ParsedArgs out;
        std::string error;
        bool ok = parseArgs(args, options, out, error);
        std::string shown = testing::PrintToString(args);
        EXPECT_EQ(ok, expectedError.empty()) << shown << ": " << error;
        // A single comparison checks the fields on success and the message on failure, so neither
        // can be swapped for the other unnoticed.
        EXPECT_EQ(ok ? parsedText(out) : error, ok ? parsed : expectedError) << shown;
    }
}

TEST(CliArgs, MistypedWordsGetTheNearestKnownOnes) {
    // A list of the test's own keeps the expected suggestions the same when the tool gains a
    // command.
    const std::vector<std::string> commands = {"info",   "check",  "export",   "stamp",
                                               "create", "append", "insert",   "replace",
                                               "delete", "set",    "optimize", "convert"};
    // Swapped letters, a changed letter and a beginning of a word all lead to suggestions; where
    // several words fit equally, as for in, each is named. A word near nothing gives an empty
    // string. The leading blank belongs to the result, so it can be put straight behind a message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"inf", " (did you mean info?)"},
        {"exprot", " (did you mean export?)"},
        {"optimise", " (did you mean optimize?)"},
        {"conv", " (did you mean convert?)"},
        {"sets", " (did you mean set?)"},
        {"in", " (did you mean info or insert?)"},
        {"frobnicate", ""},
        {"x", ""},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(didYouMean(typed, commands), expected) << typed;
}

TEST(CliArgs, PageNumbersAreDecimalFromOne) {
    // 2147483647 is the largest 32-bit value, and one more must be refused, not wrapped to a
    // negative page. Leading zeros are allowed; signs, blanks and trailing letters are not.
    const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
        {"1", 1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1x", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {" 1", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parsePageNumber(text), expected) << "'" << text << "'";
}

TEST(CliArgs, PagePatternsHoldOneNumberAndNothingPrintfCouldMisuse) {
    // A pattern has one %d with an optional zero and width, and a doubled percent sign stands for
    // itself.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"out/page%03d.png", "out/page007.png"},
        {"p%d.png", "p7.png"},
        {"%5d", "    7"},
        {"100%%-%02d.png", "100%-07.png"},
        {"%d", "7"}};
    for (const auto& [pattern, expected] : good) {
        EXPECT_TRUE(checkPagePattern(pattern)) << pattern;
        EXPECT_EQ(formatPagePattern(pattern, 7), expected) << pattern;
    }
    // The width is a least width: 1234 in three places is written in full and not cut.
    EXPECT_EQ(formatPagePattern("p%03d.png", 1234), "p1234.png");
    // Other conversions would make printf read an argument that was never passed, or write through
    // it in the case of %n. In %%d the percent sign is a literal, so no number is left in the
    // pattern, and two numbers are as wrong as none.
    for (const std::string bad : {"page.png", "%d-%d.png", "%s.png", "%n", "%x.png", "%-3d", "%.3d",
                                  "%100d", "%", "a%", "%ld", "%%d"})
        EXPECT_FALSE(checkPagePattern(bad)) << bad;
}

// ---- PNG ------------------------------------------------------------------------

// Writes a PNG from rows already in the file's own sample layout.
void writeRawPng(const std::string& path, int width, int height, int colorType, int bitDepth,
                 const std::vector<std::vector<uint8_t>>& rows,
                 const std::vector<png_color>& palette = {}, const std::vector<uint8_t>& trns = {},
                 bool interlaced = false) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // No error handler and no jump target are set, so a mistake in the layout handed to libpng
    // ends the test program at once.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette and the transparency have to be set before png_write_info, which writes the
    // chunks that stand ahead of the pixels.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Transparency has two forms here. A palette image gets one alpha for each entry from the
    // first on, and the list may be shorter than the palette. A grey image gets a single level
    // that counts as transparent.
    if (!trns.empty()) {
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
        } else {
            png_color_16 key{};
            key.gray = trns[0];
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // libpng takes pointers to non-const rows but only reads them when writing. The rows belong to
    // the caller and must outlive the write.
    for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    // Writing the image as a whole lets libpng make the interlace passes itself, so interlaced
    // files take the same rows as the others.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Packs samples of `bits` bits, most significant first, as PNG rows hold them.
std::vector<uint8_t> pack(const std::vector<uint8_t>& samples, int bits) {
    // The size is rounded up to whole bytes: five samples of 2 bits are 10 bits and take 2 bytes.
    // The zero fill matters, as the samples are merged in with OR.
    std::vector<uint8_t> out((samples.size() * bits + 7) / 8, 0);
    // A sample must fit in its bits, and the bits must divide 8, so that no sample crosses a byte.
    // For 0, 1, 2, 3, 3 at 2 bits the shifts are 6, 4, 2, 0 and again 6, which gives the bytes
    // 0x1B and 0xC0.
    for (size_t i = 0; i < samples.size(); ++i)
        out[i * bits / 8] |= static_cast<uint8_t>(samples[i] << (8 - bits - (i * bits) % 8));
    return out;
}

std::vector<uint8_t> grayRgb(const std::vector<uint8_t>& levels) {
    std::vector<uint8_t> rgb;
    for (uint8_t v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

TEST(CliColour, NamesAndHexFormsAreReadAndNothingElse) {
    // Three digits are shorthand with each one doubled, so #39f is 33 99 FF. The number sign is
    // optional and letter case does not matter, but the digits must number three or six. A word
    // that is not a known colour is refused, transparent among them.
    const std::vector<std::pair<std::string, std::optional<Colour>>> cases = {
        {"#336699", Colour{0x33, 0x66, 0x99}},
        {"336699", Colour{0x33, 0x66, 0x99}},
        {"#AbCdEf", Colour{0xAB, 0xCD, 0xEF}},
        {"#39f", Colour{0x33, 0x99, 0xFF}},
        {"White", Colour{255, 255, 255}},
        {"grey", Colour{128, 128, 128}},
        {"", std::nullopt},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"#ggg", std::nullopt},
        {"transparent", std::nullopt},
        {"# 36", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parseColour(text), want) << text;
    // Half-transparent white over black rounds to the nearest value.
    EXPECT_EQ(overBackground(255, 128, 0), 128);
    // At both ends the result is exact: alpha 0 leaves the background and 255 the colour itself.
    EXPECT_EQ(overBackground(200, 0, 17), 17);
    EXPECT_EQ(overBackground(200, 255, 17), 200);
}

// A pixel laid over another on an APNG's screen, both of them partly
// transparent or not: what ffmpeg 5.1 shows for the same two frames (a
// colour it carries past 255, the last case, stops at 255 here).
TEST(CliCanvas, LayOverIsWhatFfmpegShows) {
    using Rgba = std::array<uint8_t, 4>;
    // In the first row the alpha is 128 + 128 - 128 * 128 / 255 = 191.75, shown as 192, and red is
    // 255 * 128 / 192 = 170. When either pixel has alpha 0 the other stays unchanged, and a pixel
    // with alpha 255 on top replaces the one below.
    const std::vector<std::array<Rgba, 3>> cases = {
        // under, over, shown
        {Rgba{0, 255, 100, 128}, Rgba{255, 0, 200, 128}, Rgba{170, 84, 166, 192}},
        {Rgba{0, 255, 100, 255}, Rgba{255, 0, 200, 128}, Rgba{128, 127, 150, 255}},
        {Rgba{0, 255, 100, 255}, Rgba{255, 0, 200, 2}, Rgba{2, 253, 101, 255}},
        {Rgba{0, 255, 100, 1}, Rgba{255, 0, 200, 1}, Rgba{127, 127, 149, 2}},
        {Rgba{0, 255, 100, 200}, Rgba{255, 0, 200, 100}, Rgba{114, 139, 144, 222}},
        {Rgba{0, 255, 100, 100}, Rgba{255, 0, 200, 200}, Rgba{229, 24, 189, 222}},
        {Rgba{0, 255, 100, 254}, Rgba{255, 0, 200, 1}, Rgba{1, 254, 100, 254}},
        {Rgba{0, 255, 100, 0}, Rgba{255, 0, 200, 128}, Rgba{255, 0, 200, 128}},
        {Rgba{0, 255, 100, 128}, Rgba{255, 0, 200, 0}, Rgba{0, 255, 100, 128}},
        {Rgba{0, 255, 100, 128}, Rgba{255, 0, 200, 255}, Rgba{255, 0, 200, 255}},
        {Rgba{254, 0, 0, 25}, Rgba{252, 0, 0, 7}, Rgba{255, 0, 0, 31}},
    };
    for (const auto& [under, over, shown] : cases) {
        // layOver writes its result over the lower pixel, so it is given a copy, and the original
        // is still there for the message.
        Rgba pixel = under;
        layOver(pixel.data(), over.data());
        // The casts print the alphas as numbers; a uint8_t would go to the stream as a character.
        EXPECT_EQ(pixel, shown) << int(under[3]) << " under " << int(over[3]);
    }
}

TEST(CliPng, ReadsEveryGreyAndTrueColourLayoutAsEightBitRgb) {
    // Small samples are stretched to the full range of a byte: 2-bit values are multiplied by 85
    // and 4-bit values by 17, so 2 becomes 170 and 7 becomes 119.
    const std::vector<uint8_t> levels2 = {0, 1, 2, 3, 3};
    const std::vector<uint8_t> levels4 = {0, 5, 10, 15, 7};
    const std::vector<uint8_t> levels8 = {0, 17, 128, 254, 255};
    const std::vector<uint8_t> rgb8 = {1, 2, 3, 40, 50, 60, 255, 0, 128, 9, 9, 9, 200, 100, 0};
    struct Case {
        const char* name;
        int colorType;
        int bitDepth;
        std::vector<uint8_t> row;       // one row of 5 pixels in the file's layout
        std::vector<uint8_t> expected;  // 5 pixels of r, g, b
        // Whether the reader should report alpha. A key colour counts as alpha just as a real
        // alpha channel does.
        bool alpha;
        bool interlaced;
        std::vector<uint8_t> trns;
    };
    // Both bytes of the wide sample are equal, so bringing it back to 8 bits gives exactly b.
    auto wide = [](const std::vector<uint8_t>& v) {
        std::vector<uint8_t> out;
        for (uint8_t b : v) out.insert(out.end(), {b, b});  // 16-bit sample b * 257
        return out;
    };
    std::vector<uint8_t> grayAlpha, rgba;
    // The alphas run from 0 to 240, yet the expected colours are the plain ones: reading reports
    // that there was alpha but mixes nothing in, not even for the first pixel, which is fully
    // transparent.
    for (size_t i = 0; i < 5; ++i) {
        grayAlpha.insert(grayAlpha.end(), {levels8[i], static_cast<uint8_t>(i * 60)});
        rgba.insert(rgba.end(),
                    {rgb8[i * 3], rgb8[i * 3 + 1], rgb8[i * 3 + 2], static_cast<uint8_t>(i * 60)});
    }
    const std::vector<Case> cases = {
        {"grey 1-bit",
         PNG_COLOR_TYPE_GRAY,
         1,
         pack({0, 1, 1, 0, 1}, 1),
         grayRgb({0, 255, 255, 0, 255}),
         false,
         false,
         {}},
        {"grey 2-bit",
         PNG_COLOR_TYPE_GRAY,
         2,
         pack(levels2, 2),
         grayRgb({0, 85, 170, 255, 255}),
         false,
         false,
         {}},
        {"grey 4-bit",
         PNG_COLOR_TYPE_GRAY,
         4,
         pack(levels4, 4),
         grayRgb({0, 85, 170, 255, 119}),
         false,
         false,
         {}},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, levels8, grayRgb(levels8), false, false, {}},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, wide(levels8), grayRgb(levels8), false, false, {}},
        {"grey 8-bit, key colour",
         PNG_COLOR_TYPE_GRAY,
         8,
         levels8,
         grayRgb(levels8),
         true,
         false,
         {17}},
        {"grey and alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         grayAlpha,
         grayRgb(levels8),
         true,
         false,
         {}},
        {"rgb 8-bit", PNG_COLOR_TYPE_RGB, 8, rgb8, rgb8, false, false, {}},
        {"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16, wide(rgb8), rgb8, false, false, {}},
        {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, rgb8, rgb8, false, true, {}},
        {"rgba 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, rgb8, true, false, {}},
    };
    for (const auto& c : cases) {
        std::string path = th::tempPath("layout.png");
        // All three rows are alike, so the expected picture below is the one expected row three
        // times over.
        std::vector<std::vector<uint8_t>> rows(3, c.row);
        writeRawPng(path, 5, 3, c.colorType, c.bitDepth, rows, {}, c.trns, c.interlaced);
        PngImage image;
        std::string error;
        ASSERT_TRUE(readPng(path, image, error)) << c.name << ": " << error;
        EXPECT_FALSE(image.indexed) << c.name;
        EXPECT_EQ(image.hadAlpha, c.alpha) << c.name;
        ASSERT_EQ(image.rgb.width, 5) << c.name;
        ASSERT_EQ(image.rgb.height, 3) << c.name;
        std::vector<uint8_t> expected;
        for (int y = 0; y < 3; ++y)
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(image.rgb.rgb, expected) << c.name;
    }
}

TEST(CliPng, PaletteImagesKeepTheirIndicesAndPaletteAtEveryBitDepth) {
    // Each depth is tried with as many entries as it can address, from 2 to 256.
    for (int bits : {1, 2, 4, 8}) {
        int entries = 1 << bits;
        std::vector<png_color> palette;
        // Green alone already differs for every entry, and the three channels follow different
        // steps, so an entry in the wrong place or with swapped channels is noticed.
        for (int i = 0; i < entries; ++i)
            palette.push_back(png_color{static_cast<png_byte>(i * 3),
                                        static_cast<png_byte>(255 - i),
                                        static_cast<png_byte>(i * 7)});
        std::vector<uint8_t> indices;
        // Nine pixels do not fill whole bytes at 1, 2 or 4 bits, so the reader has to stop in the
        // middle of each row's last byte.
        for (int x = 0; x < 9; ++x) indices.push_back(static_cast<uint8_t>((x * 5) % entries));
        std::string path = th::tempPath("palette.png");
        // Only the 2-bit image carries transparency, and for just two of its four entries. It has
        // to be reported as having had alpha and still come back with its indices.
        writeRawPng(path, 9, 2, PNG_COLOR_TYPE_PALETTE, bits,
                    {pack(indices, bits), pack(indices, bits)}, palette,
                    bits == 2 ? std::vector<uint8_t>{0, 128} : std::vector<uint8_t>{});
        PngImage image;
        std::string error;
        ASSERT_TRUE(readPng(path, image, error)) << bits << ": " << error;
        ASSERT_TRUE(image.indexed);
        EXPECT_EQ(image.hadAlpha, bits == 2);
        EXPECT_EQ(image.page.colors, entries);
        std::vector<uint8_t> expected = indices;
        expected.insert(expected.end(), indices.begin(), indices.end());
        EXPECT_EQ(image.page.pixels, expected) << bits;
        // The order of the entries counts as well as their colours, since the pixels refer to them
        // by position.
        for (int i = 0; i < entries; ++i) {
            EXPECT_EQ(image.page.rgb[i * 3 + 0], palette[i].red);
            EXPECT_EQ(image.page.rgb[i * 3 + 1], palette[i].green);
            EXPECT_EQ(image.page.rgb[i * 3 + 2], palette[i].blue);
        }
    }
}

TEST(CliPng, IndexedWriteReadsBackExactly) {
    // A full palette, one that is no power of two, and a single entry. The middle one shows that
    // the number of entries comes back as 216 and is not rounded up to what 8 bits could address.
    for (int colors : {256, 216, 1}) {
        IndexedImage page;
        page.width = 37;
        page.height = 11;
        page.colors = colors;
        for (int i = 0; i < colors; ++i) {
            page.rgb[i * 3] = static_cast<uint8_t>(i);
            page.rgb[i * 3 + 1] = static_cast<uint8_t>(i * 5);
            page.rgb[i * 3 + 2] = static_cast<uint8_t>(255 - i);
        }
        // The step of 31 scatters the indices over the 407 pixels, and the remainder keeps each
        // one inside the palette.
        for (int i = 0; i < page.width * page.height; ++i)
            page.pixels.push_back(static_cast<uint8_t>((i * 31) % colors));
        std::string path = th::tempPath("indexed.png");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::string error;
        ASSERT_TRUE(writeIndexedPng(f, page, error)) << error;
        // The writer leaves the file open for its caller to close. Closing it flushes what is
        // still buffered, which must happen before the path is read back.
        std::fclose(f);
        PngImage back;
        ASSERT_TRUE(readPng(path, back, error)) << error;
        ASSERT_TRUE(back.indexed);
        EXPECT_EQ(back.page.colors, colors);
        EXPECT_EQ(back.page.pixels, page.pixels);
        // The whole palette is compared, so the entries past the used ones have to match as well.
        EXPECT_EQ(back.page.rgb, page.rgb);
    }
}

TEST(CliPng, UnreadableFilesGiveAReason) {
    std::string error;
    PngImage image;
    EXPECT_FALSE(readPng(th::tempPath("missing.png"), image, error));
    EXPECT_EQ(error, "no such file");

    std::string text = th::tempPath("text.png");
    th::writeFile(text, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    EXPECT_FALSE(readPng(text, image, error));
    EXPECT_EQ(error, "not a PNG file");

    std::string whole = th::tempPath("whole.png");
    // A row of 64 pixels is 192 bytes, three to a pixel.
    writeRawPng(whole, 64, 64, PNG_COLOR_TYPE_RGB, 8,
                std::vector<std::vector<uint8_t>>(64, std::vector<uint8_t>(192, 7)));
    auto bytes = th::readFile(whole);
    // The signature and the IHDR chunk take 33 bytes, so the first cut falls inside IHDR and the
    // second inside the head of the next chunk. The last cut takes away the 12 bytes of IEND and 8
    // more from the chunk before it, which leaves nearly all the pixel data in place.
    for (size_t cut : {size_t{20}, size_t{40}, bytes.size() - 20}) {
        std::string truncated = th::tempPath("cut.png");
        th::writeFile(truncated, fb::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        EXPECT_FALSE(readPng(truncated, image, error)) << cut;
        // rfind from position 0 tests for the beginning only; the reason behind it may vary with
        // the cut.
        EXPECT_EQ(error.rfind("unreadable PNG: ", 0), 0u) << error;
    }
}

// ---- Quantization ----------------------------------------------------------------

RgbImage distinctColours(int width, int height, int count) {
    RgbImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i) {
        // Red is the running number itself, so the colours are distinct for a count up to 256. The
        // picture needs at least count pixels for all of them to appear.
        int c = i % count;
        image.rgb.insert(image.rgb.end(),
                         {static_cast<uint8_t>(c), static_cast<uint8_t>(c * 7 % 256),
                          static_cast<uint8_t>(c / 2)});
    }
    return image;
}

TEST(CliQuantize, AtMost256ColoursAreKeptExactly) {
    // 256 is the last count that fits a palette as it is. The 32x16 picture has 512 pixels, so
    // each colour occurs at least twice.
    for (int count : {1, 2, 255, 256}) {
        RgbImage image = distinctColours(32, 16, count);
        IndexedImage out;
        // True beforehand, so the check shows that the call itself reported an exact result.
        bool quantized = true;
        std::string error;
        ASSERT_TRUE(toIndexed(image, out, quantized, error)) << error;
        EXPECT_FALSE(quantized) << count;
        EXPECT_EQ(out.colors, count);
        EXPECT_EQ(toRgb(out).rgb, image.rgb) << count;
    }
}

TEST(CliQuantize, MoreColoursAreReducedTo256CloseOnes) {
    RgbImage image;
    image.width = 128;
    image.height = 64;
    // Red is fixed by the column and green by the row, so all 8192 pixels differ in colour and no
    // exact palette is possible.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.rgb.insert(image.rgb.end(),
                             {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4),
                              static_cast<uint8_t>((x + y) % 256)});
    IndexedImage out;
    bool quantized = false;
    std::string error;
    ASSERT_TRUE(toIndexed(image, out, quantized, error)) << error;
    EXPECT_TRUE(quantized);
    // The lower bound rules out a reduction that would meet the upper limit with just a handful of
    // colours.
    EXPECT_GT(out.colors, 16);
    EXPECT_LE(out.colors, 256);
    std::set<uint8_t> used(out.pixels.begin(), out.pixels.end());
    // A set is sorted, so its last element is the highest index used, and it must point inside the
    // palette.
    EXPECT_LT(*used.rbegin(), out.colors);
    RgbImage back = toRgb(out);
    double error2 = 0;
    // Squares are summed over every channel of every pixel, so a few large errors weigh more than
    // many small ones.
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        double d = double(image.rgb[i]) - back.rgb[i];
        error2 += d * d;
    }
    EXPECT_LT(std::sqrt(error2 / image.rgb.size()), 8.0);  // root mean square error per channel
}

// ---- The filter library -----------------------------------------------------------

TEST(CliFilterLib, FindsTheSixEntryPointsByName) {
    FilterLib lib;
    std::string error;
    ASSERT_TRUE(openFilter(FLIC_FILTER_PATH, lib, error)) << error;
    EXPECT_NE(lib.info, nullptr);
    EXPECT_NE(lib.load, nullptr);
    EXPECT_NE(lib.save, nullptr);
    EXPECT_NE(lib.deletePage, nullptr);
    EXPECT_NE(lib.getStamp, nullptr);
    EXPECT_NE(lib.freeData, nullptr);
    closeFilter(lib);
    // Closing also clears the handle, so a closed library can be told from an open one.
    EXPECT_EQ(lib.handle, nullptr);
}

TEST(CliFilterLib, SaysWhyALibraryCannotServe) {
    FilterLib lib;
    std::string error;
    // The library next to the filter can be loaded but lacks the filter's functions, so this
    // failure comes only after the open has succeeded.
    std::string kernel =
        (std::filesystem::path(FLIC_FILTER_PATH).parent_path() / "libmorvix.so").string();
    EXPECT_FALSE(openFilter(kernel, lib, error));
    EXPECT_EQ(error, "the library has no entry point fltInfo");
    // A library that was opened and then refused must not leave its handle behind, or a caller
    // would take it for usable.
    EXPECT_EQ(lib.handle, nullptr);

    EXPECT_FALSE(openFilter(th::tempPath("nothing.so"), lib, error));
    // Only part of the text is compared, as the rest of the message comes from the system's
    // loader.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    std::string notElf = th::tempPath("text.so");
    // A file that exists but is no shared library. Its message is not pinned down, only that there
    // is one.
    th::writeFile(notElf, {'n', 'o', 't', '\n'});
    EXPECT_FALSE(openFilter(notElf, lib, error));
    EXPECT_FALSE(error.empty());
}

TEST(CliFilterLib, AGivenPathIsTheOnlyOneTried) {
    // A path given by the caller comes first, then the environment variable, then the default
    // places. The first two stand alone: when one of them is set, nothing else is tried, so a
    // wrong path is reported and not hidden by a library found elsewhere.
    EXPECT_EQ(filterCandidates("/x/lib.so"), std::vector<std::string>{"/x/lib.so"});
    setenv(FILTER_PATH_VARIABLE, "/y/lib.so", 1);
    EXPECT_EQ(filterCandidates(""), std::vector<std::string>{"/y/lib.so"});
    EXPECT_EQ(filterCandidates("/x/lib.so"), std::vector<std::string>{"/x/lib.so"});
    FilterLib lib;
    std::string subject, error;
    EXPECT_FALSE(loadFilter("", lib, subject, error));
    // The subject names the file that failed, here the one from the variable, so the message can
    // tell the user which path to look at.
    EXPECT_EQ(subject, "/y/lib.so");
    EXPECT_EQ(error.rfind("cannot load the filter library: ", 0), 0u) << error;
    // The variable belongs to the whole process. It has to go before the default places are asked
    // for, and so that tests run later do not see it.
    unsetenv(FILTER_PATH_VARIABLE);

    auto defaults = filterCandidates("");
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(std::filesystem::path(defaults[0]).filename(),
              FILTER_LIBRARY_NAME);  // beside the program
    EXPECT_EQ(std::filesystem::path(defaults[1]).parent_path().filename(),
              "lib");  // an installation's lib folder
}

// ---- Messages ---------------------------------------------------------------------------

TEST(CliCheck, PagesOnTheirOwnAreAllOrAnEvenSpreadWithinTheBudget) {
    EXPECT_EQ(pagesToLoadAlone(5, 32, 24), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(pagesToLoadAlone(0, 32, 24).empty());
    // 384 pages of 320x200 come to about 24.6 million pixels and are still all loaded.
    EXPECT_EQ(pagesToLoadAlone(384, 320, 200).size(), 384u);
    // 4000 pages of 640x480 come to about 1.2 billion pixels, too many to load one by one. With
    // three pages of the largest size, at least two and fewer than three must be chosen, which
    // leaves exactly the first and the last.
    for (auto [pages, width, height] :
         {std::tuple{4000, 640, 480}, {4000, 65535, 65535}, {3, 65535, 65535}}) {
        SCOPED_TRACE(pages);
        std::vector<int32_t> chosen = pagesToLoadAlone(pages, width, height);
        ASSERT_GE(chosen.size(), 2u);
        EXPECT_LT(chosen.size(), static_cast<size_t>(pages));
        EXPECT_EQ(chosen.front(), 1);
        EXPECT_EQ(chosen.back(), pages);
        EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
        // Equal neighbours are enough to look for, because the list has just been found sorted.
        EXPECT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end())
            << "no page twice";
    }
}

// The work copy of an edit is the user's alone until it takes the file's
// place, whatever the umask: a private file is never open to others while it
// is edited. A new file then gets the umask's permissions.
TEST(CliTempFile, IsTheUsersAloneUntilItTakesItsPlace) {
    // The mask can only be read by setting it, and it holds for the whole process, so it is
    // restored at once.
    mode_t mask = umask(0);  // read, then put back
    umask(mask);
    std::string target = th::tempPath("private.flc");
    th::writeFile(target, th::numbered(16));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    auto modeOf = [](int fd) {
        // A failed fstat gives 0, which matches none of the expected modes. The mask 07777 drops
        // the bits for the kind of file.
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
    };
    std::string error;
    OutputTarget existing;
    ASSERT_TRUE(resolveOutput(target, existing, error)) << error;
    {
        // This work copy is checked and then dropped at the end of the block without ever being
        // handed to replaceWith, so the target is not replaced.
        TempFile edit;
        ASSERT_TRUE(edit.create(existing.folder, existing.name, error)) << error;
        EXPECT_EQ(modeOf(edit.fd()), 0600u) << "an edit's copy of a private file";
    }
    std::string fresh = th::tempPath("fresh.flc");
    OutputTarget output;
    ASSERT_TRUE(resolveOutput(fresh, output, error)) << error;
    TempFile create;
    ASSERT_TRUE(create.create(output.folder, output.name, error)) << error;
    EXPECT_EQ(modeOf(create.fd()), 0600u) << "a new file while it is written";
    // Only this step gives the file its name. Until then it is held by descriptor, which is why
    // the mode is read with fstat before and with stat on the path after.
    ASSERT_TRUE(replaceWith(create, output, nullptr, false, fresh, error)) << error;
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // These are the permissions an ordinary new file would get: with a mask of 022, 0666 becomes
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "a new file once it has its name";
}

// Whether every extent of the open file is shared with another file.
bool extentsShared(int fd) {
    constexpr uint32_t MOST = 32;
    // The request ends in an array without a size of its own, so the buffer has room for the
    // extents behind it. The vector is filled with zeros, so the request starts at offset 0 and
    // sets no flags.
    std::vector<uint8_t> room(sizeof(fiemap) + MOST * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(room.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = MOST;
    // A file system that cannot answer the request, or a file without extents, counts as not
    // shared.
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (uint32_t i = 0; i < map->fm_mapped_extents; ++i)
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0) return false;
    return true;
}

// The copy an edit works on is the whole file wherever it goes: into an
// empty file (a clone of its extents where the file system shares them), a
// file already written to, a pipe. Where mkfs.xfs and a loop mount are at
// hand (root), the clone is shown on XFS too.
TEST(CliFiles, ACopyIsTheWholeFileAndAClonedOneSharesItsExtents) {
    // Runs the three kinds of copy in one folder. The flag says whether the copy into an empty
    // file is expected to share the source's extents there.
    auto check = [](const std::string& folder, bool cloned) {
        // 3 MiB is far more than a pipe holds and more than a single small read or write would
        // move, so the copy has to go on until everything has arrived.
        const fb::Bytes bytes = th::numbered(3 << 20);
        th::writeFile(folder + "/from.flc", bytes);
        int from = open((folder + "/from.flc").c_str(), O_RDONLY);
        ASSERT_GE(from, 0);
        std::string error;
        int empty = open((folder + "/empty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_TRUE(copyData(from, empty, error)) << error;
        // The position must end up behind the data even when the extents were cloned and nothing
        // was written through the descriptor, so that later writes go on from there.
        EXPECT_EQ(lseek(empty, 0, SEEK_CUR), static_cast<off_t>(bytes.size())) << "left at its end";
        EXPECT_EQ(extentsShared(empty), cloned);
        close(empty);
        EXPECT_EQ(th::readFile(folder + "/empty"), bytes);
        int started = open((folder + "/started").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // With two bytes already written, the copy must go behind them: sharing the source from
        // its first byte would lose them.
        ASSERT_EQ(write(started, "ab", 2), 2);
        // The source descriptor is not rewound between the copies, yet each one has to deliver the
        // whole file, wherever the last one left its position.
        ASSERT_TRUE(copyData(from, started, error)) << error;
        close(started);
        fb::Bytes expected = {'a', 'b'};
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(th::readFile(folder + "/started"), expected);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // The copy runs on a thread of its own because the writer blocks once the pipe is full.
        // Read and written from one thread, the test would wait for itself.
        std::thread copier([&] {
            std::string e;
            EXPECT_TRUE(copyData(from, pipeEnds[1], e)) << e;
            // Closing the write end is what gives the reader its end of file; without it the loop
            // below would wait for more.
            close(pipeEnds[1]);
        });
        fb::Bytes piped;
        uint8_t chunk[1 << 16];
        for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
            piped.insert(piped.end(), chunk, chunk + n);
        // Joined before the descriptors are closed, since the thread still uses the source and the
        // pipe through references.
        copier.join();
        close(pipeEnds[0]);
        EXPECT_EQ(piped, bytes);
        close(from);
    };
    {
        SCOPED_TRACE("the test's own folder");
        check(th::tempPath("."), false);
    }
    const std::string image = th::tempPath("xfs.img"), mount = th::tempPath("xfs");
    std::filesystem::create_directory(mount);
    // The user is checked first, so without root none of the commands is run. The image is a
    // sparse file, and reflink=1 turns on the sharing of extents that the check looks for. If any
    // link of the chain fails, the rest of the test is skipped, after the copies in the test's own
    // folder have been checked.
    if (geteuid() != 0 ||
        ct::runShell("truncate -s 320M " + image + " && mkfs.xfs -q -m reflink=1 " + image +
                     " 2>/dev/null && mount -o loop " + image + " " + mount + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no XFS loop mount here (root, xfsprogs and a loop device)";
    {
        SCOPED_TRACE("XFS");
        check(mount, true);
    }
    // A failed ASSERT inside check returns from the lambda only, so the image is unmounted even
    // after a failure there.
    EXPECT_EQ(ct::runShell("umount " + mount), 0);
}

TEST(CliMessages, EveryResultHasWords) {
    // The fallback text for an unknown code contains the word unexpected, so finding it means a
    // code has no message of its own. A code added to the filter needs a place in this list to be
    // covered.
    for (int32_t code : std::vector<int32_t>{
             0, FLT_ERR_NOMEM, FLT_ERR_SEEK, FLT_ERR_WRITE, FLT_ERR_READ, FLT_ERR_NOFILE,
             FLT_ERR_FORMAT, FLT_ERR_OPEN_READ, FLT_ERR_OPEN_WRITE, FLT_ERR_BPP, FLT_ERR_NOSTAMP,
             FLT_ERR_SIZE, FLT_ERR_TRUNCATED, MORVIX_ERR_BITMAP, MORVIX_ERR_NOMEM, MORVIX_ERR_LIMIT,
             MORVIX_ERR_ROW, MORVIX_ERR_FAULT, HOST_BAD_PAGE})
        EXPECT_EQ(resultMessage(code).find("unexpected"), std::string::npos) << code;
    // An unknown code keeps its number in the text, sign included, so that it can still be looked
    // up.
    EXPECT_EQ(resultMessage(-12345), "unexpected result -12345 from the filter");
}

}  // namespace
