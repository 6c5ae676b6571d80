// Every file under tests/regressions (inputs that once made an entry point
// crash, leak, hang or damage a file) runs through every entry point: reading
// leaves it as it was, and every edit either succeeds with a file as long as
// its header says, or fails without growing the file beyond the pages the
// edit could have written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using fb::Bytes;

std::vector<fs::path> regressionFiles() {
    std::vector<fs::path> files;
    for (const auto& e :
         fs::directory_iterator(std::string(FLIC_SOURCE_DIR) + "/tests/regressions"))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Bytes an edit of this file may add at most: a new page, a page rewritten
// raw, a ring frame and a stamp, each at the header's size.
uint64_t editAllowance(const Bytes& file) {
    if (file.size() < FLIC_HEADER_SIZE) return 1u << 16;
    uint64_t pixels = static_cast<uint64_t>(flicLoad16(file.data() + FLIC_OFS_WIDTH)) *
                      flicLoad16(file.data() + FLIC_OFS_HEIGHT);
    return 3 * (pixels + FLIC_FRAME_OVERHEAD) + (1u << 16);
}

void expectSoundEdit(int32_t result, const std::string& path, const Bytes& before) {
    const Bytes after = th::readFile(path);
    if (result == FLT_OK) {
        ASSERT_GE(after.size(), FLIC_HEADER_SIZE);
        EXPECT_EQ(flicLoad32(after.data() + FLIC_OFS_SIZE), after.size());
    } else {
        EXPECT_LE(after.size(), before.size() + editAllowance(before));
    }
}

class RegressionFiles : public testing::TestWithParam<fs::path> {};

// A case name of the file's name: letters and digits, the rest as '_'.
std::string caseName(const testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

TEST_P(RegressionFiles, EveryEntryPointStaysSound) {
    const fs::path& file = GetParam();
    const std::string path = th::tempPath("regression.flic");
    const Bytes before = th::readFile(file.string());

    th::writeFile(path, before);
    th::loadAll(path);
    th::getStamp(path);
    EXPECT_EQ(th::readFile(path), before);

    for (int32_t page : {1, 2, 3, 0xFFFF}) {
        th::writeFile(path, before);
        expectSoundEdit(th::deletePage(path, page), path, before);
    }
    struct {
        uint32_t saveFlags, pageFlags;
        int32_t page;
    } saves[] = {{SAVE_APPEND, 0, 1},  {0, PAGE_INSERT, 1},       {0, PAGE_INSERT, 2},
                 {0, PAGE_REPLACE, 1}, {0, PAGE_REPLACE, 0xFFFF}, {0, 0, 1}};
    for (const auto& s : saves) {
        th::writeFile(path, before);
        th::SaveArgs saveArgs;
        saveArgs.settings.saveFlags = s.saveFlags;
        saveArgs.settings.pageFlags = s.pageFlags;
        saveArgs.settings.page = s.page;
        expectSoundEdit(th::savePageEnded(path, th::makePage(5, 3, 2), saveArgs), path, before);
    }
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Files, RegressionFiles, testing::ValuesIn(regressionFiles()), caseName);

// The folder is never empty: a suite without cases would pass unseen.
TEST(RegressionFolder, HoldsFiles) { EXPECT_FALSE(regressionFiles().empty()); }

}  // namespace
