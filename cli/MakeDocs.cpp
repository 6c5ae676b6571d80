// Makes the manual page and the bash completion of flic from its command
// table and help texts, filling the templates in docs/:
//   flic_make_docs man TEMPLATE OUT VERSION
//   flic_make_docs completion TEMPLATE OUT
//   flic_make_docs table
// The last prints the option table as the tests compare help, manual page
// and completion with it: a line for each word of each option a command
// takes (the command "flic" for the options before a command word), then
// the word, what its value completes to (flag, files, nothing or words)
// and, for words, the words.
// A template line that is only a placeholder (@COMMANDS@, ...) is replaced
// by what the table says; @VERSION@ is replaced wherever it stands. A
// command or option added to the table therefore reaches both files with no
// edit here.
//
// Help texts follow one layout, which the manual page relies on: prose lines
// start at the margin; an item (an option, or a value such as .gif) starts
// with two spaces, its term ends at the first run of two spaces, and its
// description goes on in lines indented by three spaces or more; a blank
// line ends a paragraph.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Help.h"
#include "OptionTable.h"

namespace {

// ---- roff --------------------------------------------------------------------

// Text as roff input: backslashes and dashes escaped (so options print as
// the ASCII they are typed as), a leading dot or quote made harmless.
std::string roffText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// A synopsis or option term: options in bold, operands (words in capitals)
// in italics, everything else as it is.
std::string roffTerm(const std::string& term) {
    std::string out;
    for (size_t i = 0; i < term.size();) {
        if (!isWordChar(term[i])) {
            out += roffText(std::string(1, term[i++]));
            continue;
        }
        size_t end = i;
        while (end < term.size() && isWordChar(term[end])) ++end;
        std::string word = term.substr(i, end - i);
        bool operand = std::isupper(static_cast<unsigned char>(word[0])) != 0;
        for (char c : word) operand = operand && !std::islower(static_cast<unsigned char>(c));
        if (word[0] == '-')
            out += "\\fB" + roffText(word) + "\\fR";
        else if (operand)
            out += "\\fI" + roffText(word) + "\\fR";
        else
            out += roffText(word);
        i = end;
    }
    return out;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a);
}

// A help text in the layout above as roff paragraphs and items.
std::string helpToRoff(const std::string& help) {
    std::string out;
    bool inItem = false;
    bool paragraphOpen = false;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (trimmed(line).empty()) {
            paragraphOpen = false;
            continue;
        }
        if (line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            size_t gap = line.find("  ", 2);
            std::string term =
                line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
            out += ".TP\n" + roffTerm(term) + "\n";
            if (gap != std::string::npos) out += roffText(trimmed(line.substr(gap))) + "\n";
            inItem = true;
        } else if (inItem && line.rfind("   ", 0) == 0) {
            out += roffText(trimmed(line)) + "\n";
        } else {
            if (inItem || !paragraphOpen) out += ".PP\n";
            inItem = false;
            paragraphOpen = true;
            out += roffText(trimmed(line)) + "\n";
        }
    }
    return out;
}

// The lines of a help text after `heading` up to the next blank line.
std::string helpSection(const std::string& help, const std::string& heading) {
    size_t at = help.find("\n" + heading + "\n");
    if (at == std::string::npos) return "";
    at += heading.size() + 2;
    size_t end = help.find("\n\n", at);
    return help.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// "flic NAME" in bold, then the synopsis.
std::string roffUsage(const std::string& name, const std::string& synopsis) {
    return "\\fBflic" + (name.empty() ? "" : " " + name) + "\\fR " + roffTerm(synopsis) + "\n";
}

std::map<std::string, std::string> manPieces() {
    std::string main = mainHelp();
    const std::string usagePrefix = "Usage: flic ";
    std::string synopsis =
        roffUsage("", main.substr(usagePrefix.size(), main.find('\n') - usagePrefix.size()));
    std::string commandsText;
    for (const Command& c : commands()) {
        synopsis += ".br\n" + roffUsage(c.name, ::synopsis(c));
        commandsText += std::string(".SS ") + c.name + "\n" + roffUsage(c.name, ::synopsis(c)) +
                        helpToRoff(commandDetails(c));
    }
    return {{"@SYNOPSIS@", synopsis},
            {"@OPTIONS@", helpToRoff(helpSection(main, "Options:"))},
            {"@COMMANDS@", commandsText}};
}

// ---- bash completion -----------------------------------------------------------

// The words that name an option on the command line.
std::vector<std::string> optionWords(const OptionDef& o) {
    std::vector<std::string> words = {optionWord(o)};
    if (o.shortName != 0 && words[0].size() > 2) words.push_back(std::string("-") + o.shortName);
    return words;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : separator) + w;
    return out;
}

// The arms of a `case "$prev"` that complete an option's value: its words,
// nothing, or (the last arm) file names.
std::string valueCompletionArms(const std::vector<const OptionDef*>& valued) {
    std::string arms;
    std::vector<std::string> nothing;
    for (const OptionDef* o : valued) {
        if (o->completion == ValueCompletion::Words)
            arms += "            " + joined(optionWords(*o), "|") +
                    ") mapfile -t COMPREPLY < <(compgen -W \"" + o->words + "\" -- \"$cur\") ;;\n";
        if (o->completion == ValueCompletion::Nothing)
            for (const auto& w : optionWords(*o)) nothing.push_back(w);
    }
    if (!nothing.empty()) arms += "            " + joined(nothing, "|") + ") ;;\n";
    return arms + "            *) mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n";
}

std::map<std::string, std::string> completionPieces() {
    std::vector<std::string> names;
    std::vector<std::string> leading;
    std::vector<const OptionDef*> valued;
    std::string arms;
    auto noteValued = [&](const OptionDef* o) {
        if (o->takesValue() && std::find(valued.begin(), valued.end(), o) == valued.end())
            valued.push_back(o);
    };
    for (const OptionDef* o : leadingOptions()) {
        for (const auto& w : optionWords(*o)) leading.push_back(w);
        noteValued(o);
    }
    for (const Command& c : commands()) {
        names.push_back(c.name);
        std::vector<std::string> words;
        for (const OptionDef* o : parsedOptions(c)) {
            for (const auto& w : optionWords(*o)) words.push_back(w);
            noteValued(o);
        }
        arms += std::string("        ") + c.name + ") options=\"" + joined(words, " ") + "\" ;;\n";
    }
    std::vector<std::string> valuedWords;
    for (const OptionDef* o : valued)
        for (const auto& w : optionWords(*o)) valuedWords.push_back(w);
    return {{"@COMMANDS@", "    commands=\"" + joined(names, " ") + "\"\n"},
            {"@LEADING_OPTIONS@", "    leading=\"" + joined(leading, " ") + "\"\n"},
            {"@VALUE_OPTIONS@", "    valued=\"" + joined(valuedWords, " ") + "\"\n"},
            {"@VALUE_COMPLETIONS@", valueCompletionArms(valued)},
            {"@COMMAND_OPTIONS@", arms}};
}

// ---- The table, for the tests ------------------------------------------------------

void printOptions(const std::string& command, const std::vector<const OptionDef*>& options) {
    for (const OptionDef* o : options)
        for (const auto& w : optionWords(*o)) {
            const char* kind = !o->takesValue()                            ? "flag"
                               : o->completion == ValueCompletion::Words   ? "words"
                               : o->completion == ValueCompletion::Nothing ? "nothing"
                                                                           : "files";
            std::printf("%s %s %s%s%s\n", command.c_str(), w.c_str(), kind,
                        o->words != nullptr ? " " : "", o->words != nullptr ? o->words : "");
        }
}

void printTable() {
    printOptions("flic", leadingOptions());
    for (const Command& c : commands()) printOptions(c.name, parsedOptions(c));
}

// ---- Templates -------------------------------------------------------------------

bool fill(const std::string& templatePath, const std::string& outPath,
          const std::map<std::string, std::string>& pieces, const std::string& version) {
    std::ifstream in(templatePath);
    if (!in) {
        std::fprintf(stderr, "flic_make_docs: cannot read %s\n", templatePath.c_str());
        return false;
    }
    std::string out;
    for (std::string line; std::getline(in, line);) {
        auto piece = pieces.find(line);
        if (piece != pieces.end()) {
            out += piece->second;
            continue;
        }
        if (line.size() > 1 && line.front() == '@' && line.back() == '@') {
            std::fprintf(stderr, "flic_make_docs: %s: unknown placeholder %s\n",
                         templatePath.c_str(), line.c_str());
            return false;
        }
        const std::string versionMark = "@VERSION@";
        for (size_t at; (at = line.find(versionMark)) != std::string::npos;)
            line.replace(at, versionMark.size(), version);
        out += line + "\n";
    }
    std::ofstream file(outPath, std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "flic_make_docs: cannot write %s\n", outPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "man")
        return fill(args[1], args[2], manPieces(), args[3]) ? 0 : 1;
    if (args.size() == 3 && args[0] == "completion")
        return fill(args[1], args[2], completionPieces(), "") ? 0 : 1;
    if (args.size() == 1 && args[0] == "table") {
        printTable();
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: flic_make_docs man TEMPLATE OUT VERSION\n"
                 "       flic_make_docs completion TEMPLATE OUT\n"
                 "       flic_make_docs table\n");
    return 2;
}
