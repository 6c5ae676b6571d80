/*
 * Wraps loadPages in sinks that count, skip, repeat or hold pages. loadPagesNoting works out which
 * page failed, and loadPageList builds on it to pass on only chosen pages. loadPagePlan cuts its
 * plan into stretches and sends each through one of the two, stopping at the first result that is
 * not FLT_OK. The stamp reader is separate and only switches the kernel's read-only mode around
 * readStamp.
 */
#include "filter/PageLoad.h"

#include <algorithm>
#include <map>
#include <set>

#include "MorvixHost.h"
#include "filter/ResultMessage.h"

int32_t loadPagesNoting(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                        int32_t first, int32_t last, const PageSink& sink, int32_t& failed,
                        RowStores stores) {
    int32_t delivered = 0;  // the last page the sink had
    int32_t result = loadPages(
        lib, path, info, first, last,
        [&](int32_t page, IndexedImage& image, int32_t delay) {
            delivered = page;
            return sink(page, image, delay);
        },
        stores);
    // Pages come in order, so the one that failed follows the last one delivered: a load of 3 to 9
    // that breaks after page 4 gives 5, and one that delivers nothing gives 3.
    failed = result == FLT_OK || result == HOST_STOPPED ? 0
             : delivered == 0                           ? first
                                                        : delivered + 1;
    return result;
}

int32_t loadPageList(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                     const std::vector<int32_t>& wanted, const PageSink& sink, int32_t& failed,
                     RowStores stores) {
    failed = 0;
    // front() and back() below need at least one entry.
    if (wanted.empty()) return FLT_OK;
    size_t next = 0;
    return loadPagesNoting(
        lib, path, info, wanted.front(), wanted.back(),
        [&](int32_t page, IndexedImage& image, int32_t delay) {
            // `wanted` must hold each page once: after a repeat, `next` would stay on a page
            // already past and nothing later would match. The load ends at the last entry, so
            // `next` is not read beyond the list.
            if (page != wanted[next]) return true;
            ++next;
            return sink(page, image, delay);
        },
        failed, stores);
}

namespace {

// The end of the stretch of `plan` from `at` that goes forward (or stays)
// page by page.
size_t forwardEnd(const std::vector<int32_t>& plan, size_t at) {
    // The end is past `at` in every case, so the caller moves on. For the plan 1 2 2 3 2 1 from
    // index 0 it is 4, the index of the 2 that steps back.
    size_t end = at + 1;
    while (end < plan.size() && plan[end] >= plan[end - 1]) ++end;
    return end;
}

}  // namespace

int32_t loadPagePlan(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                     const std::vector<int32_t>& plan, const PageSink& sink, int32_t& failed,
                     uint64_t holdBytes) {
    failed = 0;
    // A 320 x 200 page counts as 65024 bytes, so 64 MiB holds 1032 of them. At least one page is
    // held however small `holdBytes` is, or the loop below would not advance.
    const uint64_t pageBytes = uint64_t(std::max(info.width, 1)) * std::max(info.height, 1) + 1024;
    const auto held = static_cast<size_t>(std::max<uint64_t>(holdBytes / pageBytes, 1));
    for (size_t at = 0; at < plan.size();) {
        size_t end = forwardEnd(plan, at);
        // A stretch of one page, alone or repeated, is left to the holding branch, where it can
        // share a pass with the entries after it.
        if (plan[end - 1] != plan[at]) {
            // Forward: each page as often as it stands in a row.
            size_t next = at;
            int32_t r = loadPagesNoting(
                lib, path, info, plan[at], plan[end - 1],
                [&](int32_t page, IndexedImage& image, int32_t delay) {
                    // Pages the plan leaves out match nothing here and are only decoded on the
                    // way.
                    for (; next < end && plan[next] == page; ++next)
                        if (!sink(page, image, delay)) return false;
                    return true;
                },
                failed);
            if (r != FLT_OK) return r;
            at = end;
            continue;
        }
        // Elsewhere: the pages of the next entries, as many as may be held.
        std::set<int32_t> wanted;
        // A page already in the set costs no room. With two pages held, the plan 3 2 3 1 gives up
        // 3 2 3 in one pass and leaves 1 for the next.
        for (end = at; end < plan.size(); ++end) {
            if (wanted.count(plan[end]) == 0 && wanted.size() == held) break;
            wanted.insert(plan[end]);
        }
        std::map<int32_t, std::pair<IndexedImage, int32_t>> pages;
        int32_t r = loadPageList(
            lib, path, info, std::vector<int32_t>(wanted.begin(), wanted.end()),
            [&](int32_t page, IndexedImage& image, int32_t delay) {
                // A copy is needed, as loadPages decodes the next page into the same image.
                pages[page] = {image, delay};
                return true;
            },
            failed);
        if (r != FLT_OK) return r;
        for (; at < end; ++at) {
            auto& [image, delay] = pages[plan[at]];
            if (!sink(plan[at], image, delay)) return HOST_STOPPED;
        }
    }
    return FLT_OK;
}

std::string pageFailure(int32_t page, int32_t result) {
    // Only results about the file's contents name the page; page 0 means none is known.
    bool ofThePage = result == FLT_ERR_READ || result == FLT_ERR_FORMAT ||
                     result == FLT_ERR_TRUNCATED || result == HOST_BAD_PAGE;
    return (ofThePage && page > 0 ? "page " + std::to_string(page) + ": " : std::string()) +
           resultMessage(result);
}

// Read-only mode is off on return, even if it was on before the call.
int32_t readStampOf(const FilterLib& lib, const std::string& name, IndexedImage& stamp) {
    morvixSetReadOnly(true);
    int32_t result = readStamp(lib, name, stamp);
    morvixSetReadOnly(false);
    return result;
}
