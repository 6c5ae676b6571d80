// flic convert: an FLC or FLI file to an animated GIF, an animated GIF to an
// FLC file, an FLI (or FLC) file to an FLC file.
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runConvert(const ParsedArgs& args, const FilterLib& lib);
