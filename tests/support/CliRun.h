// Runs the built flic tool in a folder and collects what it printed, for the
// tool's end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct FlicRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The path of the built tool; empty when the tool is not built.
const std::string& toolPath();
// The shell command that runs the tool: $FLIC_CLI_WRAPPER (for instance
// valgrind) in front of its path.
std::string toolCommand();
// A shell word for `s`.
std::string quote(const std::string& s);
// The whole file, empty when it cannot be read.
std::string slurp(const std::string& path);
// Runs a shell command; its exit status, -1 when it did not exit.
int runShell(const std::string& command);
// Runs the tool in `dir` with leak checking on and standard input empty;
// `env` is prepended as shell assignments.
FlicRun flic(const std::vector<std::string>& args, const std::string& dir, const std::string& env = "");
// Files in a folder, hidden ones (temporary files) included, sorted.
std::vector<std::string> listing(const std::string& dir);

}  // namespace cli
