// Files that must not change: reading a file (fltInfo, fltLoad, fltGetStamp,
// which opens it read-write) leaves it byte for byte as it was, and every
// edit the filter refuses leaves the file untouched, also when the file is a
// mutation of a valid one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EditCheck.h"
#include "FlicBuilder.h"
#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using fb::Bytes;

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(FLIC_CORPUS_DIR, ec))
        if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every page in order, then the last page, page 1 and a middle page again
// with the same state.
void readEverything(const std::string& path) {
    th::loadAll(path);
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, 1};
    if (th::fileInfo(path, &info, &data, &options) == FLT_OK)
        for (int32_t page : {info.pageCount, 1, info.pageCount / 2 + 1})
            th::loadPage(path, page, &data);
    th::freeData(&data);
    th::getStamp(path);
}

TEST(UnchangedByReading, EveryCorpusFile) {
    const auto files = corpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << FLIC_CORPUS_DIR;
    const std::string path = th::tempPath("copy.flic");
    for (const fs::path& original : files) {
        SCOPED_TRACE(original.string());
        const Bytes before = th::readFile(original.string());
        th::writeFile(path, before);  // the corpus itself is read-only
        readEverything(path);
        EXPECT_EQ(th::readFile(path), before);
        th::expectNoLeaks();
    }
}

// ---- Refused edits over mutations of valid files --------------------------------------

constexpr int W = 10, H = 6;

Bytes pixels(int seed) {
    Bytes p(W * H);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i / 4 + seed) & 15);
    return p;
}

// Three pages (byte run, word delta, raw) and a ring frame.
Bytes validFile() {
    Bytes delta;
    fb::put16(delta, 1);
    fb::put16(delta, 0xFFFE);
    fb::put16(delta, 1);
    fb::append(delta, {2, 0xFD, 7, 7});
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = {fb::frame({fb::color256(fb::testPalette(1)),
                           fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, pixels(0)))}),
                fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, delta)}),
                fb::frame({fb::chunk(FLIC_CHUNK_FLI_COPY, pixels(3))}),
                fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, {0, 0})})};
    f.ringFrame = true;
    return f.bytes();
}

// An edit request the filter refuses whatever the file holds.
struct Refusal {
    const char* name;
    std::function<int32_t(const std::string&, th::SaveCalls*)> run;
};

int32_t saveWith(const std::string& path, th::SaveCalls* calls,
                 const std::function<void(th::SaveArgs&)>& change) {
    th::SaveArgs saveArgs;
    saveArgs.settings.pageFlags = PAGE_REPLACE;
    saveArgs.settings.page = 2;
    change(saveArgs);
    return th::savePage(path, th::makePage(W, H, 7), saveArgs, calls);
}

const Refusal REFUSALS[] = {
    {"DeletePageZero", [](const std::string& p, th::SaveCalls*) { return th::deletePage(p, 0); }},
    {"DeleteNegativePage", [](const std::string& p, th::SaveCalls*) { return th::deletePage(p, -3); }},
    {"SaveDepth24",
     [](const std::string& p, th::SaveCalls* c) {
         return saveWith(p, c, [](th::SaveArgs& s) { s.settings.bitsPerPixel = 24; });
     }},
    {"SaveAsFli",
     [](const std::string& p, th::SaveCalls* c) {
         return saveWith(p, c, [](th::SaveArgs& s) { s.settings.format = FORMAT_FLI; });
     }},
    {"SourceInfoFails",
     [](const std::string& p, th::SaveCalls* c) {
         return saveWith(p, c, [](th::SaveArgs& s) { s.failInfoResult = 0; });
     }},
    {"RowFailsWhileReplacing",
     [](const std::string& p, th::SaveCalls* c) {
         return saveWith(p, c, [](th::SaveArgs& s) { s.failRowsAt = 1; });
     }},
    {"RowFailsWhileInsertingAtPageOne",
     [](const std::string& p, th::SaveCalls* c) {
         return saveWith(p, c, [](th::SaveArgs& s) {
             s.failRowsAt = 0;
             s.settings.pageFlags = PAGE_INSERT;
             s.settings.page = 1;
         });
     }},
    {"RowFailsWhileAppending",
     [](const std::string& p, th::SaveCalls* c) {
         return saveWith(p, c, [](th::SaveArgs& s) {
             s.failRowsAt = 2;
             s.settings.pageFlags = 0;
             s.settings.saveFlags = SAVE_APPEND;
         });
     }},
};

TEST(UnchangedByRefusal, EveryRefusedRequestOverMutatedFiles) {
    const std::string path = th::tempPath("mutated.flc");
    const Bytes valid = validFile();
    auto files = ec::mutations(valid, 150);
    files.push_back(valid);
    for (const Refusal& r : REFUSALS) {
        SCOPED_TRACE(r.name);
        for (size_t i = 0; i < files.size(); ++i) {
            th::writeFile(path, files[i]);
            th::SaveCalls calls;
            EXPECT_NE(r.run(path, &calls), FLT_OK) << "mutation " << i;
            EXPECT_EQ(th::readFile(path), files[i]) << "mutation " << i;
            EXPECT_EQ(calls.done, calls.info);
            if (::testing::Test::HasFailure()) break;
        }
        th::expectNoLeaks();
    }
}

// Files whose header the rules reject are never edited, whatever the request.
TEST(UnchangedByRefusal, FilesTheHeaderRulesRejectAreNotEdited) {
    const std::string path = th::tempPath("rejected.flc");
    const Bytes valid = validFile();
    struct Broken {
        const char* name;
        uint32_t offset;
        uint16_t value;
    } broken[] = {
        {"Fli", FLIC_OFS_TYPE, FLIC_TYPE_FLI},       {"UnknownType", FLIC_OFS_TYPE, 0xAF13},
        {"Depth16", FLIC_OFS_DEPTH, 16},             {"Frames4001", FLIC_OFS_FRAMES, 4001},
        {"NoPages", FLIC_OFS_FRAMES, 0},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        Bytes file = valid;
        file[b.offset] = static_cast<uint8_t>(b.value);
        file[b.offset + 1] = static_cast<uint8_t>(b.value >> 8);
        for (int32_t page : {1, 2, 3}) {
            th::writeFile(path, file);
            EXPECT_NE(th::deletePage(path, page), FLT_OK);
            EXPECT_EQ(th::readFile(path), file);
        }
        // A file that is not an FLC file is never written to; the save
        // judges only the type, so the other broken headers are the
        // deletion's alone.
        if (b.offset != FLIC_OFS_TYPE) continue;
        for (uint32_t flags : {PAGE_REPLACE, PAGE_INSERT, 0u}) {
            th::writeFile(path, file);
            th::SaveArgs saveArgs;
            saveArgs.settings.pageFlags = flags;
            saveArgs.settings.page = 2;
            saveArgs.settings.saveFlags = flags == 0 ? SAVE_APPEND : 0;
            th::SaveCalls calls;
            EXPECT_EQ(th::savePage(path, th::makePage(W, H, 5), saveArgs, &calls), FLT_ERR_FORMAT);
            EXPECT_EQ(th::readFile(path), file);
            EXPECT_EQ(calls.info, 0);
        }
    }
    th::expectNoLeaks();
}

}  // namespace
