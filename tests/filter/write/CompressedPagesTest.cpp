// Compressed pages (PAGE_COMPRESSED): a script of saves and edits at many
// widths, each file afterwards read page for page by the filter, ffmpeg
// (with the frame rate of the delay, and the ring frame leading back to page
// 1) and Pillow (its pixels; its FLI reader keeps page 1's colours), and
// every chunk even. Pages are sprites over a shared background with one
// colour changing, so that pages are stored as deltas with colour changes;
// two steps save pages unlike any other, stored whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EditScript.h"
#include "FlicTool.h"
#include "Pillow.h"

namespace {

using fb::Bytes;

constexpr int H = 3;
constexpr int32_t DELAY = 50;  // milliseconds: 20 pages a second
const int WIDTHS[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,  18, 19,
                      20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 97, 98, 321, 641};

using ec::le16;
using ec::le32;

// A sprite page: the shared background, a block of the seed's colour at a
// place of its own, and the seed's palette entry recoloured.
void spritePage(const es::Step& step, th::SourcePage& p) {
    if (step.seed == 5 || step.seed == 7) return;  // pages unlike any other
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            bool block =
                (x - step.seed * 5 % p.width + p.width) % p.width < 3 && y != step.seed % H;
            p.pixels[static_cast<size_t>(y) * p.width + x] =
                static_cast<uint8_t>(block ? step.seed : 16 + (x * 3 + y * 5) % 11);
        }
    p.rgb = fb::testPalette(1);
    p.rgb[step.seed * 3] = static_cast<uint8_t>(step.seed * 20);
}

// Chunk types of frame `index`.
std::vector<uint16_t> chunkTypes(const Bytes& file, size_t index) {
    ec::Layout l = ec::layoutOf(file);
    std::vector<uint16_t> types;
    uint32_t at = l.frameOffsets.at(index);
    uint32_t chunk = at + FLIC_FRAME_HEADER_SIZE;
    for (uint16_t i = 0; i < le16(file, at + 6); ++i) {
        types.push_back(le16(file, chunk + 4));
        chunk += le32(file, chunk);
    }
    return types;
}

struct Written {
    std::string path;
    int width;
    std::vector<ec::Page> pages;
    bool ring;
    // Deletion has no compressed pages: the page after the deleted one is
    // rewritten raw, which ffmpeg reads only at widths that are a multiple of
    // 4, and Pillow not at every width.
    bool deleted;
};

TEST(CompressedPages, EveryEditReadsRightInTheFilterFfmpegAndPillow) {
    std::vector<Written> files;
    const std::string path = th::tempPath("script.flc");
    for (int width : WIDTHS) {
        SCOPED_TRACE("width " + std::to_string(width));
        es::run(
            path, width, H, PAGE_COMPRESSED, DELAY,
            [&](const es::Step& s, const std::vector<ec::Page>& pages) {
                Bytes bytes = th::readFile(path);
                ec::Layout l = ec::layoutOf(bytes);
                EXPECT_EQ(l.headerSize, l.length);
                EXPECT_EQ(le32(bytes, 16), static_cast<uint32_t>(DELAY)) << "speed";
                ec::expectWrittenLayout(bytes);
                auto loaded = th::loadAll(path);
                ASSERT_EQ(loaded.size(), pages.size());
                for (size_t i = 0; i < pages.size(); ++i) {
                    EXPECT_TRUE(loaded[i].pixels == pages[i].pixels) << s.name << " page " << i + 1;
                    EXPECT_TRUE(loaded[i].rgb == pages[i].rgb) << s.name << " page " << i + 1;
                }
                // A sprite page after another is a change of a few colours and
                // pixels, in the smaller of the two delta chunks.
                if (std::string(s.name) == "append" && width >= 16) {
                    std::vector<uint16_t> types = chunkTypes(bytes, 1);
                    ASSERT_EQ(types.size(), 2u);
                    EXPECT_EQ(types[0], FLIC_CHUNK_COLOR_256);
                    EXPECT_TRUE(types[1] == FLIC_CHUNK_DELTA_FLC ||
                                types[1] == FLIC_CHUNK_DELTA_FLI)
                        << types[1];
                }
                std::string copy = th::tempPath(std::to_string(width) + "-" + s.name + ".flc");
                th::writeFile(copy, bytes);
                files.push_back({copy, width, pages, l.ring, s.kind == es::Step::Delete});
            },
            spritePage);
        if (::testing::Test::HasFailure()) return;
    }

    // ffmpeg: every file of the widths that differ in how rows end (odd and
    // even, a multiple of 4 or not, the shortest, and skips past 255 pixels),
    // the file of the last page edit at every other width; forty files a run.
    std::vector<const Written*> checked;
    for (const Written& f : files) {
        bool everyStep = f.width <= 8 || f.width == 33 || f.width >= 97;
        if (!f.deleted &&
            (everyStep || std::string(f.path).find("append-after-edits") != std::string::npos))
            checked.push_back(&f);
    }
    for (size_t first = 0; first < checked.size(); first += 40) {
        std::vector<th::FfmpegInput> inputs;
        for (size_t i = first; i < checked.size() && i < first + 40; ++i)
            inputs.push_back({checked[i]->path, checked[i]->width, H});
        auto decoded = th::ffmpegDecodeAll(inputs);
        for (size_t k = 0; k < inputs.size(); ++k) {
            const Written& f = *checked[first + k];
            const th::FfmpegFile& d = decoded[k];
            SCOPED_TRACE(f.path);
            EXPECT_TRUE(d.ok) << "ffmpeg decodes the file";
            ASSERT_EQ(d.frames.size(), f.pages.size() + (f.ring ? 1 : 0));
            for (size_t p = 0; p < f.pages.size(); ++p) {
                EXPECT_TRUE(d.frames[p].pixels == f.pages[p].pixels)
                    << "ffmpeg pixels of page " << p + 1;
                EXPECT_TRUE(d.frames[p].rgb == f.pages[p].rgb)
                    << "ffmpeg colours of page " << p + 1;
            }
            // At a width of 1 the ring frame's rows take the last-pixel opcode,
            // which ffmpeg stores in the wrong place.
            if (f.ring && f.width > 1) {
                EXPECT_TRUE(d.frames.back().pixels == f.pages.front().pixels) << "ring frame";
                EXPECT_TRUE(d.frames.back().rgb == f.pages.front().rgb) << "ring frame colours";
            }
        }
    }
    EXPECT_EQ(th::ffprobeRate(files.back().path), "20/1");

    std::vector<const Written*> flagged;
    std::vector<std::string> paths;
    for (const Written& f : files)
        if (!f.deleted) {
            flagged.push_back(&f);
            paths.push_back(f.path);
        }
    auto pillow = th::pillowDecode(paths);
    ASSERT_EQ(pillow.size(), flagged.size()) << "Pillow (python3-pil) must be installed";
    for (size_t i = 0; i < flagged.size(); ++i) {
        const Written& f = *flagged[i];
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(pillow[i].ok);
        ASSERT_EQ(pillow[i].pages.size(), f.pages.size());
        for (size_t p = 0; p < f.pages.size(); ++p)
            EXPECT_TRUE(pillow[i].pages[p].pixels == f.pages[p].pixels) << "Pillow page " << p + 1;
        EXPECT_TRUE(pillow[i].pages[0].rgb == f.pages[0].rgb);
    }
    th::expectNoLeaks();
}

// Each page's frame, chunk by chunk, as the flag chooses it.
struct FormCase {
    const char* name;
    int width, height;
    std::function<void(th::SourcePage&)> first, second;  // page 1, and the page appended
    std::vector<uint16_t> firstChunks, secondChunks;
};

void noise(th::SourcePage& p, uint32_t seed) {
    for (auto& px : p.pixels) {
        seed = seed * 1103515245u + 12345u;
        px = static_cast<uint8_t>(seed >> 16);
    }
}

TEST(CompressedPages, EachPageTakesItsSmallestForm) {
    const uint16_t COLORS = FLIC_CHUNK_COLOR_256, DELTA = FLIC_CHUNK_DELTA_FLC,
                   BYTE_DELTA = FLIC_CHUNK_DELTA_FLI, RUN = FLIC_CHUNK_BYTE_RUN,
                   RAW = FLIC_CHUNK_FLI_COPY;
    auto flat = [](th::SourcePage& p) { std::fill(p.pixels.begin(), p.pixels.end(), 3); };
    const FormCase cases[] = {
        // Noise: raw pixels are smallest, but ffmpeg reads them only at widths
        // that are a multiple of 4.
        {"noise",
         8,
         4,
         [](auto& p) { noise(p, 1); },
         [](auto& p) { noise(p, 2); },
         {COLORS, RAW},
         {RAW}},
        {"noise-odd",
         7,
         4,
         [](auto& p) { noise(p, 1); },
         [](auto& p) { noise(p, 2); },
         {COLORS, RUN},
         {RUN}},
        // The same page again: a frame of no chunks (Pillow refuses an empty
        // delta chunk).
        {"same", 20, 4, flat, flat, {COLORS, RUN}, {}},
        // Only colours change: the entries that change, and no pixels.
        {"recoloured", 20, 4, flat, [](auto& p) { p.rgb[30] ^= 0xFF; }, {COLORS, RUN}, {COLORS}},
        // One row of noise changed whole into a pattern of two colours:
        // word packets repeat it, and at an odd width the last pixel follows
        // in a second word-delta chunk.
        {"row-odd",
         33,
         6,
         [](auto& p) { noise(p, 3); },
         [](auto& p) {
             for (int x = 0; x < 33; ++x) p.pixels[2 * 33 + x] = static_cast<uint8_t>(1 + x % 2);
         },
         {COLORS, RUN},
         {DELTA, DELTA}},
        // The same row changed into noise: byte packets cost least.
        {"row-noise",
         33,
         6,
         [](auto& p) { noise(p, 3); },
         [](auto& p) {
             for (int x = 0; x < 33; ++x) p.pixels[2 * 33 + x] ^= 0x55;
         },
         {COLORS, RUN},
         {BYTE_DELTA}},
        // A page one pixel wide is never a word delta (it would need the
        // last-pixel opcode), but a byte delta.
        {"one-wide", 1, 8, flat, [](auto& p) { p.pixels[3] = 9; }, {COLORS, RUN}, {BYTE_DELTA}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = th::tempPath(std::string(c.name) + ".flc");
        th::SourcePage a = th::makePage(c.width, c.height, 1);
        c.first(a);
        th::SourcePage b = a;
        c.second(b);
        th::SaveArgs args;
        args.settings.pageFlags = PAGE_COMPRESSED;
        ASSERT_EQ(th::savePage(path, a, args), FLT_OK);
        th::SaveArgs append = ec::appendArgs();
        append.settings.pageFlags = PAGE_COMPRESSED;
        ASSERT_EQ(th::savePage(path, b, append), FLT_OK);
        Bytes bytes = th::readFile(path);
        EXPECT_EQ(chunkTypes(bytes, 0), c.firstChunks);
        EXPECT_EQ(chunkTypes(bytes, 1), c.secondChunks);
        ec::expectWrittenLayout(bytes);
        ec::expectFile(path, {ec::pageOf(a), ec::pageOf(b)});
        auto pillow = th::pillowDecode({path});
        ASSERT_EQ(pillow.size(), 1u) << "Pillow (python3-pil) must be installed";
        EXPECT_TRUE(pillow[0].ok);
        ASSERT_EQ(pillow[0].pages.size(), 2u);
        EXPECT_TRUE(pillow[0].pages[1].pixels == b.pixels) << "Pillow page 2";
        if (c.width % 4 != 0) {  // expectFile leaves these widths out of ffmpeg
            auto d = th::ffmpegDecodeAll({{path, c.width, c.height}});
            ASSERT_EQ(d[0].frames.size(), 3u);
            EXPECT_TRUE(d[0].frames[1].pixels == b.pixels);
            if (c.width > 1) {
                EXPECT_TRUE(d[0].frames[2].pixels == a.pixels) << "ring frame";
            }
        }
    }
    th::expectNoLeaks();
}

// Sprites over a background: the flag's file is a small part of the file
// of raw pages, and every page after the first is one delta chunk (of
// bytes: the disc's edges are no pairs of pixels).
TEST(CompressedPages, SpriteAnimationIsSmall) {
    const int w = 96, h = 64;
    uint64_t sizes[2] = {};
    for (uint32_t flags : {0u, PAGE_COMPRESSED}) {
        std::string path = th::tempPath("sprites.flc");
        std::remove(path.c_str());
        for (int i = 0; i < 12; ++i) {
            th::SourcePage p = th::makePage(w, h, 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int dx = x - 8 - i * 6, dy = y - 32;
                    p.pixels[static_cast<size_t>(y) * w + x] =
                        static_cast<uint8_t>(dx * dx + dy * dy < 64 ? 200 : (x / 8 + y / 8) % 5);
                }
            th::SaveArgs args = i == 0 ? th::SaveArgs{} : ec::appendArgs();
            args.settings.pageFlags |= flags;
            ASSERT_EQ(th::savePage(path, p, args), FLT_OK);
        }
        Bytes bytes = th::readFile(path);
        sizes[flags != 0] = bytes.size();
        for (size_t f = 1; f < 12 && flags != 0; ++f) {
            EXPECT_EQ(chunkTypes(bytes, f), (std::vector<uint16_t>{FLIC_CHUNK_DELTA_FLI}));
        }
    }
    EXPECT_LT(sizes[1] * 10, sizes[0]) << sizes[1] << " bytes against " << sizes[0];
    RecordProperty("compressed_bytes", std::to_string(sizes[1]));
    RecordProperty("raw_bytes", std::to_string(sizes[0]));
    th::expectNoLeaks();
}

}  // namespace

// A page appended on its own (no save sequence) is a change from the last
// page, decoded from the last page that stands alone; once the changes since
// that page take more than sixteen raw pages, the new page is stored whole,
// and the next one is a change from it again. A sequence of saves, which keeps
// the last page, goes on with changes. Every file reads as its pages.
TEST(CompressedPages, ALoneAppendDecodesFromTheLastPageThatStandsAlone) {
    const int w = 64, h = 32;
    // Four-colour noise, a band of half its rows new on each page: a change
    // of about half the pixels, smaller than a whole page.
    auto page = [&](int i) {
        th::SourcePage p = th::makePage(w, h, 1);
        noise(p, 1);
        th::SourcePage band = p;
        noise(band, static_cast<uint32_t>(i) * 7919u + 5u);
        for (int y = i % h; y < i % h + h / 2 && y < h; ++y)
            std::copy_n(band.pixels.begin() + y * w, w, p.pixels.begin() + y * w);
        for (auto& px : p.pixels) px &= 3;
        return p;
    };
    const std::vector<uint16_t> whole[] = {{FLIC_CHUNK_COLOR_256, FLIC_CHUNK_FLI_COPY},
                                           {FLIC_CHUNK_COLOR_256, FLIC_CHUNK_BYTE_RUN}};
    auto isWhole = [&](const std::vector<uint16_t>& types) {
        return types == whole[0] || types == whole[1];
    };
    auto isChange = [](const std::vector<uint16_t>& types) {
        return types == std::vector<uint16_t>{FLIC_CHUNK_DELTA_FLI} ||
               types == std::vector<uint16_t>{FLIC_CHUNK_DELTA_FLC};
    };
    for (int pages : {8, 60}) {  // changes of about 4 and 20 raw pages
        SCOPED_TRACE(std::to_string(pages) + " pages");
        // The sequence goes on in its own file (it knows that file's
        // version); the lone appends go to a copy.
        std::string kept = th::tempPath("kept.flc");
        std::string path = th::tempPath("lone.flc");
        std::remove(kept.c_str());
        std::vector<ec::Page> expected;
        FilterDataBlock sequence{};
        for (int i = 0; i < pages; ++i) {
            th::SaveArgs args = i == 0 ? th::SaveArgs{} : ec::appendArgs();
            args.settings.pageFlags |= PAGE_COMPRESSED;
            args.settings.sequence = &sequence;
            ASSERT_EQ(th::savePage(kept, page(i), args), FLT_OK);
            expected.push_back(ec::pageOf(page(i)));
        }
        th::writeFile(path, th::readFile(kept));
        for (size_t f = 1; f < expected.size(); ++f)
            ASSERT_TRUE(isChange(chunkTypes(th::readFile(path), f)));
        // Two appends on their own, and the same two in the sequence.
        for (int k = 0; k < 2; ++k) {
            th::SaveArgs alone = ec::appendArgs();
            alone.settings.pageFlags |= PAGE_COMPRESSED;
            ASSERT_EQ(th::savePage(path, page(pages + k), alone), FLT_OK);
            th::SaveArgs together = alone;
            together.settings.sequence = &sequence;
            ASSERT_EQ(th::savePage(kept, page(pages + k), together), FLT_OK);
            expected.push_back(ec::pageOf(page(pages + k)));
        }
        Bytes lone = th::readFile(path);
        size_t added = static_cast<size_t>(pages);
        if (pages < 60) {
            EXPECT_EQ(lone, th::readFile(kept));
        } else {
            EXPECT_TRUE(isWhole(chunkTypes(lone, added)));
            EXPECT_TRUE(isChange(chunkTypes(th::readFile(kept), added)));
        }
        EXPECT_TRUE(isChange(chunkTypes(lone, added + 1)));
        ec::expectWrittenLayout(lone);
        ec::expectFile(path, expected);
        ec::expectFile(kept, expected);
        th::freeData(&sequence);
        th::expectNoLeaks();
    }
}
