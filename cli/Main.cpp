// flic: reads and writes FLIC animations through the filter library, which
// it loads at run time as an imaging host does.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Help.h"
#include "OptionTable.h"
#include "TestHooks.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "files/FileOps.h"
#include "FileLock.h"
#include "TempFile.h"

namespace {

// An edit or a reader that must wait for another run's lock says so on a terminal.
void sayWaiting(const std::string& path) {
    if (!isQuiet() && isatty(STDERR_FILENO))
        reportError(path, "waiting for another flic run to finish with it");
}

int runCommand(const Command& command, const ParsedArgs& args) {
    setQuiet(args.quiet);
    allowReplacing(args.force);
    FilterLib lib;
    std::string subject;
    std::string error;
    if (!loadFilter(args.filter.value_or(""), lib, subject, error)) return failure(subject, error);
    installInterruptCleanup();
    setLockWaitNotice(sayWaiting);
    startTestHooks();
    int status = finishTestHooks(command.run(args, lib));
    closeFilter(lib);
    return status;
}

// The words before the command word: options, and the values of those that
// take one (--filter PATH).
size_t leadingWords(const std::vector<std::string>& args) {
    size_t at = 0;
    while (at < args.size() && args[at].size() > 1 && args[at][0] == '-' && args[at] != "--") {
        const std::string& word = args[at++];
        for (const OptionDef* def : leadingOptions())
            if (def->takesValue() && word == optionWord(*def) && at < args.size()) ++at;
    }
    return at;
}

// OUT given twice shows as an operand named like a FLIC file where OUT stands.
bool namesFlicFile(const std::string& operand) {
    std::string end = operand.size() >= 4 ? operand.substr(operand.size() - 4) : "";
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return end == ".flc" || end == ".fli";
}

// "--delay MS or --fps N" for the options of `group`.
std::string groupWords(const Command& command, const char* group) {
    std::string words;
    for (const OptionUse& use : optionsOf(command))
        if (use.def->inGroup(group)) words += (words.empty() ? "" : " or ") + usageWord(*use.def);
    return words;
}

std::string unknownCommand(const std::string& name) {
    std::vector<std::string> names;
    for (const Command& c : commands()) names.push_back(c.name);
    return "unknown command '" + name + "'" + didYouMean(name, names);
}

// A usage error for the wrong number of operands, or none. A command whose
// OUT may be an operand gets it in `output` here.
std::string checkOperands(const Command& command, ParsedArgs& args) {
    size_t min = command.minOperands;
    size_t max = command.maxOperands;
    std::vector<std::string>& operands = args.operands;
    const std::string usage =
        "; usage: flic " + std::string(command.name) + " " + synopsis(command);
    if (command.outputOperand >= 0) {
        auto at = static_cast<size_t>(command.outputOperand);
        if (!args.output) {
            if (operands.size() < min) return "missing operands" + usage;
            args.output = operands[at];
            operands.erase(operands.begin() + command.outputOperand);
        } else if (operands.size() > at &&
                   (max != SIZE_MAX ? operands.size() >= max : namesFlicFile(operands[at]))) {
            return "OUT is given twice: as the operand '" + operands[at] + "' and with -o";
        }
        --min;
        if (max != SIZE_MAX) --max;
    }
    if (operands.size() < min) return "missing operands" + usage;
    if (operands.size() > max) return "too many operands" + usage;
    if (command.requiredGroup != nullptr &&
        std::none_of(args.given.begin(), args.given.end(),
                     [&](const OptionDef* s) { return s->inGroup(command.requiredGroup); }))
        return "nothing to do: give " + groupWords(command, command.requiredGroup);
    return "";
}

// What went to standard output through its buffer is all written, or the
// run fails: output lost to a full disk is an error, not a success.
// (A run that failed has said why already.)
int checkStandardOutput(int status) {
    int cause = standardOutputError();
    if (cause == 0 || status != EXIT_OK) return status;
    reportError("standard output", "cannot be written: " + systemMessage(cause));
    return EXIT_FAILED;
}

int runMain(int argc, char** argv);

}  // namespace

// No exception leaves the tool: what unwinds removes its temporary files,
// and the user gets one line and the failure status.
int main(int argc, char** argv) try {
    return checkStandardOutput(runMain(argc, argv));
} catch (const std::bad_alloc&) {
    std::fprintf(stderr, "flic: out of memory\n");
    return EXIT_FAILED;
} catch (const std::exception& e) {
    std::fprintf(stderr, "flic: %s\n", e.what());
    return EXIT_FAILED;
}

namespace {

int runMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const size_t at = leadingWords(args);
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(at)),
                   leadingOptions(), parsed, error))
        return usageError("", error);
    if (parsed.version) {
        if (at < args.size()) return usageError("", "--version takes nothing after it");
        std::printf("flic %s\n", FLIC_VERSION);
        return EXIT_OK;
    }
    if (at >= args.size()) {
        std::fputs(mainHelp().c_str(), parsed.help ? stdout : stderr);
        return parsed.help ? EXIT_OK : EXIT_USAGE;
    }
    const std::string& name = args[at];
    // flic help [COMMAND], as flic [COMMAND] --help.
    if (name == "help") {
        if (at + 2 < args.size()) return usageError("", "help takes one command at most");
        if (at + 1 == args.size()) {
            std::fputs(mainHelp().c_str(), stdout);
            return EXIT_OK;
        }
        const Command* c = findCommand(args[at + 1]);
        if (c == nullptr) return usageError("", unknownCommand(args[at + 1]));
        std::fputs(commandHelp(*c).c_str(), stdout);
        return EXIT_OK;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) return usageError("", unknownCommand(name));

    if (!parseArgs(std::vector<std::string>(args.begin() + static_cast<long>(at) + 1, args.end()),
                   parsedOptions(*command), parsed, error))
        return usageError(name, error);
    if (parsed.help) {
        std::fputs(commandHelp(*command).c_str(), stdout);
        return EXIT_OK;
    }
    if (std::string why = checkOperands(*command, parsed); !why.empty())
        return usageError(name, why);
    int status = runCommand(*command, parsed);
    flushInputNotes();
    return status;
}

}  // namespace
