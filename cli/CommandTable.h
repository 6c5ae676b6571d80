// The command table: every command's name, operands, options, help texts
// and the function that runs it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/Args.h"
#include "filter/FilterLib.h"

struct Command {
    const char* name;
    const char* synopsis;    // operands and options, after "flic NAME"
    const char* summary;     // one line for the command list
    const char* details;     // the rest of NAME --help
    std::vector<OptionDef> options;
    size_t minOperands;
    size_t maxOperands;      // SIZE_MAX for no limit
    int (*run)(const ParsedArgs& args, const FilterLib& lib);
};

const std::vector<Command>& commands();
