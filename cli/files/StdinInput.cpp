#include "files/StdinInput.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/Messages.h"

namespace {

// A FLIC file records its size in 32 bits.
constexpr uint64_t MAX_FLIC_BYTES = UINT32_MAX;

}  // namespace

bool readStandardInput(int to, uint64_t limit, std::string& error) {
    if (isatty(STDIN_FILENO)) {
        error = "is a terminal; pipe a file into it, or give the file's name";
        return false;
    }
    char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot be read: " + systemMessage(errno);
            return false;
        }
        if (n == 0) return true;
        total += static_cast<uint64_t>(n);
        if (total > limit) {
            error = "holds more than the " + std::to_string(limit) + " bytes a FLIC file can have";
            return false;
        }
        if (!writeAll(to, buffer, static_cast<size_t>(n), error)) {
            error = "cannot be copied to a temporary file: " + error;
            return false;
        }
    }
}

bool prepareAnimationInput(const std::string& given, AnimationInput& input, std::string& error) {
    input.shown = given;
    input.path = given;
    if (given != STDIN_OPERAND) return true;
    input.shown = STDIN_NAME;
    if (!input.copy.createPrivate(error) ||
        !readStandardInput(input.copy.fd(), MAX_FLIC_BYTES, error))
        return false;
    // A named copy's exclusive lock becomes a shared one, which still marks
    // it as in use and lets the command take the shared lock a reader takes.
    flock(input.copy.fd(), LOCK_SH);
    input.path = input.copy.name();
    return true;
}
