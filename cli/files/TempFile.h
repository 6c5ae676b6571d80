// Temporary files: where every new version of a file is made before it
// takes the file's place.
//
// No name in a folder is trusted once it is made: another user who may
// write the folder can swap any name for a link to a file of yours. So a
// temporary file is made unnamed (O_TMPFILE) in its target's folder, which
// the tool holds open, and is written, read back and checked only through
// the descriptor the tool holds; the filter, which opens files by name, is
// handed /proc/self/fd/N, a name that opens that very file whatever becomes
// of any name in the folder. The file gets a name only when it is complete:
// a new file is linked straight to its name (which must still be free), a
// new version of an existing file is linked to ".NAME.flic-XXXXXX" and at
// once renamed over NAME, each name checked to be that very file. A run
// killed in the middle of a write therefore leaves nothing behind, except
// in that last instant.
//
// Where the file system has no unnamed files, the file is named
// ".NAME.flic-XXXXXX" from the start (still written through the held
// descriptor). A named temporary file is locked (flock) by its maker until
// it is gone or renamed: one that nobody holds was left by a run that died
// and is removed the next time its target is written. Where /proc is not
// mounted, the filter can only be handed that name, which is then trusted.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <set>
#include <string>

// Copies everything from the open file `from` (from its start) to `to` (at
// its position); false with the system's reason.
bool copyData(int from, int to, std::string& error);
// Writes all `size` bytes to `to`, as many calls as the system takes; false
// with the system's reason.
bool writeAll(int to, const void* data, size_t size, std::string& error);

// "/proc/self/fd/N": a name that opens the very file the descriptor `fd`
// holds, or "" where /proc is not mounted.
std::string descriptorName(int fd);

// A folder held open (O_PATH): every name the tool makes, checks or renames
// in it is looked up from this descriptor, so that a folder moved or
// replaced meanwhile sends nothing elsewhere.
class HeldFolder {
  public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;

    // False with errno set when `path` cannot be opened as a folder.
    bool open(const std::string& path);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes an empty file for a new version of `name` in `folder` (which
    // must stay open until this file is committed or gone), readable by the
    // user alone: a copy of a private file is never open to others while it
    // is edited. A new version takes the old one's permissions when it
    // replaces it (keepMetadata), a new file those the umask gives
    // (useNewFileMode). It is removed when the guard ends, or when the tool
    // is interrupted, unless commit() gave it its name.
    bool create(const HeldFolder& folder, const std::string& name, std::string& error);
    // The same in the temporary folder, for a file that never gets a name
    // of its own (a copy of standard input, an animation for a stream).
    bool createPrivate(std::string& error);
    // Gives it the permissions the umask gives a new file.
    void useNewFileMode();
    // Fills it with everything read from the open file `from`.
    bool copyFrom(int from, std::string& error) { return copyData(from, fd_, error); }
    // Flushes it to the disk when `durable`, gives it the target's name,
    // then flushes the folder (so the name itself is on the disk). With
    // `replaced` null the name must still be free; otherwise it must still
    // name that file (or nothing). False with the reason when anything is
    // not as it must be: the file is then gone and, unless the reason says
    // otherwise, the target untouched.
    bool commit(bool durable, const struct stat* replaced, std::string& error);

    // A name that opens this very file: what the filter is handed.
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }

  private:
    bool make(const HeldFolder& folder, const std::string& target, std::string& error);
    bool giveTempName(std::string& error);
    bool isStillOurs(const std::string& entry) const;
    void discard();

    HeldFolder ownFolder_;                // the temporary folder, for a private file
    const HeldFolder* folder_ = nullptr;  // where it lies
    std::string target_;                  // the name it is for
    std::string tempName_;                // its temporary name while it has one
    std::string name_;                    // for the filter
    int fd_ = -1;
    int slot_ = -1;
};

// The name part every temporary file of `target` (a file name without
// folder) has: ".NAME.flic-".
std::string tempPrefix(const std::string& target);

// Removes the temporary files in `folder` of the names `targets` (file
// names without folder) that no living run holds, in one pass over the folder.
void removeStaleTemps(const HeldFolder& folder, const std::set<std::string>& targets);

// Makes Ctrl-C, termination, a hang-up and a broken pipe remove the
// temporary names in use before the tool ends; a write past the file size
// limit (ulimit -f) becomes an error instead of a silent end.
void installInterruptCleanup();
