#include "Help.h"

#include <algorithm>

#include "filter/FilterLib.h"

namespace {

const OptionDef QUIET{"quiet", 'q', false};
const OptionDef FILTER{"filter", 0, true};
const OptionDef HELP{"help", 'h', false};
const OptionDef VERSION{"version", 0, false};

}  // namespace

const std::vector<OptionDef>& leadingOptions() {
    static const std::vector<OptionDef> options = {QUIET, FILTER, HELP, VERSION};
    return options;
}

std::vector<OptionDef> commandOptions(const Command& command) {
    std::vector<OptionDef> options = command.options;
    options.insert(options.end(), {QUIET, FILTER, HELP});
    return options;
}

std::string mainHelp() {
    std::string text =
        "Usage: flic [--quiet] [--filter PATH] COMMAND [ARGS...]\n\n"
        "Reads and writes FLIC animations (FLI and FLC) through the FLIC filter.\n\n"
        "Commands:\n";
    for (const auto& c : commands()) {
        std::string name = c.name;
        name.resize(std::max<size_t>(name.size(), 8), ' ');
        text += "  " + name + " " + c.summary + "\n";
    }
    text += "\nOptions:\n"
            "  -q, --quiet     no progress line and no notes on standard error\n"
            "  --filter PATH   the filter library to load (else $" + std::string(FILTER_PATH_VARIABLE) +
            ", else " + FILTER_LIBRARY_NAME + "\n"
            "                  beside the flic executable, else in the lib folder of its\n"
            "                  installation)\n"
            "  -h, --help      this help; flic COMMAND --help for a command\n"
            "  --version       the version\n\n"
            "Exit status: 0 success, 1 failure, 2 wrong usage.\n";
    return text;
}

std::string commandHelp(const Command& command) {
    return std::string("Usage: flic ") + command.name + " " + command.synopsis + "\n\n" + command.details;
}

const Command* findCommand(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}
