// flic check and flic info --frames on real files: every sound corpus file
// passes and every damaged one fails naming where; small hand-made files
// each break one rule and the check names it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "CliHarness.h"
#include "Ffmpeg.h"
#include "FlicBuilder.h"
#include "Pillow.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;
using fb::Bytes;
using CliCheckEndToEnd = CliFixture;

const std::string corpus = FLIC_CORPUS_DIR;

// The corpus files that are sound: the well-formed ones and those whose
// quirks readers cope with (tests/corpus/INDEX.md). TEST.FLC (an FLC of
// depth 0), TEST.CEL (a header size of 0) and the malformed ones are not.
const char* const soundFiles[] = {
    "allegro-pas/intro.fli",
    "jkent-src/ANN2.FLI",
    "jkent-src/UNTITLED.F",
    "jkent-src/APWCOL.CEL",
    "jkent-src/CLIPTEXT.CEL",
    "jkent-src/EMPTY.CEL",
    "jkent-src/L-BULLET.CEL",
    "jkent-src/LOGO.CEL",
    "jkent-src/RED.CEL",
    "jkent-src/RED2.CEL",
    "jkent-src/SUN.CEL",
    "jkent-src/UNNAMED.CEL",
    "jkent-src/V-BULLET.CEL",
    "pillow/2422.flc",
    "pillow/a.fli",
    "imhex-patterns/flc.hexpat.flc",
    "jkent-src/M-BULLET.CEL",
    "jkent-src/S-BULLET.CEL",
    "serenityos/serenity.fli",
};

bool isSound(const std::string& relative) {
    for (const char* f : soundFiles)
        if (relative == f) return true;
    return false;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(CliCheckEndToEnd, SoundCorpusFilesPassAndDamagedOnesNameWhere) {
    std::vector<std::string> sound, damaged;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        std::string relative = fs::relative(entry.path(), corpus).string();
        (isSound(relative) ? sound : damaged).push_back(entry.path().string());
    }
    ASSERT_EQ(sound.size(), std::size(soundFiles));
    ASSERT_EQ(damaged.size(), 49u);

    std::vector<std::string> args = {"check"};
    args.insert(args.end(), sound.begin(), sound.end());
    FlicRun good = flic(args, dir);
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ(good.out.find(": error: "), std::string::npos) << good.out;

    for (const std::string& file : damaged) {
        SCOPED_TRACE(file);
        FlicRun r = flic({"check", file}, dir);
        EXPECT_EQ(r.status, 1) << r.out;
        bool named = false;
        for (const std::string& line : lines(r.out)) {
            std::string head = file + ": error: ";
            if (line.rfind(head, 0) != 0) continue;
            std::string where = line.substr(head.size());
            named = named || where.rfind("page ", 0) == 0 ||
                    where.rfind("header, offset ", 0) == 0 || where.rfind("offset ", 0) == 0 ||
                    where.rfind("ring frame", 0) == 0;
        }
        EXPECT_TRUE(named) << "no error names a page or an offset:\n" << r.out;
        EXPECT_NE(r.out.find(file + ": not sound, "), std::string::npos) << r.out;
    }
}

// ---- Hand-made files -----------------------------------------------------------

constexpr int W = 4;
constexpr int H = 2;

Bytes pixels(int seed) {
    Bytes p(W * H);
    for (int i = 0; i < W * H; ++i) p[i] = static_cast<uint8_t>(seed * 16 + i);
    return p;
}

Bytes copyChunk(int seed, uint32_t declared = 0) {
    return fb::chunk(16, fb::copyBody(pixels(seed)), declared);
}

// A page frame: its palette and its pixels whole.
Bytes page(int seed) { return fb::frame({fb::color256(fb::testPalette(seed)), copyChunk(seed)}); }

fb::FlicFile file(std::vector<Bytes> frames, bool ring) {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = std::move(frames);
    f.ringFrame = ring;
    return f;
}

// Two pages and a ring frame that paints page 1 again.
fb::FlicFile twoPages() { return file({page(1), page(2), page(1)}, true); }

struct BrokenCase {
    const char* name;
    Bytes bytes;
    int status;
    const char* rule;   // the rule a line must name ("" for none)
    const char* where;  // what that line names first
    const char* summary =
        nullptr;  // the last line after the name, when not "sound..." or "not sound..."
};

std::vector<BrokenCase> brokenCases() {
    std::vector<BrokenCase> cases;
    auto add = [&](const char* name, const fb::FlicFile& f, int status, const char* rule,
                   const char* where) {
        cases.push_back({name, f.bytes(), status, rule, where});
    };
    add("sound-one-page", file({page(1), fb::frame({})}, true), 0, "", "");
    add("sound-two-pages", twoPages(), 0, "", "");
    cases.push_back({"header-short", Bytes(100, 0), 1, "header-short", "header, offset 0"});

    // Header fields that break a rule, each named by the rule and the field's offset.
    struct HeaderCase {
        const char* rule;
        void (*edit)(fb::HeaderFields&);
        const char* where;
    };
    const HeaderCase headers[] = {
        {"header-type", [](fb::HeaderFields& h) { h.type = 0x1234; }, ""},
        {"header-depth", [](fb::HeaderFields& h) { h.depth = 16; }, "header, offset 12"},
        {"header-frames", [](fb::HeaderFields& h) { h.frames = 4001; }, "header, offset 6"},
        {"header-fli-size", [](fb::HeaderFields& h) { h.type = 0xAF11, h.width = 321; },
         "header, offset 8"},
        {"header-size", [](fb::HeaderFields& h) { h.size = 9999; }, "header, offset 0"},
        {"first-frame", [](fb::HeaderFields& h) { h.firstFrame = 60000; }, "header, offset 80"},
        {"second-frame", [](fb::HeaderFields& h) { h.secondFrame = 200; }, "header, offset 84"},
    };
    for (const HeaderCase& h : headers) {
        fb::FlicFile f = twoPages();
        h.edit(f.fields);
        add(h.rule, f, 1, h.rule, h.where);
    }
    // No FLIC file at all: one error, and nothing in it counted.
    for (BrokenCase& c : cases)
        if (std::string(c.name) == "header-type") c.summary = "not a FLIC file";

    fb::FlicFile f = file({page(1), page(2)}, false);
    f.fields.frames = 3;
    add("frame-missing", f, 1, "frame-missing", "page 3");
    add("frame-size", file({page(1), fb::frame({}, 0xF1FA, 8), page(1)}, true), 1, "frame-size",
        "page 2, frame 1, offset 936");
    add("frame-truncated", file({page(1), fb::frame({copyChunk(2)}, 0xF1FA, 5000)}, false), 1,
        "frame-truncated", "page 2, frame 1");
    add("chunk-size", file({page(1), fb::frame({fb::chunk(16, {}, 2)}), page(1)}, true), 1,
        "chunk-size", "page 2, frame 1, offset 952");
    add("chunk-type", file({page(1), fb::frame({fb::chunk(14, {1, 2})}), page(1)}, true), 1,
        "chunk-type", "page 2");
    add("ring", file({page(1), page(2), fb::frame({})}, true), 1, "ring", "ring frame, frame 2");
    add("ring-decode", file({page(1), page(2), fb::frame({fb::chunk(15, {1})})}, true), 1,
        "ring-decode", "ring frame, frame 2");
    Bytes stamp;  // a stamp of 2 x 2 whose rows come in a form no reader knows
    for (uint16_t v : {2, 2, 1}) fb::put16(stamp, v);
    fb::put32(stamp, 10);
    fb::put16(stamp, 99);
    fb::append(stamp, Bytes(4, 0));
    add("stamp",
        file({fb::frame({fb::chunk(18, stamp), fb::color256(fb::testPalette(1)), copyChunk(1)}),
              fb::frame({})},
             true),
        1, "stamp", "offset 144");
    add("page-decode", file({page(1), fb::frame({fb::chunk(16, {1, 2, 3})}), page(1)}, true), 1,
        "page-decode", "page 2");

    // Warnings: readers cope, the file stays sound.
    add("copy-size",
        file({fb::frame({fb::color256(fb::testPalette(1)), copyChunk(1, 6 + W * H - 2)})}, false),
        0, "copy-size", "page 1, frame 0, offset 922");
    add("frame-type", file({page(1), fb::frame({}, 0x1234)}, false), 0, "frame-type", "page 2");
    add("chunk-overrun",
        file({fb::frame({fb::color256(fb::testPalette(1)), copyChunk(1, 6 + W * H + 4)}), page(2)},
             false),
        0, "chunk-overrun", "page 1, frame 0, offset 922");
    // A frame of odd length whose pad byte the file lacks.
    Bytes oddFrame =
        fb::frame({fb::color256(fb::testPalette(1)), fb::chunk(13, {0}), copyChunk(1)});
    oddFrame[0] = static_cast<uint8_t>(oddFrame.size() + 1);  // the size counts the pad (under 256)
    oddFrame[1] = static_cast<uint8_t>((oddFrame.size() + 1) >> 8);
    f = file({oddFrame}, false);
    f.fields.size = static_cast<uint32_t>(128 + oddFrame.size());
    add("frame-pad", f, 0, "frame-pad", "page 1, frame 0, offset 128");
    // As GIMP writes it: the header's size counts that pad byte too.
    f.fields.size += 1;
    add("frame-pad-counted", f, 0, "frame-pad", "page 1, frame 0, offset 128");
    // The ring frame brings back page 1's pixels, not its colours.
    add("ring-colours", file({page(1), page(2), fb::frame({copyChunk(1)})}, true), 0,
        "ring-colours", "ring frame, frame 2");
    // Pixels whole at a width that is no multiple of 4: ffmpeg skips them.
    f = file({}, true);
    f.fields.width = 3;
    const Bytes narrow =
        fb::frame({fb::color256(fb::testPalette(1)), fb::chunk(16, fb::copyBody(Bytes(3 * H, 7)))});
    f.frames = {narrow, narrow};
    add("ffmpeg-copy", f, 0, "ffmpeg-copy", "page 1, frame 0, offset 922");
    // A page whose last chunk is shorter than what Pillow reads of a chunk.
    add("pillow-chunk", file({page(1), fb::frame({fb::chunk(13, {})}), page(1)}, true), 0,
        "pillow-chunk", "page 2, frame 1");
    f = twoPages();
    f.fields.size = static_cast<uint32_t>(f.bytes().size() + 5);
    cases.push_back({"trailing", fb::cat({f.bytes(), Bytes(5, 0)}), 0, "trailing", "offset "});
    return cases;
}

TEST_F(CliCheckEndToEnd, EachBrokenRuleIsNamedWithWhereItIs) {
    for (const BrokenCase& c : brokenCases()) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".flc";
        th::writeFile(path(name), c.bytes);
        FlicRun r = flic({"check", name}, dir);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> out = lines(r.out);
        ASSERT_FALSE(out.empty());
        if (c.summary != nullptr) {
            EXPECT_EQ(out.back(), name + ": " + c.summary);
        } else {
            EXPECT_EQ(out.back().rfind(name + (c.status == 0 ? ": sound" : ": not sound"), 0), 0u)
                << r.out;
        }
        if (std::string(c.rule).empty()) {
            EXPECT_EQ(out.size(), 1u) << r.out;
            continue;
        }
        bool found = false;
        for (const std::string& line : out) {
            bool named = line.size() > std::string(c.rule).size() + 2 &&
                         line.compare(line.size() - std::strlen(c.rule) - 2, std::string::npos,
                                      "[" + std::string(c.rule) + "]") == 0;
            std::string severity = c.status == 0 ? ": warning: " : ": error: ";
            found = found || (named && line.rfind(name + severity + c.where, 0) == 0);
        }
        EXPECT_TRUE(found) << "no line names [" << c.rule << "] at " << c.where << ":\n" << r.out;
        EXPECT_EQ(th::readFile(path(name)), c.bytes) << "check changed the file";
    }
}

// A warning that names a reader says what that reader does: ffmpeg shows
// the page before where it skips an FLI_COPY chunk and leaves out a frame
// that lacks its pad byte; Pillow refuses a page whose last chunk is short.
TEST_F(CliCheckEndToEnd, WarningsThatNameAReaderSayWhatItDoes) {
    std::map<std::string, Bytes> named;
    for (const BrokenCase& c : brokenCases()) named[c.name] = c.bytes;
    th::writeFile(path("ffmpeg-copy.flc"), named.at("ffmpeg-copy"));
    auto frames = th::ffmpegDecode(path("ffmpeg-copy.flc"), 3, H);
    ASSERT_EQ(frames.size(), 2u) << "the page and the ring frame";
    EXPECT_NE(frames[0].pixels, Bytes(3 * H, 7)) << "ffmpeg skips the page's pixels";
    EXPECT_EQ(th::loadAll(path("ffmpeg-copy.flc")).at(0).pixels, Bytes(3 * H, 7));

    th::writeFile(path("frame-pad.flc"), named.at("frame-pad-counted"));
    EXPECT_TRUE(th::ffmpegDecode(path("frame-pad.flc"), W, H).empty()) << "ffmpeg leaves it out";
    th::writeFile(path("pillow-chunk.flc"), named.at("pillow-chunk"));
    th::writeFile(path("sound.flc"), named.at("sound-two-pages"));
    auto pillow =
        th::pillowDecode({path("frame-pad.flc"), path("pillow-chunk.flc"), path("sound.flc")});
    ASSERT_EQ(pillow.size(), 3u) << "Pillow (python3-pil) must be installed";
    EXPECT_TRUE(pillow[0].ok) << "Pillow reads a frame that lacks its pad byte";
    EXPECT_FALSE(pillow[1].ok) << "Pillow refuses the page";
    EXPECT_EQ(pillow[1].pages.size(), 1u);
    EXPECT_TRUE(pillow[2].ok);
}

// A file the filter refuses is refused by every command with the rule check
// names, and an FLI file that is to be edited with the command that helps.
TEST_F(CliCheckEndToEnd, RefusalsNameTheRuleCheckNames) {
    fs::copy_file(corpus + "/eos-archive/TEST.FLC", path("TEST.FLC"));
    auto sources = makeSources(1);
    const std::string rule = "the header's depth is 0; an FLC file has depth 8 [header-depth]";
    FlicRun check = flic({"check", "TEST.FLC"}, dir);
    EXPECT_NE(check.out.find("the header's depth is 0; an FLC file has depth 8 [header-depth]"),
              std::string::npos)
        << check.out;
    const std::vector<std::vector<std::string>> commands = {
        {"info", "TEST.FLC"},
        {"export", "TEST.FLC", "-o", "p%d.png"},
        {"append", "TEST.FLC", sources[0]},
        {"delete", "TEST.FLC", "2"},
        {"convert", "TEST.FLC", "out.gif"},
        {"optimize", "TEST.FLC", "-o", "out.flc"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        FlicRun r = flic(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "flic: TEST.FLC: " + rule + "\n");
    }
    FlicRun json = flic({"info", "--json", "TEST.FLC"}, dir);
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"], rule) << json.out;
}

TEST_F(CliCheckEndToEnd, JsonHoldsOneObjectPerFileWithItsProblems) {
    th::writeFile(path("good.flc"), twoPages().bytes());
    fb::FlicFile f = twoPages();
    f.fields.secondFrame = 200;
    th::writeFile(path("bad.flc"), f.bytes());
    FlicRun r = flic({"check", "--json", "good.flc", "bad.flc", "missing.flc"}, dir);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0],
              "{\"schema\":1,\"file\":\"good.flc\",\"file_hex\":null,\"error\":null,\"sound\":true,"
              "\"errors\":0,\"warnings\":0,\"pages\":2,\"ring_frame\":true,\"problems\":[]}");
    EXPECT_EQ(
        out[1].rfind(
            "{\"schema\":1,\"file\":\"bad.flc\",\"file_hex\":null,\"error\":null,\"sound\":false,"
            "\"errors\":1,\"warnings\":0,\"pages\":2,"
            "\"ring_frame\":true,\"problems\":[{\"severity\":\"error\",\"rule\":\"second-frame\","
            "\"page\":null,\"frame\":null,\"offset\":84,\"message\":\"",
            0),
        0u)
        << out[1];
    EXPECT_EQ(out[2].rfind("{\"schema\":1,\"file\":\"missing.flc\",\"file_hex\":null,\"error\":"
                           "\"no such file\",\"sound\":false,\"errors\":1,",
                           0),
              0u)
        << out[2];
    // Every line is JSON as a JSON reader takes it.
    th::writeFile(path("out.json"), Bytes(r.out.begin(), r.out.end()));
    EXPECT_EQ(runShell("python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " +
                       quote(path("out.json"))),
              0);
}

// Every key of `value`, and of the objects in it, under its path ("frames.chunks.name").
void collectKeys(const nlohmann::json& value, const std::string& path,
                 std::set<std::string>& keys) {
    if (value.is_array()) {
        for (const auto& item : value) collectKeys(item, path, keys);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            keys.insert(key);
            collectKeys(item, path.empty() ? key : path + "." + key, keys);
        }
    }
}

// The part of `text` from the line `from` on up to the next line beginning with `next`.
std::string section(const std::string& text, const std::string& from, const std::string& next) {
    size_t at = text.find("\n" + from + "\n");
    EXPECT_NE(at, std::string::npos) << "no " << from;
    size_t end = text.find("\n" + next, at + 1 + from.size());
    return at == std::string::npos ? "" : text.substr(at, end - at);
}

TEST_F(CliCheckEndToEnd, JsonLinesParseForEveryNameHaveOneShapeAndAreDocumented) {
    th::writeFile(path("two.flc"), twoPages().bytes());
    // A name that is not UTF-8, one with a newline and a quote, one of UTF-8
    // beyond ASCII, a file that is no animation and one that is missing.
    const std::string latin1 = "caf\xe9.flc";
    const std::vector<std::string> names = {latin1, "line\nbreak \"q\".flc",
                                            "\xc3\xbc"
                                            "ber.flc",
                                            "text.flc", "missing.flc"};
    for (size_t i = 0; i + 2 < names.size(); ++i) fs::copy_file(path("two.flc"), path(names[i]));
    th::writeFile(path("text.flc"), Bytes{'n', 'o'});
    std::set<std::string> documentedKeys;
    for (const char* command : {"info", "check"}) {
        std::vector<std::string> args = {command, "--json"};
        if (std::string(command) == "info") args.push_back("--frames");
        args.insert(args.end(), names.begin(), names.end());
        FlicRun r = flic(args, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<nlohmann::json> objects;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            objects.push_back(
                nlohmann::json::parse(line));  // throws, failing the test, if not JSON
        ASSERT_EQ(objects.size(), names.size()) << r.out;
        for (size_t i = 0; i < names.size(); ++i) {
            const nlohmann::json& o = objects[i];
            EXPECT_EQ(o["schema"], 1);
            // The same keys in the same order, whether the file was read or not.
            std::vector<std::string> keys, firstKeys;
            for (const auto& [key, value] : o.items()) keys.push_back(key);
            for (const auto& [key, value] : objects[0].items()) firstKeys.push_back(key);
            EXPECT_EQ(keys, firstKeys) << names[i];
            // The name itself, or its bytes exactly.
            if (names[i] == latin1) {
                EXPECT_EQ(o["file"], "caf\xef\xbf\xbd.flc");
                EXPECT_EQ(o["file_hex"], "636166e92e666c63");
            } else {
                EXPECT_EQ(o["file"], names[i]);
                EXPECT_TRUE(o["file_hex"].is_null());
            }
            EXPECT_EQ(o["error"].is_null(), i + 2 < names.size()) << o;
            collectKeys(o, "", documentedKeys);
        }
    }
    // Python's own reader takes the lines too.
    FlicRun both = flic({"info", "--json", latin1, names[1]}, dir);
    th::writeFile(path("out.json"), Bytes(both.out.begin(), both.out.end()));
    EXPECT_EQ(runShell("python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " +
                       quote(path("out.json"))),
              0);

    // Every key is documented in the manual page and in the README.
    const std::string manual = slurp(FLIC_SOURCE_DIR "/docs/flic.1.in");
    const std::string readme = slurp(FLIC_SOURCE_DIR "/README.md");
    const std::string manualSection = section(manual, ".SH JSON OUTPUT", ".SH");
    const std::string readmeSection = section(
        readme, "`info --json` and `check --json` print JSON Lines: one JSON object per file,",
        "`man flic`");
    for (const std::string& key : documentedKeys) {
        EXPECT_NE(manualSection.find(key), std::string::npos)
            << key << " is not in the manual page";
        EXPECT_NE(readmeSection.find(key), std::string::npos) << key << " is not in the README";
    }
}

TEST_F(CliCheckEndToEnd, StandardInputIsCheckedAsTheFileItself) {
    th::writeFile(path("two.flc"), twoPages().bytes());
    FlicRun checked = flicFed("cat two.flc", {"check", "-"}, dir);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "standard input: sound; 2 pages, ring frame\n");
    FlicRun piped = flicFed("cat two.flc", {"info", "--frames", "-"}, dir);
    FlicRun named = flic({"info", "--frames", "two.flc"}, dir);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(piped.out.find('\n')), named.out.substr(named.out.find('\n')));
    EXPECT_EQ(flic({"check", "-", "-"}, dir).status, 2) << "standard input can be read once";
}

TEST_F(CliCheckEndToEnd, InfoFramesListsEveryFrameAndItsChunks) {
    th::writeFile(path("two.flc"), twoPages().bytes());
    FlicRun text = flic({"info", "--frames", "two.flc"}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> out = lines(text.out);
    ASSERT_EQ(out.size(), 5u) << text.out;
    EXPECT_EQ(out[1], "  frame     offset       size  type          page  chunks");
    EXPECT_EQ(out[2],
              "      0        128        808  0xF1FA frame      1  COLOR_256 778, FLI_COPY 14");
    EXPECT_EQ(out[3],
              "      1        936        808  0xF1FA frame      2  COLOR_256 778, FLI_COPY 14");
    EXPECT_EQ(out[4],
              "      2       1744        808  0xF1FA frame   ring  COLOR_256 778, FLI_COPY 14");

    // A prefix frame before the first frame, and the ring frame of a CEL.
    const std::string cel = corpus + "/jkent-src/APWCOL.CEL";
    FlicRun json = flic({"info", "--json", "--frames", cel}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(
        json.out.find(
            ",\"frames\":[{\"frame\":null,\"offset\":128,\"size\":72,\"type\":61696,"
            "\"kind\":\"prefix\",\"page\":null,\"ring\":false,\"prefix\":true,\"chunks\":[]},"
            "{\"frame\":0,\"offset\":200,\"size\":8900,\"type\":61946,\"kind\":\"frame\","
            "\"page\":1,\"ring\":false,\"prefix\":false,\"chunks\":[{\"offset\":216,\"size\":1614,"
            "\"type\":18,\"name\":\"PSTAMP\"},"),
        std::string::npos)
        << json.out;
    EXPECT_NE(
        json.out.find("{\"frame\":1,\"offset\":9100,\"size\":16,\"type\":61946,\"kind\":\"frame\","
                      "\"page\":null,\"ring\":true,\"prefix\":false,\"chunks\":[]}]}"),
        std::string::npos)
        << json.out;

    // A file the filter refuses still shows its frames.
    const std::string damaged = corpus + "/pillow/fli_overflow.fli";
    FlicRun refused = flic({"info", "--frames", damaged}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("      0        128       1024  0xF1FA frame      1  BLACK 6, "
                               "BYTE_RUN 393, FLI_COPY 1024"),
              std::string::npos)
        << refused.out;
}

}  // namespace
