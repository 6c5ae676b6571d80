// Regressions found by fuzzing the editing entry points: each case is a small
// file that once made an edit misbehave, with the result it must give now.
#include <gtest/gtest.h>

#include <string>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

constexpr int W = 4, H = 2;

Bytes page(int seed) {
    Bytes p(W * H);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i + seed);
    return p;
}

Bytes rawFrame(int seed, uint32_t declaredSize = 0) {
    return fb::frame({fb::color256(fb::testPalette(static_cast<uint8_t>(seed))),
                      fb::chunk(FLIC_CHUNK_FLI_COPY, page(seed))},
                     FLIC_FRAME_TYPE, declaredSize);
}

// Two pages whose first frame claims 64 MiB: frame 1, the end of the pages
// and the ring frame are all located far beyond the end of the small file.
// Deleting the last page once moved the file's end up to that offset and
// wrote the whole gap; appending, inserting and replacing wrote there too.
Bytes framePastTheEnd() {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.fields.frames = 2;
    f.frames = {rawFrame(1, 64u << 20), rawFrame(2)};
    return f.bytes();
}

struct EditCase {
    const char* name;
    int32_t (*edit)(const std::string& path);
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

int32_t saveWith(const std::string& path, uint32_t pageFlags, uint32_t saveFlags, int32_t pageNo) {
    th::SaveArgs saveArgs;
    saveArgs.settings.pageFlags = pageFlags;
    saveArgs.settings.saveFlags = saveFlags;
    saveArgs.settings.page = pageNo;
    return th::savePage(path, th::makePage(W, H, 3), saveArgs);
}

const EditCase EDITS[] = {
    {"DeleteLastPage", [](const std::string& p) { return th::deletePage(p, 2); }},
    {"DeleteFirstPage", [](const std::string& p) { return th::deletePage(p, 1); }},
    {"Append", [](const std::string& p) { return saveWith(p, 0, SAVE_APPEND, 1); }},
    {"InsertAtPage2", [](const std::string& p) { return saveWith(p, PAGE_INSERT, 0, 2); }},
    {"ReplacePage1", [](const std::string& p) { return saveWith(p, PAGE_REPLACE, 0, 1); }},
    {"ReplaceLastPage", [](const std::string& p) { return saveWith(p, PAGE_REPLACE, 0, 2); }},
};

class RegressionFramePastTheEnd : public ::testing::TestWithParam<EditCase> {};

TEST_P(RegressionFramePastTheEnd, EditIsRefusedAndTheFileKept) {
    const std::string path = th::tempPath("past-the-end.flc");
    const Bytes file = framePastTheEnd();
    th::writeFile(path, file);
    EXPECT_NE(GetParam().edit(path), FLT_OK);
    EXPECT_EQ(th::readFile(path), file);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Edits, RegressionFramePastTheEnd, ::testing::ValuesIn(EDITS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
