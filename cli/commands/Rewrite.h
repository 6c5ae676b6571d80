// The commands that change a whole animation through the filter: set (a new
// delay between pages, a field of the header) and optimize (every page
// written again in its smallest form).
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runSet(const ParsedArgs& args, const FilterLib& lib);
int runOptimize(const ParsedArgs& args, const FilterLib& lib);
