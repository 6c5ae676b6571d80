// flic: reads and writes FLIC animations through the filter library, which
// it loads at run time as an imaging host does.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Help.h"
#include "TestHooks.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "files/TempFile.h"

namespace {

int runCommand(const Command& command, const ParsedArgs& args) {
    setQuiet(args.has("quiet"));
    FilterLib lib;
    std::string subject;
    std::string error;
    if (!loadFilter(args.value("filter"), lib, subject, error)) return failure(subject, error);
    installInterruptCleanup();
    startTestHooks();
    int status = finishTestHooks(command.run(args, lib));
    closeFilter(lib);
    return status;
}

}  // namespace

// No exception leaves the tool: what unwinds removes its temporary files,
// and the user gets one line and the failure status.
int main(int argc, char** argv) try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Options before the command word.
    size_t at = 0;
    std::vector<std::string> leading;
    while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') {
        leading.push_back(args[at]);
        if (args[at] == "--filter" && at + 1 < args.size()) leading.push_back(args[++at]);
        ++at;
    }
    ParsedArgs global;
    std::string error;
    if (!parseArgs(leading, leadingOptions(), global, error)) return usageError("", error);
    if (global.has("version")) {
        std::printf("flic %s\n", FLIC_VERSION);
        return EXIT_OK;
    }
    if (global.has("help")) {
        std::fputs(mainHelp().c_str(), stdout);
        return EXIT_OK;
    }
    if (at >= args.size()) {
        std::fputs(mainHelp().c_str(), stderr);
        return EXIT_USAGE;
    }
    const std::string& name = args[at];
    if (name == "help") {
        const Command* c = at + 1 < args.size() ? findCommand(args[at + 1]) : nullptr;
        std::fputs((c != nullptr ? commandHelp(*c) : mainHelp()).c_str(), stdout);
        return EXIT_OK;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) return usageError("", "unknown command '" + name + "'");

    ParsedArgs parsed = global;
    if (!parseArgs(std::vector<std::string>(args.begin() + static_cast<long>(at) + 1, args.end()),
                   commandOptions(*command), parsed, error))
        return usageError(name, error);
    if (parsed.has("help")) {
        std::fputs(commandHelp(*command).c_str(), stdout);
        return EXIT_OK;
    }
    if (parsed.operands.size() < command->minOperands)
        return usageError(name, "missing operands; usage: flic " + name + " " + command->synopsis);
    if (parsed.operands.size() > command->maxOperands)
        return usageError(name, "too many operands; usage: flic " + name + " " + command->synopsis);
    int status = runCommand(*command, parsed);
    flushInputNotes();
    return status;
} catch (const std::bad_alloc&) {
    std::fprintf(stderr, "flic: out of memory\n");
    return EXIT_FAILED;
} catch (const std::exception& e) {
    std::fprintf(stderr, "flic: %s\n", e.what());
    return EXIT_FAILED;
}
