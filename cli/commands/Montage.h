// flic montage: chosen pages side by side on one PNG, a contact sheet.
#pragma once

#include "base/Args.h"
#include "filter/FilterLib.h"

int runMontage(const ParsedArgs& args, const FilterLib& lib);
