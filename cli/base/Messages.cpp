/*
 * Words system errors, counts and file names for the user, and writes messages and a progress line
 * to standard error. reportError prints at once, ending an open progress line first;
 * reportInputNote only gathers, and its notes show when flushInputNotes runs. One mutex guards
 * both the printing and the gathered notes. Failures of standard output are kept apart in
 * stdoutError, where the first one stays.
 */
#include "base/Messages.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
bool quietMode = false;
int stdoutError = 0;            // the first failure of standard output
bool progressLineOpen = false;  // a progress line waits for its end of line
// Lines come from worker threads too (a note while a file is written): one
// at a time, and never into the middle of the progress line.
std::mutex lineMutex;

// The caller holds lineMutex, which guards the flag and the line it speaks of.
void endProgressLine() {
    if (progressLineOpen) std::fputc('\n', stderr);
    progressLineOpen = false;
}
}  // namespace

std::string systemMessage(int error) {
    switch (error) {
        case ENOSPC: return "no space left on the device";
        case EDQUOT: return "disk quota exceeded";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "read-only file system";
        case ENOENT: return "no such file or folder";
        case EISDIR: return "is a folder";
        case ENOTDIR: return "a part of the path is not a folder";
        case EIO: return "input/output error (the disk or the connection to it failed)";
        case EFBIG:
            return "file too large (past the file size limit, ulimit -f, or the file system's)";
        case ELOOP: return "too many levels of symbolic links";
        case ENAMETOOLONG: return "file name too long";
        case EMFILE:
        case ENFILE: return "too many open files";
        case ENOMEM: return "out of memory";
        default: {
            std::string text = std::strerror(error);
            // Lower case, as the text follows "flic: SUBJECT: ": "Invalid argument" becomes
            // "invalid argument".
            if (!text.empty())
                text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}

std::string countText(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string shellWord(const std::string& text) {
    const char* plain = "-_./+,:=@%";
    // An empty text needs quotes too: as '' it stays a word, while unquoted it would vanish from
    // the command.
    bool safe = !text.empty();
    for (unsigned char c : text)
        safe = safe && (std::isalnum(c) || std::strchr(plain, c) != nullptr);
    if (safe) return text;
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

void reportError(const std::string& subject, const std::string& reason) {
    std::lock_guard<std::mutex> lock(lineMutex);
    endProgressLine();
    std::fprintf(stderr, "flic: %s: %s\n", subject.c_str(), reason.c_str());
}

void reportNote(const std::string& subject, const std::string& note) {
    if (!quietMode) reportError(subject, note);
}

namespace {

// The inputs' notes not said yet, each with its first input and how many
// share it, in the order they first came.
struct InputNote {
    std::string note;
    std::string first;
    int64_t inputs;
};
std::vector<InputNote>& inputNotes() {
    static std::vector<InputNote> notes;
    return notes;
}

}  // namespace

void reportInputNote(const std::string& input, const std::string& note) {
    std::lock_guard<std::mutex> lock(lineMutex);
    for (InputNote& n : inputNotes())
        if (n.note == note) {
            n.inputs++;
            return;
        }
    inputNotes().push_back({note, input, 1});
}

void flushInputNotes() {
    std::vector<InputNote> notes;
    {
        // Only the swap is under the lock: reportNote reaches reportError, which takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(lineMutex);
        notes.swap(inputNotes());
    }
    for (const InputNote& n : notes)
        reportNote(n.inputs == 1
                       ? n.first
                       : n.first + " and " + countText(n.inputs - 1, "more image", "more images"),
                   n.note);
}

void flushStandardOutput() {
    // The kept value must not be 0 after a failure, so a missing errno becomes EIO.
    if (std::fflush(stdout) != 0 && stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
}

int standardOutputError() {
    flushStandardOutput();
    // A flush that stdio made itself may have failed earlier; fflush can then succeed now, and
    // just the stream's error flag still tells of it, without an errno.
    if (std::ferror(stdout) && stdoutError == 0) stdoutError = EIO;
    return stdoutError;
}

void setQuiet(bool quiet) { quietMode = quiet; }
bool isQuiet() { return quietMode; }

// Whether the line shows is decided once, here: a later setQuiet does not change it.
Progress::Progress(std::string label, int32_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(!quietMode && total > 1 && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    std::lock_guard<std::mutex> lock(lineMutex);
    endProgressLine();
}

void Progress::step(int32_t done) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(lineMutex);
    // The carriage return takes the cursor back, so a step writes over the one before; the line
    // stays open until endProgressLine.
    std::fprintf(stderr, "\rflic: %s %d/%d", label_.c_str(), done, total_);
    std::fflush(stderr);
    progressLineOpen = true;
}
