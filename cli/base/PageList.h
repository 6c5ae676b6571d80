// Page lists as users write them: "5", "5-8", "9-" (page 9 to the last)
// and comma-separated lists of these, such as "2-3,5,9-".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One item of a list: pages first..last; last 0 stands for the file's last page.
struct PageSpan {
    int32_t first = 0;
    int32_t last = 0;
};

// Reads a list without knowing the file: false with the reason for an empty
// list or item, a word that is not a page number, page 0, a reversed range,
// or a page named twice. Items may come in any order.
bool parsePageList(const std::string& text, std::vector<PageSpan>& spans, std::string& error);

// The pages of `spans` in a file of `pages` pages, in ascending order; false
// with the reason when one lies past the last page.
bool resolvePageList(const std::vector<PageSpan>& spans, int32_t pages, std::vector<int32_t>& list,
                     std::string& error);

// The pages of `spans` as resolvePageList gives them, or every page of the
// file when there is no list.
bool chosenPages(const std::optional<std::vector<PageSpan>>& spans, int32_t pages,
                 std::vector<int32_t>& list, std::string& error);

// Ascending pages as runs of consecutive pages: {2, 3, 4, 7} is 2-4 and 7-7.
std::vector<PageSpan> pageRuns(const std::vector<int32_t>& pages);

// Ascending pages as a list: {2, 3, 4, 7} is "2-4,7".
std::string pageListText(const std::vector<int32_t>& pages);
