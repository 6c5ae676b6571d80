#include "files/TempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/Messages.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TEMP_MARK = ".flic-";
constexpr size_t RANDOM_CHARS = 6;
constexpr const char RANDOM_ALPHABET[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// A temporary name carries at most this much of its target's name, so that
// it stays within the file system's 255-byte limit.
constexpr size_t MAX_NAME_PART = 200;

// Temporary files in use, for the interrupt handler, which may only read
// lock-free atomics and unlink. A slot is FREE, FILLING (its name being
// written) or NAMED; the handler removes the NAMED ones. A name is NAMED
// before the file is made under it, so no signal finds a file it misses.
enum SlotState : int { FREE, FILLING, NAMED };
constexpr int TEMP_SLOTS = 64;
char slotNames[TEMP_SLOTS][PATH_MAX];
std::atomic<int> slotStates[TEMP_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free);

int claimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        int expected = FREE;
        if (!slotStates[i].compare_exchange_strong(expected, FILLING)) continue;
        std::memcpy(slotNames[i], path.c_str(), path.size() + 1);
        slotStates[i].store(NAMED);
        return i;
    }
    return -1;  // without a slot the file is still removed by its guard, or later as stale
}

void releaseSlot(int& slot) {
    if (slot >= 0) slotStates[slot].store(FREE);
    slot = -1;
}

void onInterrupt(int signal) {
    for (int i = 0; i < TEMP_SLOTS; ++i)
        if (slotStates[i].load() == NAMED) unlink(slotNames[i]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Permissions a new file gets under the process's umask (read once: umask
// can only be read by setting it).
mode_t newFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

std::string randomChars() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof RANDOM_ALPHABET - 2);
    std::string text;
    for (size_t i = 0; i < RANDOM_CHARS; ++i) text += RANDOM_ALPHABET[pick(generator)];
    return text;
}

// ".NAME.flic-": how every temporary name of `target` begins.
std::string tempPrefix(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.size() > MAX_NAME_PART) name.resize(MAX_NAME_PART);
    return "." + name + TEMP_MARK;
}

fs::path folderOf(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

bool isTempName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + RANDOM_CHARS || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (std::strchr(RANDOM_ALPHABET, name[i]) == nullptr) return false;
    return true;
}

}  // namespace

bool linkUnnamed(int fd, const std::string& path) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;  // without /proc
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    if (!path_.empty()) unlink(path_.c_str());
    releaseSlot(slot_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_.clear();
}

bool TempFile::create(const std::string& target, std::string& error) {
    discard();
    bool inTempFolder = target.empty();
    fs::path folder = inTempFolder ? fs::temp_directory_path() : folderOf(target);
    std::string prefix = inTempFolder ? std::string(".flic") + TEMP_MARK : tempPrefix(target);
    // An unnamed file, locked before it gets its name, so that no other run
    // can take it for a stale one; where the file system has no unnamed
    // files, a named one locked at once.
    int unnamed = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) flock(unnamed, LOCK_EX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = (folder / (prefix + randomChars())).string();
        int slot = claimSlot(path);
        int fd = -1;
        if (unnamed >= 0) {
            if (linkUnnamed(unnamed, path)) std::swap(fd, unnamed);
        } else {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) flock(fd, LOCK_EX);
        }
        if (fd < 0) {
            int cause = errno;
            releaseSlot(slot);
            if (cause == EEXIST) continue;
            if (unnamed >= 0) {  // the unnamed file cannot be named here: a named one then
                close(unnamed);
                unnamed = -1;
                continue;
            }
            error = "cannot create the new version's temporary file in " + folder.string() + ": " +
                    systemMessage(cause);
            return false;
        }
        path_ = path;
        target_ = target;
        fd_ = fd;
        slot_ = slot;
        return true;
    }
    if (unnamed >= 0) close(unnamed);
    error = "cannot find a free temporary name in " + folder.string();
    return false;
}

bool writeAll(int to, const void* data, size_t size, std::string& error) {
    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(to, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemMessage(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool copyData(int from, int to, std::string& error) {
    off_t at = 0;
    struct stat target;
    bool regular = fstat(to, &target) == 0 && S_ISREG(target.st_mode);
    while (regular) {
        ssize_t n = copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0 || errno == EINTR) continue;
        // EBADF: `to` was opened to append (a shell's >>), which copy_file_range refuses.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF)
            break;
        error = systemMessage(errno);
        return false;
    }
    // The plain way, for streams and file systems without copy_file_range.
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemMessage(errno);
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(to, buffer, static_cast<size_t>(n), error)) return false;
        at += n;
    }
}

void TempFile::useNewFileMode() {
    if (fd_ >= 0) fchmod(fd_, newFileMode());
}

bool TempFile::commit(bool durable, std::string& error) {
    if (durable && fsync(fd_) != 0) {
        error = "cannot store the file on the disk: " + systemMessage(errno);
        discard();
        return false;
    }
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        error = "cannot put the new version in the file's place: " + systemMessage(errno);
        discard();
        return false;
    }
    path_.clear();  // it is the target now
    releaseSlot(slot_);
    close(fd_);
    fd_ = -1;
    if (!durable) return true;
    int folder = open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool stored = folder >= 0 && (fsync(folder) == 0 || errno == EINVAL);
    if (!stored)
        error = "the file is replaced, but the change may not be on the disk yet: " +
                systemMessage(errno);
    if (folder >= 0) close(folder);
    return stored;
}

void removeStaleTemps(const std::string& target) {
    fs::path folder = folderOf(target);
    std::string prefix = tempPrefix(target);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (!isTempName(entry->d_name, prefix)) continue;
        int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        // Unlocked: its run is gone. The name must still be that file.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            unlinkat(dirFd, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

void installInterruptCleanup() {
    newFileMode();  // read the umask while the tool has one thread
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, onInterrupt);
}
