#include "files/StdinInput.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/Messages.h"

namespace {

// Reads up to `size` bytes of standard input, fewer only at its end: how
// many, or -1 with the reason.
ssize_t readHead(uint8_t* head, size_t size, std::string& error) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(STDIN_FILENO, head + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot be read: " + systemMessage(errno);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Copies `head` into the open file `to` and then, when `rest`, standard
// input from where `head` ended to its end; false with the reason when the
// stream holds more than MAX_STDIN_BYTES or cannot be read or copied.
bool copyStream(int to, const uint8_t* head, size_t headSize, bool rest, std::string& error) {
    char buffer[1 << 16];
    const void* bytes = head;
    size_t n = headSize;
    uint64_t copied = 0;
    for (;;) {
        copied += n;
        if (copied > MAX_STDIN_BYTES) {
            error = "holds more than the " + std::to_string(MAX_STDIN_BYTES) +
                    " bytes a FLIC file can have";
            return false;
        }
        if (!writeAll(to, bytes, n, error)) {
            error = "cannot be copied to a temporary file: " + error;
            return false;
        }
        if (!rest) return true;
        ssize_t got;
        do {
            got = read(STDIN_FILENO, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = "cannot be read: " + systemMessage(errno);
            return false;
        }
        if (got == 0) return true;
        bytes = buffer;
        n = static_cast<size_t>(got);
    }
}

}  // namespace

bool prepareAnimationInput(const std::string& given, StartsAnimation starts, AnimationInput& input,
                           std::string& error) {
    input.shown = given;
    input.path = given;
    if (given != STDIN_OPERAND) return true;
    input.shown = STDIN_NAME;
    if (isatty(STDIN_FILENO)) {
        error = "is a terminal; pipe a file into it, or give the file's name";
        return false;
    }
    // The header first: a stream that is no animation is not copied on.
    uint8_t head[STDIN_HEAD_BYTES];
    ssize_t got = readHead(head, sizeof head, error);
    if (got < 0 || !input.copy.createPrivate(error)) return false;
    bool rest = static_cast<size_t>(got) == sizeof head && starts(head, sizeof head);
    if (!copyStream(input.copy.fd(), head, static_cast<size_t>(got), rest, error)) return false;
    // A named copy's exclusive lock becomes a shared one, which still marks
    // it as in use and lets the command take the shared lock a reader takes.
    flock(input.copy.fd(), LOCK_SH);
    input.path = input.copy.name();
    return true;
}
