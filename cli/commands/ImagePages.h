// The commands that make pages of PNG images: create (a new FLC file),
// append, insert and replace (edits of an existing one).
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runCreate(const ParsedArgs& args, const FilterLib& lib);
int runAppend(const ParsedArgs& args, const FilterLib& lib);
int runInsert(const ParsedArgs& args, const FilterLib& lib);
int runReplace(const ParsedArgs& args, const FilterLib& lib);
