// The commands that write a whole animation again through the filter: set
// (a new delay between pages) and optimize (every page in its smallest form).
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runSet(const ParsedArgs& args, const FilterLib& lib);
int runOptimize(const ParsedArgs& args, const FilterLib& lib);
