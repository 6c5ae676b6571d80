// Files the tool writes.
//
// A user's file is replaced only when it is a regular file: the new version
// is made in a temporary file beside it, which takes the file's owner, group,
// mode, ACLs and extended attributes, reaches the disk, and is renamed over
// it when complete, so that a failure, an interruption or a power cut leaves
// the old file or the new one. A symbolic link is written through: the file
// it names gets the new version and the link stays. Anything else (a
// device, a FIFO) is written into as a stream. A file with several names
// (hard links) is not replaced: the other names would keep the old version.
// No output is ever written over one of the command's inputs.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "files/FileLock.h"
#include "files/TempFile.h"

// Records a file the command reads, so that no output goes over it.
void noteInput(const struct stat& status);

// What a name given for output stands for.
struct OutputTarget {
    enum class Kind { StandardOutput, Stream, RegularFile };
    Kind kind = Kind::RegularFile;
    std::string path;     // RegularFile: the file, symbolic links followed; Stream: as given
    bool exists = false;  // RegularFile: a file is there now
};

// False with a reason when nothing may be written at `given`: a folder, one
// of the command's inputs, a file with several names, or a name whose
// links lead nowhere writable.
bool resolveOutput(const std::string& given, OutputTarget& target, std::string& error);

// The last steps of a new version of a regular file `target.path` made in
// `temp`: the metadata of the file it replaces (`replaced` is its status),
// then the commit; a note about the metadata is reported with `subject`.
// `durable` makes it reach the disk before the rename.
bool replaceWith(TempFile& temp, const OutputTarget& target, const struct stat* replaced,
                 bool durable, const std::string& subject, std::string& error);

// Writes everything of the open file `from` into the stream target `path`.
bool copyToStream(int from, const std::string& path, std::string& error);

// Writes `size` bytes to the stream `writeOutput` hands over, straight from
// `data` after what the stream holds: one system call for a large block
// instead of a copy through the stream's buffer and two calls. False with
// the system's reason.
bool writeBlock(std::FILE* stream, const void* data, size_t size, std::string& error);

// Writes a file through `write`: "-" is standard output, a stream target is
// written into, a regular file gets a temporary file renamed over it (flushed
// to the disk first when it replaces an existing file).
bool writeOutput(const std::string& path,
                 const std::function<bool(std::FILE*, std::string&)>& write, std::string& error);
// The same for a file whose bytes are all at hand. A name nothing holds yet
// gets them in an unnamed file that is then linked at it, so that the file
// appears complete or not at all: four system calls, and no temporary name.
bool writeOutputBytes(const std::string& path, const uint8_t* data, size_t size,
                      std::string& error);
