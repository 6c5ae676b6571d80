// End-to-end runs of `flic convert`: FLC and FLI files to animated GIF and
// back with every page's colours kept, GIFs made by Pillow read as Pillow
// shows them, and damaged or hostile GIFs refused with nothing written.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "CliHarness.h"
#include "TestHost.h"
#include "media/Apng.h"
#include "media/Gif.h"
#include "media/GifLzw.h"
#include "media/Png.h"

namespace fs = std::filesystem;
using ct::flic;
using ct::FlicRun;
using ct::quote;
using ct::savePng;

namespace {

const std::string PILLOW_GIF = std::string(FLIC_SOURCE_DIR) + "/tests/support/PillowGif.py";
// Debian's interpreter, the one python3-pil installs Pillow for.
const std::string PYTHON = "/usr/bin/python3";

// What Pillow shows of a GIF.
struct PillowView {
    int frames = 0;
    int width = 0;
    int height = 0;
    int loop = -1;               // -1 without a NETSCAPE2.0 extension
    std::vector<int> durations;  // milliseconds, one per frame
    std::string rgb;             // every frame over the background colour, 8-bit RGB
};

// `background`: RRGGBB to lay the frames over instead of the GIF's background colour.
PillowView pillowView(const std::string& gif, const std::string& dir,
                      const std::string& background = "") {
    const std::string rgbPath = dir + "/.pillow.rgb", textPath = dir + "/.pillow.txt";
    EXPECT_EQ(ct::runShell(PYTHON + " " + quote(PILLOW_GIF) + " frames " + quote(gif) + " " +
                           quote(rgbPath) + " " + background + " >" + quote(textPath)),
              0)
        << "Pillow cannot read " << gif;
    PillowView view;
    std::istringstream text(ct::slurp(textPath));
    text >> view.frames >> view.width >> view.height >> view.loop;
    for (int d = 0; text >> d;) view.durations.push_back(d);
    view.rgb = ct::slurp(rgbPath);
    fs::remove(rgbPath);
    fs::remove(textPath);
    return view;
}

void pillowMake(const std::string& kind, const std::string& gif) {
    ASSERT_EQ(ct::runShell(PYTHON + " " + quote(PILLOW_GIF) + " " + kind + " " + quote(gif)), 0)
        << "Pillow (Debian's python3-pil) cannot make the " << kind << " GIF";
}

// Every frame ffmpeg decodes from a file, 8-bit RGB, each decoded frame once.
std::string ffmpegRgb(const std::string& path, const std::string& dir) {
    const std::string out = dir + "/.ffmpeg.rgb";
    EXPECT_EQ(ct::runShell("ffmpeg -loglevel error -i " + quote(path) +
                           " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y " + quote(out)),
              0);
    std::string rgb = ct::slurp(out);
    fs::remove(out);
    return rgb;
}

// Every page of a FLIC file as the filter loads it, 8-bit RGB.
std::string flicRgb(const std::string& path) {
    std::string rgb;
    for (const auto& page : th::loadAll(path)) {
        EXPECT_EQ(page.result, FLT_OK) << path;
        for (uint8_t p : page.pixels)
            rgb.append(reinterpret_cast<const char*>(&page.rgb[p * 3]), 3);
    }
    return rgb;
}

// Frame-by-frame equality, naming the first frame that differs.
void expectSameFrames(const std::string& shown, const std::string& expected, size_t frameBytes,
                      const std::string& what) {
    ASSERT_GT(frameBytes, 0u);
    ASSERT_EQ(shown.size(), expected.size()) << what << ": " << shown.size() / frameBytes
                                             << " frames, not " << expected.size() / frameBytes;
    for (size_t at = 0; at < expected.size(); ++at)
        ASSERT_EQ(shown[at], expected[at]) << what << ": frame " << at / frameBytes + 1
                                           << " differs first at pixel " << at % frameBytes / 3;
}

// ---- GIF fixtures made with giflib, for what Pillow would not write ----------

struct FixtureFrame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    std::vector<uint8_t> pixels;  // width x height, top row first; zeros when empty
    bool interlace = false;       // rows stored in the interlaced order
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
};

// Black and white, the fixtures' global table. Made by a function: GCC 12
// at -O2 -g warns (-Wmaybe-uninitialized) on the initializer list of a
// member's default.
std::vector<uint8_t> blackAndWhite() {
    std::vector<uint8_t> table(6, 0);
    std::fill(table.begin() + 3, table.end(), 255);
    return table;
}

struct FixtureGif {
    int width = 1;
    int height = 1;
    std::vector<uint8_t> colours = blackAndWhite();  // global table, RGB
    int background = 0;
    std::vector<FixtureFrame> frames;
};

int appendTo(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<fb::Bytes*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

fb::Bytes gifBytes(const FixtureGif& fixture) {
    fb::Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendTo, &error);
    EGifSetGifVersion(gif, true);
    std::vector<GifColorType> colours;
    for (size_t i = 0; i + 2 < fixture.colours.size(); i += 3)
        colours.push_back({fixture.colours[i], fixture.colours[i + 1], fixture.colours[i + 2]});
    ColorMapObject map{static_cast<int>(colours.size()),
                       GifBitSize(static_cast<int>(colours.size())), false, colours.data()};
    EXPECT_EQ(EGifPutScreenDesc(gif, fixture.width, fixture.height, 8, fixture.background, &map),
              GIF_OK);
    for (const auto& f : fixture.frames) {
        GraphicsControlBlock control{f.disposal, false, 0, f.transparent};
        GifByteType extension[4];
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE,
                         static_cast<int>(EGifGCBToExtension(&control, extension)), extension);
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, nullptr),
                  GIF_OK);
        std::vector<uint8_t> pixels = f.pixels;
        pixels.resize(static_cast<size_t>(f.width) * f.height);
        std::vector<int> rows;
        const std::array<std::pair<int, int>, 4> passes = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
        for (auto [first, step] : passes)
            for (int y = first; f.interlace && y < f.height; y += step) rows.push_back(y);
        for (int y = 0; !f.interlace && y < f.height; ++y) rows.push_back(y);
        for (int y : rows)
            EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * f.width, f.width);
    }
    EGifCloseFile(gif, &error);
    return out;
}

// Four frames over a 4 x 6 screen in red, green, blue and white, the
// background blue: disposal to the background and to what was there before,
// transparency, an interlaced frame, and index 5, which lies past the table's
// end and shows black.
fb::Bytes drawnGif() {
    FixtureGif fixture;
    fixture.width = 4;
    fixture.height = 6;
    fixture.colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
                       0,   0, 0, 0, 0,   0, 0, 0, 0,   0,   0,   0};
    fixture.background = 2;
    fixture.frames = {
        {1, 1, 2, 2, {0, 0, 0, 0}, false, DISPOSE_BACKGROUND},
        {0, 0, 1, 1, {5}, false, DISPOSE_PREVIOUS},
        {0,
         0,
         4,
         6,
         {3, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 1, 3, 1, 3},
         true,
         DISPOSE_DO_NOT,
         3},
        {2, 4, 2, 2, {0, 1, 1, 0}, false, DISPOSAL_UNSPECIFIED},
    };
    fb::Bytes bytes = gifBytes(fixture);
    // The global table declared 4 entries long, its second half dropped: the
    // frames keep their 3-bit codes, so index 5 lies past the table's end.
    bytes[10] = static_cast<uint8_t>((bytes[10] & 0xF8) | 1);
    bytes.erase(bytes.begin() + 13 + 12, bytes.begin() + 13 + 24);
    return bytes;
}

// A picture written as rows of colour letters, e.g. {"RRB", "BBB"}, as 8-bit RGB.
std::string letters(const std::vector<std::string>& rows) {
    std::string rgb;
    for (const auto& row : rows)
        for (char c : row) {
            switch (c) {
                case 'R': rgb += std::string("\xff\x00\x00", 3); break;
                case 'G': rgb += std::string("\x00\xff\x00", 3); break;
                case 'B': rgb += std::string("\x00\x00\xff", 3); break;
                case 'W': rgb += std::string("\xff\xff\xff", 3); break;
                default: rgb += std::string(3, '\0'); break;  // K, black
            }
        }
    return rgb;
}

// An indexed page with the seed's palette: diagonal stripes.
IndexedImage stripes(int seed) {
    IndexedImage page;
    page.width = 40;
    page.height = 30;
    page.colors = PALETTE_ENTRIES;
    fb::Bytes palette = fb::testPalette(static_cast<uint8_t>(seed));
    std::copy(palette.begin(), palette.end(), page.rgb.begin());
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            page.pixels.push_back(static_cast<uint8_t>((x + y) * 5 + seed));
    return page;
}

// Sets an FLC file's delay in its header (milliseconds, at offset 16).
void setFlcDelay(const std::string& path, uint32_t ms) {
    fb::Bytes bytes = th::readFile(path);
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<uint8_t>(ms >> (8 * i));
    th::writeFile(path, bytes);
}

class CliConvertEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ct::FLIC.empty()) GTEST_SKIP() << "the flic tool is not built";
        dir = th::tempDir();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    void convert(const std::string& in, const std::string& out, const std::string& err = "") {
        FlicRun r = flic({"convert", in, out, "--force"}, dir);  // a fixture made again
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, err);
    }

    std::string dir;
};

TEST_F(CliConvertEndToEnd, FlcToGifToFlcKeepsEveryPage) {
    // Pages that make the GIF writer store the whole screen, a part of it,
    // one pixel (nothing changed), and a page's own palette.
    IndexedImage first = stripes(1);
    IndexedImage moved = first;
    for (int y = 5; y < 12; ++y)
        for (int x = 20; x < 31; ++x) moved.pixels[y * 40 + x] = 7;
    IndexedImage recoloured = stripes(2);
    IndexedImage oneEntry = recoloured;
    oneEntry.rgb[(recoloured.pixels[0]) * 3] ^=
        0x80;  // one palette entry differs, so do its pixels
    const std::vector<IndexedImage> pages = {first, moved, moved, recoloured, oneEntry};
    std::vector<std::string> args = {"create", "anim.flc"};
    for (size_t i = 0; i < pages.size(); ++i) {
        args.push_back("p" + std::to_string(i) + ".png");
        savePng(path(args.back()), pages[i]);
    }
    ASSERT_EQ(flic(args, dir).status, 0);
    setFlcDelay(path("anim.flc"), 120);
    const std::string expected = flicRgb(path("anim.flc"));
    const size_t frameBytes = 40 * 30 * 3;
    ASSERT_EQ(expected.size(), pages.size() * frameBytes);

    convert("anim.flc", "anim.gif");
    PillowView pillow = pillowView(path("anim.gif"), dir);
    EXPECT_EQ(pillow.frames, 5);
    EXPECT_EQ(pillow.width, 40);
    EXPECT_EQ(pillow.height, 30);
    EXPECT_EQ(pillow.loop, 0) << "loops forever";
    EXPECT_EQ(pillow.durations, std::vector<int>(5, 120));
    expectSameFrames(pillow.rgb, expected, frameBytes, "Pillow");
    expectSameFrames(ffmpegRgb(path("anim.gif"), dir), expected, frameBytes, "ffmpeg");

    // The pages come back exactly, with the GIF's delay.
    convert("anim.gif", "back.flc");
    expectSameFrames(flicRgb(path("back.flc")), expected, frameBytes, "back.flc");
    EXPECT_EQ(th::loadAll(path("back.flc"))[0].delay, 120);
    ct::expectSound(dir, "back.flc");
    EXPECT_EQ(ct::listing(dir).size(), pages.size() + 3) << "no temporary file is left";
}

TEST_F(CliConvertEndToEnd, EachFrameCarriesTheDelayToAHundredthOfASecond) {
    IndexedImage page = stripes(3);
    savePng(path("p.png"), page);
    ASSERT_EQ(flic({"create", "anim.flc", "p.png", "p.png"}, dir).status, 0);
    const std::vector<std::pair<uint32_t, int>> cases = {
        {0, 0}, {3, 10}, {50, 50}, {54, 50}, {55, 60}, {1000, 1000}, {700000, 655350}};
    for (auto [ms, shown] : cases) {
        setFlcDelay(path("anim.flc"), ms);
        convert("anim.flc", "anim.gif");
        EXPECT_EQ(pillowView(path("anim.gif"), dir).durations, std::vector<int>(2, shown))
            << ms << " ms";
    }
    // An FLI counts its delay in 1/70 s: 3/70 s is 42 ms, 40 in a GIF.
    const std::string fli = std::string(FLIC_CORPUS_DIR) + "/allegro-pas/intro.fli";
    convert(fli, "intro.gif");
    PillowView intro = pillowView(path("intro.gif"), dir);
    EXPECT_EQ(intro.durations, std::vector<int>(51, 40));
    const std::string pages = flicRgb(fli);
    expectSameFrames(intro.rgb, pages, 320 * 200 * 3, "intro.gif in Pillow");
    expectSameFrames(ffmpegRgb(path("intro.gif"), dir), pages, 320 * 200 * 3,
                     "intro.gif in ffmpeg");
}

TEST_F(CliConvertEndToEnd, TheFilesAreTheSameWhateverTheNumberOfThreads) {
    // Frames are encoded, and GIF frames turned into pages, on the pool: an
    // FLI of more pages than threads to a GIF and back, and a GIF with a
    // frame of more than 256 colours.
    pillowMake("many", path("many.gif"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(FLIC_CORPUS_DIR) + "/allegro-pas/intro.fli", "intro.gif"},
        {path("intro-1.gif"), "back.flc"},
        {path("many.gif"), "many.flc"}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        const fs::path name(out);
        std::string written[2];
        for (int i = 0; i < 2; ++i) {
            const std::string jobs = i == 0 ? "1" : "4";
            const std::string target =
                path(name.stem().string() + "-" + jobs + name.extension().string());
            FlicRun r = flic({"convert", "--quiet", "-j", jobs, in, target}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            written[i] = ct::slurp(target);
        }
        EXPECT_FALSE(written[0].empty());
        EXPECT_TRUE(written[0] == written[1]) << out << " differs with 4 threads";
    }
}

TEST_F(CliConvertEndToEnd, AnFliBecomesAnFlcWithItsPagesAndPalettes) {
    // The delay in milliseconds: an FLI's 3/70 s becomes 42 ms.
    for (auto [name, delayMs] :
         {std::pair{"allegro-pas/intro.fli", 42}, {"pillow/2422.flc", 171}}) {
        SCOPED_TRACE(name);
        const std::string in = std::string(FLIC_CORPUS_DIR) + "/" + name;
        convert(in, "out.flc");
        auto source = th::loadAll(in);
        auto written = th::loadAll(path("out.flc"));
        ASSERT_EQ(written.size(), source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            ASSERT_EQ(written[i].result, FLT_OK) << "page " << i + 1;
            EXPECT_EQ(written[i].pixels, source[i].pixels) << "page " << i + 1;
            EXPECT_EQ(written[i].rgb, source[i].rgb) << "page " << i + 1;
            EXPECT_EQ(written[i].delay, delayMs);
        }
        ct::expectSound(dir, "out.flc");
    }
}

namespace {

// The pages of a FLIC file whose frames hold colour chunks alone.
std::set<int> colourOnlyPages(const std::string& dir, const std::string& file) {
    FlicRun r = flic({"info", "--frames", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<int> pages;
    const std::regex line(R"(^ +\d+ +\d+ +\d+ +0xF1FA frame +(\d+) +(.*)$)");
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        std::istringstream chunks(m[2].str());
        bool colours = true;
        for (std::string chunk; std::getline(chunks, chunk, ',');)
            colours = colours && chunk.find("COLOR_") != std::string::npos;
        if (colours) pages.insert(std::stoi(m[1].str()));
    }
    return pages;
}

}  // namespace

TEST_F(CliConvertEndToEnd, APaletteAnimationComesBackAsColourChanges) {
    // Stripes whose colours cycle, and a block that moves on pages 4 and 7:
    // through an APNG (one palette for every frame) or a GIF and back, every
    // page is the same, the pages that only change colours change colours
    // alone again, and the file is at most a tenth larger. UNTITLED.F changes
    // its palette on every page and pixels on most.
    std::vector<std::string> args = {"create", "cycle.flc"};
    for (int k = 0; k < 8; ++k) {
        IndexedImage page;
        page.width = 40;
        page.height = 30;
        page.colors = 10;
        for (int e = 1; e <= 8; ++e) {
            const int shade = (e - 1 + k) % 8;
            page.rgb[e * 3 + 1] = static_cast<uint8_t>(40 + shade * 25);
            page.rgb[e * 3 + 2] = static_cast<uint8_t>(255 - shade * 20);
        }
        page.rgb[9 * 3] = 255;
        const int block = k < 3 ? 4 : k < 6 ? 14 : 24;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                page.pixels.push_back(x >= block && x < block + 8 && y >= 10 && y < 18
                                          ? 9
                                          : static_cast<uint8_t>((x + y) / 3 % 8 + 1));
        args.push_back("p" + std::to_string(k) + ".png");
        savePng(path(args.back()), page);
    }
    ASSERT_EQ(flic(args, dir).status, 0);
    const std::set<int> colourOnly = {2, 3, 5, 6, 8};
    ASSERT_EQ(colourOnlyPages(dir, "cycle.flc"), colourOnly);
    const std::string untitled = std::string(FLIC_CORPUS_DIR) + "/jkent-src/UNTITLED.F";
    for (const std::string& in : {path("cycle.flc"), untitled}) {
        const std::string pages = flicRgb(in);
        const std::set<int> before = colourOnlyPages(dir, in);
        for (const char* via : {"via.png", "via.gif"}) {
            SCOPED_TRACE(in + " " + via);
            convert(in, via);
            convert(via, "back.flc");
            expectSameFrames(flicRgb(path("back.flc")), pages,
                             pages.size() / th::loadAll(in).size(), "back.flc");
            EXPECT_LE(fs::file_size(path("back.flc")), 1.10 * fs::file_size(in));
            const std::set<int> after = colourOnlyPages(dir, "back.flc");
            EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
            ct::expectSound(dir, "back.flc");
        }
    }
}

TEST_F(CliConvertEndToEnd, AGifFromPillowBecomesTheFramesPillowShows) {
    pillowMake("mixed", path("mixed.gif"));
    PillowView pillow = pillowView(path("mixed.gif"), dir, "203040");
    ASSERT_EQ(pillow.frames, 7);
    FlicRun r = flic({"convert", "mixed.gif", "mixed.flc", "--background", "#203040"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: mixed.gif: frame delays vary from 50 to 200 ms; the most common, 50 ms, is "
              "the animation's delay (--keep-timing keeps them all)\n");
    expectSameFrames(flicRgb(path("mixed.flc")), pillow.rgb, 48 * 32 * 3, "mixed.flc");

    // Two frames of 256 colours each, together more: every page on one
    // palette made from both, close to what Pillow shows, and what the
    // second frame leaves of the first keeps its colours.
    pillowMake("many", path("many.gif"));
    pillow = pillowView(path("many.gif"), dir, "000000");
    r = flic({"convert", "many.gif", "many.flc", "--background", "black"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: many.gif: its pages show more than 256 colours at once; every page shares "
              "one palette of 256 made from all of them\n");
    auto pages = th::loadAll(path("many.flc"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].rgb, pages[1].rgb) << "one palette";
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (x >= 8 && x < 24 && y >= 8 && y < 24) continue;
            ASSERT_EQ(pages[0].pixels[y * 32 + x], pages[1].pixels[y * 32 + x]) << x << "," << y;
        }
    }
    const std::string ours = flicRgb(path("many.flc"));
    ASSERT_EQ(ours.size(), pillow.rgb.size());
    double sum = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        sum += std::pow(double(uint8_t(ours[i])) - uint8_t(pillow.rgb[i]), 2);
    EXPECT_LT(std::sqrt(sum / ours.size()), 8.0);
}

TEST_F(CliConvertEndToEnd, DisposalTransparencyAndInterlaceCompositeAsViewersShowThem) {
    fb::Bytes bytes = drawnGif();
    bytes.pop_back();  // no trailer: the frames before the cut are whole
    th::writeFile(path("drawn.gif"), bytes);
    convert("drawn.gif", "drawn.flc",
            "flic: drawn.gif: the file ends without the GIF trailer; its whole frames are read\n");
    const std::string expected =
        letters({"BBBB", "BRRB", "BRRB", "BBBB", "BBBB", "BBBB"}) +  // over the background
        letters({"KBBB", "BBBB", "BBBB", "BBBB", "BBBB", "BBBB"}) +  // red gone, past the table
        letters({"BGGG", "GGGG", "BBBB", "BBRR", "RRRR", "GBGB"}) +  // black restored; holes
        letters({"BGGG", "GGGG", "BBBB", "BBRR", "RRRG", "GBGR"});
    expectSameFrames(flicRgb(path("drawn.flc")), expected, 4 * 6 * 3, "drawn.flc");
}

TEST_F(CliConvertEndToEnd, DamagedAndHostileFilesAreRefusedAndNothingIsWritten) {
    FixtureGif two;
    two.width = 16;
    two.height = 16;
    two.frames = {{0, 0, 16, 16, std::vector<uint8_t>(256, 1)}, {0, 0, 16, 16, {}}};
    const fb::Bytes whole = gifBytes(two);
    th::writeFile(path("two.gif"), whole);
    th::writeFile(path("cut.gif"), fb::Bytes(whole.begin(), whole.end() - 6));
    th::writeFile(path("header.gif"), fb::Bytes(whole.begin(), whole.begin() + 10));
    th::writeFile(path("screen.gif"), fb::Bytes(whole.begin(), whole.begin() + 19));
    FixtureGif huge;
    huge.width = 65535;
    huge.height = 65535;
    huge.frames = {{}};
    th::writeFile(path("huge.gif"), gifBytes(huge));
    // A small file whose screen would take gigabytes: refused before any of it is held.
    FixtureGif wide;
    wide.width = 16000;
    wide.height = 16000;
    wide.frames.resize(50);
    th::writeFile(path("wide.gif"), gifBytes(wide));
    FixtureGif empty;
    empty.width = 0;
    empty.height = 0;
    th::writeFile(path("empty.gif"), gifBytes(empty));
    FixtureGif none;
    th::writeFile(path("none.gif"), gifBytes(none));
    FixtureGif many;
    many.frames.resize(4001);
    th::writeFile(path("many.gif"), gifBytes(many));
    th::writeFile(path("text.png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    FixtureGif fine;
    fine.frames = {{}};
    th::writeFile(path("fine.gif"), gifBytes(fine));
    th::writeFile(path("old.flc"), {'k', 'e', 'e', 'p'});

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string env = "";
    };
    const std::vector<Case> cases = {
        {{"cut.gif", "out.flc"},
         1,
         "flic: cut.gif: the GIF is truncated or damaged at frame 2 (Failed to read from given "
         "file)\n"},
        {{"header.gif", "out.flc"},
         1,
         "flic: header.gif: the GIF is truncated or damaged at its screen descriptor\n"},
        {{"screen.gif", "out.flc"},
         1,
         "flic: screen.gif: the GIF is truncated or damaged at the record after the screen (Failed "
         "to read from "
         "given file)\n"},
        {{"huge.gif", "out.flc"},
         1,
         "flic: huge.gif: the GIF's 65535x65535 screen needs 25769017350 bytes to convert, more "
         "than the bitmap limit of 268435456 bytes (MORVIX_MAX_BITMAP_BYTES)\n"},
        {{"wide.gif", "out.flc"},
         1,
         "flic: wide.gif: the GIF's 16000x16000 screen needs 1536000000 bytes to convert, more "
         "than the bitmap limit of 268435456 bytes (MORVIX_MAX_BITMAP_BYTES)\n"},
        {{"two.gif", "out.flc"},
         1,
         "flic: two.gif: the GIF's 16x16 screen needs 1536 bytes to convert, more than the "
         "bitmap limit of 255 bytes (MORVIX_MAX_BITMAP_BYTES)\n",
         "MORVIX_MAX_BITMAP_BYTES=255"},
        {{"empty.gif", "out.flc"}, 1, "flic: empty.gif: the GIF's screen is empty (0x0)\n"},
        {{"none.gif", "out.flc"}, 1, "flic: none.gif: the GIF has no frames\n"},
        {{"many.gif", "out.flc"}, 1, "flic: many.gif: the GIF has more than 4000 frames\n"},
        {{"fine.gif", "old.flc"}, 1, "flic: old.flc: already exists; --force (-y) replaces it\n"},
        {{"fine.gif", "old.flc", "--force"},
         1,
         "flic: old.flc: cannot write the file\n",
         "FLIC_DEBUG_FAIL_WRITE=1"},
        {{"missing.gif", "out.flc"}, 1, "flic: missing.gif: no such file\n"},
        {{"text.png", "out.gif"},
         1,
         "flic: text.png: not a FLIC file: it has 12 bytes, fewer than the 128 of a FLIC header "
         "[header-short]\n"},
        {{"fine.gif", "out.fli"},
         2,
         "flic: OUT must end in .gif, .flc, .png or .apng (PNG pages come from flic export)\nTry "
         "'flic convert --help'.\n"},
        {{"fine.gif"},
         2,
         "flic: missing operands; usage: flic convert IN OUT [--force] [--delay MS | --fps N | "
         "--keep-timing | --rate N] [--palette MODE] [-j N] [--format FMT] [--pages LIST] "
         "[--reverse] [--loop N] "
         "[--colors N] [--dither MODE] [--crop WxH+X+Y] [--resize WxH | --fit WxH] "
         "[--background COLOR]\nTry 'flic convert --help'.\n"},
    };
    const auto before = ct::listing(dir);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FlicRun r = flic(args, dir, c.env);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(ct::listing(dir), before) << shown << ": an output or a temporary file is left";
    }
    EXPECT_EQ(th::readFile(path("old.flc")), (fb::Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(CliConvertEndToEnd, HelpNamesTheCommand) {
    FlicRun help = flic({"--help"}, dir);
    EXPECT_NE(help.out.find("  convert  convert between FLC, FLI, animated GIF and animated PNG\n"),
              std::string::npos)
        << help.out;
    FlicRun own = flic({"convert", "--help"}, dir);
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out.rfind("Usage: flic convert IN OUT [", 0), 0u) << own.out;
}

// giflib's reader, from memory.
struct MemoryReader {
    const fb::Bytes& bytes;
    size_t at = 0;
};
int readFrom(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<MemoryReader*>(gif->UserData);
    const int n =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(length), in->bytes.size() - in->at));
    std::copy_n(in->bytes.begin() + static_cast<long>(in->at), n, out);
    in->at += static_cast<size_t>(n);
    return n;
}

// The tool's LZW encoder, read back by giflib: pictures that fill the
// dictionary (noise: a code a pixel, so that it is cleared again and again),
// that cross every code size, that repeat (each code's last extension, one
// pixel or two at a time), one pixel, one column.
TEST(GifLzw, ImageDataDecodesToItsPixelsAtEveryCodeSizeAndAcrossClears) {
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        std::function<uint8_t(int32_t x, int32_t y)> pixel;
    };
    const std::vector<Case> cases = {
        {"one pixel", 1, 1, [](int32_t, int32_t) { return uint8_t{7}; }},
        {"noise", 301, 97,
         [](int32_t x, int32_t y) {
             return static_cast<uint8_t>((x * 7919 + y * 104729) * 2654435761u >> 24);
         }},
        {"one colour", 640, 480, [](int32_t, int32_t) { return uint8_t{255}; }},
        {"stripes", 320, 200,
         [](int32_t x, int32_t y) {
             return static_cast<uint8_t>((x >> 4) + (y >> 3) + ((x & 12) == 0 ? 64 : 0));
         }},
        {"runs and noise", 333, 211,
         [](int32_t x, int32_t y) {
             return static_cast<uint8_t>(x % 50 < 40 ? 3 : (x * 31 + y * 17) % 251);
         }},
        {"one column", 1, 5000, [](int32_t, int32_t y) { return static_cast<uint8_t>(y % 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) pixels.push_back(c.pixel(x, y));
        IndexedImage palette;
        std::string error;
        fb::Bytes gif;
        ASSERT_TRUE(encodeGifHead(c.width, c.height, palette, gif, error)) << error;
        const uint8_t descriptor[] = {0x2C,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<uint8_t>(c.width),
                                      static_cast<uint8_t>(c.width >> 8),
                                      static_cast<uint8_t>(c.height),
                                      static_cast<uint8_t>(c.height >> 8),
                                      0};
        gif.insert(gif.end(), std::begin(descriptor), std::end(descriptor));
        appendGifImageData(pixels.data(), pixels.size(), gif);
        gif.push_back(GIF_TRAILER);
        MemoryReader in{gif};
        int code = 0;
        GifFileType* read = DGifOpen(&in, readFrom, &code);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(DGifSlurp(read), GIF_OK) << GifErrorString(read->Error);
        ASSERT_EQ(read->ImageCount, 1);
        const SavedImage& frame = read->SavedImages[0];
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.RasterBits));
        DGifCloseFile(read, &code);
    }
}

// The reader on every cut and every flipped byte of a small GIF: each read
// ends with whole frames or a reason, never past a buffer (the sanitizer
// build checks that).
TEST(GifReadSweep, EveryCutAndEveryFlippedByteEndsCleanly) {
    const fb::Bytes whole = drawnGif();
    const std::string file = th::tempPath("sweep.gif");
    const GifLimits limits{.maxBytes = 1 << 20, .bytesPerPixel = 1, .maxFrames = 16};
    auto read = [&](const fb::Bytes& bytes, const std::string& what) {
        th::writeFile(file, bytes);
        int32_t frames = 0;
        std::string error;
        GifSummary summary;
        bool ok = readGif(
            file, limits,
            [&](const GifSummary& gif) {
                summary = gif;
                return true;
            },
            [&](const GifFrame& frame) {
                EXPECT_EQ(frame.index, frames++) << what;
                const CanvasRect& r = frame.rect;
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.left + r.width <= summary.width &&
                            r.top + r.height <= summary.height)
                    << what;
                EXPECT_EQ(frame.pixels->size(), static_cast<size_t>(r.width) * r.height) << what;
                return true;
            },
            error);
        EXPECT_EQ(ok, error.empty()) << what << ": " << error;
        EXPECT_TRUE(!ok || frames > 0) << what;
        return ok;
    };
    ASSERT_TRUE(read(whole, "the whole file"));
    for (size_t cut = 0; cut < whole.size(); ++cut)
        read(fb::Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)),
             "cut at " + std::to_string(cut));
    for (size_t at = 0; at < whole.size(); ++at) {
        fb::Bytes flipped = whole;
        flipped[at] ^= 0xFF;
        read(flipped, "byte " + std::to_string(at) + " flipped");
    }
}

}  // namespace

namespace {

// An APNG of three 6 x 4 pages by the tool's own writer.
fb::Bytes smallApng() {
    std::vector<IndexedImage> pages(3);
    ApngColours colours;
    for (int i = 0; i < 3; ++i) {
        IndexedImage& page = pages[i];
        page.width = 6;
        page.height = 4;
        page.colors = PALETTE_ENTRIES;
        for (int e = 0; e < PALETTE_ENTRIES; ++e) page.rgb[e * 3] = static_cast<uint8_t>(e * 7);
        for (int p = 0; p < 24; ++p)
            page.pixels.push_back(static_cast<uint8_t>(p < 8 * i ? 3 : p % 5));
        addApngColours(colours, page);
    }
    const std::string path = th::tempPath("small.apng");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ApngWriter writer;
    apngStart(writer, f, colours, 6, 4, 90);
    for (const auto& page : pages) apngPutPage(writer, page);
    apngFinish(writer);
    std::fclose(f);
    EXPECT_EQ(writer.error, "");
    return th::readFile(path);
}

// Sets the CRC of the chunk that holds byte `at` to match its bytes again.
void fixCrc(fb::Bytes& bytes, size_t at) {
    size_t chunk = 8;
    while (chunk + 12 <= bytes.size()) {
        const uint32_t length = uint32_t{bytes[chunk]} << 24 | uint32_t{bytes[chunk + 1]} << 16 |
                                uint32_t{bytes[chunk + 2]} << 8 | bytes[chunk + 3];
        if (length > bytes.size() - chunk - 12) return;
        const size_t end = chunk + 12 + length;
        if (at < end) {
            uLong crc = crc32(0, &bytes[chunk + 4], static_cast<uInt>(length + 4));
            for (int i = 0; i < 4; ++i)
                bytes[chunk + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            return;
        }
        chunk = end;
    }
}

}  // namespace

// The APNG reader on every cut and every flipped byte of a small APNG (the
// flipped ones with their chunk's CRC made right again too): each read ends
// with its frames drawn or a reason, never past a buffer.
TEST(ApngReadSweep, EveryCutAndEveryFlippedByteEndsCleanly) {
    const fb::Bytes whole = smallApng();
    ASSERT_TRUE(isAnimatedPng(whole));
    auto read = [&](const fb::Bytes& bytes, const std::string& what) {
        ApngFile file;
        std::string error;
        if (!openApng(bytes, 16, file, error)) {
            EXPECT_NE(error, "") << what;
            return false;
        }
        const ApngSummary& s = file.summary;
        IndexCanvas palette;
        RgbCanvas rgb;
        startIndexCanvas(palette, s.width, s.height, {}, PaletteRule::Kept, {1, 2, 3});
        startRgbaCanvas(rgb, s.width, s.height, {1, 2, 3});
        PaintTable table;
        for (int32_t f = 0; f < static_cast<int32_t>(s.frames.size()); ++f) {
            PngImage frame;
            if (!decodeApngFrame(file, f, frame, error)) {
                EXPECT_NE(error, "") << what;
                return false;
            }
            const CanvasRect& r = s.frames[f].rect;
            EXPECT_EQ(frame.indexed ? frame.page.pixels.size() : frame.rgb.rgb.size() / 3,
                      static_cast<size_t>(r.width) * r.height)
                << what;
            if (frame.indexed)
                drawIndexFrame(palette, apngCanvasFrame(s, f, frame, {1, 2, 3}, table));
            drawApngFrame(rgb, s, f, frame);
        }
        return true;
    };
    ASSERT_TRUE(read(whole, "the whole file"));
    for (size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(read(fb::Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)),
                          "cut at " + std::to_string(cut)));
    for (size_t at = 0; at < whole.size(); ++at) {
        fb::Bytes flipped = whole;
        flipped[at] ^= 0xFF;
        read(flipped, "byte " + std::to_string(at) + " flipped");
        fixCrc(flipped, at);
        read(flipped, "byte " + std::to_string(at) + " flipped, its CRC made right");
    }
}
