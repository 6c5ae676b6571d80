// Compact edits read alike everywhere: at every width from 1 to 641, a file
// made and edited as the tool makes and edits it (PAGE_COMPRESSED saves,
// DELETE_COMPRESSED deletes) by a seeded sequence of appends, inserts,
// replaces and deletions, read by the filter, ffmpeg and Pillow, ring
// frame included. Rows 3 high keep the whole sweep to a few seconds.
#include <gtest/gtest.h>

#include "EditPlan.h"
#include "TestHost.h"

namespace {

constexpr int HEIGHT = 3;
constexpr int MAX_WIDTH = 641;
constexpr int WIDTHS_PER_RUN = 160;  // files handed to one ffmpeg and one Pillow run

// Makes the file of `plan` at `path` and runs its edits.
void makeAndEdit(const std::string& path, const ep::Plan& plan, int width) {
    std::remove(path.c_str());
    for (size_t i = 0; i < plan.start.size(); ++i) {
        th::SourcePage page{width, HEIGHT, plan.start[i].pixels, plan.start[i].rgb};
        th::SaveArgs args = i == 0 ? th::SaveArgs{} : ec::appendArgs();
        args.settings.pageFlags |= PAGE_COMPRESSED;
        ASSERT_EQ(th::savePage(path, page, args), FLT_OK);
    }
    for (const ep::Edit& edit : plan.edits) {
        SCOPED_TRACE(ep::describe(edit));
        if (edit.kind == ep::Edit::Delete) {
            ASSERT_EQ(th::deletePage(path, edit.page, edit.count, DELETE_COMPRESSED), FLT_OK);
            continue;
        }
        th::SourcePage page{width, HEIGHT, edit.added.pixels, edit.added.rgb};
        th::SaveArgs args = edit.kind == ep::Edit::Append   ? ec::appendArgs()
                            : edit.kind == ep::Edit::Insert ? ec::insertArgs(edit.page)
                                                            : ec::replaceArgs(edit.page);
        args.settings.pageFlags |= PAGE_COMPRESSED;
        ASSERT_EQ(th::savePage(path, page, args), FLT_OK);
    }
}

TEST(EditReaders, EveryWidthReadsAlikeInTheFilterFfmpegAndPillow) {
    for (int from = 1; from <= MAX_WIDTH; from += WIDTHS_PER_RUN) {
        std::vector<ep::ReadFile> files;
        for (int width = from; width < from + WIDTHS_PER_RUN && width <= MAX_WIDTH; ++width) {
            SCOPED_TRACE("width " + std::to_string(width));
            const ep::Plan plan = ep::makePlan(static_cast<uint32_t>(width), width, HEIGHT, 3, 6);
            const std::string path = th::tempPath("w" + std::to_string(width) + ".flc");
            makeAndEdit(path, plan, width);
            std::vector<ec::Page> pages = plan.start;
            for (const ep::Edit& edit : plan.edits) ep::applyEdit(edit, pages);
            files.push_back({path, width, HEIGHT, pages});
        }
        ep::expectReadersAgree(files);
        for (const auto& f : files) std::remove(f.path.c_str());
        if (::testing::Test::HasFailure()) return;
    }
    th::expectNoLeaks();
}

}  // namespace
