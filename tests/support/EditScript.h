// One script of saves and edits, run over a file step by step: a new file,
// appends, inserts and replaces (first, middle and last page, with and
// without a stamp), deletions (of one page and of a run of pages from page
// 1) and a page saved anew over the file. After
// each step the caller sees the file and the pages it should hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EditCheck.h"

namespace es {

struct Step {
    const char* name;
    enum Kind { New, Append, Insert, Replace, Delete } kind;
    int32_t page;  // insert, replace, delete
    uint8_t seed;  // the page saved: th::makePage(width, height, seed)
    bool stamp;
    int32_t view = VIEW_TOP_DOWN;
    int32_t count = 0;  // delete: pages from `page` on (0: one)
};
const std::vector<Step>& steps();

// Runs every step over `path` at width x height, with `pageFlags` added to
// every save's page flags and `delay` on every saved page. Stops at the first
// step that fails (a gtest failure). `page` may change the page before it is
// saved. `after` is called after each step with the pages the file should hold.
void run(const std::string& path, int width, int height, uint32_t pageFlags, int32_t delay,
         const std::function<void(const Step&, const std::vector<ec::Page>&)>& after,
         const std::function<void(const Step&, th::SourcePage&)>& page = {});

}  // namespace es
