// Every kernel call of an append, insert or replace failing in turn: no
// crash, no live block or open handle, SourceDoneCallback once for each
// SourceInfoCallback, and a save that still reports success wrote the file
// right.
#include "EditTest.h"
#include "MorvixDebug.h"

namespace {

constexpr int W = 8;
constexpr int H = 3;

struct SweepCase {
    const char* name;
    th::SaveArgs saveArgs;
    // The pages after the edit, from the three pages before it and the new page.
    std::vector<Page> (*expected)(std::vector<Page>, const Page&);
    ec::Framing framing = ec::Framing::Exact;
};

std::vector<Page> appended(std::vector<Page> p, const Page& n) {
    p.push_back(n);
    return p;
}
std::vector<Page> insertedFirst(std::vector<Page> p, const Page& n) {
    p.insert(p.begin(), n);
    return p;
}
std::vector<Page> insertedSecond(std::vector<Page> p, const Page& n) {
    p.insert(p.begin() + 1, n);
    return p;
}
std::vector<Page> replacedFirst(std::vector<Page> p, const Page& n) {
    p[0] = n;
    return p;
}
std::vector<Page> replacedSecond(std::vector<Page> p, const Page& n) {
    p[1] = n;
    return p;
}
std::vector<Page> replacedLast(std::vector<Page> p, const Page& n) {
    p[2] = n;
    return p;
}

th::SaveArgs compressed(th::SaveArgs args) {
    args.settings.pageFlags |= PAGE_COMPRESSED;
    return args;
}

class SaveModeFault : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SaveModeFault, EveryFailedCallEndsCleanly) {
    const SweepCase& c = GetParam();
    std::string path = th::tempPath("f.flc");
    std::vector<Page> pages;
    for (uint8_t s = 1; s <= 3; ++s) pages.push_back(ec::pageOf(th::makePage(W, H, s)));
    th::StampSource stamp = th::makeStamp(12, 8);
    Bytes before = ec::deltaFile(pages, W, H, 0, fb::chunk(18, Bytes(12 + 3 * 2, 0)), c.framing);
    th::SourcePage added = th::makePage(W, H, 33);
    th::SaveArgs saveArgs = c.saveArgs;
    if ((saveArgs.settings.pageFlags & PAGE_FLAGS_MASK) != 0 && saveArgs.settings.page == 1)
        saveArgs.stamp = &stamp;
    auto edit = [&] { return th::savePageEnded(path, added, saveArgs); };
    // The save's first calls allocate a descriptor, open the existing file,
    // seek and read its header; when the open or the read fails the file
    // counts as absent and is written anew as a one-page file.
    int failed = ec::faultSweep(path, before, edit, c.expected(pages, ec::pageOf(added)), true,
                                {ec::pageOf(added)}, 4);
    EXPECT_GT(failed, 0);
}

// The bitmap calls of an append, in order: the page's descriptor is set up
// and made (2), takes the host's rows (H) and its size (1), then the working
// bitmap is set up (1), allocated (1) and cleared. A clear that fails ends
// the save before anything is written.
TEST(SaveModeFaultTest, AFailedClearOfTheWorkingBitmapFailsTheSave) {
    std::string path = th::tempPath("clear.flc");
    std::vector<Page> pages;
    for (uint8_t s = 1; s <= 3; ++s) pages.push_back(ec::pageOf(th::makePage(W, H, s)));
    Bytes before = ec::deltaFile(pages, W, H);
    th::writeFile(path, before);
    morvixResetFaults();
    morvixFailCall(MorvixService::Bitmap, 2 + H + 1 + 2 + 1);
    int32_t result = th::savePage(path, th::makePage(W, H, 33), ec::appendArgs());
    EXPECT_TRUE(morvixFaultFired());
    morvixResetFaults();
    EXPECT_EQ(result, MORVIX_ERR_FAULT);
    EXPECT_EQ(th::readFile(path), before);
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SaveModeFault,
    ::testing::Values(
        SweepCase{"Append", ec::appendArgs(), appended},
        SweepCase{"InsertFirst", ec::insertArgs(1), insertedFirst},
        SweepCase{"InsertMiddle", ec::insertArgs(2), insertedSecond},
        SweepCase{"ReplaceFirst", ec::replaceArgs(1), replacedFirst},
        SweepCase{"ReplaceMiddle", ec::replaceArgs(2), replacedSecond},
        SweepCase{"ReplaceLast", ec::replaceArgs(3), replacedLast},
        // The file's ring frame lacks its pad byte.
        SweepCase{"AppendPadShort", ec::appendArgs(), appended, ec::Framing::LastPadMissing},
        SweepCase{"InsertMiddlePadShort", ec::insertArgs(2), insertedSecond,
                  ec::Framing::LastPadMissing},
        // Compressed pages: each page against the one before.
        SweepCase{"AppendCompressed", compressed(ec::appendArgs()), appended},
        SweepCase{"InsertFirstCompressed", compressed(ec::insertArgs(1)), insertedFirst},
        SweepCase{"InsertMiddleCompressed", compressed(ec::insertArgs(2)), insertedSecond},
        SweepCase{"ReplaceFirstCompressed", compressed(ec::replaceArgs(1)), replacedFirst},
        SweepCase{"ReplaceMiddleCompressed", compressed(ec::replaceArgs(2)), replacedSecond},
        SweepCase{"ReplaceLastCompressed", compressed(ec::replaceArgs(3)), replacedLast}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
