// The filter's six entry points as a host reaches them: looked up by name
// in a library it opened (the tool), or linked in (the tests, the fuzz
// targets, the benchmarks). Everything in the kit calls the filter through
// this table.
#pragma once

#include <string>

#include "FilterRecords.h"

struct FilterLib {
    void* handle = nullptr;  // the opened library, or null when linked in
    std::string path;        // where it was opened from, or empty
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
    FltDeletePageFn deletePage = nullptr;
    FltGetStampFn getStamp = nullptr;
    FltFreeDataFn freeData = nullptr;
};
