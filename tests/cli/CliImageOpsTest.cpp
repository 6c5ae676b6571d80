// End-to-end runs of the image operations, each against ImageMagick or
// ffmpeg doing the same to the same input: --resize, --fit and --crop of
// the pictures that become pages, --colors and --dither, the pages convert
// and concat take (--pages, --reverse, --rate), a GIF's --loop, export
// --palette, montage, and convert to standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "CliHarness.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using ct::flic;
using ct::FlicRun;
using ct::quote;

namespace {

// A grey picture (red, green and blue the same) with smooth parts and sharp
// edges: however it is resampled it keeps at most 256 colours, so its pages
// show the resampled colours exactly.
RgbImage greyPicture(int32_t width, int32_t height) {
    RgbImage image{width, height, {}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            auto v = static_cast<uint8_t>(
                (x / 9 + y / 9) % 2 != 0 ? 200 : 127 + 100 * std::sin(x / 5.0 + y / 11.0));
            image.rgb.insert(image.rgb.end(), 3, v);
        }
    return image;
}

// Every page of a FLIC file as the filter loads it, 8-bit RGB, one after another.
std::vector<uint8_t> flicRgb(const std::string& path) {
    std::vector<uint8_t> rgb;
    for (const auto& page : th::loadAll(path)) {
        EXPECT_EQ(page.result, FLT_OK) << path;
        for (uint8_t p : page.pixels) rgb.insert(rgb.end(), &page.rgb[p * 3], &page.rgb[p * 3 + 3]);
    }
    return rgb;
}

// The frames ffmpeg makes of `path` through the filter graph `filters`, 8-bit RGB.
std::vector<uint8_t> ffmpegRgb(const std::string& inputs, const std::string& filters,
                               const std::string& dir) {
    const std::string out = dir + "/.ffmpeg.rgb";
    EXPECT_EQ(ct::runShell("cd " + quote(dir) + " && ffmpeg -loglevel error " + inputs + " " +
                           filters + " -f rawvideo -pix_fmt rgb24 -y " + quote(out)),
              0)
        << filters;
    std::string rgb = ct::slurp(out);
    fs::remove(out);
    return {rgb.begin(), rgb.end()};
}

// Samples that are whole values (ImageMagick's of an exact operation) as bytes.
std::vector<uint8_t> asBytes(const std::vector<double>& samples) {
    std::vector<uint8_t> bytes;
    for (double v : samples) bytes.push_back(static_cast<uint8_t>(std::lround(v)));
    return bytes;
}

std::string sizeOf(const RgbImage& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

class CliImageOpsEndToEnd : public ct::CliFixture {
  protected:
    // The one page of `file` as 8-bit RGB.
    RgbImage page(const std::string& file) {
        auto pages = th::loadAll(path(file));
        EXPECT_EQ(pages.size(), 1u) << file;
        if (pages.empty()) return {};
        RgbImage image{pages[0].width, pages[0].height, {}};
        for (uint8_t p : pages[0].pixels)
            image.rgb.insert(image.rgb.end(), &pages[0].rgb[p * 3], &pages[0].rgb[p * 3 + 3]);
        return image;
    }
    void run(const std::vector<std::string>& args) {
        FlicRun r = flic(args, dir);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
};

// ---- What is done to the pictures -------------------------------------------------

// True colour is resampled as ImageMagick's Lanczos filter resamples it (to
// within rounding its 16 bits to 8), an indexed picture as its -sample
// picks pixels (exactly, its palette kept), and --fit letterboxes as its
// -resize WxH -extent WxH does.
TEST_F(CliImageOpsEndToEnd, ResizeAndFitAsImageMagick) {
    const RgbImage grey = greyPicture(120, 90);
    ct::saveRgbPng(path("grey.png"), grey);
    const RgbImage tall = greyPicture(50, 150);
    ct::saveRgbPng(path("tall.png"), tall);
    struct Case {
        std::string image, option, size, magick;
        const RgbImage* source;
    };
    const std::vector<Case> cases = {
        {"grey.png", "--resize", "47x31", "-filter Lanczos -resize 47x31!", &grey},
        {"grey.png", "--resize", "200x64", "-filter Lanczos -resize 200x64!", &grey},
        {"tall.png", "--fit", "64x48",
         "-filter Lanczos -resize 64x48 -background '#204060' -gravity center -extent 64x48",
         &tall},
        {"grey.png", "--fit", "64x100",
         "-filter Lanczos -resize 64x100 -background '#204060' -gravity center -extent 64x100",
         &grey},
    };
    for (const auto& c : cases) {
        run({"create", "out.flc", c.image, c.option, c.size, "--background", "#204060", "-y"});
        RgbImage ours = page("out.flc");
        EXPECT_EQ(sizeOf(ours), c.size);
        EXPECT_LE(ct::largestDifference(ours.rgb, ct::magickSamples(*c.source, c.magick, dir)),
                  0.51)
            << c.option << " " << c.size;
    }

    // Without them an image of another shape is stretched to the
    // animation's size as before, and the note names the way to keep it.
    FlicRun r = flic({"create", "out.flc", "grey.png", "tall.png", "-y"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: tall.png: 50x150 is resized to the animation's 120x90 (--fit 120x90 keeps its "
              "aspect)\n");

    IndexedImage indexed = ct::makeFrame(45, 30, 4);
    ct::savePng(path("indexed.png"), indexed);
    run({"create", "out.flc", "indexed.png", "--resize", "17x44", "-y"});
    EXPECT_EQ(page("out.flc").rgb,
              asBytes(ct::magickSamples(toRgb(indexed), "-sample 17x44!", dir)));
    // The indices are the picture's own: sampled as a grey picture of them.
    IndexedImage indices = indexed;
    for (int i = 0; i < PALETTE_ENTRIES * 3; ++i) indices.rgb[i] = static_cast<uint8_t>(i / 3);
    std::vector<uint8_t> sampled =
        asBytes(ct::magickSamples(toRgb(indices), "-sample 17x44!", dir));
    auto pages = th::loadAll(path("out.flc"));
    ASSERT_EQ(pages[0].pixels.size() * 3, sampled.size());
    for (size_t i = 0; i < pages[0].pixels.size(); ++i) {
        const uint8_t index = pages[0].pixels[i];
        ASSERT_EQ(index, sampled[i * 3]) << "pixel " << i;
        ASSERT_TRUE(std::equal(&pages[0].rgb[index * 3], &pages[0].rgb[index * 3 + 3],
                               &indexed.rgb[index * 3]))
            << "entry " << int{index};
    }
}

TEST_F(CliImageOpsEndToEnd, CropAsImageMagickAndNeverPastThePicture) {
    const IndexedImage source = ct::makeFrame(64, 40, 2, 200);
    ct::saveRgbPng(path("rgb.png"), toRgb(source));
    ct::savePng(path("indexed.png"), source);
    for (const char* image : {"rgb.png", "indexed.png"}) {
        run({"create", "out.flc", image, "--crop", "30x20+17+9", "-y"});
        EXPECT_EQ(page("out.flc").rgb,
                  asBytes(ct::magickSamples(toRgb(source), "-crop 30x20+17+9 +repage", dir)))
            << image;
    }
    // Cropped, then resized: as ImageMagick's -crop then -sample.
    run({"create", "out.flc", "indexed.png", "--crop", "30x20+17+9", "--resize", "60x10", "-y"});
    EXPECT_EQ(
        page("out.flc").rgb,
        asBytes(ct::magickSamples(toRgb(source), "-crop 30x20+17+9 +repage -sample 60x10!", dir)));

    ct::CliFixture::create("anim.flc", {"indexed.png"});
    const std::string before = ct::slurp(path("anim.flc"));
    FlicRun r = flic({"append", "anim.flc", "rgb.png", "--crop", "30x20+40+0"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flic: rgb.png: the crop 30x20+40+0 reaches past the 64x40 picture\n");
    EXPECT_EQ(ct::slurp(path("anim.flc")), before) << "the file is left as it was";
    r = flic({"create", "x.flc", "rgb.png", "--resize", "10x10", "--fit", "10x10"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--resize and --fit exclude each other"), std::string::npos) << r.err;
    // Sizes the tool cannot hold are refused before their memory is taken.
    for (const char* image : {"rgb.png", "indexed.png"}) {
        r = flic({"create", "x.flc", image, "--resize", "65535x65535"}, dir);
        EXPECT_EQ(r.status, 1) << image;
        EXPECT_NE(r.err.find("needs more memory than 256 MiB"), std::string::npos) << r.err;
    }
    r = flic({"create", "x.flc", "rgb.png", "--crop", "10x10+1"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--crop needs WxH+X+Y"), std::string::npos) << r.err;
}

// With --colors N a picture keeps at most N colours; undithered, it is as
// close to the source as ImageMagick's reduction to N colours is; dithered,
// its colours average out closer to the source over a few pixels.
TEST_F(CliImageOpsEndToEnd, ColoursAndDitherAgainstImageMagick) {
    RgbImage photo{96, 64, {}};
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 96; ++x) {
            photo.rgb.push_back(static_cast<uint8_t>(x * 255 / 95));
            photo.rgb.push_back(static_cast<uint8_t>(y * 255 / 63));
            photo.rgb.push_back(static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 9.0)));
        }
    ct::saveRgbPng(path("photo.png"), photo);
    // The mean squared error of `shown` against the source, each picture
    // first averaged over blocks of `block` x `block` pixels.
    auto error = [&](const std::vector<uint8_t>& shown, int32_t block) {
        double sum = 0;
        int64_t n = 0;
        for (int32_t by = 0; by + block <= 64; by += block)
            for (int32_t bx = 0; bx + block <= 96; bx += block)
                for (int c = 0; c < 3; ++c) {
                    double a = 0, b = 0;
                    for (int32_t y = by; y < by + block; ++y)
                        for (int32_t x = bx; x < bx + block; ++x) {
                            a += shown[(y * 96 + x) * 3 + c];
                            b += photo.rgb[(y * 96 + x) * 3 + c];
                        }
                    sum += (a - b) * (a - b) / (block * block * block * block);
                    ++n;
                }
        return sum / static_cast<double>(n);
    };
    std::map<std::string, std::vector<uint8_t>> shown;
    for (const char* dither : {"none", "fs"}) {
        FlicRun r = flic(
            {"create", "out.flc", "photo.png", "--colors", "16", "--dither", dither, "-y"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "flic: photo.png: more than 16 colours, reduced to 16\n");
        auto pages = th::loadAll(path("out.flc"));
        ASSERT_EQ(pages.size(), 1u);
        std::set<uint8_t> used(pages[0].pixels.begin(), pages[0].pixels.end());
        EXPECT_LE(used.size(), 16u) << dither;
        shown[dither] = page("out.flc").rgb;
    }
    auto magick = [&](const char* dither) {
        return asBytes(
            ct::magickSamples(photo, std::string("-dither ") + dither + " -colors 16", dir));
    };
    // An indexed image of more colours than asked is reduced as well.
    ct::savePng(path("indexed.png"), ct::makeFrame(96, 64, 3, 40));
    run({"create", "out.flc", "indexed.png", "--colors", "8", "-y"});
    auto pages = th::loadAll(path("out.flc"));
    EXPECT_LE(std::set<uint8_t>(pages[0].pixels.begin(), pages[0].pixels.end()).size(), 8u);

    EXPECT_LE(error(shown["none"], 1), 1.25 * error(magick("None"), 1));
    EXPECT_LE(error(shown["fs"], 4), 1.25 * error(magick("FloydSteinberg"), 4));
    EXPECT_LT(error(shown["fs"], 4), error(shown["none"], 4));
}

// ---- The pages convert and concat take ------------------------------------------

// Ten pages of 100 ms; ffmpeg decodes the ring frame as an eleventh, which
// its trim filter leaves out.
class CliPageSequencesEndToEnd : public CliImageOpsEndToEnd {
  protected:
    void SetUp() override {
        CliImageOpsEndToEnd::SetUp();
        if (IsSkipped()) return;
        ct::CliFixture::create("anim.flc", makeSources(10), {"--delay", "100"});
    }
    // ffmpeg's frames of anim.flc through `filters` after its ten pages.
    std::vector<uint8_t> ffmpegOf(const std::string& filters) {
        return ffmpegRgb("-i anim.flc",
                         "-vf trim=end_frame=10," + filters + " -fps_mode passthrough", dir);
    }
};

TEST_F(CliPageSequencesEndToEnd, RangesReversalAndFrameRatesAsFfmpeg) {
    struct Case {
        std::vector<std::string> options;
        std::string ffmpeg;
        int32_t delayMs;
    };
    const std::vector<Case> cases = {
        {{"--pages", "3-5,8"}, "select='between(n\\,2\\,4)+eq(n\\,7)'", 100},
        {{"--reverse"}, "reverse", 100},
        {{"--rate", "25"}, "fps=25", 40},
        {{"--rate", "3"}, "fps=3", 333},
        {{"--rate", "7", "--reverse"}, "fps=7,reverse", 143},
        // The running time counts from the first page taken.
        {{"--pages", "2-", "--rate", "13"}, "trim=start_frame=1,setpts=PTS-STARTPTS,fps=13", 77},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert", "anim.flc", "out.flc", "-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run(args);
        EXPECT_EQ(ct::infoJson(dir, "out.flc")["delay_ms"], std::to_string(c.delayMs)) << c.ffmpeg;
        const std::vector<uint8_t> ours = flicRgb(path("out.flc"));
        const std::vector<uint8_t> theirs = ffmpegOf(c.ffmpeg);
        EXPECT_EQ(ours.size() / (32 * 24 * 3), theirs.size() / (32 * 24 * 3)) << c.ffmpeg;
        EXPECT_TRUE(ours == theirs) << c.ffmpeg;
    }
    // A reversed GIF shows the same pages as a reversed FLC file.
    run({"convert", "anim.flc", "out.gif", "--reverse"});
    EXPECT_TRUE(ffmpegRgb("-i out.gif", "-fps_mode passthrough", dir) == ffmpegOf("reverse"));

    // Past the last page, or --rate with a delay of its own.

    FlicRun r = flic({"convert", "anim.flc", "out.flc", "--pages", "9-12"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flic: anim.flc: page 12 is out of range (the file has 10 pages)\n");
    r = flic({"convert", "anim.flc", "out.flc", "--rate", "5", "--fps", "5"}, dir);
    EXPECT_EQ(r.status, 2) << "--rate sets the delay too";
}

// A GIF or an APNG goes through an FLC file of its frames: its pages then
// come in any order, and to a GIF or an APNG as well.
TEST_F(CliPageSequencesEndToEnd, GifAndApngSourcesAsFfmpeg) {
    run({"convert", "anim.flc", "anim.gif"});
    run({"convert", "anim.flc", "anim.png"});
    fs::create_directory(path("tmp"));
    const std::string tmp = "TMPDIR=" + quote(path("tmp"));
    FlicRun r = flic({"convert", "anim.gif", "back.gif", "--reverse"}, dir, tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ffmpegRgb("-i back.gif", "-fps_mode passthrough", dir) ==
                ffmpegRgb("-i anim.gif", "-vf reverse -fps_mode passthrough", dir));
    r = flic({"convert", "anim.png", "part.flc", "--pages", "3-5", "--rate", "20"}, dir, tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(flicRgb(path("part.flc")) ==
                ffmpegOf("trim=start_frame=2:end_frame=5,setpts=PTS-STARTPTS,fps=20"));
    EXPECT_TRUE(ct::listing(path("tmp")).empty()) << "the first step's file is removed";
}

TEST_F(CliPageSequencesEndToEnd, ConcatenationAsFfmpegsConcatFilter) {
    ct::CliFixture::create("second.flc", makeSources(4, 20), {"--delay", "50"});
    const std::string trimmed =
        "-filter_complex '[0]trim=end_frame=10[a];[1]trim=end_frame=4[b];[a][b]concat=n=2' "
        "-fps_mode passthrough";
    // Each file's pages as they are, the first file's delay (noted), or
    // each file retimed from its own delay to the new rate.
    FlicRun r = flic({"concat", "joined.flc", "anim.flc", "second.flc"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: second.flc: its pages show for 50 ms, anim.flc's for 100 ms; every page of "
              "the new file shows for 100 ms (--rate N keeps each file's running time)\n");
    EXPECT_TRUE(flicRgb(path("joined.flc")) ==
                ffmpegRgb("-i anim.flc -i second.flc", trimmed, dir));
    run({"concat", "joined.flc", "anim.flc", "second.flc", "--rate", "20", "-y"});
    EXPECT_TRUE(flicRgb(path("joined.flc")) ==
                ffmpegRgb("-i anim.flc -i second.flc",
                          "-filter_complex "
                          "'[0]trim=end_frame=10,fps=20[a];[1]trim=end_frame=4,fps=20[b];[a][b]"
                          "concat=n=2' -fps_mode passthrough",
                          dir));
    EXPECT_EQ(ct::infoJson(dir, "joined.flc")["pages"], "24");

    ct::savePng(path("small.png"), ct::makeFrame(16, 12, 3));
    ct::CliFixture::create("small.flc", {"small.png"});
    r = flic({"concat", "mixed.flc", "anim.flc", "small.flc"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "flic: small.flc: its pages are 16x12, not 32x24 as anim.flc's; --fit or --resize "
              "makes them one size\n");
    EXPECT_FALSE(fs::exists(path("mixed.flc")));
    run({"concat", "mixed.flc", "anim.flc", "small.flc", "--resize", "32x24"});
    EXPECT_EQ(ct::infoJson(dir, "mixed.flc")["pages"], "11");
}

// ---- GIF plays, palettes, contact sheets, standard output -------------------------

// The NETSCAPE2.0 block of a GIF: its loop count bytes, or "" without one.
std::string loopBlock(const std::string& gif) {
    size_t at = gif.find("NETSCAPE2.0");
    return at == std::string::npos ? "" : gif.substr(at + 11, 5);
}

TEST_F(CliImageOpsEndToEnd, LoopCountsAsImageMagicksLoop) {
    ct::CliFixture::create("anim.flc", makeSources(2));
    for (const char* plays : {"0", "1", "2", "5", "65536"}) {
        run({"convert", "anim.flc", "out.gif", "--loop", plays, "-y"});
        ASSERT_EQ(
            ct::runShell("cd " + quote(dir) + " && convert out.gif -loop " + plays + " magick.gif"),
            0);
        EXPECT_EQ(loopBlock(ct::slurp(path("out.gif"))), loopBlock(ct::slurp(path("magick.gif"))))
            << "--loop " << plays;
    }
    EXPECT_EQ(flic({"convert", "anim.flc", "x.gif", "--loop", "65537"}, dir).status, 2);
}

// The swatch shows the 256 entries as ffmpeg shows the page that holds
// each entry once; the GIMP palette lists them in order.
TEST_F(CliImageOpsEndToEnd, PaletteExportAsFfmpegSeesThePage) {
    std::vector<std::string> sources;
    for (int seed : {1, 2}) {
        IndexedImage all = ct::makeFrame(16, 16, seed);
        for (size_t i = 0; i < all.pixels.size(); ++i) all.pixels[i] = static_cast<uint8_t>(i);
        sources.push_back("all" + std::to_string(seed) + ".png");
        ct::savePng(path(sources.back()), all);
    }
    ct::CliFixture::create("pal.flc", sources);
    const std::vector<uint8_t> pages = ffmpegRgb("-i pal.flc", "-frames:v 2", dir);
    ASSERT_EQ(pages.size(), 2u * 768);
    for (int page : {1, 2}) {
        run({"export", "pal.flc", "--palette", "--page", std::to_string(page), "-y"});
        const std::vector<uint8_t> expected(pages.begin() + (page - 1) * 768,
                                            pages.begin() + page * 768);
        PngImage swatch = ct::loadPng(path("pal-palette.png"));
        EXPECT_EQ(swatch.page.width, 256);
        EXPECT_EQ(asBytes(ct::magickSamples(ct::colours(swatch), "-sample 16x16!", dir)), expected)
            << "page " << page;
        std::istringstream gpl(ct::slurp(path("pal-palette.gpl")));
        std::string line;
        std::getline(gpl, line);
        EXPECT_EQ(line, "GIMP Palette");
        std::getline(gpl, line);
        EXPECT_EQ(line, "Name: pal page " + std::to_string(page));
        std::vector<uint8_t> listed;
        while (std::getline(gpl, line)) {
            int r = 0, g = 0, b = 0;
            if (std::sscanf(line.c_str(), "%d %d %d", &r, &g, &b) == 3)
                listed.insert(listed.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
        }
        EXPECT_EQ(listed, expected) << "page " << page;
    }
    run({"export", "pal.flc", "--palette", "-o", "one.gpl"});
    EXPECT_TRUE(fs::exists(path("one.gpl")));
    EXPECT_EQ(flic({"export", "pal.flc", "--palette", "--raw"}, dir).status, 2);
}

TEST_F(CliImageOpsEndToEnd, MontageAsImageMagicksConcatenatedTiles) {
    ct::CliFixture::create("anim.flc", makeSources(5));
    fs::create_directory(path("pages"));
    run({"export", "anim.flc", "-o", "pages/p%d.png"});
    // The pages fitted into 16 x 16 cells as ImageMagick samples and extends them.
    fs::create_directory(path("tiles"));
    ASSERT_EQ(ct::runShell("cd " + quote(dir) +
                           " && for p in pages/p?.png; do convert $p -sample 16x12! -background "
                           "white -gravity center -extent 16x16 tiles/${p#pages/}; done"),
              0);
    struct Case {
        std::vector<std::string> options;
        std::string montage;
    };
    const std::vector<Case> cases = {
        {{"--columns", "3", "--background", "#00ff00"},
         "pages/p1.png pages/p2.png pages/p3.png pages/p4.png pages/p5.png -tile 3x "
         "-background '#00ff00'"},
        {{"--pages", "4,2-3"}, "pages/p2.png pages/p3.png pages/p4.png -tile 2x -background white"},
        {{"--fit", "16x16", "--columns", "5"}, "tiles/p*.png -tile 5x"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"montage", "anim.flc", "-o", "sheet.png", "-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run(args);
        ASSERT_EQ(ct::runShell("cd " + quote(dir) + " && montage " + c.montage +
                               " -mode concatenate magick.png"),
                  0);
        RgbImage theirs = ct::colours(ct::loadPng(path("magick.png")));
        RgbImage ours = ct::colours(ct::loadPng(path("sheet.png")));
        EXPECT_EQ(sizeOf(ours), sizeOf(theirs)) << c.montage;
        EXPECT_TRUE(ours.rgb == theirs.rgb) << c.montage;
    }
}

// convert writes to standard output the bytes it writes to a file.
TEST_F(CliImageOpsEndToEnd, ConvertToStandardOutput) {
    ct::CliFixture::create("anim.flc", makeSources(3));
    for (const char* format : {"gif", "flc"}) {
        std::string file = std::string("file.") + format;
        run({"convert", "anim.flc", file, "--reverse"});
        FlicRun r = flic({"convert", "anim.flc", "-", "--format", format, "--reverse"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == ct::slurp(path(file))) << format;
    }
    FlicRun r = flic({"convert", "anim.flc", "-"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "flic: standard output needs --format gif, flc or png\nTry 'flic convert "
              "--help'.\n");
}

}  // namespace
