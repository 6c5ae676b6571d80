// Files made elsewhere: every page of each well-formed corpus file decoded
// with fltLoad and compared, pixels and palette, with ffmpeg's decode; files
// the header rules refuse, and malformed files, end with an error and leave
// nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using fb::Bytes;

const std::string corpus = FLIC_CORPUS_DIR;

// What the comparison with ffmpeg does for a file.
enum class Oracle {
    Same,     // ffmpeg's decode of the file as it is
    RawRows,  // ffmpeg skips a FLI_COPY chunk whose size is 2 short of its rows (and
              // any whose width is not a multiple of 4): the page is the chunk's rows
              // as stored, the palette ffmpeg's
    Refused,  // the header rules refuse the file: FLT_ERR_FORMAT
};

struct CorpusFile {
    const char* path;
    Oracle oracle;
    bool sixBitColours;  // COLOR_64: ffmpeg scales c as (c << 2) | (c >> 4), the filter as c * 4
    const char* note;
};

const CorpusFile files[] = {
    {"allegro-pas/intro.fli", Oracle::Same, true, ""},
    {"jkent-src/ANN2.FLI", Oracle::Same, true, ""},
    {"jkent-src/UNTITLED.F", Oracle::Same, true, "a palette-only frame"},
    {"jkent-src/APWCOL.CEL", Oracle::Same, false, "prefix before the first-frame offset"},
    {"jkent-src/CLIPTEXT.CEL", Oracle::Same, false, "odd width 321"},
    {"jkent-src/EMPTY.CEL", Oracle::Same, false, ""},
    {"jkent-src/L-BULLET.CEL", Oracle::Same, false, ""},
    {"jkent-src/LOGO.CEL", Oracle::Same, false, ""},
    {"jkent-src/RED.CEL", Oracle::Same, false, ""},
    {"jkent-src/RED2.CEL", Oracle::Same, false, ""},
    {"jkent-src/SUN.CEL", Oracle::Same, true, "COLOR_64 in an FLC"},
    {"jkent-src/UNNAMED.CEL", Oracle::Same, false, ""},
    {"jkent-src/V-BULLET.CEL", Oracle::Same, false, ""},
    {"pillow/2422.flc", Oracle::Same, false, "prefix frame, empty frames"},
    {"pillow/a.fli", Oracle::Same, true, "384 pages, many empty frames"},
    {"imhex-patterns/flc.hexpat.flc", Oracle::Same, false,
     "each delta ends with a skip to the height and an empty line, which end the chunk"},
    {"jkent-src/M-BULLET.CEL", Oracle::RawRows, false,
     "FLI_COPY size field 2 bytes short: the filter reads whole rows, ffmpeg skips the chunk"},
    {"jkent-src/S-BULLET.CEL", Oracle::RawRows, false,
     "FLI_COPY size field 2 bytes short: the filter reads whole rows, ffmpeg skips the chunk"},
    {"serenityos/serenity.fli", Oracle::Same, true,
     "frame 0's BYTE_RUN chunk claims 1 byte past its frame: frame 1 is found by frame 0's size"},
    {"eos-archive/TEST.FLC", Oracle::Refused, false, "depth field 0 in an FLC"},
};

Bytes ffmpegDecode(const std::string& path) {
    return th::commandOutput("ffmpeg -nostdin -v error -i '" + path +
                             "' -f rawvideo -pix_fmt pal8 - 2>/dev/null");
}

// The rows of the FLI_COPY chunk that ends frame 0, as stored.
Bytes copyChunkRows(const std::string& path, size_t pixels) {
    Bytes bytes = th::readFile(path);
    uint32_t frame0 = flicLoad32(bytes.data() + FLIC_OFS_FIRST_FRAME);
    uint32_t at = frame0 + FLIC_FRAME_HEADER_SIZE;
    uint16_t chunks = flicLoad16(bytes.data() + frame0 + 6);
    for (uint16_t k = 0; k + 1 < chunks; ++k) at += flicLoad32(bytes.data() + at);
    EXPECT_EQ(flicLoad16(bytes.data() + at + 4), FLIC_CHUNK_FLI_COPY);
    const uint8_t* rows = bytes.data() + at + FLIC_CHUNK_HEADER_SIZE;
    return Bytes(rows, rows + pixels);
}

// ffmpeg's palette entry (b, g, r, a) as the filter gives it (r, g, b).
bool samePalette(const Bytes& filterRgb, const uint8_t* ffmpegBgra, bool sixBit) {
    if (filterRgb.size() != 768) return false;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            uint8_t f = filterRgb[i * 3 + c];
            if (sixBit) f = static_cast<uint8_t>(f | (f >> 6));
            if (f != ffmpegBgra[i * 4 + 2 - c]) return false;
        }
    return true;
}

TEST(ConformanceTest, CorpusAgainstFfmpeg) {
    ASSERT_TRUE(fs::exists(corpus)) << corpus;
    for (const CorpusFile& file : files) {
        SCOPED_TRACE(std::string(file.path) + (file.note[0] ? std::string(": ") + file.note : ""));
        std::string path = corpus + "/" + file.path;
        FileInfoRecord info{};
        FilterDataBlock data{};
        if (file.oracle == Oracle::Refused) {
            EXPECT_EQ(th::fileInfo(path, &info, &data, nullptr), FLT_ERR_FORMAT);
            EXPECT_EQ(th::loadPage(path, 1, nullptr).result, FLT_ERR_FORMAT);
            th::expectNoLeaks();
            continue;
        }
        ASSERT_EQ(th::fileInfo(path, &info, &data, nullptr), FLT_OK);
        th::freeData(&data);
        Bytes oracle = ffmpegDecode(path);
        size_t frameBytes = static_cast<size_t>(info.width) * info.height + 1024;
        ASSERT_GE(oracle.size(), frameBytes * info.pageCount) << "ffmpeg gave too few frames";
        std::vector<th::LoadedPage> pages = th::loadAll(path);
        ASSERT_EQ(pages.size(), static_cast<size_t>(info.pageCount));
        for (int p = 0; p < info.pageCount; ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            const uint8_t* frame = oracle.data() + frameBytes * p;
            ASSERT_EQ(pages[p].result, FLT_OK);
            Bytes expected = file.oracle == Oracle::RawRows
                                 ? copyChunkRows(path, frameBytes - 1024)
                                 : Bytes(frame, frame + frameBytes - 1024);
            ASSERT_TRUE(pages[p].pixels == expected) << "pixels differ";
            ASSERT_TRUE(samePalette(pages[p].rgb, frame + frameBytes - 1024, file.sixBitColours))
                << "palette differs";
        }
        // The last page again, walked from frame 0 in one load.
        th::LoadedPage last = th::loadPage(path, info.pageCount, nullptr);
        EXPECT_EQ(last.result, FLT_OK);
        EXPECT_EQ(last.pixels, pages.back().pixels);
        th::expectNoLeaks();
    }
}

// The degenerate CEL: header of 0 x 0 and 0 frames, only a prefix frame. The
// host sets up no bitmap of 0 x 0 pixels, and its failure is the result (ffmpeg
// gives no frame either).
TEST(ConformanceTest, EmptyCel) {
    std::string path = corpus + "/jkent-src/TEST.CEL";
    FileInfoRecord info{};
    FilterDataBlock data{};
    int32_t result = th::fileInfo(path, &info, &data, nullptr);
    EXPECT_EQ(result, MORVIX_ERR_LIMIT);
    EXPECT_EQ(info.pageCount, 0);
    EXPECT_EQ(data.state, nullptr);
    EXPECT_EQ(th::loadPage(path, 1, nullptr).result, result);
    th::expectNoLeaks();
}

// Every file the corpus index calls malformed: an error, no crash, nothing left.
TEST(ConformanceTest, MalformedFilesFailCleanly) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        std::string relative = fs::relative(entry.path(), corpus).string();
        bool listed = false;
        for (const CorpusFile& f : files) listed = listed || relative == f.path;
        if (!listed && relative != "jkent-src/TEST.CEL") paths.push_back(entry.path().string());
    }
    EXPECT_EQ(paths.size(), 47u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        FileInfoRecord info{};
        FilterDataBlock data{};
        int32_t result = th::fileInfo(path, &info, &data, nullptr);
        bool failed = result != FLT_OK;
        if (!failed) {
            // Walk every page in order, and the last page fresh.
            for (int p = 1; p <= info.pageCount && !failed; ++p)
                failed = th::loadPage(path, p, &data).result != FLT_OK;
            failed = th::loadPage(path, info.pageCount, nullptr).result != FLT_OK || failed;
        }
        th::freeData(&data);
        EXPECT_TRUE(failed);
        th::expectNoLeaks();
    }
}

}  // namespace
