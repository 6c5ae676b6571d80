// The command table: every command's name, operands, options, help texts
// and the function that runs it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/Args.h"
#include "filter/FilterLib.h"

// An option a command takes, with this command's own description of it
// when the option table's would not say enough.
struct OptionUse {
    const OptionDef* def;
    const char* help = nullptr;
};

struct Command {
    const char* name;
    const char* operands;  // after "flic NAME" in usage texts
    const char* summary;   // one line for the command list
    const char* details;   // the prose of NAME --help, before its options
    // Its own options, and the output or image options it describes in its
    // own words, in the order its usage line lists them; the output and
    // image options it takes and does not list follow them.
    std::vector<OptionUse> options;
    bool writes = false;           // takes -o and --force
    bool takesImages = false;      // takes --palette, -j, --delay, --fps, --colors and --dither
    bool changesPictures = false;  // takes --crop, --resize, --fit and --background
    // The group of options of which one must be given (set's --delay or --fps).
    const char* requiredGroup = nullptr;
    // The operand that OUT may be instead of -o (create's first, convert's
    // second), or -1. Either way the command finds OUT in `output`.
    int outputOperand = -1;
    size_t minOperands;  // OUT counted where it may be an operand
    size_t maxOperands;  // SIZE_MAX for no limit
    int (*run)(const ParsedArgs& args, const FilterLib& lib);
};

const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

// Every option the command takes, in its usage line's order, each with its
// description: its own list, then the output and image options it takes
// and did not list.
std::vector<OptionUse> optionsOf(const Command& command);
// What its command line is parsed with: optionsOf and those every command takes.
std::vector<const OptionDef*> parsedOptions(const Command& command);
