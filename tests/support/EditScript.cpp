/*
 * Keeps a model of the file, a vector of pages, beside the real one: each step is done on the file
 * through the test host and then on the vector. The caller's `after` gets both to compare. The
 * steps build on one another, so their order and page numbers belong together.
 */
#include "EditScript.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace es {

const std::vector<Step>& steps() {
    // Page numbers fit the file as the steps before left it. After "insert-first" it holds five
    // pages, so "replace-last" names 5; the next append makes six, "delete-middle" five again, and
    // "delete-last" names 5 once more.
    static const std::vector<Step> list = {
        {"new", Step::New, 1, 1, true},
        {"append", Step::Append, 0, 2, false},
        {"append-bottom-up", Step::Append, 0, 3, false, VIEW_BOTTOM_UP},
        {"insert-middle", Step::Insert, 2, 4, false},
        {"insert-first", Step::Insert, 1, 5, true},
        {"replace-middle", Step::Replace, 3, 6, false},
        {"replace-last", Step::Replace, 5, 7, false},
        {"replace-first", Step::Replace, 1, 8, true},
        {"append-after-edits", Step::Append, 0, 9, false},
        {"delete-middle", Step::Delete, 2, 0, false},
        {"delete-last", Step::Delete, 5, 0, false},
        {"delete-first-two", Step::Delete, 1, 0, false, VIEW_TOP_DOWN, 2},
        {"anew", Step::New, 1, 10, false},
    };
    return list;
}

void run(const std::string& path, int width, int height, uint32_t pageFlags, int32_t delay,
         const std::function<void(const Step&, const std::vector<ec::Page>&)>& after,
         const std::function<void(const Step&, th::SourcePage&)>& page) {
    static const th::StampSource stamp = th::makeStamp(23, 9);
    // A file left at `path` would make the first step a save over it, which is what "anew" is for.
    std::remove(path.c_str());
    std::vector<ec::Page> pages;
    for (const Step& s : steps()) {
        SCOPED_TRACE(s.name);
        if (s.kind == Step::Delete) {
            ASSERT_EQ(th::deletePage(path, s.page, s.count), FLT_OK);
            // A count of 0 erases one page. "delete-first-two" has page 1 and count 2, so it
            // erases indices 0 and 1.
            pages.erase(pages.begin() + (s.page - 1), pages.begin() + (s.page - 1 + std::max(s.count, 1)));
            after(s, pages);
            continue;
        }
        th::SourcePage p = th::makePage(width, height, s.seed);
        p.viewPerspective = s.view;
        // Runs after the step's view is set, so it can override that too, and before `pageOf`, so
        // the model takes in its changes.
        if (page) page(s, p);
        th::SaveArgs args = s.kind == Step::Append    ? ec::appendArgs()
                            : s.kind == Step::Insert  ? ec::insertArgs(s.page)
                            : s.kind == Step::Replace ? ec::replaceArgs(s.page)
                                                      : th::SaveArgs{};
        args.settings.pageFlags |= pageFlags;
        args.settings.delay = delay;
        if (s.stamp) args.stamp = &stamp;
        ASSERT_EQ(th::savePage(path, p, args), FLT_OK);
        ec::Page saved = ec::pageOf(p);
        if (s.kind == Step::New) pages = {saved};
        if (s.kind == Step::Append) pages.push_back(saved);
        if (s.kind == Step::Insert) pages.insert(pages.begin() + (s.page - 1), saved);
        if (s.kind == Step::Replace) pages[static_cast<size_t>(s.page - 1)] = saved;
        after(s, pages);
    }
}

}  // namespace es
