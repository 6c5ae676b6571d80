/*
 * Puts output in place in one step: a TempFile creates a hidden file beside the target, the caller
 * fills it by name, and commit() renames it over the target. Unless that happens, the destructor
 * removes it. Each temporary path is also entered in a fixed table of slots shared with the signal
 * handler, which unlinks the active ones before the process ends. writeOutput wraps the same
 * sequence around a callback, or passes the callback standard output.
 */
#include "FileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "Args.h"

namespace fs = std::filesystem;

namespace {

// Temporary files in use, for the interrupt handler (which may only unlink):
// one for each worker thread writing a file and a few for the command. A
// slot is claimed (compare-and-swap, so threads never share one), filled,
// and only then marked active for the handler.
constexpr int TEMP_SLOTS = MAX_JOBS + 8;
constexpr int SLOT_FREE = 0;
constexpr int SLOT_CLAIMED = 1;
constexpr int SLOT_ACTIVE = 2;
// Plain character arrays in static storage, so the handler can read a path without touching the
// heap or a std::string that is being changed.
std::array<char[PATH_MAX], TEMP_SLOTS> activeTemps{};
std::atomic<int> activeUsed[TEMP_SLOTS] = {};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the slots");

// Returns -1 when the path, with its terminating zero, does not fit or no slot is free. The
// temporary file still works then; only the removal on a signal is lost.
int registerTemp(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        // Set afresh on each turn, because a failed exchange overwrites it with the value it
        // found.
        int expected = SLOT_FREE;
        if (activeUsed[i].compare_exchange_strong(expected, SLOT_CLAIMED)) {
            std::memcpy(activeTemps[i], path.c_str(), path.size() + 1);
            // The release store pairs with the acquire load in onInterrupt: a handler that sees
            // SLOT_ACTIVE also sees the complete path.
            activeUsed[i].store(SLOT_ACTIVE, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void onInterrupt(int signal) {
    for (int i = 0; i < TEMP_SLOTS; ++i)
        if (activeUsed[i].load(std::memory_order_acquire) == SLOT_ACTIVE) unlink(activeTemps[i]);
    // With the default action restored, raising the signal again ends the process as one killed by
    // that signal, which is what its parent then sees.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string errnoText() { return std::strerror(errno); }

// Permissions a new file gets under the process's umask.
mode_t defaultFileMode() {
    // The mask can only be read by setting one, so the old value is put back at once. A mask of
    // 022 gives 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    if (path_.empty()) return;
    if (slot_ >= 0) activeUsed[slot_].store(SLOT_FREE);
    unlink(path_.c_str());
    path_.clear();
    slot_ = -1;
}

bool TempFile::create(const std::string& target, std::string& error) {
    discard();
    fs::path t(target);
    // A bare name has no parent path, so "." stands in. Staying in the target's directory keeps
    // the later rename within one file system.
    fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
    std::string hidden = ".";
    hidden += t.filename().string();
    hidden += ".flic-XXXXXX";
    // For "out/a.flc" this is "out/.a.flc.flic-XXXXXX"; mkstemp replaces the X characters in
    // place, so `templ` then holds the real name.
    std::string templ = (dir / hidden).string();
    int fd = mkstemp(templ.data());
    if (fd < 0) {
        error = "cannot create a temporary file in " + dir.string() + ": " + errnoText();
        return false;
    }
    // mkstemp creates the file for its owner alone, and the rename would carry that mode over to
    // the target.
    fchmod(fd, defaultFileMode());
    close(fd);
    path_ = templ;
    target_ = target;
    slot_ = registerTemp(path_);
    return true;
}

bool TempFile::copyOf(const std::string& target, std::string& error) {
    if (!create(target, error)) return false;
    std::error_code ec;
    // Overwriting is required because create() has already made the empty file.
    fs::copy_file(target, path_, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(path_, fs::status(target).permissions(), ec);
    if (ec) {
        error = "cannot copy the file for editing: " + ec.message();
        discard();
        return false;
    }
    return true;
}

bool TempFile::commit(std::string& error) {
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        // The error text is taken before discard(), whose unlink could change errno.
        error = "cannot replace the file: " + errnoText();
        discard();
        return false;
    }
    if (slot_ >= 0) activeUsed[slot_].store(SLOT_FREE);
    // An empty path marks the guard as done, so the destructor will not unlink anything.
    path_.clear();
    slot_ = -1;
    return true;
}

bool writeOutput(const std::string& path,
                 const std::function<bool(std::FILE*, std::string&)>& write, std::string& error) {
    if (path == "-") {
        if (!write(stdout, error)) return false;
        if (std::fflush(stdout) != 0) {
            error = "cannot write to standard output: " + errnoText();
            return false;
        }
        return true;
    }
    TempFile temp;
    if (!temp.create(path, error)) return false;
    std::FILE* file = std::fopen(temp.path().c_str(), "wb");
    if (file == nullptr) {
        error = errnoText();
        return false;
    }
    bool written = write(file, error);
    // Closing flushes the last buffered bytes, so a full disk may show up only here. An error
    // already reported by `write` is kept.
    if (std::fclose(file) != 0 && written) {
        error = errnoText();
        written = false;
    }
    return written && temp.commit(error);
}

void installInterruptCleanup() {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, onInterrupt);
}
