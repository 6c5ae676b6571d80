// flic info: what each file's header says, and what could be read of page 1
// and the postage stamp; with --frames, the file's frame table.
#pragma once

#include <string>

#include "base/Args.h"
#include "filter/FilterLib.h"

int runInfo(const ParsedArgs& args, const FilterLib& lib);
