// Temporary files: where every new version of a file is made before it
// takes the file's place.
//
// A temporary file lies beside its target as ".NAME.flic-XXXXXX", so that
// the rename over the target stays on one file system and the tool knows its
// own. Its maker holds an exclusive lock on it (flock) until it is gone or
// renamed: one that nobody holds was left by a run that died (SIGKILL, a
// crash) and is removed the next time its target is edited or created.
#pragma once

#include <cstddef>
#include <string>

// Copies everything from the open file `from` (from its start) to `to` (at
// its position); false with the system's reason.
bool copyData(int from, int to, std::string& error);
// Writes all `size` bytes to `to`, as many calls as the system takes; false
// with the system's reason.
bool writeAll(int to, const void* data, size_t size, std::string& error);
// Gives the unnamed file `fd` (opened with O_TMPFILE) the name `path`;
// false with errno EEXIST when the name is taken.
bool linkUnnamed(int fd, const std::string& path);

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes an empty file beside `target`, or in the temporary folder when
    // `target` is empty, readable by the user alone: a copy of a private file
    // is never open to others while it is edited. A new version takes the
    // old one's permissions when it replaces it (keepMetadata), a new file
    // those the umask gives (useNewFileMode). It is removed when the guard ends, or when the
    // tool is interrupted, unless commit() renamed it over the target.
    bool create(const std::string& target, std::string& error);
    // Gives it the permissions the umask gives a new file.
    void useNewFileMode();
    // Fills it with everything read from the open file `from`.
    bool copyFrom(int from, std::string& error) { return copyData(from, fd_, error); }
    // Flushes it to the disk when `durable`, renames it over the target, then
    // flushes the target's folder (so the rename itself is on the disk).
    bool commit(bool durable, std::string& error);

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    void discard();
    std::string path_;
    std::string target_;
    int fd_ = -1;
    int slot_ = -1;
};

// Removes the temporary files of `target` that no living run holds.
void removeStaleTemps(const std::string& target);

// Makes Ctrl-C, termination, a hang-up and a broken pipe remove the
// temporary files in use before the tool ends.
void installInterruptCleanup();
