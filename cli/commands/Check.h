// flic check: whether FLIC files are sound, each problem named by its rule
// and its place in the file.
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runCheck(const ParsedArgs& args, const FilterLib& lib);
