// A compressed insert or replace whose next page comes out unchanged (the
// new page equals it) writes that page as a frame without a colour chunk or
// pixels to put; the kernel takes a write of 0 bytes as a cut of the file,
// so such a write must not happen: every frame after it stays.
#include <gtest/gtest.h>

#include <cstdio>

#include "EditCheck.h"
#include "TestHost.h"

namespace {

TEST(UnchangedNextPage, InsertAndReplaceKeepTheFramesAfterIt) {
    const std::string path = th::tempPath("next.flc");
    for (uint32_t edit : {PAGE_INSERT, PAGE_REPLACE}) {
        SCOPED_TRACE(edit == PAGE_INSERT ? "insert" : "replace");
        std::remove(path.c_str());
        std::vector<th::SourcePage> pages = {th::makePage(8, 4, 1), th::makePage(8, 4, 2), th::makePage(8, 4, 3),
                                             th::makePage(8, 4, 4)};
        th::SaveArgs first;
        first.settings.pageFlags = PAGE_COMPRESSED;
        ASSERT_EQ(th::savePage(path, pages[0], first), FLT_OK);
        th::SaveArgs append = first;
        append.settings.saveFlags = SAVE_APPEND;
        for (size_t i = 1; i < pages.size(); ++i) ASSERT_EQ(th::savePage(path, pages[i], append), FLT_OK);
        // Page 2's own pixels and colours as the new page 2 (insert) or page 1 (replace).
        th::SaveArgs args = first;
        args.settings.pageFlags |= edit;
        args.settings.page = edit == PAGE_INSERT ? 2 : 1;
        ASSERT_EQ(th::savePage(path, pages[1], args), FLT_OK);
        if (edit == PAGE_INSERT)
            pages.insert(pages.begin() + 1, pages[1]);
        else
            pages[0] = pages[1];
        std::vector<ec::Page> expected;
        for (const auto& p : pages) expected.push_back(ec::pageOf(p));
        ec::expectFile(path, expected, true);
    }
    th::expectNoLeaks();
}

}  // namespace
