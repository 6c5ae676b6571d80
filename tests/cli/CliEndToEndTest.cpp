// End-to-end runs of the built flic tool on real PNG and FLIC files: what
// goes in comes back out, edits change what they should and nothing else,
// and every failure says why with the right exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "CliHarness.h"
#include "TestHost.h"
#include "media/Png.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;
using CliEndToEnd = CliFixture;

// One animation goes through info, export and stamp in their different forms. The bytes read right
// after creation are compared again at the end, so a reading command that rewrote the file would
// fail here.
TEST_F(CliEndToEnd, CreateDescribeAndExportGiveBackTheSourcePages) {
    auto sources = makeAnimation(4);
    // The listing is exact and sorted, so a temporary file left by create would show up as an
    // extra name. The harness has removed its own capture files by then.
    EXPECT_EQ(listing(dir),
              (std::vector<std::string>{"anim.flc", "p1.png", "p2.png", "p3.png", "p4.png"}));
    const auto created = th::readFile(path("anim.flc"));

    Json info = infoJson(dir, "anim.flc");
    EXPECT_EQ(info["file"], "anim.flc");
    EXPECT_EQ(info["format"], "FLC");
    EXPECT_EQ(info["width"], "32");
    EXPECT_EQ(info["height"], "24");
    EXPECT_EQ(info["depth"], "8");
    EXPECT_EQ(info["pages"], "4");
    EXPECT_EQ(info["delay_ms"], "70");     // the default
    EXPECT_EQ(info["stamp.width"], "32");  // a page within 100 x 63 keeps its size
    EXPECT_EQ(info["stamp.height"], "24");
    EXPECT_EQ(info["bytes"], std::to_string(fs::file_size(path("anim.flc"))));
    // The name holds a double quote and a backslash, both of which JSON must escape. infoJson
    // parses the output with a real JSON parser, so a name printed raw would either fail to parse
    // or come back different.
    fs::copy_file(path("anim.flc"), path("odd \"name\"\\.flc"));
    EXPECT_EQ(infoJson(dir, "odd \"name\"\\.flc")["file"], "odd \"name\"\\.flc");
    fs::remove(path("odd \"name\"\\.flc"));

    FlicRun text = flic({"info", "anim.flc"}, dir);
    EXPECT_EQ(text.status, 0);
    // The size is taken from the JSON output, so the text and JSON forms of info must agree on it.
    EXPECT_EQ(text.out, "anim.flc: FLC, 32x24, depth 8, 4 pages, delay 70 ms, stamp 32x24, " +
                            info["bytes"] + " bytes\n");

    expectPages("anim.flc", sources);
    expectSound(dir, "anim.flc");

    // Without -o the pages go to NAME-001.png and on in the current folder.
    FlicRun plain = flic({"export", "anim.flc"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Pages count from 1 and sources from 0. The fixed "00" works only while the page number has
    // one digit.
    for (int i = 1; i <= 4; ++i)
        expectSamePage(path("anim-00" + std::to_string(i) + ".png"), path(sources[i - 1]));

    FlicRun one = flic({"export", "anim.flc", "--page", "3", "-o", "third.png"}, dir);
    ASSERT_EQ(one.status, 0) << one.err;
    expectSamePage(path("third.png"), path(sources[2]));
    // A pattern names one page by its number too.
    FlicRun numbered = flic({"export", "anim.flc", "--page", "3", "-o", "p%03d.png"}, dir);
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    expectSamePage(path("p003.png"), path(sources[2]));
    // The pattern must be expanded (page 3 gives p003.png) and not be used as a literal file name.
    EXPECT_FALSE(fs::exists(path("p%03d.png")));
    FlicRun piped = flic({"export", "anim.flc", "--page", "2", "-o", "-"}, dir);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // expectSamePage works on paths, so the captured standard output is stored as a file first.
    // The harness reads it in binary, which keeps the PNG bytes intact.
    th::writeFile(path("piped.png"), fb::Bytes(piped.out.begin(), piped.out.end()));
    expectSamePage(path("piped.png"), path(sources[1]));

    // Runs before the last comparison so that stamp, too, is held to leaving the animation
    // unchanged.
    ASSERT_EQ(flic({"stamp", "anim.flc"}, dir).status, 0);
    EXPECT_EQ(th::readFile(path("anim.flc")), created) << "reading changed the file";
}

// ffmpeg serves as an independent decoder: a mistake that the tool's own writer and reader share
// would go unnoticed if only the tool read its files back.
TEST_F(CliEndToEnd, WhatTheToolWritesDecodesInFfmpegToTheSamePages) {
    auto sources = makeAnimation(3);
    // The order of the redirections matters. 2>&1 comes first and sends ffmpeg's messages to the
    // test's own output; only then does standard output go to the file. The other way round,
    // messages would mix with the pixel bytes.
    std::string command = "ffmpeg -loglevel error -i " + quote(path("anim.flc")) +
                          " -f rawvideo -pix_fmt rgb24 - 2>&1 >" + quote(path("frames.rgb"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string frames = slurp(path("frames.rgb"));
    // Three bytes per pixel give 2304 bytes a page, so page 2 starts at byte 2304 and page 3 at
    // 4608.
    const size_t pageBytes = 32 * 24 * 3;
    // Extra decoded data after the last page is accepted, but less is not: the check must stop the
    // test here because substr throws when its start lies beyond the end.
    ASSERT_GE(frames.size(), sources.size() * pageBytes);
    for (size_t i = 0; i < sources.size(); ++i) {
        // The last source is an RGB PNG and the others are indexed; colours() brings both kinds to
        // RGB triples that can be compared with the decoded frames.
        RgbImage expected = colours(loadPng(path(sources[i])));
        EXPECT_EQ(frames.substr(i * pageBytes, pageBytes),
                  std::string(expected.rgb.begin(), expected.rgb.end()))
            << "page " << i + 1;
    }
}

// The indices in the tool's own PNG export are the reference for the raw export, so the two output
// forms must agree byte for byte.
TEST_F(CliEndToEnd, RawExportIsThePagesIndices) {
    makeAnimation(3);
    FlicRun all = flic({"export", "anim.flc", "--raw", "-o", "-"}, dir);
    ASSERT_EQ(all.status, 0) << all.err;
    FlicRun pngs = flic({"export", "anim.flc", "-o", "x%d.png"}, dir);
    ASSERT_EQ(pngs.status, 0) << pngs.err;
    // Collects the indices in page order, one byte per pixel with nothing between pages, which is
    // the layout the raw output must have.
    std::string expected;
    for (int i = 1; i <= 3; ++i) {
        PngImage page = loadPng(path("x" + std::to_string(i) + ".png"));
        expected.append(page.page.pixels.begin(), page.page.pixels.end());
    }
    EXPECT_EQ(all.out.size(), 3u * 32 * 24);
    EXPECT_EQ(all.out, expected);

    FlicRun second = flic({"export", "anim.flc", "--raw", "--page", "2", "-o", "two.raw"}, dir);
    ASSERT_EQ(second.status, 0) << second.err;
    // A page is 32 x 24 = 768 bytes, so page 2 is bytes 768 to 1535 of the whole.
    EXPECT_EQ(slurp(path("two.raw")), expected.substr(32 * 24, 32 * 24));
    // Without -o, the raw data of the pages goes to a single file named after the animation.
    FlicRun byName = flic({"export", "anim.flc", "--raw"}, dir);
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(slurp(path("anim.raw")), expected);
}

TEST_F(CliEndToEnd, EveryEditChangesThePagesItNames) {
    auto base = makeSources(4);       // p1..p4
    // Seeds 10 and 11 give names and pictures apart from those of p1 to p4, so a page in the wrong
    // place can't pass for the right one.
    auto added = makeSources(2, 10);  // p10, p11
    struct Case {
        const char* name;
        std::vector<std::string> args;   // after the command word and the file
        std::vector<std::string> pages;  // the file's pages afterwards
    };
    const std::string A = added[0], B = added[1];
    // The positions cover the first page, one in the middle and the last, since neighbouring pages
    // may need different work in each case. Inserting before page 5 of a four-page file puts the
    // new page at the end.
    const std::vector<Case> cases = {
        {"append", {"append", A, B}, {base[0], base[1], base[2], base[3], A, B}},
        {"insert", {"insert", "1", A}, {A, base[0], base[1], base[2], base[3]}},
        {"insert", {"insert", "3", A}, {base[0], base[1], A, base[2], base[3]}},
        {"insert", {"insert", "5", A}, {base[0], base[1], base[2], base[3], A}},
        {"replace", {"replace", "1", A}, {A, base[1], base[2], base[3]}},
        {"replace", {"replace", "2", A}, {base[0], A, base[2], base[3]}},
        {"replace", {"replace", "4", A}, {base[0], base[1], base[2], A}},
        {"delete", {"delete", "1"}, {base[1], base[2], base[3]}},
        {"delete", {"delete", "3"}, {base[0], base[1], base[3]}},
        {"delete", {"delete", "4"}, {base[0], base[1], base[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Each case starts from a new four-page file, so no case depends on the result of another.
        // On the first pass there is nothing to remove, which fs::remove accepts.
        fs::remove(path("anim.flc"));
        create("anim.flc", base);
        // The file name goes between the command word and the rest: {"insert", "3", A} runs as
        // insert anim.flc 3 p10.png.
        std::vector<std::string> args = {c.args[0], "anim.flc"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        FlicRun r = flic(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Json info = infoJson(dir, "anim.flc");
        EXPECT_EQ(info["pages"], std::to_string(c.pages.size()));
        EXPECT_EQ(info["bytes"], std::to_string(fs::file_size(path("anim.flc"))));
        expectPages("anim.flc", c.pages);
        expectSound(dir, "anim.flc");
        // The two extra entries are anim.flc and the folder "out" that expectPages leaves behind:
        // 4 + 2 + 2 = 8.
        EXPECT_EQ(listing(dir).size(), base.size() + added.size() + 2)
            << "no temporary file is left";
    }
}

TEST_F(CliEndToEnd, ThePostageStampFollowsTheChoices) {
    auto sources = makeSources(2);
    RgbImage wide;
    // At 200 x 50 the picture is too wide for the 100 x 63 limit. Halving it to fit the width
    // gives 100 x 25, which the checks below expect, so the aspect is kept rather than the box
    // filled.
    wide.width = 200;
    wide.height = 50;
    wide.rgb.assign(200 * 50 * 3, 90);
    saveRgbPng(path("wide.png"), wide);

    create("anim.flc", sources);
    FlicRun r = flic({"stamp", "anim.flc", "-o", "s.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    PngImage stamp = loadPng(path("s.png"));
    ASSERT_TRUE(stamp.indexed);
    EXPECT_EQ(stamp.page.width, 32);
    EXPECT_EQ(stamp.page.height, 24);
    EXPECT_LE(stamp.page.colors, 216);  // the colour cube, up to the highest entry used
    ASSERT_EQ(flic({"stamp", "anim.flc"}, dir).status, 0);
    EXPECT_TRUE(fs::exists(path("anim-stamp.png")));

    create("other.flc", sources, {"--stamp", "wide.png"});
    EXPECT_EQ(infoJson(dir, "other.flc")["stamp.width"], "100");
    EXPECT_EQ(infoJson(dir, "other.flc")["stamp.height"], "25");

    create("bare.flc", sources, {"--no-stamp"});
    // A file without a stamp has a JSON null under "stamp", which the harness turns into the text
    // "null". With a stamp there is an object instead, and its members appear as "stamp.width" and
    // so on.
    EXPECT_EQ(infoJson(dir, "bare.flc")["stamp"], "null");
    FlicRun none = flic({"stamp", "bare.flc"}, dir);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "flic: bare.flc: the file has no postage stamp\n");

    // A new page 1 keeps the file's choice unless told otherwise.
    ASSERT_EQ(flic({"replace", "bare.flc", "1", sources[1]}, dir).status, 0);
    EXPECT_EQ(infoJson(dir, "bare.flc")["stamp"], "null");
    // The commands from here on build on each other: bare.flc has no stamp, gets one from
    // wide.png, has it replaced, and loses it again. Their order can't be changed without changing
    // the expected values.
    ASSERT_EQ(flic({"insert", "bare.flc", "1", sources[1], "--stamp", "wide.png"}, dir).status, 0);
    EXPECT_EQ(infoJson(dir, "bare.flc")["stamp.width"], "100");
    // What carries over is that the file has a stamp, not the picture given earlier: the new page
    // 1 supplies it, so the width goes from 100 to 32.
    ASSERT_EQ(flic({"insert", "bare.flc", "1", sources[0]}, dir).status, 0);
    EXPECT_EQ(infoJson(dir, "bare.flc")["stamp.width"], "32");
    ASSERT_EQ(flic({"replace", "bare.flc", "1", sources[0], "--no-stamp"}, dir).status, 0);
    EXPECT_EQ(infoJson(dir, "bare.flc")["stamp"], "null");
}

// The three images give an exact page, one that must be scaled and one with too many colours. The
// first sets the animation's size, so p1.png has to come first.
TEST_F(CliEndToEnd, OtherSizesAreResizedAndManyColoursReduced) {
    auto sources = makeSources(1);
    // Twice 32x24 in both directions, so the aspect is the same and the expected note carries no
    // --fit hint.
    IndexedImage big = makeFrame(64, 48, 3);
    savePng(path("big.png"), big);
    // Red follows x and green follows y without overflowing a byte (at most 248 and 230), so the
    // 768 pixels have 768 different colours, well over the 256 a palette holds.
    RgbImage smooth;
    smooth.width = 32;
    smooth.height = 24;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            smooth.rgb.insert(smooth.rgb.end(),
                              {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 10),
                               static_cast<uint8_t>(x * 3 + y * 5)});
    saveRgbPng(path("smooth.png"), smooth);

    FlicRun r = flic({"create", "anim.flc", sources[0], "big.png", "smooth.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: big.png: 64x48 is resized to the animation's 32x24\n"
              "flic: smooth.png: more than 256 colours, reduced to 256\n");
    ASSERT_EQ(flic({"export", "anim.flc", "-o", "q%d.png"}, dir).status, 0);
    PngImage resized = loadPng(path("q2.png"));
    EXPECT_EQ(resized.page.width, 32);
    EXPECT_EQ(resized.page.height, 24);
    RgbImage reduced = colours(loadPng(path("q3.png")));
    ASSERT_EQ(reduced.rgb.size(), smooth.rgb.size());
    // Reduction can't be exact, so the page is judged by its root mean square error over the red,
    // green and blue samples, which must stay under 6 levels out of 255.
    double sum = 0;
    for (size_t i = 0; i < smooth.rgb.size(); ++i)
        sum += std::pow(double(smooth.rgb[i]) - reduced.rgb[i], 2);
    EXPECT_LT(std::sqrt(sum / smooth.rgb.size()), 6.0);

    // The same big.png caused a resize note above, so an empty standard error shows that --quiet
    // suppressed one.
    FlicRun quiet = flic({"append", "anim.flc", "big.png", "--quiet"}, dir);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// A note that many images share is said once, with how many share it; notes
// that differ are each said.
TEST_F(CliEndToEnd, ANoteManyImagesShareIsSaidOnce) {
    // The first image sets the 8x6 size that the later ones are resized to and that the notes
    // name.
    savePng(path("first.png"), makeFrame(8, 6, 1));
    savePng(path("b00.png"), makeFrame(16, 12, 2));
    std::vector<std::string> args = {"create", "anim.flc", "first.png"};
    for (int i = 0; i < 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%02d.png", i);
        // b00.png exists already, so the loop copies it to b01.png up to b49.png. With 50 names
        // listed, the note reads "b00.png and 49 more images".
        if (i > 0) fs::copy_file(path("b00.png"), path(name));
        args.push_back(name);
    }
    // 24x6 has another aspect than 8x6, unlike 16x12, so its note carries the --fit hint and must
    // stay separate from the shared one.
    savePng(path("wide.png"), makeFrame(24, 6, 3));
    args.push_back("wide.png");
    FlicRun r = flic(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: b00.png and 49 more images: 16x12 is resized to the animation's 8x6\n"
              "flic: wide.png: 24x6 is resized to the animation's 8x6 (--fit 8x6 keeps its "
              "aspect)\n");
}

// In the table, status 1 goes with a file, page, image or library that can't be used, and status 2
// with a command line that is wrong in itself. The cases run one after another in the same folder,
// which works because none of them may change it.
TEST_F(CliEndToEnd, FailuresSayWhyAndUseTheirExitStatus) {
    auto sources = makeAnimation(4);
    // Its single page is what the attempt to delete the only page needs.
    create("one.flc", {sources[0]});
    th::writeFile(path("text.png"), {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
    // A small FLI file built by hand: 4 x 2 pixels and one frame whose chunk holds 8 bytes, one
    // for each pixel. It is used to show that append refuses FLI files and that stamp finds none
    // in them.
    fb::FlicFile fli;
    fli.fields.type = 0xAF11;
    fli.fields.width = 4;
    fli.fields.height = 2;
    fli.frames.push_back(fb::frame({fb::chunk(16, fb::Bytes(8, 1))}));
    th::writeFile(path("old.fli"), fli.bytes());
    auto flc = th::readFile(path("anim.flc"));
    // Keeps 60 bytes of a valid animation, fewer than the 128 of a header, so info must reject it
    // by length.
    th::writeFile(path("cut.flc"), fb::Bytes(flc.begin(), flc.begin() + 60));
    // This library is expected beside the filter library. The message wanted for it names a
    // missing entry point, so it has to load and yet lack fltInfo.
    const std::string morvix = (fs::path(FLIC_FILTER_PATH).parent_path() / "libmorvix.so").string();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error, or its start when `prefix`
        bool prefix = false;
        std::string env = "";
    };
    const std::vector<Case> cases = {
        {{"info", "missing.flc"}, 1, "flic: missing.flc: no such file\n"},
        {{"info", sources[0]},
         1,
         "flic: p1.png: not a FLIC file: it is a PNG image [header-type]\n"},
        {{"info", "text.png"},
         1,
         "flic: text.png: not a FLIC file: it has 9 bytes, fewer than the 128 of a FLIC header "
         "[header-short]\n"},
        {{"info", "cut.flc"},
         1,
         "flic: cut.flc: not a FLIC file: it has 60 bytes, fewer than the 128 of a FLIC header "
         "[header-short]\n"},
        {{"export", "missing.flc"}, 1, "flic: missing.flc: no such file\n"},
        {{"create", "new.flc", "text.png"}, 1, "flic: text.png: not a PNG file\n"},
        {{"create", "new.flc", sources[0], "nothing.png"}, 1, "flic: nothing.png: no such file\n"},
        {{"append", "anim.flc", "text.png"}, 1, "flic: text.png: not a PNG file\n"},
        {{"delete", "anim.flc", "5"},
         1,
         "flic: anim.flc: page 5 is out of range (the file has 4 pages)\n"},
        {{"replace", "anim.flc", "9", sources[0]},
         1,
         "flic: anim.flc: page 9 is out of range (the file has 4 pages)\n"},
        {{"insert", "anim.flc", "6", sources[0]},
         1,
         "flic: anim.flc: page 6 is out of range (the file has 4 pages; insert before 1 to 5)\n"},
        {{"export", "anim.flc", "--page", "5"},
         1,
         "flic: anim.flc: page 5 is out of range (the file has 4 pages)\n"},
        {{"delete", "one.flc", "1"}, 1, "flic: one.flc: cannot delete the only page\n"},
        {{"append", "old.fli", sources[0]},
         1,
         "flic: old.fli: only FLC files can be edited; this is an FLI file: flic convert old.fli "
         "old.flc makes an FLC file of it\n"},
        {{"stamp", "old.fli"}, 1, "flic: old.fli: the file has no postage stamp\n"},
        {{"info", "anim.flc"},
         1,
         "flic: /no/such/lib.so: cannot load the filter library: ",
         true,
         "FLIC_FILTER=/no/such/lib.so"},
        {{"--filter", morvix, "info", "anim.flc"},
         1,
         "flic: " + morvix +
             ": cannot load the filter library: the library has no entry point fltInfo\n"},
        {{"delete", "anim.flc", "0"},
         2,
         "flic: pages are numbered from 1, not 0\nTry 'flic delete --help'.\n"},
        {{"replace", "anim.flc", "two", sources[0]},
         2,
         "flic: PAGE must be a page number from 1, not 'two'\nTry 'flic replace --help'.\n"},
        {{"export", "anim.flc", "--page", "1", "--all"},
         2,
         "flic: --page, --pages and --all exclude each other\nTry 'flic export --help'.\n"},
        {{"export", "anim.flc", "-o", "page.png"},
         2,
         "flic: with several pages OUT must hold one %d, e.g. out/page%03d.png\nTry 'flic export "
         "--help'.\n"},
        {{"export", "anim.flc", "-o", "-"},
         2,
         "flic: only one page or --raw can go to standard output\nTry 'flic export --help'.\n"},
        {{"export", "anim.flc", "--jobs", "0"},
         2,
         "flic: --jobs needs a number from 1 to 64, not '0'\nTry 'flic export --help'.\n"},
        {{"create", "new.flc", sources[0], "-j", "65"},
         2,
         "flic: --jobs needs a number from 1 to 64, not '65'\nTry 'flic create --help'.\n"},
        {{"create", "new.flc", sources[0], "--stamp", sources[1], "--no-stamp"},
         2,
         "flic: --stamp and --no-stamp exclude each other\nTry 'flic create --help'.\n"},
        {{"create", "new.flc"},
         2,
         "flic: missing operands; usage: flic create OUT IMAGE... [",
         true},
        {{"create", "-o", "new.flc"},
         2,
         "flic: missing operands; usage: flic create OUT IMAGE... [",
         true},
        {{"create", "new.flc", sources[0], "-o", "other.flc"},
         2,
         "flic: OUT is given twice: as the operand 'new.flc' and with -o\nTry 'flic create "
         "--help'.\n"},
        {{"convert", "anim.flc", "a.gif", "-o", "b.gif"},
         2,
         "flic: OUT is given twice: as the operand 'a.gif' and with -o\nTry 'flic convert "
         "--help'.\n"},
        {{"export", "anim.flc", "--page", "3", "--page", "4"},
         2,
         "flic: option --page given twice\nTry 'flic export --help'.\n"},
        {{"set", "anim.flc"},
         2,
         "flic: nothing to do: give --delay MS or --fps N\nTry 'flic set --help'.\n"},
        {{"create", "new.flc", sources[0], "--palette", "none"},
         2,
         "flic: --palette is shared or per-page, not 'none'\nTry 'flic create --help'.\n"},
        {{"inf", "anim.flc"},
         2,
         "flic: unknown command 'inf' (did you mean info?)\nTry 'flic --help'.\n"},
        {{"export", "anim.flc", "--pgae", "2"},
         2,
         "flic: unknown option --pgae (did you mean --page?)\nTry 'flic export --help'.\n"},
        {{"help", "exprt"},
         2,
         "flic: unknown command 'exprt' (did you mean export?)\nTry 'flic --help'.\n"},
        {{"--version", "extra"}, 2, "flic: --version takes nothing after it\nTry 'flic --help'.\n"},
        {{"delete", "anim.flc", "1", "2"},
         2,
         "flic: too many operands; usage: flic delete FILE PAGES\n",
         true},
        {{"info", "--colour", "anim.flc"},
         2,
         "flic: unknown option --colour\nTry 'flic info --help'.\n"},
        {{"paint", "anim.flc"}, 2, "flic: unknown command 'paint'\nTry 'flic --help'.\n"},
        {{}, 2, "Usage: flic", true},
    };
    // Taken before the loop, so that one comparison afterwards covers the failing edits of
    // anim.flc together.
    auto before = th::readFile(path("anim.flc"));
    for (const auto& c : cases) {
        FlicRun r = flic(c.args, dir, c.env);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
        // Prefix cases end in text that isn't pinned here, such as the loader's own message or the
        // list of options, so only the start is compared.
        if (c.prefix)
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << shown;
        else
            EXPECT_EQ(r.err, c.err) << shown;
    }
    EXPECT_EQ(th::readFile(path("anim.flc")), before);
    EXPECT_FALSE(fs::exists(path("new.flc")));
    // Beside the four sources there are anim.flc, one.flc, text.png, old.fli and cut.flc, nine
    // entries in all. Outputs named in failing commands, such as other.flc or b.gif, would raise
    // the count too.
    EXPECT_EQ(listing(dir).size(), sources.size() + 5) << "no temporary file is left";
}

// FLIC_DEBUG_FAIL_WRITE makes a chosen write fail. Each edit must then end with status 1, the same
// message, unchanged bytes and no extra file.
TEST_F(CliEndToEnd, AnEditThatFailsInTheFilterLeavesTheFileAsItWas) {
    auto sources = makeAnimation(3);
    const auto before = th::readFile(path("anim.flc"));
    // The edits touch first, middle and last pages. Page 3 is replaced with sources[0], because
    // sources[2] is the picture it already shows.
    const std::vector<std::vector<std::string>> edits = {
        {"append", "anim.flc", sources[0]},
        {"insert", "anim.flc", "1", sources[2]},
        {"insert", "anim.flc", "2", sources[2]},
        {"replace", "anim.flc", "1", sources[2]},
        {"replace", "anim.flc", "2", sources[2]},
        {"replace", "anim.flc", "3", sources[0]},
        {"delete", "anim.flc", "1"},
        {"delete", "anim.flc", "2"},
    };
    // The 8 edits with 3 failing writes each make 24 runs on one file. That works only while every
    // run leaves it unchanged, so a run that doesn't fail stops the test.
    for (const auto& edit : edits)
        for (int n : {1, 2, 5}) {
            std::string shown =
                testing::PrintToString(edit) + " failing write " + std::to_string(n);
            FlicRun r = flic(edit, dir, "FLIC_DEBUG_FAIL_WRITE=" + std::to_string(n));
            ASSERT_EQ(r.status, 1) << shown << ": " << r.err;
            EXPECT_EQ(r.err, "flic: anim.flc: cannot write the file\n") << shown;
            EXPECT_EQ(th::readFile(path("anim.flc")), before) << shown;
            EXPECT_EQ(listing(dir).size(), sources.size() + 1)
                << shown << ": a temporary file is left";
        }
    // A failing create leaves nothing behind.
    FlicRun r = flic({"create", "new.flc", sources[0], sources[1]}, dir, "FLIC_DEBUG_FAIL_WRITE=3");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(path("new.flc")));
    EXPECT_EQ(listing(dir).size(), sources.size() + 1);
}

TEST_F(CliEndToEnd, AnEditThroughALinkEditsTheFileItPointsTo) {
    makeAnimation(2);
    // The link's target is relative and is resolved from the link's own folder, so it means the
    // anim.flc beside it.
    fs::create_symlink("anim.flc", path("link.flc"));
    FlicRun r = flic({"delete", "link.flc", "1"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // is_symlink looks at the link itself. An edit that renamed its new file over the link would
    // leave a regular file here and the old pages in anim.flc.
    EXPECT_TRUE(fs::is_symlink(path("link.flc")));
    EXPECT_EQ(infoJson(dir, "anim.flc")["pages"], "1");
}

TEST_F(CliEndToEnd, ProgressShowsOnATerminalOnly) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) for a terminal";
    makeAnimation(3);
    auto onTerminal = [&](const std::string& args) {
        // script runs the tool on a pseudo-terminal, which the harness's redirection to files
        // can't offer. Its -e option passes on the tool's exit status, so the check for 0 covers
        // the tool as well. The command is quoted a second time because two shells read it, the
        // outer one and the one script starts.
        std::string command = "cd " + quote(dir) + " && script -qec " + quote(tool() + " " + args) +
                              " /dev/null >" + quote(path("tty.txt"));
        EXPECT_EQ(std::system(command.c_str()), 0) << args;
        std::string text = slurp(path("tty.txt"));
        fs::remove(path("tty.txt"));
        return text;
    };
    std::string shown = onTerminal("export anim.flc -o t%d.png");
    // Each step begins with a carriage return, so it overwrites the previous one on the same line.
    // The counts must follow each other in order with nothing in between.
    EXPECT_NE(shown.find("\rflic: export 1/3\rflic: export 2/3\rflic: export 3/3"),
              std::string::npos)
        << shown;
    // The t files exist from the run before, hence --force. The terminal carries both output
    // streams, so an empty text means neither said anything.
    EXPECT_EQ(onTerminal("export --quiet anim.flc -o t%d.png --force"), "");
    EXPECT_EQ(flic({"export", "anim.flc", "-o", "t%d.png", "--force"}, dir).err, "")
        << "no progress into a file";
}

TEST_F(CliEndToEnd, TheNumberOfThreadsChangesNothingInWhatIsWritten) {
    // Pages of two compression bands each, and a small source that goes
    // through colour reduction on a worker.
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i) {
        sources.push_back("w" + std::to_string(i) + ".png");
        savePng(path(sources.back()), makeFrame(640, 480, i));
    }
    RgbImage smooth;
    smooth.width = 64;
    smooth.height = 48;
    // Green is the row (0 to 47) and the low six bits of red are the column, so the 3072 pixels
    // have different colours although red and blue wrap at 256. For example, i = 300 gives red 44,
    // green 4 and blue 132.
    for (int i = 0; i < 64 * 48; ++i)
        smooth.rgb.insert(smooth.rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 64),
                                             static_cast<uint8_t>(i * 3)});
    saveRgbPng(path("smooth.png"), smooth);
    // The small image becomes page 3, between large ones: w0, smooth, w1's successors would shift
    // if workers finished out of turn and the tool wrote pages as they came.
    sources.insert(sources.begin() + 2, "smooth.png");

    std::map<std::string, FlicRun> created;
    for (std::string jobs : {"1", "4"}) {
        std::vector<std::string> args = {"create", "anim" + jobs + ".flc", "--jobs", jobs};
        args.insert(args.end(), sources.begin(), sources.end());
        created[jobs] = flic(args, dir);
        ASSERT_EQ(created[jobs].status, 0) << created[jobs].err;
        fs::create_directory(path("out" + jobs));
        // Both exports read anim1.flc, so a difference between the folders can come only from the
        // number of export threads.
        FlicRun r = flic({"export", "anim1.flc", "-j", jobs, "-o", "out" + jobs + "/%d.png"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // One image can cause two notes, reduction first and resizing second. Their order must not
    // depend on which thread finishes first, so the text with four jobs has to be identical.
    EXPECT_EQ(created["1"].err,
              "flic: smooth.png: more than 256 colours, reduced to 256\n"
              "flic: smooth.png: 64x48 is resized to the animation's 640x480\n");
    EXPECT_EQ(created["4"].err, created["1"].err);
    EXPECT_EQ(th::readFile(path("anim1.flc")), th::readFile(path("anim4.flc")));
    EXPECT_EQ(listing(path("out1")), listing(path("out4")));
    for (size_t i = 1; i <= sources.size(); ++i) {
        std::string name = "/" + std::to_string(i) + ".png";
        EXPECT_EQ(th::readFile(path("out1" + name)), th::readFile(path("out4" + name))) << name;
    }
    // Pages 1 and 5 stand on either side of smooth.png, which can't be compared with its source
    // because it was reduced and resized.
    expectSamePage(path("out4/1.png"), path(sources[0]));
    expectSamePage(path("out4/5.png"), path(sources[4]));
}

TEST_F(CliEndToEnd, EveryCommandTakesTheOptionsOfWhatItDoes) {
    auto sources = makeSources(3);
    // The image options, in every command that makes pages from images.
    const std::vector<std::vector<std::string>> runs = {
        {"create", "-o", "anim.flc", sources[0], sources[1], "--palette", "per-page", "-j", "2",
         "--delay", "90"},
        {"append", "anim.flc", sources[2], "--palette", "per-page", "-j", "2", "--fps", "10"},
        {"insert", "anim.flc", "1", sources[2], "--palette", "shared", "-j", "1", "--delay", "110"},
        {"replace", "anim.flc", "2", sources[0], "--palette", "per-page", "--delay", "120"},
        {"convert", "anim.flc", "-o", "copy.flc", "--delay", "130", "-j", "2"},
        {"convert", "anim.flc", "anim.gif", "--fps", "50"},
        {"convert", "anim.gif", "back.flc", "--palette", "per-page", "--delay", "140"},
    };
    // Entry i belongs to runs[i]. The empty name marks the run that writes a GIF, whose delay is
    // checked later through a conversion back. --fps 10 means 1000 / 10 = 100 ms.
    const std::vector<std::pair<std::string, std::string>> delays = {
        {"anim.flc", "90"},  {"anim.flc", "100"}, {"anim.flc", "110"},
        {"anim.flc", "120"}, {"copy.flc", "130"}, {"", ""},
        {"back.flc", "140"}};
    // The runs form a chain in which later ones use files written earlier, so the first failure
    // ends the test.
    for (size_t i = 0; i < runs.size(); ++i) {
        FlicRun r = flic(runs[i], dir);
        ASSERT_EQ(r.status, 0) << testing::PrintToString(runs[i]) << ": " << r.err;
        if (!delays[i].first.empty()) {
            EXPECT_EQ(infoJson(dir, delays[i].first)["delay_ms"], delays[i].second)
                << testing::PrintToString(runs[i]);
        }
    }
    // The pages come about step by step: create gives p1 p2, append makes it p1 p2 p3, insert
    // gives p3 p1 p2 p3, and replace puts p1 at page 2.
    expectPages("anim.flc", {sources[2], sources[0], sources[1], sources[2]});
    FlicRun gif = flic({"convert", "anim.gif", "-o", "gif.flc"}, dir);
    ASSERT_EQ(gif.status, 0) << gif.err;
    EXPECT_EQ(infoJson(dir, "gif.flc")["delay_ms"], "20") << "the GIF's delay of 1/50 s";

    // --force, in every command that writes a file.
    th::writeFile(path("notes.txt"), fb::Bytes{'k', 'e', 'e', 'p'});
    // notes.txt exists and wasn't made by the tool, so writing over it needs consent. The refusal
    // must name the option that gives it.
    FlicRun refused = flic({"optimize", "anim.flc", "-o", "notes.txt"}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    FlicRun forced = flic({"optimize", "anim.flc", "-o", "notes.txt", "-y"}, dir);
    ASSERT_EQ(forced.status, 0) << forced.err;
    // The pages decode although the name ends in .txt, so the refusal above was about the existing
    // file, not its extension.
    expectPages("notes.txt", {sources[2], sources[0], sources[1], sources[2]});
    // None of these outputs exists yet: --force must be accepted even where there is nothing to
    // overwrite.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"export", "anim.flc", "--page", "1", "-o", "f.png"},
                                               {"stamp", "anim.flc", "-o", "s.png"},
                                               {"create", "n.flc", sources[0]},
                                               {"convert", "anim.flc", "n.gif"}}) {
        std::vector<std::string> withForce = args;
        withForce.push_back("--force");
        FlicRun r = flic(withForce, dir);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(withForce) << ": " << r.err;
    }
}

TEST_F(CliEndToEnd, HelpAndVersion) {
    FlicRun help = flic({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    // The two spaces before and the one after make sure that the command has its own entry in the
    // list, not just a mention within a sentence.
    for (const char* command :
         {"info", "export", "stamp", "create", "append", "insert", "replace", "delete"}) {
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        FlicRun one = flic({command, "--help"}, dir);
        EXPECT_EQ(one.status, 0) << command;
        // rfind with position 0 can match only at the start, so this tests that the help begins
        // with the usage line of that command.
        EXPECT_EQ(one.out.rfind(std::string("Usage: flic ") + command + " ", 0), 0u) << one.out;
    }
    FlicRun version = flic({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "flic 1.0.0\n");
}

}  // namespace
