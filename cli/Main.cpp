// flic: reads and writes FLIC animations through the filter library, which
// it loads at run time as an imaging host does.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "FileOps.h"
#include "Messages.h"
#include "MorvixDebug.h"

namespace {

const OptionDef QUIET{"quiet", 'q', false};
const OptionDef FILTER{"filter", 0, true};
const OptionDef HELP{"help", 'h', false};
const OptionDef VERSION{"version", 0, false};

// Debugging aids for the test suite: FLIC_DEBUG_FAIL_WRITE=n makes the n-th
// file write of the filter fail; FLIC_CHECK_LEAKS=1 lists every kernel block
// and handle left alive at the end and then exits with this status.
constexpr int EXIT_LEAKED = 3;

void printMainHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: flic [--quiet] [--filter PATH] COMMAND [ARGS...]\n\n"
                 "Reads and writes FLIC animations (FLI and FLC) through the FLIC filter.\n\n"
                 "Commands:\n");
    for (const auto& c : commands()) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\nOptions:\n"
                 "  -q, --quiet     no progress line and no notes on standard error\n"
                 "  --filter PATH   the filter library to load (else $%s, else %s\n"
                 "                  beside the flic executable)\n"
                 "  -h, --help      this help; flic COMMAND --help for a command\n"
                 "  --version       the version\n\n"
                 "Exit status: 0 success, 1 failure, 2 wrong usage.\n",
                 FILTER_PATH_VARIABLE, FILTER_LIBRARY_NAME);
}

void printCommandHelp(const Command& c) {
    std::printf("Usage: flic %s %s\n\n%s", c.name, c.synopsis, c.details);
}

const Command* findCommand(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

int runCommand(const Command& command, const ParsedArgs& args) {
    setQuiet(args.has("quiet"));
    FilterLib lib;
    std::string subject;
    std::string error;
    if (!loadFilter(args.value("filter"), lib, subject, error)) return failure(subject, error);
    installInterruptCleanup();
    if (const char* n = std::getenv("FLIC_DEBUG_FAIL_WRITE"))
        morvixFailCall(MorvixService::FileWrite, std::strtoull(n, nullptr, 10));
    int status = command.run(args, lib);
    if (const char* check = std::getenv("FLIC_CHECK_LEAKS"); check != nullptr && *check == '1')
        if (reportKernelLeaks()) status = EXIT_LEAKED;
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
    if (!parseArgs(leading, {QUIET, FILTER, HELP, VERSION}, global, error)) return usageError("", error);
    if (global.has("version")) {
        std::printf("flic %s\n", FLIC_VERSION);
        return EXIT_OK;
    }
    if (global.has("help")) {
        printMainHelp(stdout);
        return EXIT_OK;
    }
    if (at >= args.size()) {
        printMainHelp(stderr);
        return EXIT_USAGE;
    }
    const std::string& name = args[at];
    if (name == "help") {
        const Command* c = at + 1 < args.size() ? findCommand(args[at + 1]) : nullptr;
        if (c != nullptr) printCommandHelp(*c);
        else printMainHelp(stdout);
        return EXIT_OK;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) return usageError("", "unknown command '" + name + "'");

    std::vector<OptionDef> optionDefs = command->options;
    optionDefs.insert(optionDefs.end(), {QUIET, FILTER, HELP});
    ParsedArgs parsed = global;
    if (!parseArgs(std::vector<std::string>(args.begin() + static_cast<long>(at) + 1, args.end()), optionDefs,
                   parsed, error))
        return usageError(name, error);
    if (parsed.has("help")) {
        printCommandHelp(*command);
        return EXIT_OK;
    }
    if (parsed.operands.size() < command->minOperands)
        return usageError(name, "missing operands; usage: flic " + name + " " + command->synopsis);
    if (parsed.operands.size() > command->maxOperands)
        return usageError(name, "too many operands; usage: flic " + name + " " + command->synopsis);
    return runCommand(*command, parsed);
} catch (const std::bad_alloc&) {
    std::fprintf(stderr, "flic: out of memory\n");
    return EXIT_FAILED;
} catch (const std::exception& e) {
    std::fprintf(stderr, "flic: %s\n", e.what());
    return EXIT_FAILED;
}
