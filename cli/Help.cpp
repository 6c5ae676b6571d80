/*
 * Builds the help texts as strings from the command and option tables; nothing is printed here.
 * usageWord and itemTerm render one option, synopsis and helpItem combine those into usage lines
 * and wrapped items, and mainHelp and commandHelp assemble whole pages. The layout matters beyond
 * the screen, since the manual page is made by parsing these same strings.
 */
#include "Help.h"

#include <algorithm>
#include <sstream>

#include "OptionTable.h"

namespace {

// Help items: the term two spaces in, its description from this column on,
// wrapped to lines of at most this width.
constexpr size_t ITEM_COLUMN = 18;
constexpr size_t LINE_WIDTH = 80;

// The two spaces after the term are kept even when it is too long for the column, because the
// manual page ends the term there. "-y, --force" fills 13 columns and gets 5 spaces; a term of 15
// characters fills 17 and its text starts at 19.
std::string helpItem(const std::string& term, const std::string& text) {
    std::string out = "  " + term;
    out += out.size() + 2 <= ITEM_COLUMN ? std::string(ITEM_COLUMN - out.size(), ' ') : "  ";
    size_t column = out.size();
    std::istringstream words(text);
    bool first = true;
    for (std::string word; words >> word; first = false) {
        // The first word stays beside the term, and a word is never split, so an overlong one
        // exceeds the width.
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

std::string usageWord(const OptionDef& def) {
    // A value option with a short name is shown by it (-o OUT, -j N).
    std::string word =
        def.takesValue() && def.shortName != 0 ? std::string("-") + def.shortName : optionWord(def);
    return def.takesValue() ? word + " " + def.value : word;
}

std::string itemTerm(const OptionDef& def) {
    std::string term = optionWord(def);
    if (def.shortName != 0 && std::string(def.name).size() > 1)
        term = std::string("-") + def.shortName + ", " + term;
    return def.takesValue() ? term + " " + def.value : term;
}

std::string synopsis(const Command& command) {
    std::string text = command.operands;
    std::vector<OptionUse> uses = optionsOf(command);
    std::vector<const OptionDef*> shown;
    for (const OptionUse& use : uses) {
        const OptionDef* def = use.def;
        // An option already listed as another's alternative is skipped: --delay brings in --fps,
        // so --fps adds no second bracket.
        if (std::find(shown.begin(), shown.end(), def) != shown.end()) continue;
        // -o of a command whose OUT is an operand: its item tells.
        if (command.outputOperand >= 0 && def == &option::output) continue;
        std::string alternatives;
        for (const OptionUse& other : uses)
            if (other.def == def || other.def->inGroup(def->group)) {
                alternatives += (alternatives.empty() ? "" : " | ") + usageWord(*other.def);
                shown.push_back(other.def);
            }
        // Brackets mark what may be left out; the required group stands without them.
        bool required = def->inGroup(command.requiredGroup);
        text += required ? " " + alternatives : " [" + alternatives + "]";
    }
    return text;
}

std::string mainSynopsis() {
    std::string text;
    for (const OptionDef* def : everyCommandOptions())
        if (def != &option::help) text += '[' + usageWord(*def) + "] ";
    return text + "COMMAND [ARGS...]";
}

std::string mainHelp() {
    std::string text = "Usage: flic " + mainSynopsis() +
                       "\n\n"
                       "Reads and writes FLIC animations (FLI and FLC) through the FLIC filter.\n\n"
                       "Commands:\n";
    for (const auto& c : commands()) {
        std::string name = c.name;
        // The max keeps resize from cutting a name longer than 8.
        name.resize(std::max<size_t>(name.size(), 8), ' ');
        text += "  " + name + " " + c.summary + "\n";
    }
    text += "\nOptions:\n";
    // The manual page takes its options from this heading up to the next blank line, so both must
    // stay.
    for (const OptionDef* def : leadingOptions()) text += helpItem(itemTerm(*def), def->help);
    text += "\nExit status: 0 success, 1 failure, 2 wrong usage.\n";
    return text;
}

std::string commandDetails(const Command& command) {
    std::string text = command.details;
    for (const OptionUse& use : optionsOf(command))
        text += helpItem(itemTerm(*use.def), use.help != nullptr ? use.help : use.def->help);
    return text;
}

std::string commandHelp(const Command& command) {
    return std::string("Usage: flic ") + command.name + " " + synopsis(command) + "\n\n" +
           commandDetails(command);
}
