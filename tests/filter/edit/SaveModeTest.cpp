// fltSave on existing FLC files: which edit each combination of save flags,
// page flags and page number makes, and the refusals that leave the file
// byte for byte as it was.
#include <functional>

#include "EditTest.h"

namespace {

// Each file in the table starts with three of these small pages, so the positions given to the
// edits below must fit three pages.
constexpr int W = 8, H = 4;
constexpr ec::SourcePages sourcePage{W, H};

using Edit = std::function<std::vector<Page>(std::vector<Page>, const Page&)>;

// The models take the page list by value, so they change a copy and the caller's list stays as it
// was.
Edit appends() {
    return [](std::vector<Page> p, const Page& n) {
        p.push_back(n);
        return p;
    };
}
// The position is 0-based while requests count pages from 1: ReplaceThird asks for page 3 and uses
// replaces(2). The index is unchecked, so it must be below the number of pages.
Edit replaces(size_t at) {
    return [at](std::vector<Page> p, const Page& n) {
        p[at] = n;
        return p;
    };
}
// The new page goes before the one at this 0-based position: with 1, pages A, B, C become A, N, B,
// C.
Edit inserts(size_t at) {
    return [at](std::vector<Page> p, const Page& n) {
        p.insert(p.begin() + static_cast<ptrdiff_t>(at), n);
        return p;
    };
}
Edit startsAnew() {
    return [](std::vector<Page>, const Page& n) { return std::vector<Page>{n}; };
}

// One request and the model of its outcome; the three numbers are copied into the save settings as
// they stand.
struct ModeCase {
    const char* name;
    uint32_t saveFlags;
    uint32_t pageFlags;
    int32_t page;
    // A std::function, because the models from replaces and inserts capture a position and could
    // not be plain function pointers.
    Edit edit;
};

class SaveMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SaveMode, MakesTheEditTheRequestAsksFor) {
    const ModeCase& c = GetParam();
    std::string path = th::tempPath("m.flc");
    auto pages = ec::writeDeltaFile(path, W, H, 3, 100);
    th::SaveArgs saveArgs;
    saveArgs.settings.saveFlags = c.saveFlags;
    saveArgs.settings.pageFlags = c.pageFlags;
    saveArgs.settings.page = c.page;
    th::SourcePage added = sourcePage(77);
    // The model runs on the pages as they were before the save, so the expectation owes nothing to
    // the file the save leaves.
    ec::expectSave(path, added, saveArgs, c.edit(pages, ec::pageOf(added)));
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveMode,
    ::testing::Values(
        ModeCase{"AppendFlagWinsOverReplace", SAVE_APPEND, PAGE_REPLACE, 2, appends()},
        ModeCase{"AppendFlagOnPageOne", SAVE_APPEND, 0, 1, appends()},
        ModeCase{"ReplaceThird", 0, PAGE_REPLACE, 3, replaces(2)},
        ModeCase{"ReplaceFirst", 0, PAGE_REPLACE, 1, replaces(0)},
        ModeCase{"InsertSecond", 0, PAGE_INSERT, 2, inserts(1)},
        ModeCase{"NoFlagsPageThreeAppends", 0, 0, 3, appends()},
        ModeCase{"BothFlagsCountAsNeither", 0, PAGE_REPLACE | PAGE_INSERT, 3, appends()},
        // Page 1 without page flags: the file becomes a new one-page file.
        ModeCase{"NoFlagsPageOneStartsAnew", 0, 0, 1, startsAnew()},
        ModeCase{"BothFlagsPageOneStartsAnew", 0, PAGE_REPLACE | PAGE_INSERT, 1, startsAnew()},
        ModeCase{"NoFlagsPageZeroStartsAnew", 0, 0, 0, startsAnew()}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusals before the first write leave the file as it was; every
// SourceInfoCallback is ended by exactly one SourceDoneCallback.
struct RefusalCase {
    const char* name;
    bool fliFile;
    bool full;
    // Changes the starting request, a replace of page 2, into the one to be refused.
    std::function<void(th::SaveArgs&)> saveArgs;
    int32_t result;
    // 0 when the refusal comes before the host is asked about its page, 1 when it comes after.
    int32_t infoCalls;
};

// A file of 4000 pages (the most the reader accepts) takes no page more.
Bytes fullFile() {
    Bytes bytes = ec::deltaFile(ec::pagesOf(W, H, 3), W, H);
    // Bytes 6 and 7 hold the page count, low byte first: 4000 is 0x0FA0, stored as A0 0F. The file
    // still has frames for three pages only, so the refusal rests on the header's count.
    bytes[6] = 4000 & 0xFF;
    bytes[7] = 4000 >> 8;
    return bytes;
}

class SaveRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SaveRefusal, LeavesTheFileAsItWas) {
    const RefusalCase& c = GetParam();
    std::string path = th::tempPath("x.flc");
    Bytes before = c.full ? fullFile() : ec::deltaFile(ec::pagesOf(W, H, 3), W, H);
    // The type field is stored low byte first, so 11 AF reads as 0xAF11, the FLI type; the frames
    // stay as they were. The comma puts both assignments under the if.
    if (c.fliFile) before[5] = 0xAF, before[4] = 0x11;
    th::writeFile(path, before);
    th::SaveArgs saveArgs = ec::replaceArgs(2);
    c.saveArgs(saveArgs);
    th::SaveCalls calls;
    EXPECT_EQ(th::savePage(path, sourcePage(90), saveArgs, &calls), c.result);
    EXPECT_EQ(th::readFile(path), before);
    EXPECT_EQ(calls.info, c.infoCalls);
    // Also covers the cases without any callback, where both counts must be 0.
    EXPECT_EQ(calls.done, calls.info);
    th::expectNoLeaks();
}

// Depth, format and file type are refused without a SourceInfoCallback, while a full file is
// refused only after one.
INSTANTIATE_TEST_SUITE_P(
    Requests, SaveRefusal,
    ::testing::Values(
        RefusalCase{"Depth24", false, false, [](th::SaveArgs& s) { s.settings.bitsPerPixel = 24; },
                    FLT_ERR_BPP, 0},
        RefusalCase{"FormatFli", false, false,
                    [](th::SaveArgs& s) { s.settings.format = FORMAT_FLI; }, FLT_ERR_FORMAT, 0},
        RefusalCase{"IntoFliFile", true, false, [](th::SaveArgs&) {}, FLT_ERR_FORMAT, 0},
        RefusalCase{"SourceInfoFails", false, false, [](th::SaveArgs& s) { s.failInfoResult = 0; },
                    0, 1},
        RefusalCase{"RowFailsWhileReplacing", false, false,
                    [](th::SaveArgs& s) { s.failRowsAt = 2; }, th::CALLBACK_FAULT, 1},
        RefusalCase{"RowFailsWhileInserting", false, false,
                    [](th::SaveArgs& s) {
                        s.failRowsAt = 0;
                        // Assigned rather than or-ed in: both page flags together count as
                        // neither, and on page 1 that would start a new file instead of inserting.
                        s.settings.pageFlags = PAGE_INSERT;
                        s.settings.page = 1;
                    },
                    th::CALLBACK_FAULT, 1},
        RefusalCase{"RowFailsWhileAppending", false, false,
                    [](th::SaveArgs& s) {
                        s.failRowsAt = 3;
                        s.settings.pageFlags = 0;
                        s.settings.saveFlags = SAVE_APPEND;
                    },
                    th::CALLBACK_FAULT, 1},
        RefusalCase{"AppendToFullFile", false, true,
                    [](th::SaveArgs& s) {
                        s.settings.pageFlags = 0;
                        s.settings.saveFlags = SAVE_APPEND;
                    },
                    FLT_ERR_FORMAT, 1},
        RefusalCase{"InsertIntoFullFile", false, true,
                    [](th::SaveArgs& s) { s.settings.pageFlags = PAGE_INSERT; }, FLT_ERR_FORMAT,
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
