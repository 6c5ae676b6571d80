// A FLIC file held open and locked for one command.
//
// Every run of flic locks the animation it works on with flock(2): a shared
// lock while it reads the file (info, export, stamp), an exclusive one from
// the start of an edit (or of a create that replaces the file) until the new
// version has taken its place. Edits of one file therefore run one after
// another, and a reader sees one version from its first page to its last.
// Every run passes a turnstile on its way to the lock, so that an edit
// waits only for the readers already reading when it asked, never for
// readers that came after it. An edit replaces the file by a new one: a run
// that waited for the lock finds the name now stands for another file, and
// locks that one instead.
#pragma once

#include <sys/stat.h>

#include <string>

class LockedFile {
  public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens the regular file `path` (links followed) and locks it, waiting
    // for the runs that hold it. False with a reason the user can act on.
    bool lock(const std::string& path, bool exclusive, std::string& error);
    void release();

    int fd() const { return fd_; }
    const struct stat& status() const { return status_; }
    // A name that opens this very file, whatever becomes of its own name in
    // the meantime, for the filter that opens its files by name.
    const std::string& name() const { return name_; }

  private:
    int fd_ = -1;
    struct stat status_ {};
    std::string name_;
};

// What a name stands for, links followed: false with the system's error
// (errno) when nothing is there.
bool statusOf(const std::string& path, struct stat& status, int& error);
bool sameFile(const struct stat& a, const struct stat& b);
// Why a file of this kind cannot be read as an animation, or "" for a regular file.
std::string notRegularReason(const struct stat& status);
