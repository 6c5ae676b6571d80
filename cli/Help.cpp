#include "Help.h"

#include <algorithm>
#include <sstream>

#include "OptionTable.h"

namespace {

// Help items: the term two spaces in, its description from this column on,
// wrapped to lines of at most this width.
constexpr size_t ITEM_COLUMN = 18;
constexpr size_t LINE_WIDTH = 80;

std::string helpItem(const std::string& term, const std::string& text) {
    std::string out = "  " + term;
    out += out.size() + 2 <= ITEM_COLUMN ? std::string(ITEM_COLUMN - out.size(), ' ') : "  ";
    size_t column = out.size();
    std::istringstream words(text);
    bool first = true;
    for (std::string word; words >> word; first = false) {
        if (!first && column + 1 + word.size() > LINE_WIDTH) {
            out += "\n" + std::string(ITEM_COLUMN, ' ');
            column = ITEM_COLUMN;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out + "\n";
}

}  // namespace

std::string usageWord(const OptionSpec& spec) {
    // A value option with a short name is shown by it (-o OUT, -j N).
    std::string word = spec.takesValue() && spec.shortName != 0 ? std::string("-") + spec.shortName
                                                                : optionWord(spec);
    return spec.takesValue() ? word + " " + spec.value : word;
}

std::string itemTerm(const OptionSpec& spec) {
    std::string term = optionWord(spec);
    if (spec.shortName != 0 && std::string(spec.name).size() > 1)
        term = std::string("-") + spec.shortName + ", " + term;
    return spec.takesValue() ? term + " " + spec.value : term;
}

std::string synopsis(const Command& command) {
    std::string text = command.operands;
    std::vector<OptionUse> uses = optionsOf(command);
    std::vector<const OptionSpec*> shown;
    for (const OptionUse& use : uses) {
        const OptionSpec* spec = use.spec;
        if (std::find(shown.begin(), shown.end(), spec) != shown.end()) continue;
        // -o of a command whose OUT is an operand: its item tells.
        if (command.outputOperand >= 0 && spec == &option::output) continue;
        std::string alternatives;
        for (const OptionUse& other : uses)
            if (other.spec == spec || other.spec->inGroup(spec->group)) {
                alternatives += (alternatives.empty() ? "" : " | ") + usageWord(*other.spec);
                shown.push_back(other.spec);
            }
        bool required = spec->inGroup(command.requiredGroup);
        text += required ? " " + alternatives : " [" + alternatives + "]";
    }
    return text;
}

std::string mainSynopsis() {
    std::string text;
    for (const OptionSpec* spec : everyCommandOptions())
        if (spec != &option::help) text += '[' + usageWord(*spec) + "] ";
    return text + "COMMAND [ARGS...]";
}

std::string mainHelp() {
    std::string text = "Usage: flic " + mainSynopsis() +
                       "\n\n"
                       "Reads and writes FLIC animations (FLI and FLC) through the FLIC filter.\n\n"
                       "Commands:\n";
    for (const auto& c : commands()) {
        std::string name = c.name;
        name.resize(std::max<size_t>(name.size(), 8), ' ');
        text += "  " + name + " " + c.summary + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionSpec* spec : leadingOptions()) text += helpItem(itemTerm(*spec), spec->help);
    text += "\nExit status: 0 success, 1 failure, 2 wrong usage.\n";
    return text;
}

std::string commandDetails(const Command& command) {
    std::string text = command.details;
    for (const OptionUse& use : optionsOf(command))
        text += helpItem(itemTerm(*use.spec), use.help != nullptr ? use.help : use.spec->help);
    return text;
}

std::string commandHelp(const Command& command) {
    return std::string("Usage: flic ") + command.name + " " + synopsis(command) + "\n\n" +
           commandDetails(command);
}
