// Files the tool writes: every output goes to a temporary file beside its
// target and is renamed over the target only when complete, so a failure or
// an interruption leaves the target as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// A temporary file beside a target. The file is removed when the guard ends
// (or when the tool is interrupted) unless commit() renamed it over the target.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes an empty file beside `target`; false with a reason in `error`.
    bool create(const std::string& target, std::string& error);
    // Makes a copy of `target` beside it, with the same permissions.
    bool copyOf(const std::string& target, std::string& error);
    // Renames the temporary file over the target.
    bool commit(std::string& error);
    const std::string& path() const { return path_; }

private:
    void discard();
    std::string path_;
    std::string target_;
    int slot_ = -1;
};

// Writes a file through `write` into a temporary file and renames it over
// `path`; "-" writes to standard output instead.
bool writeOutput(const std::string& path,
                 const std::function<bool(std::FILE*, std::string&)>& write, std::string& error);

// Makes Ctrl-C and termination remove the temporary files in use.
void installInterruptCleanup();
