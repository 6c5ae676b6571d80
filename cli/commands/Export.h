// flic export and flic stamp: pages as PNG files or raw indices, the postage
// stamp as a PNG file. They never change their input.
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runExport(const ParsedArgs& args, const FilterLib& lib);
int runStamp(const ParsedArgs& args, const FilterLib& lib);
