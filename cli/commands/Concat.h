// flic concat: FLIC files one after another as one new animation.
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runConcat(const ParsedArgs& args, const FilterLib& lib);
