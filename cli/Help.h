// The tool's help texts and the options it takes besides each command's own.
// The tool prints them; the manual page and the shell completion are made
// from them at build time (MakeDocs.cpp), so the three never disagree.
#pragma once

#include <string>
#include <vector>

#include "CommandTable.h"
#include "base/Args.h"

// Options before the command word: --quiet, --filter, --help, --version.
const std::vector<OptionDef>& leadingOptions();
// A command's own options and those every command takes (--quiet, --filter, --help).
std::vector<OptionDef> commandOptions(const Command& command);

// flic --help. Its "Options:" lines describe leadingOptions().
std::string mainHelp();
// flic COMMAND --help: the usage line, then the command's details.
std::string commandHelp(const Command& command);

const Command* findCommand(const std::string& name);
