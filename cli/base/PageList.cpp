/*
 * Turns the text of a page list into spans, the spans into page numbers for a file of known
 * length, and page numbers back into text. Parsing needs no file; resolvePageList then checks the
 * spans against the page count. It relies on parsePageList having refused overlaps, as it removes
 * no duplicates itself. An end of 0 can stand for the last page because page 0 is refused.
 */
#include "base/PageList.h"

#include <algorithm>
#include <cstdint>

#include "base/Args.h"

namespace {

// The end of an open span, for comparing it with others.
int64_t endOf(const PageSpan& span) { return span.last == 0 ? INT64_MAX : span.last; }

std::string spanText(const PageSpan& span) {
    if (span.first == span.last) return std::to_string(span.first);
    return std::to_string(span.first) + "-" + (span.last == 0 ? "" : std::to_string(span.last));
}

bool parseNumber(const std::string& word, int32_t& page, std::string& error) {
    // Zeros alone, "0" or "000", get a message of their own; 0 must not get through, as it marks
    // an open end in PageSpan.
    if (word.find_first_not_of('0') == std::string::npos && !word.empty()) {
        error = "pages are numbered from 1, not 0";
        return false;
    }
    auto number = parsePageNumber(word);
    if (!number) {
        error = "'" + word + "' is not a page number";
        return false;
    }
    page = *number;
    return true;
}

// `span` must come in with last 0: for "9-" it is left as it was, and that 0 is the open end.
bool parseItem(const std::string& item, PageSpan& span, std::string& error) {
    size_t dash = item.find('-');
    if (dash == 0) {
        error = "the range " + item + " needs its first page";
        return false;
    }
    if (!parseNumber(item.substr(0, dash), span.first, error)) return false;
    if (dash == std::string::npos) {
        span.last = span.first;
        return true;
    }
    std::string end = item.substr(dash + 1);
    if (end.empty()) return true;  // "9-": to the last page
    if (!parseNumber(end, span.last, error)) return false;
    if (span.last < span.first) {
        error = "the range " + item + " runs backwards; write " + end + "-" +
                std::to_string(span.first);
        return false;
    }
    return true;
}

}  // namespace

bool parsePageList(const std::string& text, std::vector<PageSpan>& spans, std::string& error) {
    spans.clear();
    if (text.empty()) {
        error = "no pages given";
        return false;
    }
    // The end of the text is still a valid start, so that a trailing comma is caught: in "5,"
    // (size 2) the second item starts at 2 and is empty. After the last item `at` is size + 1 and
    // the loop ends.
    for (size_t at = 0; at <= text.size();) {
        size_t comma = std::min(text.find(',', at), text.size());
        std::string item = text.substr(at, comma - at);
        if (item.empty()) {
            error = "an empty item in the page list '" + text + "'";
            return false;
        }
        PageSpan span;
        if (!parseItem(item, span, error)) return false;
        spans.push_back(span);
        at = comma + 1;
    }
    // A page named twice is refused rather than taken once: "5-8,7" most
    // likely holds a slip, and an edit of the wrong pages cannot be undone.
    std::vector<PageSpan> sorted = spans;
    std::sort(sorted.begin(), sorted.end(),
              [](const PageSpan& a, const PageSpan& b) { return a.first < b.first; });
    // A copy was sorted, so `spans` keeps the order typed. Comparing neighbours is enough once
    // they are sorted: "5-8,7" finds 7 <= 8, and "9-,12" finds 12 below the open end.
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].first <= endOf(sorted[i - 1])) {
            error = "page " + std::to_string(sorted[i].first) + " is named twice (in " +
                    spanText(sorted[i - 1]) + " and " + spanText(sorted[i]) + ")";
            return false;
        }
    return true;
}

bool resolvePageList(const std::vector<PageSpan>& spans, int32_t pages, std::vector<int32_t>& list,
                     std::string& error) {
    list.clear();
    for (const auto& span : spans) {
        // An open end, being 0, passes the second test, but its first page is still checked: "9-"
        // fails for 5 pages. All spans are checked before a page is added, so a failure leaves the
        // list empty.
        int32_t beyond = span.first > pages ? span.first : span.last > pages ? span.last : 0;
        if (beyond != 0) {
            error = "page " + std::to_string(beyond) + " is out of range (the file has " +
                    std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + ")";
            return false;
        }
    }
    for (const auto& span : spans)
        for (int32_t page = span.first; page <= (span.last == 0 ? pages : span.last); ++page)
            list.push_back(page);
    // Until here the pages stand in the order typed: "5,2-3" gives 5, 2, 3.
    std::sort(list.begin(), list.end());
    return true;
}

bool chosenPages(const std::optional<std::vector<PageSpan>>& spans, int32_t pages,
                 std::vector<int32_t>& list, std::string& error) {
    if (spans) return resolvePageList(*spans, pages, list, error);
    list.clear();
    for (int32_t page = 1; page <= pages; ++page) list.push_back(page);
    return true;
}

std::vector<PageSpan> pageRuns(const std::vector<int32_t>& pages) {
    std::vector<PageSpan> runs;
    for (size_t i = 0; i < pages.size();) {
        size_t end = i;
        while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1) ++end;
        runs.push_back({pages[i], pages[end]});
        i = end + 1;
    }
    return runs;
}

std::string pageListText(const std::vector<int32_t>& pages) {
    std::string text;
    for (const PageSpan& run : pageRuns(pages)) {
        if (!text.empty()) text += ",";
        text += std::to_string(run.first);
        // Two pages already make a range, {2, 3} being "2-3"; a run of one page gets no dash.
        if (run.last > run.first) {
            text += '-';
            text += std::to_string(run.last);
        }
    }
    return text;
}
