#include "commands/Delete.h"

#include "FilterCalls.h"
#include "base/Messages.h"
#include "base/PageList.h"
#include "commands/Helpers.h"
#include "commands/Output.h"
#include "filter/ResultMessage.h"

int runDelete(const ParsedArgs& args, const FilterLib& lib) {
    const std::string& given = args.operands[0];
    std::vector<PageSpan> spans;
    std::string error;
    if (!parsePageList(args.operands[1], spans, error)) return usageError("delete", error);
    Edit edit;
    if (!beginEdit(lib, given, edit)) return EXIT_FAILED;
    std::vector<int32_t> pages;
    if (!resolvePageList(spans, edit.info.pages, pages, error)) return failure(given, error);
    if (edit.info.pages == 1) return failure(given, "cannot delete the only page");
    if (pages.size() == static_cast<size_t>(edit.info.pages))
        return failure(given, "cannot delete every page (the file has " +
                                  countText(edit.info.pages, "page", "pages") + ")");

    // Each run of consecutive pages goes in one call, which moves the rest of
    // the file once; from the last run down, so that the pages still to go
    // keep their numbers. Each leaves a compact file that loops: the page
    // after the run in its smallest form, a new ring frame after a new last page.
    if (!copyForEdit(edit)) return EXIT_FAILED;
    const std::vector<PageSpan> runs = pageRuns(pages);
    Progress progress("delete", static_cast<int32_t>(pages.size()));
    int32_t done = 0;
    for (size_t i = runs.size(); i-- > 0;) {
        const int32_t count = runs[i].last - runs[i].first + 1;
        int32_t r = deletePage(lib, edit.work.name(), runs[i].first, count, DELETE_COMPRESSED);
        if (r != FLT_OK) return failure(given, resultMessage(r));
        done += count;
        progress.step(done);
    }
    return finishEdit(edit);
}
