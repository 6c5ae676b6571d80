/*
 * Runs the built command-line tool through the shell and returns its exit status with both output
 * streams. The streams pass through two hidden files in the working folder, which are read back
 * and deleted before the result is returned, so two runs in one folder must not overlap.
 */
#include "CliRun.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace cli {

const std::string& toolPath() {
    static const std::string path = FLIC_CLI_PATH;
    return path;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int runShell(const std::string& command) {
    int raw = std::system(command.c_str());
    // Decodes the wait status from system(); exit code 3 arrives encoded and comes back as 3.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string toolCommand() {
    const char* wrapper = std::getenv("FLIC_CLI_WRAPPER");
    return (wrapper != nullptr && *wrapper != '\0' ? std::string(wrapper) + " " : "") + quote(toolPath());
}

FlicRun flic(const std::vector<std::string>& args, const std::string& dir, const std::string& env) {
    // The assignments stand directly before the command, so they hold for this run alone and also
    // reach a wrapper.
    std::string command = "cd " + quote(dir) + " && FLIC_CHECK_LEAKS=1 " + env + " " + toolCommand();
    for (const auto& a : args) command += " " + quote(a);
    std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    command += " >" + quote(outPath) + " 2>" + quote(errPath) + " </dev/null";
    FlicRun r;
    r.status = runShell(command);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace cli
