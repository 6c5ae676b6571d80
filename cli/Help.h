// The tool's help texts, made from the command and option tables. The tool
// prints them; the manual page and the shell completion are made from the
// same tables at build time (MakeDocs.cpp), so the three never disagree.
#pragma once

#include <string>

#include "CommandTable.h"

// An option as usage lines show it: "--force", "-j N", "--delay MS".
std::string usageWord(const OptionDef& def);
// An option as its help item names it: "-y, --force", "-j, --jobs N".
std::string itemTerm(const OptionDef& def);

// What follows "flic NAME" in the command's usage line: its operands and
// options, the options of one group as alternatives ([--delay MS | --fps N]).
std::string synopsis(const Command& command);
// What follows "flic" in the tool's usage line.
std::string mainSynopsis();

// flic --help. Its "Options:" lines describe leadingOptions().
std::string mainHelp();
// The command's details, then an item for each of its options.
std::string commandDetails(const Command& command);
// flic COMMAND --help: the usage line, then commandDetails.
std::string commandHelp(const Command& command);
