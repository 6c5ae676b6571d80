/*
 * Turns result codes and errno values into phrases and prints messages and progress on standard
 * error. resultMessage passes write failures on to systemMessage, and reportNote goes through
 * reportError unless quiet mode is on. reportError and Progress share one mutex and one flag: a
 * step leaves its line open, and the next message or the Progress destructor ends it. Quiet mode
 * has to be set before a Progress is made, since only the constructor reads it.
 */
#include "Messages.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FilterRecords.h"
#include "FlicHost.h"
#include "Morvix.h"
#include "MorvixHost.h"

namespace {
bool quietMode = false;
bool progressLineOpen = false;  // a progress line waits for its end of line
// Lines come from worker threads too (a note while a file is written): one
// at a time, and never into the middle of the progress line.
std::mutex lineMutex;

// The caller must hold lineMutex. It is not locked here because a std::mutex cannot be locked
// twice by one thread.
void endProgressLine() {
    if (progressLineOpen) std::fputc('\n', stderr);
    progressLineOpen = false;
}
}  // namespace

std::string resultMessage(int32_t result) {
    switch (result) {
        case FLT_OK: return "success";
        // Zero is a failure in this numbering, not success. Each label needs a value of its own,
        // or the switch does not compile.
        case 0: return "out of memory while making the postage stamp";
        case FLT_ERR_NOMEM: return "out of memory";
        case FLT_ERR_SEEK: return "cannot seek in the file";
        case FLT_ERR_WRITE: return "cannot write the file";
        case FLT_ERR_READ: return "the file is truncated or cannot be read";
        case FLT_ERR_NOFILE: return "no file name given";
        case FLT_ERR_FORMAT: return "not a FLIC file, or its contents are damaged or of a kind not supported";
        case FLT_ERR_OPEN_READ: return "cannot open the file for reading";
        case FLT_ERR_OPEN_WRITE: return "cannot open the file for reading and writing, or create it";
        case FLT_ERR_BPP: return "only pages of 8 bits per pixel can be written";
        case FLT_ERR_NOSTAMP: return "the file has no postage stamp";
        case FLT_ERR_SIZE: return "the page is too large for a FLIC file (at most 65535 x 65535 pixels)";
        case FLT_ERR_TRUNCATED: return "the file is truncated: its frames run past its end";
        case MORVIX_ERR_BITMAP: return "the host kernel rejected a bitmap (bad size or arguments)";
        case MORVIX_ERR_NOMEM: return "out of memory for a bitmap";
        case MORVIX_ERR_LIMIT:
            return "the page is larger than the host kernel's bitmap limit (MORVIX_MAX_BITMAP_BYTES)";
        case MORVIX_ERR_ROW: return "a row outside the bitmap was asked for";
        case MORVIX_ERR_FAULT: return "an injected fault (debugging)";
        case HOST_BAD_PAGE: return "the filter delivered a page that does not fit the file's size";
        case HOST_STOPPED: return "stopped";
        // The result says only that a write failed; the cause comes separately, as an errno value.
        case HOST_WRITE_FAILED: return systemMessage(morvixWriteError());
        default: return "unexpected result " + std::to_string(result) + " from the filter";
    }
}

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
        case EFBIG: return "file too large";
        case ELOOP: return "too many levels of symbolic links";
        case ENAMETOOLONG: return "file name too long";
        case EMFILE:
        case ENFILE: return "too many open files";
        case ENOMEM: return "out of memory";
        default: {
            std::string text = std::strerror(error);
            // Lower case, because the text follows "flic: SUBJECT: ". The cast to unsigned char is
            // needed as tolower is undefined for negative char values.
            if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}

void reportError(const std::string& subject, const std::string& reason) {
    std::lock_guard<std::mutex> lock(lineMutex);
    endProgressLine();
    std::fprintf(stderr, "flic: %s: %s\n", subject.c_str(), reason.c_str());
}

// Takes no lock itself, since reportError locks lineMutex.
void reportNote(const std::string& subject, const std::string& note) {
    if (!quietMode) reportError(subject, note);
}

void setQuiet(bool quiet) { quietMode = quiet; }
bool isQuiet() { return quietMode; }

// Whether to show the line is settled once, here. A total of 1 or less shows nothing, nor does
// standard error sent to a file or pipe.
Progress::Progress(std::string label, int32_t total)
    : label_(std::move(label)), total_(total), enabled_(!quietMode && total > 1 && isatty(STDERR_FILENO)) {}

// Also runs when an exception unwinds, so a later message starts on a fresh line. With no line
// open it prints nothing.
Progress::~Progress() {
    std::lock_guard<std::mutex> lock(lineMutex);
    endProgressLine();
}

void Progress::step(int32_t done) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(lineMutex);
    // The carriage return makes each step overwrite the one before. Nothing is erased, so a text
    // shorter than the last would leave its tail on screen; a rising `done` never shortens it.
    std::fprintf(stderr, "\rflic: %s %d/%d", label_.c_str(), done, total_);
    std::fflush(stderr);
    progressLineOpen = true;
}
