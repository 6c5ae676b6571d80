#include "files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/Messages.h"

namespace {

// Tries after which a name that keeps changing under the lock is given up.
constexpr int LOCK_TRIES = 1000;

bool waitForLock(int fd, int operation, const std::string& path) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    if (!isQuiet() && isatty(STDERR_FILENO)) reportError(path, "waiting for another flic run to finish with it");
    while (flock(fd, operation) != 0)
        if (errno != EINTR) return false;
    return true;
}

// A file system without locks still lets a reader read: it holds one open
// file, which an edit's rename does not change.
bool locksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

bool statusOf(const std::string& path, struct stat& status, int& error) {
    if (stat(path.c_str(), &status) == 0) return true;
    error = errno;
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string notRegularReason(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return "";
    if (S_ISDIR(status.st_mode)) return "is a folder, not a FLIC file";
    std::string kind = S_ISFIFO(status.st_mode)   ? "a FIFO or pipe"
                       : S_ISCHR(status.st_mode)  ? "a character device"
                       : S_ISBLK(status.st_mode)  ? "a block device"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                                                  : "not a regular file";
    return "is " + kind + ", not a regular file: a FLIC file is read by seeking, so give a file";
}

LockedFile::~LockedFile() { release(); }

void LockedFile::release() {
    if (fd_ >= 0) close(fd_);  // ends the lock
    fd_ = -1;
    name_.clear();
}

bool LockedFile::lock(const std::string& path, bool exclusive, std::string& error) {
    release();
    for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
        struct stat named;
        int cause = 0;
        if (!statusOf(path, named, cause)) {
            error = cause == ENOENT ? "no such file" : systemMessage(cause);
            return false;
        }
        if (std::string why = notRegularReason(named); !why.empty()) {
            error = why;
            return false;
        }
        // O_NONBLOCK: should the name become a FIFO meanwhile, the open does not wait for a writer.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error = systemMessage(errno);
            return false;
        }
        if (fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode)) {
            error = "is not a regular file";
            release();
            return false;
        }
        if (!waitForLock(fd_, exclusive ? LOCK_EX : LOCK_SH, path) && (exclusive || !locksUnsupported(errno))) {
            error = "cannot lock the file: " + systemMessage(errno);
            release();
            return false;
        }
        // Still the file under this name once the lock is held?
        if (statusOf(path, named, cause) && sameFile(named, status_)) {
            fstat(fd_, &status_);  // as it stands now that no edit can change it
            std::string self = "/proc/self/fd/" + std::to_string(fd_);
            name_ = access(self.c_str(), F_OK) == 0 ? self : path;
            return true;
        }
        release();
    }
    error = "the file keeps being replaced; try again";
    return false;
}
