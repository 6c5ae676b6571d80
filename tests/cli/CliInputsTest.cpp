// Inputs that are not what they should be: damaged animations and ones
// without pixels, sizes beyond the host's bitmap limit, and FIFOs given as
// the animation or as an image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CliHarness.h"
#include "EditCheck.h"
#include "FlicBuilder.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

class CliInputs : public CliFixture {};

// A 128-byte FLC header claiming `width` x `height` and one page, and nothing else.
fb::Bytes headerOnly(uint16_t width, uint16_t height) {
    fb::HeaderFields fields;
    fields.width = width;
    fields.height = height;
    fields.frames = 1;
    fields.size = 128;
    return fb::header(fields);
}

void pngChunk(fb::Bytes& png, const char* type, const fb::Bytes& body) {
    fb::Bytes typed(type, type + 4);
    fb::append(typed, body);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<uint8_t>(body.size() >> shift));
    fb::append(png, typed);
    uLong crc = crc32(0, typed.data(), static_cast<uInt>(typed.size()));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
}

// A true-colour (or palette) PNG whose header claims `side` x `side` pixels
// and whose image data is a few bytes: only a reader that trusts the header
// pays for it.
fb::Bytes claimedPng(uint32_t side, bool palette = false) {
    fb::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fb::Bytes ihdr;
    for (int i = 0; i < 2; ++i)
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(static_cast<uint8_t>(side >> shift));
    fb::append(ihdr, {8, static_cast<uint8_t>(palette ? 3 : 2), 0, 0, 0});
    pngChunk(png, "IHDR", ihdr);
    if (palette) pngChunk(png, "PLTE", fb::Bytes(768, 9));
    pngChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00});
    pngChunk(png, "IEND", {});
    return png;
}

// "ulimit -v" in front of a run, where the tool runs bare (sanitizers and
// valgrind reserve more address space than any such limit allows).
std::string memoryLimit(size_t megabytes) {
    return toolRunsBare() ? "ulimit -v " + std::to_string(megabytes * 1024) + " && " : "";
}

TEST_F(CliInputs, InfoSaysWhatTheHeaderSaysAndNamesWhatIsWrong) {
    auto sources = makeAnimation(4);
    auto whole = th::readFile(path("anim.flc"));
    th::writeFile(path("cut.flc"),
                  fb::Bytes(whole.begin(), whole.begin() + 300));  // page 1 cut short
    fs::copy_file(std::string(FLIC_CORPUS_DIR) + "/jkent-src/TEST.CEL",
                  path("TEST.CEL"));  // 0 x 0, no pages
    th::writeFile(path("huge.flc"), fb::cat({headerOnly(65535, 65535), fb::frame({})}));
    const std::string size = std::to_string(whole.size());
    const std::string noPixels = "the file has no pixels to show (0x0, 0 pages)";
    const std::string cutShort =
        "page 1: the frame (" + std::to_string(ec::le32(whole, 128)) + " bytes) runs " +
        std::to_string(128 + ec::le32(whole, 128) - 300) + " bytes past the end of the file";
    const std::string beyondLimit =
        "page 1 cannot be read: the page is larger than the host kernel's bitmap limit "
        "(MORVIX_MAX_BITMAP_BYTES)";

    FlicRun text =
        flic({"info", "anim.flc", "cut.flc", "TEST.CEL", "huge.flc", "missing.flc", sources[0]},
             dir, "", memoryLimit(600));
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(
        text.out,
        "anim.flc: FLC, 32x24, depth 8, 4 pages, delay 70 ms, stamp 32x24, " + size +
            " bytes\n"
            "cut.flc: FLC, 32x24, depth 8, 4 pages, delay unknown, stamp unknown, 300 bytes; " +
            cutShort +
            " [frame-truncated]\n"
            "TEST.CEL: FLC, 0x0, depth 8, 0 pages, delay unknown, stamp unknown, 200 bytes; " +
            noPixels +
            "\n"
            "huge.flc: FLC, 65535x65535, depth 8, 1 page, delay unknown, stamp none, 144 "
            "bytes; " +
            beyondLimit + "\n");
    EXPECT_EQ(text.err,
              "flic: missing.flc: no such file\n"
              "flic: p1.png: not a FLIC file: it is a PNG image [header-type]\n");
    // A damaged file fails; one whose pages hold no pixels is described.
    EXPECT_EQ(flic({"info", "cut.flc"}, dir).status, 1) << "a damaged file";
    EXPECT_EQ(flic({"info", "TEST.CEL", "huge.flc"}, dir).status, 0) << "sound files are described";

    FlicRun json = flic({"info", "--json", "anim.flc", "cut.flc", "TEST.CEL", "missing.flc"}, dir);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "");
    std::vector<Json> objects;
    for (size_t at = 0; at < json.out.size() && json.out.find('{', at) != std::string::npos;)
        objects.push_back(parseJson(json.out, at));
    ASSERT_EQ(objects.size(), 4u) << json.out;
    EXPECT_EQ(objects[0]["problem"], "null");
    EXPECT_EQ(objects[0]["delay_ms"], "70");
    EXPECT_EQ(objects[1]["problem"], cutShort);
    EXPECT_EQ(objects[1]["rule"], "frame-truncated");
    EXPECT_EQ(objects[1]["delay_ms"], "null");
    EXPECT_EQ(objects[1]["pages"], "4");
    EXPECT_EQ(objects[2]["problem"], noPixels);
    // A file that cannot be described has every key too, null.
    for (const auto& [key, value] : objects[0]) {
        if (key.rfind("stamp.", 0) != 0) {
            EXPECT_EQ(objects[3].count(key), 1u) << key;
        }
    }
    EXPECT_EQ(objects[3]["error"], "no such file");
    EXPECT_EQ(objects[3]["format"], "null");
    EXPECT_EQ(objects[3]["pages"], "null");
    EXPECT_EQ(objects[0]["error"], "null");

    // export says the same of a file without pixels, and writes nothing.
    for (const char* mode : {"--all", "--raw"}) {
        FlicRun r = flic({"export", "TEST.CEL", mode}, dir);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err, "flic: TEST.CEL: " + noPixels + "\n");
    }
    EXPECT_FALSE(fs::exists(path("TEST.raw")));
}

TEST_F(CliInputs, SizesBeyondTheBitmapLimitAreRefusedBeforeAnyMemoryIsTaken) {
    auto sources = makeSources(1);
    th::writeFile(path("huge.flc"), headerOnly(65535, 65535));
    th::writeFile(path("big.png"), claimedPng(16384));
    FlicRun exported = flic({"export", "huge.flc", "--raw", "-o", "-"}, dir, "", memoryLimit(600));
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err,
              "flic: huge.flc: the page is larger than the host kernel's bitmap limit "
              "(MORVIX_MAX_BITMAP_BYTES)\n");
    // A palette picture the limit allows as a page, but not in the 24 bits a stamp is made from.
    th::writeFile(path("bigpalette.png"), claimedPng(16384, true));
    const std::string tooLarge =
        "the picture is 16384x16384, too large for the host kernel's bitmap limit of 256 MiB "
        "(MORVIX_MAX_BITMAP_BYTES)";
    const struct {
        std::string picture;
        std::string refusal;
    } pictures[] = {
        {"big.png", "flic: big.png: " + tooLarge + "\n"},
        {"bigpalette.png", "flic: bigpalette.png: " + tooLarge +
                               " as the source of a postage stamp; give --stamp with a smaller "
                               "picture, or --no-stamp\n"}};
    for (const auto& p : pictures)
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"create", "new.flc", p.picture},
                 {"create", "new.flc", sources[0], "--stamp", p.picture}}) {
            FlicRun r = flic(args, dir, "", memoryLimit(600));
            EXPECT_EQ(r.status, 1) << p.picture;
            EXPECT_EQ(r.err, p.refusal);
        }
    EXPECT_FALSE(fs::exists(path("new.flc")));

    // A picture the limit allows but the system's memory does not: one line, no abort.
    if (!toolRunsBare()) GTEST_SKIP() << "memory limits need the tool run bare";
    th::writeFile(path("wide.png"), claimedPng(12000));
    FlicRun r = flic({"create", "new.flc", "wide.png"}, dir, "MORVIX_MAX_BITMAP_BYTES=4000000000",
                     memoryLimit(300));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flic: out of memory\n");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"big.png", "bigpalette.png", "huge.flc",
                                                      "p1.png", "wide.png"}));
}

// Writes `bytes` into a FIFO once a reader opens it.
std::thread feed(const std::string& fifo, const fb::Bytes& bytes) {
    return std::thread([fifo, bytes] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
}

TEST_F(CliInputs, AFifoIsReadAsAStreamForImagesAndRefusedAsTheAnimation) {
    auto sources = makeSources(3);
    create("anim.flc", {sources[0], sources[1]});
    ASSERT_EQ(mkfifo(path("f.fifo").c_str(), 0600), 0);

    // As the animation: refused at once, without waiting for a writer.
    for (const auto& args : std::vector<std::vector<std::string>>{{"info", "f.fifo"},
                                                                  {"export", "f.fifo"},
                                                                  {"stamp", "f.fifo"},
                                                                  {"delete", "f.fifo", "1"}}) {
        FlicRun r = flic(args, dir, "", "timeout 20");
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(
            r.err,
            "flic: f.fifo: is a FIFO or pipe, not a regular file: a FLIC file is read by seeking, "
            "so give a file\n");
    }

    // As an image: read before the file is locked or copied, so an edit that
    // waits for its stream holds nothing up and leaves nothing behind.
    Started waiting = startFlic({"append", "anim.flc", "f.fifo"}, dir, "waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listing(dir),
              (std::vector<std::string>{".stderr-waiting", ".stdout-waiting", "anim.flc", "f.fifo",
                                        "p1.png", "p2.png", "p3.png"}));
    FlicRun other = flic({"append", "anim.flc", sources[1]}, dir, "", "timeout 20");
    EXPECT_EQ(other.status, 0) << other.err;
    std::thread writer = feed(path("f.fifo"), th::readFile(path(sources[2])));
    FlicRun streamed = finish(waiting);
    writer.join();
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    expectPages("anim.flc", {sources[0], sources[1], sources[1], sources[2]});

    // create reads its stream images the same way.
    std::thread again = feed(path("f.fifo"), th::readFile(path(sources[2])));
    FlicRun created = flic({"create", "new.flc", sources[0], "f.fifo"}, dir, "", "timeout 20");
    again.join();
    EXPECT_EQ(created.status, 0) << created.err;
    expectPages("new.flc", {sources[0], sources[2]});
}

}  // namespace
