#include "files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/Messages.h"
#include "files/TempFile.h"

namespace {

// Tries after which a name that keeps changing under the lock is given up.
constexpr int LOCK_TRIES = 1000;
// The turnstile's byte: one far past the end of any FLIC file.
constexpr off_t TURNSTILE_BYTE = off_t{1} << 62;
// File systems whose flock(2) is made of byte-range locks, which would
// meet the turnstile's own: there runs take the lock without it.
constexpr long NFS_MAGIC = 0x6969, CIFS_MAGIC = 0xFF534D42, SMB2_MAGIC = 0xFE534D42;

void sayWaiting(const std::string& path, bool& told) {
    if (!told && !isQuiet() && isatty(STDERR_FILENO))
        reportError(path, "waiting for another flic run to finish with it");
    told = true;
}

// A file system without locks still lets a reader read: it holds one open
// file, which an edit's rename does not change.
bool locksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool takeFlock(int fd, int operation, const std::string& path, bool& told) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    sayWaiting(path, told);
    while (flock(fd, operation) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The turnstile every run passes on its way to the flock lock: an open file
// description lock (fcntl F_OFD_SETLKW) on one byte of the file, held only
// while the run waits for flock, a read lock for a reader and a write lock
// for an edit. flock alone lets readers in while an edit waits, and readers
// that keep overlapping would keep it waiting for ever; an edit waiting in
// the turnstile keeps every later run out, so it waits only for the readers
// that were reading when it asked. (Readers hold their read lock for a few
// system calls, so they cannot keep an edit out of the turnstile.)
bool setTurnstile(int fd, short type, bool wait) {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = TURNSTILE_BYTE;
    byte.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &byte) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool turnstileApplies(int fd) {
    struct statfs where;
    if (fstatfs(fd, &where) != 0) return false;
    long type = static_cast<long>(where.f_type);
    return type != NFS_MAGIC && type != CIFS_MAGIC && type != SMB2_MAGIC;
}

// Through the turnstile, then the flock lock; false with errno set. An
// edit's write lock needs `fd` open for writing: without it (a file the user
// may replace but not write), flock alone.
bool lockFile(int fd, bool exclusive, const std::string& path) {
    bool told = false;
    bool gate = turnstileApplies(fd);
    short type = exclusive ? F_WRLCK : F_RDLCK;
    if (gate && !setTurnstile(fd, type, false)) {
        if (errno == EAGAIN || errno == EACCES) {
            sayWaiting(path, told);
            if (!setTurnstile(fd, type, true)) return false;
        } else {
            gate = false;  // no such locks here: flock alone
        }
    }
    bool locked = takeFlock(fd, exclusive ? LOCK_EX : LOCK_SH, path, told);
    int cause = errno;
    if (gate) setTurnstile(fd, F_UNLCK, false);
    errno = cause;
    return locked;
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
        // O_NONBLOCK: should the name become a FIFO meanwhile, the open does
        // not wait for a writer. An edit's descriptor is open for writing
        // where it may be, for the turnstile's write lock; nothing is
        // written through it.
        constexpr int flags = O_NONBLOCK | O_CLOEXEC;
        fd_ = exclusive ? open(path.c_str(), O_RDWR | flags) : -1;
        if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | flags);
        if (fd_ < 0) {
            error = systemMessage(errno);
            return false;
        }
        if (fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode)) {
            error = "is not a regular file";
            release();
            return false;
        }
        if (!lockFile(fd_, exclusive, path) && (exclusive || !locksUnsupported(errno))) {
            error = "cannot lock the file: " + systemMessage(errno);
            release();
            return false;
        }
        // Still the file under this name once the lock is held?
        if (statusOf(path, named, cause) && sameFile(named, status_)) {
            fstat(fd_, &status_);  // as it stands now that no edit can change it
            name_ = descriptorName(fd_);
            if (name_.empty()) name_ = path;
            return true;
        }
        release();
    }
    error = "the file keeps being replaced; try again";
    return false;
}
