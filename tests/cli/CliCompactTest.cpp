// The tool's compact, well-timed files: the delay from create and set (and
// what ffprobe makes of it), pages in their smallest form unless
// --raw-pages, one palette for the true-colour images of a create, and
// optimize, which never changes a page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <optional>
#include <regex>

#include "CliHarness.h"
#include "EditPlan.h"
#include "FlicBuilder.h"
#include "FlicTool.h"
#include "Pillow.h"
#include "TestHost.h"
#include "filter/SamePages.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

// What a player shows of a file: every page's pixels and palette, page 1's
// delay, and the postage stamp.
struct Shown {
    std::vector<th::LoadedPage> pages;
    th::LoadedStamp stamp;
};

Shown shown(const std::string& file) {
    Shown s{th::loadAll(file), th::getStamp(file)};
    for (const auto& page : s.pages) EXPECT_EQ(page.result, FLT_OK) << file;
    return s;
}

int32_t delayOf(const Shown& s) { return s.pages.empty() ? -1 : s.pages[0].delay; }

// Same pages, palettes and stamp; the delay too unless `delayMs` says what it must be now.
void expectSameAnimation(const Shown& now, const Shown& before, int32_t delayMs = -1) {
    ASSERT_EQ(now.pages.size(), before.pages.size());
    for (size_t i = 0; i < now.pages.size(); ++i) {
        EXPECT_EQ(now.pages[i].pixels, before.pages[i].pixels) << "page " << i + 1;
        EXPECT_EQ(now.pages[i].rgb, before.pages[i].rgb) << "palette of page " << i + 1;
    }
    EXPECT_EQ(delayOf(now), delayMs >= 0 ? delayMs : delayOf(before));
    EXPECT_EQ(now.stamp.result, before.stamp.result);
    EXPECT_EQ(now.stamp.width, before.stamp.width);
    EXPECT_EQ(now.stamp.height, before.stamp.height);
    EXPECT_EQ(now.stamp.pixels, before.stamp.pixels);
    EXPECT_EQ(now.stamp.colors, before.stamp.colors);
}

// The rate of a delay: 1000/delay pages per second, in lowest terms.
std::string rateOf(int32_t delayMs) {
    int32_t g = std::gcd(1000, delayMs);
    return std::to_string(1000 / g) + "/" + std::to_string(delayMs / g);
}

class CliCompact : public CliFixture {};

TEST_F(CliCompact, BadOptionsAreUsageErrorsAndChangeNothing) {
    auto sources = makeAnimation(2);
    fb::FlicFile fli;
    fli.fields.type = 0xAF11;
    fli.fields.width = 4;
    fli.fields.height = 2;
    fli.frames = {
        fb::frame({fb::color64(fb::testPalette()),
                   fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(4, 2, fb::Bytes(8, 3)))})};
    th::writeFile(path("old.fli"), fli.bytes());
    const fb::Bytes before = th::readFile(path("anim.flc"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"create", "new.flc", sources[0], "--delay", "12ms"},
         2,
         "flic: --delay needs milliseconds from 0 (as fast as the player goes), not '12ms'\nTry "
         "'flic create --help'.\n"},
        {{"set", "anim.flc", "--delay", "-1"},
         2,
         "flic: --delay needs milliseconds from 0 (as fast as the player goes), not '-1'\nTry "
         "'flic set --help'.\n"},
        {{"create", "new.flc", sources[0], "--fps", "0"},
         2,
         "flic: --fps needs pages per second from 1 to 1000, not '0'\nTry 'flic create --help'.\n"},
        {{"create", "new.flc", sources[0], "--fps", "1001"},
         2,
         "flic: --fps needs pages per second from 1 to 1000, not '1001'\nTry 'flic create "
         "--help'.\n"},
        {{"create", "new.flc", sources[0], "--delay", "10", "--fps", "5"},
         2,
         "flic: --delay and --fps exclude each other\nTry 'flic create --help'.\n"},
        {{"create", "new.flc", sources[0], "--palette", "global"},
         2,
         "flic: --palette is shared or per-page, not 'global'\nTry 'flic create --help'.\n"},
        {{"set", "anim.flc"},
         2,
         "flic: nothing to do: give --delay MS or --fps N\nTry 'flic set --help'.\n"},
        {{"set", "anim.flc", "--fps", "fast"},
         2,
         "flic: --fps needs pages per second from 1 to 1000, not 'fast'\nTry 'flic set --help'.\n"},
        {{"set", "missing.flc", "--delay", "5"}, 1, "flic: missing.flc: no such file\n"},
        {{"set", "old.fli", "--delay", "5"},
         1,
         "flic: old.fli: only FLC files can be edited; this is an FLI file: flic convert old.fli "
         "old.flc makes an FLC file of it\n"},
        {{"optimize", "old.fli"},
         1,
         "flic: old.fli: an FLI file becomes an FLC file: name it with -o OUT\n"},
        {{"optimize", "missing.flc", "-o", "new.flc"}, 1, "flic: missing.flc: no such file\n"},
    };
    for (const auto& c : cases) {
        FlicRun r = flic(c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(path("new.flc")));
    EXPECT_EQ(th::readFile(path("anim.flc")), before);
    EXPECT_EQ(listing(dir).size(), sources.size() + 2) << "no temporary file is left";
}

TEST_F(CliCompact, TheDelayReachesTheFileAndFfprobeAgrees) {
    auto sources = makeSources(3);
    struct Case {
        std::vector<std::string> options;
        int32_t delayMs;
    };
    // Without an option a new file plays at the default pace; --delay 0 asks
    // for as fast as the player goes.
    const std::vector<Case> cases = {{{}, 70},
                                     {{"--delay", "0"}, 0},
                                     {{"--delay", "120"}, 120},
                                     {{"--fps", "25"}, 40},
                                     {{"--fps", "30"}, 33},
                                     {{"--fps=1000"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        create("anim.flc", sources, c.options);
        EXPECT_EQ(infoJson(dir, "anim.flc")["delay_ms"], std::to_string(c.delayMs));
        if (c.delayMs > 0) {
            EXPECT_EQ(th::ffprobeRate(path("anim.flc")), rateOf(c.delayMs));
        }
        const Shown before = shown(path("anim.flc"));

        // set changes the delay and nothing else, to 0 and back from it too.
        const int32_t next = c.delayMs == 70 ? 0 : 70;
        FlicRun r = flic({"set", "anim.flc", "--delay", std::to_string(next)}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(infoJson(dir, "anim.flc")["delay_ms"], std::to_string(next));
        if (next > 0) {
            EXPECT_EQ(th::ffprobeRate(path("anim.flc")), "100/7");
        }
        expectSameAnimation(shown(path("anim.flc")), before, next);
    }
}

TEST_F(CliCompact, SetKeepsThePagesAndStampOfFilesOfEveryKind) {
    auto sources = makeSources(4);
    create("one.flc", {sources[0]});
    create("bare.flc", {sources[0]}, {"--no-stamp"});
    create("many.flc", sources, {"--raw-pages"});
    // Files from other writers: a one-page file with its own stamp, and a
    // long one with a stamp, a prefix chunk and empty frames.
    fs::copy_file(std::string(FLIC_CORPUS_DIR) + "/jkent-src/APWCOL.CEL", path("apwcol.cel"));
    fs::copy_file(std::string(FLIC_CORPUS_DIR) + "/pillow/2422.flc", path("2422.flc"));
    for (const char* file : {"one.flc", "bare.flc", "many.flc", "apwcol.cel", "2422.flc"}) {
        SCOPED_TRACE(file);
        const Shown before = shown(path(file));
        fb::Bytes bytes = th::readFile(path(file));
        FlicRun r = flic({"set", file, "--fps", "12"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameAnimation(shown(path(file)), before, 83);
        expectSound(dir, file);
        // The header's delay field is the one thing that changed.
        const uint8_t delay[] = {83, 0, 0, 0};
        std::copy(std::begin(delay), std::end(delay), bytes.begin() + 16);
        EXPECT_EQ(th::readFile(path(file)), bytes);
    }
}

// ---- Pages in their smallest form -----------------------------------------

TEST_F(CliCompact, EveryEditStoresItsPagesSmallUnlessRawPagesAreAsked) {
    std::vector<std::string> sources;
    for (int i = 0; i < 5; ++i) {
        IndexedImage page = makeFrame(33, 21, 1);  // one palette, a block that moves
        for (int y = 4; y < 9; ++y)
            for (int x = i * 4; x < i * 4 + 6; ++x) page.pixels[y * 33 + x] = 200;
        sources.push_back("s" + std::to_string(i) + ".png");
        savePng(path(sources.back()), page);
    }
    // The same edits with and without --raw-pages: the same pages, the
    // compressed file smaller.
    for (const std::string file : {"small.flc", "raw.flc"}) {
        std::vector<std::string> raw;
        if (file == "raw.flc") raw = {"--raw-pages"};
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), raw.begin(), raw.end());
            FlicRun r = flic(args, dir);
            EXPECT_EQ(r.status, 0) << r.err;
        };
        with({"create", file, sources[0], sources[1], sources[2]});
        with({"append", file, sources[3]});
        with({"insert", file, "2", sources[4]});
        with({"replace", file, "4", sources[0]});
        with({"replace", file, "1", sources[2]});
    }
    Shown small = shown(path("small.flc"));
    expectSameAnimation(small, shown(path("raw.flc")));
    expectPages("small.flc", {sources[2], sources[4], sources[1], sources[0], sources[3]});
    EXPECT_LT(fs::file_size(path("small.flc")), fs::file_size(path("raw.flc")) / 2);
}

TEST_F(CliCompact, RawPagesAreWhatTheFilterWritesWithoutTheFlag) {
    std::vector<std::string> sources;
    std::remove(th::tempPath("direct.flc").c_str());
    for (int i = 0; i < 3; ++i) {
        sources.push_back("p" + std::to_string(i) + ".png");
        savePng(path(sources.back()), makeFrame(19, 7, i + 1));
        const IndexedImage page =
            loadPng(path(sources.back())).page;  // its palette as the PNG holds it
        th::SourcePage source{page.width, page.height, page.pixels,
                              fb::Bytes(page.rgb.begin(), page.rgb.end())};
        th::SaveArgs args;
        args.settings.saveFlags = i == 0 ? 0 : SAVE_APPEND;
        args.settings.delay = i == 0 ? 70 : 0;  // the tool's default delay
        ASSERT_EQ(th::savePage(th::tempPath("direct.flc"), source, args), FLT_OK);
    }
    create("anim.flc", sources, {"--raw-pages", "--no-stamp"});
    EXPECT_EQ(th::readFile(path("anim.flc")), th::readFile(th::tempPath("direct.flc")));
}

// ---- One palette for true-colour images -------------------------------------

// A true-colour picture of many colours (a gradient) with a disc at `x`.
RgbImage gradientWithDisc(int32_t width, int32_t height, int32_t x) {
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int32_t py = 0; py < height; ++py)
        for (int32_t px = 0; px < width; ++px) {
            uint8_t* p = &image.rgb[(static_cast<size_t>(py) * width + px) * 3];
            bool disc = (px - x) * (px - x) + (py - height / 2) * (py - height / 2) < 36;
            p[0] = disc ? 250 : static_cast<uint8_t>(px * 4);
            p[1] = disc ? 30 : static_cast<uint8_t>(py * 5);
            p[2] = disc ? 20 : static_cast<uint8_t>((px + py) * 2);
        }
    return image;
}

TEST_F(CliCompact, TrueColourImagesShareOnePaletteWhateverTheJobs) {
    std::vector<std::string> images;
    for (int i = 0; i < 5; ++i) {
        images.push_back("t" + std::to_string(i) + ".png");
        saveRgbPng(path(images.back()), gradientWithDisc(48, 40, 8 + i * 7));
    }
    // An indexed image among them keeps its own indices and palette.
    savePng(path("indexed.png"), makeFrame(48, 40, 3));
    images.insert(images.begin() + 2, "indexed.png");

    std::map<std::string, FlicRun> runs;
    for (const char* jobs : {"1", "3", "8"}) {
        std::vector<std::string> args = {"create", std::string("anim") + jobs + ".flc"};
        args.insert(args.end(), images.begin(), images.end());
        args.insert(args.end(), {"-j", jobs});
        runs[jobs] = flic(args, dir);
        ASSERT_EQ(runs[jobs].status, 0) << runs[jobs].err;
    }
    EXPECT_EQ(
        runs["1"].err,
        "flic: anim1.flc: 5 images of more than 256 colours are reduced to one palette of 256\n");
    EXPECT_EQ(th::readFile(path("anim1.flc")), th::readFile(path("anim3.flc")));
    EXPECT_EQ(th::readFile(path("anim1.flc")), th::readFile(path("anim8.flc")));

    Shown s = shown(path("anim1.flc"));
    ASSERT_EQ(s.pages.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(images[i]);
        if (i == 2) continue;
        EXPECT_EQ(s.pages[i].rgb, s.pages[0].rgb) << "one palette";
        // Close to the picture: a small mean error over the channels.
        RgbImage source = colours(loadPng(path(images[i])));
        double error = 0;
        for (size_t p = 0; p < s.pages[i].pixels.size(); ++p)
            for (int c = 0; c < 3; ++c)
                error +=
                    std::abs(s.pages[i].rgb[s.pages[i].pixels[p] * 3 + c] - source.rgb[p * 3 + c]);
        EXPECT_LT(error / static_cast<double>(source.rgb.size()), 6.0);
    }
    fs::create_directory(path("out"));
    ASSERT_EQ(flic({"export", "anim1.flc", "--page", "3", "-o", "out/3.png"}, dir).status, 0);
    expectSamePage(path("out/3.png"), path("indexed.png"));

    // Each its own palette with --palette per-page, and a note for each.
    std::vector<std::string> args = {"create",  "own.flc",   images[0],
                                     images[1], "--palette", "per-page"};
    FlicRun r = flic(args, dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "flic: t0.png and 1 more image: more than 256 colours, reduced to 256\n");
    Shown own = shown(path("own.flc"));
    EXPECT_NE(own.pages[0].rgb, own.pages[1].rgb);

    // append shares a palette among the images it adds.
    r = flic({"append", "own.flc", images[3], images[4], images[5]}, dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(
        r.err,
        "flic: own.flc: 3 images of more than 256 colours are reduced to one palette of 256\n");
    own = shown(path("own.flc"));
    ASSERT_EQ(own.pages.size(), 5u);
    EXPECT_EQ(own.pages[3].rgb, own.pages[2].rgb);
    EXPECT_EQ(own.pages[4].rgb, own.pages[2].rgb);
}

// ---- optimize -------------------------------------------------------------------

// A DELTA_FLI body that sets a run of `count` pixels to `value` on line `y` at `x`.
fb::Bytes deltaFliBody(int y, int x, int count, uint8_t value) {
    fb::Bytes b;
    fb::put16(b, static_cast<uint16_t>(y));
    fb::put16(b, 1);
    fb::append(b, {1, static_cast<uint8_t>(x), static_cast<uint8_t>(-count), value});
    return b;
}

fb::Bytes pixelsOf(int width, int height, int seed) {
    fb::Bytes p(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i / 3 + seed * 7) % 251);
    return p;
}

// Files of other writers' kinds, built byte for byte.
struct WrittenElsewhere {
    std::string name;
    fb::FlicFile file;
};

std::vector<WrittenElsewhere> elsewhereFiles() {
    std::vector<WrittenElsewhere> files;
    {  // FLC: every page byte-run coded, a palette change on page 3, a ring frame
        fb::FlicFile f;
        f.fields.width = 33;
        f.fields.height = 5;
        f.fields.speed = 90;
        f.ringFrame = true;
        for (int i = 0; i < 4; ++i) {
            std::vector<fb::Bytes> chunks;
            if (i == 0 || i == 2)
                chunks.push_back(fb::color256(fb::testPalette(static_cast<uint8_t>(i))));
            chunks.push_back(
                fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(33, 5, pixelsOf(33, 5, i))));
            f.frames.push_back(fb::frame(chunks));
        }
        f.frames.push_back(fb::frame(
            {fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(33, 5, pixelsOf(33, 5, 0)))}));
        files.push_back({"byterun.flc", f});
    }
    {  // FLI: DELTA_FLI pages, one frame that changes only colours, an empty frame
        fb::FlicFile f;
        f.fields.type = 0xAF11;
        f.fields.width = 97;
        f.fields.height = 6;
        f.fields.speed = 5;
        f.frames.push_back(fb::frame(
            {fb::color64(fb::testPalette(1)),
             fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(97, 6, pixelsOf(97, 6, 1)))}));
        f.frames.push_back(fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLI, deltaFliBody(2, 40, 9, 7))}));
        f.frames.push_back(fb::frame({fb::color64(fb::testPalette(9))}));
        f.frames.push_back(fb::frame({}));
        f.frames.push_back(
            fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLI, deltaFliBody(5, 90, 7, 200))}));
        files.push_back({"delta.fli", f});
    }
    {  // FLC of width 1: raw FLI_COPY pages, each with its own palette
        fb::FlicFile f;
        f.fields.width = 1;
        f.fields.height = 9;
        for (int i = 0; i < 3; ++i)
            f.frames.push_back(
                fb::frame({fb::color256(fb::testPalette(static_cast<uint8_t>(i * 3))),
                           fb::chunk(FLIC_CHUNK_FLI_COPY, pixelsOf(1, 9, i))}));
        files.push_back({"copy.flc", f});
    }
    return files;
}

TEST_F(CliCompact, OptimizeKeepsEveryPageOfFilesFromAnyWriter) {
    // The tool's own raw pages (a stamp, an odd width) and files of other kinds.
    auto sources = makeSources(4);
    create("raw.flc", sources, {"--raw-pages", "--delay", "50"});
    std::vector<std::string> inputs = {"raw.flc"};
    for (const auto& f : elsewhereFiles()) {
        th::writeFile(path(f.name), f.file.bytes());
        inputs.push_back(f.name);
    }
    for (const char* corpus :
         {"allegro-pas/intro.fli", "jkent-src/SUN.CEL", "jkent-src/APWCOL.CEL",
          "jkent-src/UNTITLED.F", "pillow/2422.flc", "imhex-patterns/flc.hexpat.flc"}) {
        std::string name = fs::path(corpus).filename().string();
        fs::copy_file(std::string(FLIC_CORPUS_DIR) + "/" + corpus, path(name));
        inputs.push_back(name);
    }
    const std::regex sizes(R"(^\S+: \d+ -> \d+ bytes \(\d+\.\d%\)\n$)");
    for (const auto& in : inputs) {
        SCOPED_TRACE(in);
        const Shown before = shown(path(in));
        const fb::Bytes bytes = th::readFile(path(in));
        FlicRun r = flic({"optimize", in, "-o", "out.flc"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, sizes)) << r.out;
        expectSameAnimation(shown(path("out.flc")), before);
        expectSound(dir, "out.flc");
        EXPECT_EQ(th::readFile(path(in)), bytes) << "-o leaves the input as it is";
        fs::remove(path("out.flc"));
        if (infoJson(dir, in)["format"] != "FLC") continue;
        // In place: the same pages, and never a larger file.
        r = flic({"optimize", in}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameAnimation(shown(path(in)), before);
        EXPECT_LE(fs::file_size(path(in)), bytes.size());
    }
    EXPECT_EQ(listing(dir).size(), sources.size() + inputs.size()) << "no temporary file is left";
}

// The check optimize makes before a new file takes the old one's place
// names the first thing that differs.
TEST_F(CliCompact, TheCheckNamesWhatDiffers) {
    FilterLib lib;
    std::string error;
    ASSERT_TRUE(openFilter(FLIC_FILTER_PATH, lib, error)) << error;
    auto sources = makeSources(3);
    create("old.flc", sources, {"--delay", "40"});
    FlicFileInfo info;
    ASSERT_EQ(readFileInfo(lib, path("old.flc"), info), FLT_OK);
    IndexedImage other = makeFrame(32, 24, 9);
    savePng(path("other.png"), other);
    // Page 2 with another colour in an entry below its highest used one
    // that no pixel uses: the pixels show the same, the palette differs.
    IndexedImage recoloured = loadPng(path(sources[1])).page;
    size_t unused = 0;
    while (std::find(recoloured.pixels.begin(), recoloured.pixels.end(), unused) !=
           recoloured.pixels.end())
        ++unused;
    ASSERT_LT(unused, static_cast<size_t>(
                          *std::max_element(recoloured.pixels.begin(), recoloured.pixels.end())));
    recoloured.rgb[unused * 3] ^= 0x40;
    savePng(path("recoloured.png"), recoloured);
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> steps;  // after a copy of old.flc to new.flc
        std::string difference;
    };
    const std::vector<Case> cases = {
        {"the same", {}, ""},
        {"another delay", {{"set", "new.flc", "--delay", "9"}}, "the delay would be 9 ms, not 40"},
        {"a page", {{"replace", "new.flc", "3", "other.png"}}, "page 3 would differ"},
        {"a colour no pixel shows",
         {{"replace", "new.flc", "2", "recoloured.png"}},
         "page 2 would differ"},
        {"a page more", {{"append", "new.flc", "other.png"}}, "the new file has 4 pages, not 3"},
        {"the stamp",
         {{"replace", "new.flc", "1", sources[0], "--stamp", "other.png"}},
         "the postage stamp would differ"},
    };
    // The old file's digests taken as a command loads its pages, as optimize
    // takes them, tell the same.
    PageDigests taken;
    ASSERT_EQ(loadPages(lib, path("old.flc"), info, 1, info.pages,
                        [&](int32_t page, IndexedImage& image, int32_t delay) {
                            taken.add(page, image, delay);
                            return true;
                        }),
              FLT_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(path("old.flc"), path("new.flc"), fs::copy_options::overwrite_existing);
        for (const auto& step : c.steps) ASSERT_EQ(flic(step, dir).status, 0);
        EXPECT_EQ(differenceBetween(lib, path("old.flc"), info, path("new.flc")), c.difference);
        EXPECT_EQ(differenceBetween(lib, path("old.flc"), info, path("new.flc"), &taken),
                  c.difference);
    }
    closeFilter(lib);
}

// set's check of a change of the delay alone compares the bytes: every one
// the same but the header's delay field, which holds the delay asked for.
TEST_F(CliCompact, TheDelayCheckNamesTheFirstByteThatDiffers) {
    // Past one block of the comparison, so that a difference in a later block counts.
    fb::Bytes old(300'001);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto withDelay = [&](uint32_t delay) {
        fb::Bytes b = old;
        for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<uint8_t>(delay >> (8 * i));
        return b;
    };
    auto changedAt = [&](size_t at) {
        fb::Bytes b = withDelay(9);
        b[at] ^= 1;
        return b;
    };
    fb::Bytes longer = withDelay(9);
    longer.push_back(0);
    struct Case {
        const char* name;
        fb::Bytes before, after;
        std::string difference;
    };
    const uint32_t stored = old[16] | old[17] << 8 | old[18] << 16 | uint32_t{old[19]} << 24;
    const std::vector<Case> cases = {
        {"the delay alone", old, withDelay(9), ""},
        {"the delay as it was", old, old,
         "the delay would be " + std::to_string(stored) + " ms, not 9"},
        {"the byte before the delay", old, changedAt(15), "byte 15 would differ, beyond the delay"},
        {"the byte after it", old, changedAt(20), "byte 20 would differ, beyond the delay"},
        {"the last byte", old, changedAt(300'000), "byte 300000 would differ, beyond the delay"},
        {"a byte more", old, longer, "the new file has 300002 bytes, not 300001"},
        {"a file shorter than its header", fb::Bytes(10), fb::Bytes(10),
         "the file ends before its delay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        th::writeFile(path("old.bin"), c.before);
        th::writeFile(path("new.bin"), c.after);
        int before = open(path("old.bin").c_str(), O_RDONLY | O_CLOEXEC);
        int after = open(path("new.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(before, 0);
        ASSERT_GE(after, 0);
        EXPECT_EQ(differenceOutsideDelay(before, after, 9), c.difference);
        close(before);
        close(after);
    }
}

TEST_F(CliCompact, AnOptimizeOrSetThatFailsLeavesTheFileAsItWas) {
    auto sources = makeSources(3);
    create("anim.flc", sources, {"--raw-pages"});
    const fb::Bytes before = th::readFile(path("anim.flc"));
    // optimize writes every page; set one field of the header, its only write.
    for (const auto& [args, writes] :
         {std::pair<std::vector<std::string>, int>{{"optimize", "anim.flc"}, 6},
          {{"set", "anim.flc", "--delay", "9"}, 1}}) {
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE(args[0] + " with write " + std::to_string(n) + " failing");
            FlicRun r = flic(args, dir, "FLIC_DEBUG_FAIL_WRITE=" + std::to_string(n));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(th::readFile(path("anim.flc")), before);
            EXPECT_EQ(listing(dir).size(), sources.size() + 1) << "no temporary file is left";
        }
    }
}

// ---- Other players --------------------------------------------------------------

TEST_F(CliCompact, WhatTheToolWritesPlaysRightInFfmpegAndPillow) {
    // Widths whose rows end differently (odd and even, a multiple of 4 or
    // not, the shortest, skips past 255 pixels); the filter's own tests save
    // and edit at every width from 1 to 33.
    const std::vector<int32_t> widths = {1, 2, 3, 4, 5, 7, 8, 16, 31, 32, 33, 97, 98, 321, 641};
    const int32_t h = 5;
    std::vector<std::string> files;
    std::vector<std::vector<IndexedImage>> expected;
    for (int32_t w : widths) {
        SCOPED_TRACE(w);
        // A page, the same with a few pixels changed (the last column too),
        // the same again with a few colours changed, and a page of its own.
        std::vector<IndexedImage> pages(5, makeFrame(w, h, 1));
        for (int32_t y = 1; y < h; y += 2) pages[1].pixels[y * w + w - 1] ^= 0x55;
        pages[1].pixels[0] ^= 0x0F;
        pages[2] = pages[1];
        for (int i = 0; i < 9; ++i) pages[2].rgb[i] ^= 0xFF;
        pages[3] = makeFrame(w, h, 2);
        pages[4] = makeFrame(w, h, 3);
        std::vector<std::string> names;
        for (size_t i = 0; i < pages.size(); ++i) {
            names.push_back("w" + std::to_string(w) + "-" + std::to_string(i) + ".png");
            savePng(path(names.back()), pages[i]);
        }
        const std::string file = "w" + std::to_string(w) + ".flc";
        create(file, {names[0], names[3], names[2]}, {"--delay", "50"});
        ASSERT_EQ(flic({"insert", file, "2", names[1]}, dir).status, 0);
        ASSERT_EQ(flic({"replace", file, "4", names[4]}, dir).status, 0);
        files.push_back(path(file));
        expected.push_back({});
        for (const auto& name : {names[0], names[1], names[3], names[4]})
            expected.back().push_back(loadPng(path(name)).page);
    }
    auto colours = [](const IndexedImage& page) {
        return fb::Bytes(page.rgb.begin(), page.rgb.end());
    };
    std::vector<th::FfmpegInput> inputs;
    for (size_t f = 0; f < files.size(); ++f) inputs.push_back({files[f], widths[f], h});
    auto decoded = th::ffmpegDecodeAll(inputs);
    ASSERT_EQ(decoded.size(), files.size());
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        ASSERT_TRUE(decoded[f].ok);
        const auto& frames = decoded[f].frames;
        ASSERT_EQ(frames.size(), expected[f].size() + 1) << "the pages and the ring frame";
        for (size_t p = 0; p < frames.size(); ++p) {
            const IndexedImage& page = expected[f][p % expected[f].size()];
            EXPECT_EQ(frames[p].pixels, page.pixels) << "frame " << p + 1;
            EXPECT_EQ(frames[p].rgb, colours(page)) << "frame " << p + 1;
        }
    }
    EXPECT_EQ(th::ffprobeRate(files.back()), "20/1");
    // Pillow takes the colours of page 1 for every page.
    auto pillow = th::pillowDecode(files);
    ASSERT_EQ(pillow.size(), files.size()) << "Pillow (python3-pil) must be installed";
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        EXPECT_TRUE(pillow[f].ok);
        ASSERT_EQ(pillow[f].pages.size(), expected[f].size());
        for (size_t p = 0; p < expected[f].size(); ++p)
            EXPECT_EQ(pillow[f].pages[p].pixels, expected[f][p].pixels) << "page " << p + 1;
        EXPECT_EQ(pillow[f].pages[0].rgb, colours(expected[f][0]));
    }
}

// Every file the tool leaves after a seeded sequence of creates, appends,
// inserts, replaces and deletes (of a page or a run, at page 1, inside and
// at the end) reads the same in the filter, ffmpeg and Pillow, ring frame
// included. The widths hit every remainder mod 4 and the edges of rows
// (1, runs of 127 and 255 pixels, 320, 641); the filter's own sweep
// (EditReaders) makes the same edits at every width from 1 to 641.
TEST_F(CliCompact, EveryEditSequenceLeavesFilesEveryReaderPlaysAlike) {
    const std::vector<int> widths = {1,   2,   3,   4,   5,   6,   7,   8,   127, 128, 129, 130,
                                     255, 256, 257, 258, 319, 320, 321, 322, 639, 640, 641};
    const int h = 3;
    std::vector<ep::ReadFile> files;
    for (int w : widths) {
        SCOPED_TRACE("width " + std::to_string(w));
        const ep::Plan plan = ep::makePlan(static_cast<uint32_t>(1000 + w), w, h, 3, 6);
        int images = 0;
        // Each page as an indexed PNG; the page becomes what the tool reads from it.
        auto png = [&](ec::Page& page) {
            IndexedImage image{w, h, page.pixels, {}, 256};
            std::copy(page.rgb.begin(), page.rgb.end(), image.rgb.begin());
            std::string name = "w" + std::to_string(w) + "-" + std::to_string(images++) + ".png";
            savePng(path(name), image);
            const IndexedImage read = loadPng(path(name)).page;
            page.rgb.assign(read.rgb.begin(), read.rgb.end());
            return name;
        };
        const std::string file = "w" + std::to_string(w) + ".flc";
        std::vector<std::string> create = {"create", file};
        std::vector<ec::Page> pages = plan.start;
        for (ec::Page& page : pages) create.push_back(png(page));
        FlicRun r = flic(create, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (ep::Edit edit : plan.edits) {
            std::string command = ep::describe(edit);
            std::vector<std::string> args = {command.substr(0, command.find(' ')), file};
            if (edit.kind != ep::Edit::Append)
                args.push_back(command.substr(command.find(' ') + 1));
            if (edit.kind != ep::Edit::Delete) args.push_back(png(edit.added));
            r = flic(args, dir);
            ASSERT_EQ(r.status, 0) << command << ": " << r.err;
            ep::applyEdit(edit, pages);
        }
        files.push_back({path(file), w, h, pages});
    }
    ep::expectReadersAgree(files);
}

// ---- Sizes ----------------------------------------------------------------------

// A sprite-over-background animation: a textured background, two small
// discs moving over it, one palette.
std::vector<IndexedImage> spriteAnimation(int32_t width, int32_t height, int pages) {
    std::vector<IndexedImage> out;
    for (int i = 0; i < pages; ++i) {
        IndexedImage page = makeFrame(width, height, 1);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                int ax = x - (10 + i * 5), ay = y - height / 3;
                int bx = x - (width - 12 - i * 3), by = y - 2 * height / 3;
                if (ax * ax + ay * ay < 30) page.pixels[y * width + x] = 250;
                if (bx * bx + by * by < 20) page.pixels[y * width + x] = 251;
            }
        out.push_back(page);
    }
    return out;
}

// The size of the pages written as a byte-run page 1 with its palette and a
// stamp, then DELTA_FLC pages, then the ring frame back to page 1, with the
// filter's own row coders.
size_t referenceSize(const std::vector<IndexedImage>& pages, uint32_t stampChunk) {
    const int32_t w = pages[0].width, h = pages[0].height;
    auto even = [](size_t n) { return n + n % 2; };
    size_t byteRun = 0;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 2 + 16);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t length = 0;
        EXPECT_EQ(flicEncodeByteRunRow(pages[0].pixels.data() + static_cast<size_t>(y) * w,
                                       row.data(), static_cast<uint32_t>(w), &length),
                  FLT_OK);
        byteRun += length;
    }
    size_t total = 128 + 16 + (6 + 2 + 2 + 768) + stampChunk + 6 + even(byteRun);
    auto delta = [&](const IndexedImage& from, const IndexedImage& to) {
        std::vector<uint8_t> line(static_cast<size_t>(w) * 10 + 8);
        size_t body = 2;
        bool skipping = false;
        for (int32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> previous(from.pixels.begin() + y * w,
                                          from.pixels.begin() + (y + 1) * w);
            FlicDeltaLine coded{line.data(), 0, 0};
            if (flicEncodeDeltaLine(previous.data(), to.pixels.data() + static_cast<size_t>(y) * w,
                                    static_cast<uint32_t>(w), false,
                                    &coded) == FLIC_LINE_UNCHANGED) {
                skipping = true;
                continue;
            }
            body += (skipping ? 2 : 0) + coded.size;
            skipping = false;
        }
        return 16 + 6 + even(body);
    };
    for (size_t i = 1; i < pages.size(); ++i) total += delta(pages[i - 1], pages[i]);
    return total + delta(pages.back(), pages.front());
}

TEST_F(CliCompact, EditedAndOptimizedFilesAreAsSmallAsDeltaPages) {
    const std::vector<IndexedImage> pages = spriteAnimation(61, 37, 10);
    std::vector<std::string> names;
    for (size_t i = 0; i < pages.size(); ++i) {
        names.push_back("f" + std::to_string(i) + ".png");
        savePng(path(names.back()), pages[i]);
    }
    // The file made in steps: a create, an append, an insert and a replace.
    std::vector<std::string> args = {"create", "anim.flc"};
    args.insert(args.end(), names.begin(), names.begin() + 6);
    ASSERT_EQ(flic(args, dir).status, 0);
    ASSERT_EQ(flic({"append", "anim.flc", names[7], names[8], names[9]}, dir).status, 0);
    ASSERT_EQ(flic({"insert", "anim.flc", "7", names[6]}, dir).status, 0);
    ASSERT_EQ(flic({"replace", "anim.flc", "3", names[2]}, dir).status, 0);
    ASSERT_EQ(flic({"replace", "anim.flc", "1", names[0]}, dir).status, 0);
    expectPages("anim.flc", names);
    expectSound(dir, "anim.flc");
    const th::LoadedStamp stamp = th::getStamp(path("anim.flc"));
    ASSERT_EQ(stamp.result, FLT_OK);
    const size_t reference = referenceSize(pages, flicStampChunkSize(stamp.width, stamp.height));
    EXPECT_LE(static_cast<double>(fs::file_size(path("anim.flc"))),
              1.10 * static_cast<double>(reference));

    // A file of raw pages, optimized.
    args[1] = "raw.flc";
    args.insert(args.end(), names.begin() + 6, names.end());
    args.push_back("--raw-pages");
    ASSERT_EQ(flic(args, dir).status, 0);
    const Shown before = shown(path("raw.flc"));
    ASSERT_EQ(flic({"optimize", "raw.flc"}, dir).status, 0);
    expectSameAnimation(shown(path("raw.flc")), before);
    EXPECT_LE(static_cast<double>(fs::file_size(path("raw.flc"))),
              1.05 * static_cast<double>(reference));
}

}  // namespace
