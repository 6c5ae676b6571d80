// Page ranges and lists: what they select, the lists refused with their
// reason, multi-page edits that are one atomic edit, and page failures that
// name their page (export --keep-going).
#include <gtest/gtest.h>

#include <filesystem>

#include "CliHarness.h"
#include "FlicBuilder.h"
#include "TestHost.h"
#include "base/PageList.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

// parsePageList sees only the text, and resolvePageList then settles the spans against the page
// count, which is why an open range such as 9- can be written before the file is known. The two
// share one error string.
TEST(CliPageList, ReadsRangesAndListsAndNamesWhatIsWrong) {
    struct Case {
        std::string text;
        int32_t pages;
        std::string pagesOrError;  // the resolved list, or the reason
    };
    // A row's last field holds for the given page count only: 9- of 12 pages is 9-12, while in
    // 2-3,5,9- of 10 pages it ends at 10. A range splits at its first hyphen, so 1-2-3 is refused
    // for the rest, 2-3. Two spans that overlap are named in page order, not as typed: 6,3-
    // reports 3- and 6. A number too large for 32 bits is refused as no number instead of wrapping
    // round.
    const std::vector<Case> cases = {
        {"5", 9, "5"},
        {"5-8", 9, "5-8"},
        {"9-", 12, "9-12"},
        {"2-3,5,9-", 10, "2-3,5,9-10"},
        {"7,1,3-4", 9, "1,3-4,7"},  // any order
        {"4-4", 9, "4"},
        {"1-", 1, "1"},
        {"", 9, "no pages given"},
        {"2,,3", 9, "an empty item in the page list '2,,3'"},
        {"2,", 9, "an empty item in the page list '2,'"},
        {"0", 9, "pages are numbered from 1, not 0"},
        {"0-3", 9, "pages are numbered from 1, not 0"},
        {"5-3", 9, "the range 5-3 runs backwards; write 3-5"},
        {"-3", 9, "the range -3 needs its first page"},
        {"x", 9, "'x' is not a page number"},
        {"1-2-3", 9, "'2-3' is not a page number"},
        {" 2", 9, "' 2' is not a page number"},
        {"99999999999", 9, "'99999999999' is not a page number"},
        {"2-4,3", 9, "page 3 is named twice (in 2-4 and 3)"},
        {"6,3-", 9, "page 6 is named twice (in 3- and 6)"},
        {"3,3", 9, "page 3 is named twice (in 3 and 3)"},
        {"10", 9, "page 10 is out of range (the file has 9 pages)"},
        {"3-10", 9, "page 10 is out of range (the file has 9 pages)"},
        {"2-", 1, "page 2 is out of range (the file has 1 page)"},
    };
    for (const auto& c : cases) {
        std::vector<PageSpan> spans;
        std::vector<int32_t> pages;
        std::string error;
        // The && stops at a parse failure, so the error compared below is the parser's and not one
        // from resolving half a list.
        bool ok =
            parsePageList(c.text, spans, error) && resolvePageList(spans, c.pages, pages, error);
        // One comparison serves both outcomes: a list wrongly accepted shows its pages where the
        // reason was expected. pageListText joins neighbouring pages again, so 4-4 comes back as
        // 4, and 7,1,3-4 as 1,3-4,7.
        EXPECT_EQ(ok ? pageListText(pages) : error, c.pagesOrError) << "'" << c.text << "'";
    }
}

class CliRanges : public CliFixture {};

TEST_F(CliRanges, DeleteInsertAndExportTakeSeveralPages) {
    // Page n of anim.flc is made from sources[n - 1], and the later edits are followed by naming
    // the sources in their new order.
    auto sources = makeAnimation(6);
    // The numbers mean the pages as they stand before the edit. Taking out 2, 4 and 5 together
    // leaves sources 0, 2 and 5; renumbering after each removal would take other pages.
    ASSERT_EQ(flic({"delete", "anim.flc", "2,4-5"}, dir).status, 0);
    expectPages("anim.flc", {sources[0], sources[2], sources[5]});
    // The images go in before page 2 in the order of the arguments, so they become pages 2, 3 and
    // 4, and the old page 2 becomes page 5.
    FlicRun inserted = flic({"insert", "anim.flc", "2", sources[3], sources[4], sources[1]}, dir);
    ASSERT_EQ(inserted.status, 0) << inserted.err;
    expectPages("anim.flc",
                {sources[0], sources[3], sources[4], sources[1], sources[2], sources[5]});
    // The file has six pages here, so the open range takes 5 and 6, the pages of sources[2] and
    // sources[5].
    ASSERT_EQ(flic({"delete", "anim.flc", "5-"}, dir).status, 0);
    expectPages("anim.flc", {sources[0], sources[3], sources[4], sources[1]});

    // Several new first pages: the first image becomes page 1 and gives the stamp.
    ASSERT_EQ(flic({"insert", "anim.flc", "1", sources[5], sources[2]}, dir).status, 0);
    expectPages("anim.flc",
                {sources[5], sources[2], sources[0], sources[3], sources[4], sources[1]});
    ASSERT_EQ(flic({"stamp", "anim.flc", "-o", "stamp.png"}, dir).status, 0);
    // A file made of that first image alone supplies the stamp to expect, and the two PNG files
    // are compared byte for byte.
    ASSERT_EQ(flic({"create", "alone.flc", sources[5]}, dir).status, 0);
    ASSERT_EQ(flic({"stamp", "alone.flc", "-o", "alone-stamp.png"}, dir).status, 0);
    EXPECT_EQ(th::readFile(path("stamp.png")), th::readFile(path("alone-stamp.png")));

    // Exported pages keep their numbers in their names.
    fs::create_directory(path("sel"));
    // The list is out of order and open at its end: of six pages it selects 2, 5 and 6. After the
    // inserts above these hold sources 2, 4 and 1.
    FlicRun some = flic({"export", "anim.flc", "--pages", "5-,2", "-o", "sel/p%d.png"}, dir);
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(listing(path("sel")), (std::vector<std::string>{"p2.png", "p5.png", "p6.png"}));
    expectSamePage(path("sel/p2.png"), path(sources[2]));
    expectSamePage(path("sel/p5.png"), path(sources[4]));
    expectSamePage(path("sel/p6.png"), path(sources[1]));
    // The raw stream is the pixels of page 2 followed directly by those of page 3, with nothing
    // before, between or after them. The expected bytes are therefore just sources[2] and
    // sources[0] joined.
    FlicRun raw = flic({"export", "anim.flc", "--pages", "2-3", "--raw", "-o", "-"}, dir);
    ASSERT_EQ(raw.status, 0) << raw.err;
    auto page = [&](size_t n) { return loadPng(path(sources[n])).page.pixels; };
    std::vector<uint8_t> expected = page(2);
    std::vector<uint8_t> second = page(0);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<uint8_t>(raw.out.begin(), raw.out.end()), expected);
}

// Status 2 goes with a command line that is wrong whatever the file holds, and its message ends
// with the help hint. Status 1 goes with a request that only the file or an image can refuse, such
// as page 5 of 4, and has no hint.
TEST_F(CliRanges, ListsThatCannotBeMeantAreRefusedAndTheFileKept) {
    auto sources = makeAnimation(4);
    // Every case runs on this same file, so one comparison after the loop covers them all.
    const auto before = th::readFile(path("anim.flc"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string deleteHelp = "\nTry 'flic delete --help'.\n";
    const std::string exportHelp = "\nTry 'flic export --help'.\n";
    // A few rows sit on a boundary. A file of 4 pages takes an insert before 1 to 5, where 5 means
    // after the last page, so 6 is the first refused. --pages 2 selects one page but still counts
    // as a list, so OUT needs its %d. In the last row the first image is good and the second is
    // missing, and the edit as a whole is refused.
    const std::vector<Case> cases = {
        {{"delete", "anim.flc", ""}, 2, "flic: no pages given" + deleteHelp},
        {{"delete", "anim.flc", "3-1"},
         2,
         "flic: the range 3-1 runs backwards; write 1-3" + deleteHelp},
        {{"delete", "anim.flc", "2-3,3"},
         2,
         "flic: page 3 is named twice (in 2-3 and 3)" + deleteHelp},
        {{"delete", "anim.flc", "2-5"},
         1,
         "flic: anim.flc: page 5 is out of range (the file has 4 pages)\n"},
        {{"delete", "anim.flc", "1-"},
         1,
         "flic: anim.flc: cannot delete every page (the file has 4 pages)\n"},
        {{"delete", "anim.flc", "2", "3"},
         2,
         "flic: too many operands; usage: flic delete FILE PAGES\nTry 'flic delete --help'.\n"},
        {{"export", "anim.flc", "--pages", "0"},
         2,
         "flic: --pages: pages are numbered from 1, not 0" + exportHelp},
        {{"export", "anim.flc", "--pages", "5-"},
         1,
         "flic: anim.flc: page 5 is out of range (the file has 4 pages)\n"},
        {{"export", "anim.flc", "--pages", "2", "--all"},
         2,
         "flic: --page, --pages and --all exclude each other" + exportHelp},
        {{"export", "anim.flc", "--pages", "2", "-o", "two.png"},
         2,
         "flic: with several pages OUT must hold one %d, e.g. out/page%03d.png" + exportHelp},
        {{"export", "anim.flc", "--raw", "--keep-going"},
         2,
         "flic: --keep-going is for PNG pages: a --raw stream would shift at a missing page" +
             exportHelp},
        {{"insert", "anim.flc", "6", sources[0], sources[1]},
         1,
         "flic: anim.flc: page 6 is out of range (the file has 4 pages; insert before 1 to 5)\n"},
        {{"insert", "anim.flc", "2", sources[0], "missing.png"},
         1,
         "flic: missing.png: no such file\n"},
    };
    for (const auto& c : cases) {
        FlicRun r = flic(c.args, dir);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(th::readFile(path("anim.flc")), before);
    // The folder holds the source images and anim.flc, hence the one added.
    EXPECT_EQ(listing(dir).size(), sources.size() + 1) << "no temporary file or page is left";
}

// The n-th write of the edit fails, for n growing until a run has no write
// to fail: each failing run, whichever page it was on, leaves the file as it was.
TEST_F(CliRanges, AMultiPageEditThatFailsOnAnyPageLeavesTheFileAsItWas) {
    auto sources = makeAnimation(5);
    const auto before = th::readFile(path("anim.flc"));
    // The same edit on one page and on three. The short one measures how many writes a single page
    // needs, so that the long one can be shown to have failed beyond that point.
    struct Edit {
        std::vector<std::string> onePage;
        std::vector<std::string> threePages;
    };
    // Deleting 1,3-4 touches the first page and skips one, and the insert adds three images at one
    // place, so both ways of changing several pages are swept.
    const std::vector<Edit> edits = {
        {{"delete", "anim.flc", "2"}, {"delete", "anim.flc", "1,3-4"}},
        {{"insert", "anim.flc", "2", sources[0]},
         {"insert", "anim.flc", "2", sources[0], sources[1], sources[2]}}};
    // The last write that failed, and the first n that left nothing to fail.
    auto sweep = [&](const std::vector<std::string>& edit, int& lastFailed, int& done) {
        lastFailed = 0;
        // n runs 1, 2, 3, 4, 6, 9, 13, 19 and so on: each of the first writes is tried, then steps
        // of about half again keep the number of runs small. Only a run that succeeds, or a failed
        // ASSERT, ends the loop.
        for (int n = 1;; n = n < 4 ? n + 1 : n * 3 / 2) {
            std::string shown =
                testing::PrintToString(edit) + " failing write " + std::to_string(n);
            FlicRun r = flic(edit, dir, "FLIC_DEBUG_FAIL_WRITE=" + std::to_string(n));
            // Success means the edit made fewer than n writes, so nothing was left to fail. The
            // file is now really edited, which is why it is put back after the loop.
            if (r.status == 0) {
                done = n;
                break;
            }
            lastFailed = n;
            ASSERT_EQ(r.status, 1) << shown << ": " << r.err;
            ASSERT_EQ(r.err, "flic: anim.flc: cannot write the file\n") << shown;
            ASSERT_EQ(th::readFile(path("anim.flc")), before) << shown;
            ASSERT_EQ(listing(dir).size(), sources.size() + 1)
                << shown << ": a temporary file is left";
        }
        // The next sweep compares with the same bytes and must start from them.
        th::writeFile(path("anim.flc"), before);
    };
    for (const auto& edit : edits) {
        int lastFailed = 0;
        int oneDone = 0;
        int threeDone = 0;
        sweep(edit.onePage, lastFailed, oneDone);
        // This call overwrites lastFailed, so the check below sees the three-page edit's value.
        // Had the one-page edit first succeeded at n = 6 and this one still failed at 9, the
        // failure would lie past all the writes one page takes.
        sweep(edit.threePages, lastFailed, threeDone);
        EXPECT_GT(lastFailed, oneDone) << "a failure after the first page's writes";
    }
}

// Where frame `n` (from 1) of a FLIC file begins.
size_t frameOffset(const fb::Bytes& bytes, int n) {
    // The first frame follows the 128-byte file header. Each frame opens with its own length as
    // four bytes, lowest first, so adding it reaches the next frame; the frames before n must be
    // whole. The top byte is widened before its shift because 128 or more would not fit a signed
    // int.
    size_t at = 128;
    for (int frame = 1; frame < n; ++frame)
        at += bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
              static_cast<size_t>(bytes[at + 3]) << 24;
    return at;
}

// Each page is built on the ones before it, so a damaged page also ends every page behind it.
// --keep-going therefore saves the pages in front of the damage and lists the rest.
TEST_F(CliRanges, APageThatCannotBeReadIsNamedAndKeepGoingExportsTheRest) {
    auto sources = makeAnimation(5);
    const auto whole = th::readFile(path("anim.flc"));
    fb::Bytes bad = whole;
    size_t third = frameOffset(whole, 3);
    bad[third] = 3;  // a frame shorter than its own header
    // With the three upper bytes cleared the length reads exactly 3. Frames 1 and 2 are untouched
    // and must still export.
    bad[third + 1] = bad[third + 2] = bad[third + 3] = 0;
    th::writeFile(path("bad.flc"), bad);
    // The file header is kept, so it still promises five pages, while only the first three are
    // complete.
    auto cutEnd = whole.begin() + static_cast<long>(frameOffset(whole, 4) + 100);  // within page 4
    th::writeFile(path("cut.flc"), fb::Bytes(whole.begin(), cutEnd));
    const std::string damaged =
        "not a FLIC file, or its contents are damaged or of a kind not supported";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> written;
    };
    // Asking for 1,4- names page 3 although it was not asked for, since 4 cannot be built without
    // it; asking for --page 4 alone names page 4. Pages 1-2 succeed because the damage is never
    // reached. Numbered PNG pages written before the failure stay, whereas a raw stream or a
    // converted file is not left behind half done.
    const std::vector<Case> cases = {
        {{"export", "bad.flc", "-o", "x/%d.png"},
         1,
         "flic: bad.flc: page 3: " + damaged + "\n",
         {"1.png", "2.png"}},
        {{"export", "bad.flc", "--keep-going", "-o", "x/%d.png"},
         1,
         "flic: bad.flc: page 3: " + damaged +
             "\n"
             "flic: bad.flc: exported 2 of 5 pages; not exported: 3-5 (each page is built on the "
             "pages before it)\n",
         {"1.png", "2.png"}},
        {{"export", "bad.flc", "--pages", "1,4-", "--keep-going", "-o", "x/%d.png"},
         1,
         "flic: bad.flc: page 3: " + damaged +
             "\n"
             "flic: bad.flc: exported 1 of 3 pages; not exported: 4-5 (each page is built on the "
             "pages before it)\n",
         {"1.png"}},
        {{"export", "bad.flc", "--pages", "1-2", "--keep-going", "-o", "x/%d.png"},
         0,
         "",
         {"1.png", "2.png"}},
        {{"export", "bad.flc", "--page", "4", "-o", "x/4.png"},
         1,
         "flic: bad.flc: page 4: " + damaged + "\n",
         {}},
        {{"export", "bad.flc", "--raw", "-o", "x/all.raw"},
         1,
         "flic: bad.flc: page 3: " + damaged + "\n",
         {}},
        {{"convert", "bad.flc", "x/bad.gif"}, 1, "flic: bad.flc: page 3: " + damaged + "\n", {}},
        {{"convert", "bad.flc", "x/bad.flc"}, 1, "flic: bad.flc: page 3: " + damaged + "\n", {}},
        {{"export", "cut.flc", "--keep-going", "-o", "x/%d.png"},
         1,
         "flic: cut.flc: page 4: the file is truncated or cannot be read\n"
         "flic: cut.flc: exported 3 of 5 pages; not exported: 4-5 (each page is built on the pages "
         "before it)\n",
         {"1.png", "2.png", "3.png"}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case makes the listing show what that run alone wrote.
        fs::remove_all(path("x"));
        fs::create_directory(path("x"));
        FlicRun r = flic(c.args, dir);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(listing(path("x")), c.written) << shown;
        // std::stoi stops at the dot, so 2.png gives page 2, which is sources[1].
        for (const auto& name : c.written)
            expectSamePage(path("x/" + name),
                           path(sources[static_cast<size_t>(std::stoi(name) - 1)]));
    }
}

}  // namespace
