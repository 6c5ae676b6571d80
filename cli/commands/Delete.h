// flic delete: removes pages, each run of consecutive pages in one edit.
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runDelete(const ParsedArgs& args, const FilterLib& lib);
