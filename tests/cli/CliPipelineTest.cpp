// The tool's picture work on worker threads: PNG pages compressed in bands,
// the page writer that spreads them over a pool, the pool itself and the
// reading of `create`'s images. Files are read back with libpng and ffmpeg.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Ffmpeg.h"
#include "TestHost.h"
#include "base/WorkerPool.h"
#include "media/DeflateJoin.h"
#include "media/PageImages.h"
#include "media/Png.h"
#include "media/PngEncode.h"
#include "media/PngPipeline.h"

namespace fs = std::filesystem;

namespace {

// A page whose indices follow the seed and stay below `highest`, which
// only the last pixel uses, so that a palette cut short anywhere shows.
IndexedImage makePage(int32_t width, int32_t height, int seed, uint8_t highest = 200) {
    IndexedImage page;
    page.width = width;
    page.height = height;
    page.colors = PALETTE_ENTRIES;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        page.rgb[i * 3 + 0] = static_cast<uint8_t>(i * 5 + seed);
        page.rgb[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        page.rgb[i * 3 + 2] = static_cast<uint8_t>(i * 11 + seed * 3);
    }
    page.pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        size_t x = i % static_cast<size_t>(width);
        size_t y = i / static_cast<size_t>(width);
        // Bands of runs with some noise: long matches and short ones.
        size_t v = (x / 7 + y / 3 + static_cast<size_t>(seed)) ^ (i * 2654435761u >> 28);
        page.pixels[i] = static_cast<uint8_t>(highest == 0 ? 0 : v % highest);
    }
    page.pixels.back() = highest;
    return page;
}

std::string writePage(const std::string& path, const IndexedImage& page) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    std::string error;
    EXPECT_TRUE(writeIndexedPng(f, page, error)) << error;
    std::fclose(f);
    return path;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file holds the page's indices and its palette up to `highest`.
void expectPage(const std::string& path, const IndexedImage& page, uint8_t highest) {
    PngImage back;
    std::string error;
    ASSERT_TRUE(readPng(path, back, error)) << path << ": " << error;
    ASSERT_TRUE(back.indexed) << path;
    EXPECT_EQ(back.page.width, page.width) << path;
    EXPECT_EQ(back.page.height, page.height) << path;
    EXPECT_EQ(back.page.colors, highest + 1) << path;
    EXPECT_TRUE(back.page.pixels == page.pixels) << path;
    EXPECT_TRUE(
        std::equal(page.rgb.begin(), page.rgb.begin() + (highest + 1) * 3, back.page.rgb.begin()))
        << path;
}

TEST(CliPngEncode, BandsJoinIntoOneStreamThatDecodersReadExactly) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t bands;
        uint8_t highest;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, 0},                            // one pixel, a one-entry palette
        {37, 11, 1, 255},   {640, 480, 2, 200},  // the last band shorter than the others
        {700, 1119, 3, 17},                      // bands of 373 rows exactly
        {65535, 9, 3, 90},                       // the widest page: bands of 4 rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(pngBandCount(c.width, c.height), c.bands);
        IndexedImage page = makePage(c.width, c.height, c.width % 13, c.highest);
        std::string path = writePage(th::tempPath("page.png"), page);
        expectPage(path, page, c.highest);
        bool ok = false;
        auto frames = th::ffmpegDecode(path, c.width, c.height, &ok);
        ASSERT_TRUE(ok && frames.size() == 1) << "ffmpeg cannot read it";
        EXPECT_TRUE(frames[0].pixels == fb::Bytes(page.pixels.begin(), page.pixels.end()));
        EXPECT_TRUE(std::equal(frames[0].rgb.begin(), frames[0].rgb.begin() + (c.highest + 1) * 3,
                               page.rgb.begin()));
    }
}

// Raw deflate data of `bytes` at libdeflate's `level`.
std::vector<uint8_t> deflated(const fb::Bytes& bytes, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, bytes.size()));
    out.resize(libdeflate_deflate_compress(c, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// What zlib makes of raw deflate data: the bytes, or "" when it is not one
// complete stream that ends exactly at the data's end.
std::string inflated(const std::vector<uint8_t>& data) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out(1 << 22, '\0');
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "";
}

TEST(CliPngEncode, StreamsOfAWholeBufferCompressorJoinIntoOne) {
    // Stored blocks (noise), fixed and dynamic codes (short and long
    // inputs, several blocks), an empty stream; each followed by another.
    fb::Bytes noise(70000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    IndexedImage page = makePage(640, 480, 3);
    const std::vector<fb::Bytes> inputs = {{},
                                           {7},
                                           fb::Bytes(5, 'a'),
                                           th::numbered(300),
                                           noise,
                                           fb::Bytes(page.pixels.begin(), page.pixels.end())};
    const fb::Bytes after = th::numbered(1000);
    for (int level : {1, 6, 12})
        for (const fb::Bytes& input : inputs) {
            SCOPED_TRACE(std::to_string(input.size()) + " bytes at level " + std::to_string(level));
            std::vector<uint8_t> joined = deflated(input, level);
            ASSERT_TRUE(continueDeflateStream(joined));
            EXPECT_EQ(inflated(joined), "") << "no longer a stream of its own";
            std::vector<uint8_t> next = deflated(after, level);
            joined.insert(joined.end(), next.begin(), next.end());
            EXPECT_EQ(inflated(joined), std::string(input.begin(), input.end()) +
                                            std::string(after.begin(), after.end()));
        }
    // Damaged data is refused, never walked past its end.
    std::vector<uint8_t> cut = deflated(fb::Bytes(page.pixels.begin(), page.pixels.end()), 6);
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(continueDeflateStream(cut));
    std::vector<uint8_t> reserved = {0x07};  // a block of the reserved type
    EXPECT_FALSE(continueDeflateStream(reserved));
}

TEST(CliPngEncode, APageWithoutPixelsIsRefused) {
    IndexedImage empty;
    std::string error;
    std::FILE* f = std::fopen(th::tempPath("empty.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(writeIndexedPng(f, empty, error));
    std::fclose(f);
    EXPECT_EQ(error, "a PNG needs at least one pixel; the page is 0x0");
    IndexedImage torn = makePage(4, 4, 1);
    torn.pixels.pop_back();
    EXPECT_FALSE(checkPngImage(torn, error));
}

TEST(CliWorkerPool, OrderedJobsComeBackInOrderAndStayWithinTheirWindow) {
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        WorkerPool pool(jobs);
        EXPECT_EQ(pool.jobs(), jobs);
        std::atomic<int> held{0};  // started and not yet asked for
        std::atomic<int> mostHeld{0};
        std::atomic<bool> onCaller{true};
        const auto caller = std::this_thread::get_id();
        constexpr size_t WINDOW = 3;
        OrderedJobs<size_t> results(pool, 40, WINDOW, [&](size_t i) {
            int now = ++held;
            for (int seen = mostHeld; now > seen && !mostHeld.compare_exchange_weak(seen, now);) {
            }
            if (std::this_thread::get_id() != caller) onCaller = false;
            // Later jobs finish first now and then.
            std::this_thread::sleep_for(std::chrono::microseconds((40 - i) % 5 * 200));
            return i * i;
        });
        for (size_t i = 0; i < 40; ++i) {
            --held;
            EXPECT_EQ(results.take(), i * i);
        }
        EXPECT_LE(mostHeld.load(), static_cast<int>(WINDOW));
        EXPECT_EQ(onCaller.load(), jobs == 1)
            << "one job works on the calling thread, more on the pool";
    }
}

struct WrittenPages {
    bool ok = false;
    std::string subject;
    std::string reason;
    std::vector<int32_t> progress;
};

// Hands `pages` to a writer on a pool of `jobs` threads, as export does.
WrittenPages writePages(unsigned jobs, const std::vector<IndexedImage>& pages,
                        const std::string& dir) {
    WrittenPages out;
    WorkerPool pool(jobs);
    PngPageWriter writer(pool, [&](int32_t n) { out.progress.push_back(n); });
    IndexedImage image;
    for (size_t i = 0; i < pages.size(); ++i) {
        image = pages[i];
        auto number = static_cast<int32_t>(i + 1);
        if (!writer.add(number, image, dir + "/p" + std::to_string(number) + ".png")) break;
        EXPECT_EQ(image.pixels.size(), pages[i].pixels.size())
            << "a buffer of the page's size is left in place";
    }
    out.ok = writer.finish(out.subject, out.reason);
    return out;
}

std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> hidden;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().string());
    return hidden;
}

TEST(CliPngPageWriter, FilesAreTheSameWhateverTheNumberOfThreads) {
    // Pages of three bands of 373 rows, each changed a little from the one
    // before, so that bands are taken over from the page before as well as
    // compressed. Row 373, band 2's first, repeats row 372: a change of the
    // row before a band leaves the band as it was.
    const size_t width = 700;
    IndexedImage first = makePage(700, 1119, 1);
    std::copy_n(first.pixels.begin() + 372 * width, width, first.pixels.begin() + 373 * width);
    std::vector<IndexedImage> pages = {first};
    auto changed = [&](std::vector<int32_t> rows) {
        IndexedImage page = pages.back();
        for (int32_t y : rows)
            for (size_t x = 0; x < width; ++x) {
                uint8_t& p = page.pixels[static_cast<size_t>(y) * width + x];
                p = static_cast<uint8_t>((p + 1) % 200);
            }
        pages.push_back(page);
    };
    changed({1000});          // band 3 only
    changed({});              // the same page again
    changed({5});             // band 1 only
    changed({372});           // band 1's last row
    changed({10, 400, 800});  // every band
    changed({});
    changed({1117});  // the last band
    std::map<unsigned, std::string> dirs;
    for (unsigned jobs : {1u, 4u}) {
        dirs[jobs] = th::tempPath("jobs" + std::to_string(jobs));
        fs::create_directory(dirs[jobs]);
        WrittenPages w = writePages(jobs, pages, dirs[jobs]);
        ASSERT_TRUE(w.ok) << w.subject << ": " << w.reason;
        EXPECT_EQ(w.progress, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_TRUE(hiddenFiles(dirs[jobs]).empty());
    }
    for (size_t i = 1; i <= pages.size(); ++i) {
        std::string name = "/p" + std::to_string(i) + ".png";
        std::string one = slurp(dirs[1] + name);
        EXPECT_TRUE(one == slurp(dirs[4] + name)) << name;
        EXPECT_TRUE(one == slurp(writePage(th::tempPath("single.png"), pages[i - 1])))
            << name << " as one page";
        expectPage(dirs[4] + name, pages[i - 1], 200);
    }
}

TEST(CliPngPageWriter, AFailedWriteIsReportedOnceForItsPageAndLeavesNoPartialFile) {
    std::vector<IndexedImage> pages;
    for (int i = 0; i < 12; ++i) pages.push_back(makePage(64, 48, i));
    const std::string dir = th::tempPath("out");
    fs::create_directory(dir);
    fs::create_directory(dir + "/p5.png");  // page 5 cannot take its name
    WrittenPages w = writePages(4, pages, dir);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.subject, dir + "/p5.png");
    EXPECT_FALSE(w.reason.empty());
    EXPECT_TRUE(fs::is_directory(dir + "/p5.png"));
    EXPECT_TRUE(hiddenFiles(dir).empty()) << "a temporary file was left behind";
    // Pages before it are written; pages after it are whole or absent.
    for (size_t i = 1; i <= pages.size(); ++i) {
        std::string path = dir + "/p" + std::to_string(i) + ".png";
        if (i == 5) continue;
        if (i < 5 || fs::exists(path)) expectPage(path, pages[i - 1], 200);
    }

    // Every write failing (their folder cannot be made): the first page is the one reported.
    th::writeFile(th::tempPath("a-file"), {1});
    WrittenPages none = writePages(4, pages, th::tempPath("a-file"));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.subject, th::tempPath("a-file") + "/p1.png");
    EXPECT_TRUE(none.progress.empty());
}

// create's reading: images read on the pool, taken in order.
TEST(CliCreateReads, ImagesComeInOrderWithWhatHappenedToEach) {
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i)
        names.push_back(
            writePage(th::tempPath("i" + std::to_string(i) + ".png"), makePage(40, 30, i)));
    names[3] = th::tempPath("missing.png");
    RgbImage many;  // more than 256 colours: reduced on a worker
    many.width = 64;
    many.height = 64;
    for (int i = 0; i < 64 * 64; ++i)
        many.rgb.insert(many.rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 4),
                                         static_cast<uint8_t>(i * 7)});
    std::FILE* f = std::fopen(th::tempPath("many.png").c_str(), "wb");
    std::string error;
    ASSERT_TRUE(writeRgbPng(f, many, error)) << error;
    std::fclose(f);
    names[4] = th::tempPath("many.png");

    WorkerPool pool(3);
    OrderedJobs<LoadedImage> reads(pool, names.size(), 4,
                                   [&](size_t i) { return loadImage(names[i], {}, i == 0); });
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        LoadedImage image = reads.take();
        EXPECT_EQ(image.ok, i != 3);
        EXPECT_EQ(image.colours.rgb.empty(), i != 0) << "colours of the first image only";
        if (i == 3) {
            EXPECT_EQ(image.error, "no such file");
        } else if (i == 4) {
            EXPECT_TRUE(image.reduced) << "more than 256 colours, reduced to 256";
            EXPECT_TRUE(image.notes.empty());
        } else {
            EXPECT_TRUE(image.page.pixels == makePage(40, 30, static_cast<int>(i)).pixels);
        }
    }
}

}  // namespace
