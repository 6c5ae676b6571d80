// Files the tool writes.
//
// A user's file is replaced only when it is a regular file: the new version
// is made in a temporary file beside it, which takes the file's owner, group,
// mode, ACLs and extended attributes, reaches the disk, and is renamed over
// it when complete, so that a failure, an interruption or a power cut leaves
// the old file or the new one. An existing file is replaced only with
// --force, and only when the user may write it (or owns it). A symbolic link
// is written through: the file it names gets the new version and the link
// stays. Anything else (a device, a FIFO) is written into as a stream, and
// so is standard output, which is never a terminal for a binary file. A
// file with several names (hard links) is not replaced: the other names
// would keep the old version. No output is ever written over one of the
// command's inputs. A missing folder on the way to an output is made.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/FileLock.h"
#include "files/TempFile.h"

// Records a file the command reads, so that no output goes over it.
void noteInput(const struct stat& status);
// Whether outputs may replace existing files: the command's --force.
void allowReplacing(bool allowed);

// What a name given for output stands for.
struct OutputTarget {
    enum class Kind { StandardOutput, Stream, RegularFile };
    Kind kind = Kind::RegularFile;
    std::string path;       // RegularFile: the file, symbolic links followed; Stream: as given
    HeldFolder folder;      // RegularFile: the folder it lies in, held open
    std::string name;       // RegularFile: its name in `folder`
    bool exists = false;    // RegularFile: a file is there now
    struct stat status {};  // what is there now: the existing file, or the stream
};

// False with a reason when nothing may be written at `given`: a folder, one
// of the command's inputs, a file with several names, or a name whose
// links lead nowhere writable. Makes a missing folder, with a note.
bool resolveOutput(const std::string& given, OutputTarget& target, std::string& error);
// Why an output may not go to `target`, or "" when it may: an existing file
// without --force, or one the user may neither write nor owns; standard
// output on a terminal.
std::string outputRefusal(const OutputTarget& target);
// Why the user may not change the existing file `target` itself, or "".
std::string writeRefusal(const OutputTarget& target);

// Checks every output of `paths` as writeOutput would, before anything is
// written, and removes what killed runs left of them: false with the first
// refused one in `subject` and the reason, which counts the others. What
// each name leads to is kept, for writeOutput to hold it to.
bool checkOutputs(const std::vector<std::string>& paths, std::string& subject, std::string& error);

// The last steps of a new version of a regular file `target` made in
// `temp`: the metadata of the file it replaces (`replaced` is its status,
// null for a new file), then the commit; a note about the metadata is
// reported with `subject`. `durable` makes it reach the disk before the rename.
bool replaceWith(TempFile& temp, const OutputTarget& target, const struct stat* replaced,
                 bool durable, const std::string& subject, std::string& error);

// Writes everything of the open file `from` into the stream `target`.
bool copyToStream(int from, const OutputTarget& target, std::string& error);

// Writes `size` bytes to the stream `writeOutput` hands over, straight from
// `data` after what the stream holds: one system call for a large block
// instead of a copy through the stream's buffer and two calls. False with
// the system's reason.
bool writeBlock(std::FILE* stream, const void* data, size_t size, std::string& error);

// Writes a file through `write`: "-" is standard output, a stream target is
// written into, a regular file gets a temporary file renamed over it (flushed
// to the disk first when it replaces an existing file). An output that
// checkOutputs checked is written only where it led then (a name swapped
// since for a link to another file is refused, not followed); any other is
// checked now.
bool writeOutput(const std::string& path,
                 const std::function<bool(std::FILE*, std::string&)>& write, std::string& error);
// The same for a file whose bytes are all at hand. A checked name that was
// free gets them in an unnamed file made in its folder as checkOutputs held
// it and linked at that name, which must still be free: four system calls,
// and no temporary name. Anything else goes the general way.
bool writeOutputBytes(const std::string& path, const uint8_t* data, size_t size,
                      std::string& error);
