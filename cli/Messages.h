// The words behind every result the tool can meet, and the tool's one-line
// error format.
#pragma once

#include <cstdint>
#include <string>

// A reason in words for a result of the filter or of the host kernel.
std::string resultMessage(int32_t result);
// A system error (an errno value) in words the user can act on.
std::string systemMessage(int error);

// Prints "flic: SUBJECT: reason" on standard error.
void reportError(const std::string& subject, const std::string& reason);
// Prints "flic: SUBJECT: note" on standard error unless the tool runs quietly.
void reportNote(const std::string& subject, const std::string& note);
void setQuiet(bool quiet);
bool isQuiet();

// A progress line on standard error, shown only on a terminal and when not quiet.
class Progress {
public:
    Progress(std::string label, int32_t total);
    ~Progress();
    void step(int32_t done);

private:
    std::string label_;
    int32_t total_;
    bool enabled_;
};
