// The file a writer replaces, or the free name it makes a new file at, and
// the replacement itself: the one way the tool and libflic put a new
// version of a file, or a new file, in place.
//
// A target is looked at through its folder, held open: symbolic links are
// followed to the file they name (which gets the new version; the link
// stays), and from then on every name in that folder is made, checked and
// renamed from the held folder, so that a folder moved or replaced
// meanwhile sends nothing elsewhere. The new version is made in a TempFile
// in that folder, takes the replaced file's owner, group, mode, ACLs and
// extended attributes (FileMetadata.h), reaches the disk, and takes the
// name only when it is still that very file. What may be replaced, and by
// whom, is the caller's to decide with writeAccess and replaceAccess; a
// file with several names (hard links) is for the caller to refuse
// (severalNamesReason), since a new version would split them.
#pragma once

#include <sys/stat.h>

#include <string>

#include "TempFile.h"

// A regular file, or a name where none is yet, in a folder held open.
struct FileTarget {
    std::string path;       // the file, symbolic links followed
    HeldFolder folder;      // the folder it lies in, held open
    std::string name;       // its name in `folder`
    bool exists = false;    // a file is there now
    struct stat status {};  // what is there now
};

// Told the name of a folder that was missing and is made for an output.
using FolderMade = void (*)(const std::string& folder);

// Looks at what `given` names, links followed. True for a regular file or
// a free name, with `target` filled in; true with `special` set for a
// device, FIFO or socket, of which only `target.path` (as given) and
// `target.status` are filled in: the caller writes into it or refuses it,
// and never replaces it. False with a reason for a folder or a name that
// cannot be looked at. A missing folder on the way is made when `made` is
// given (and told), else it is an error.
bool resolveFileTarget(const std::string& given, FileTarget& target, bool& special,
                       std::string& error, FolderMade made = nullptr);

// Why the existing file of this status may not be replaced for having
// several names, or "".
std::string severalNamesReason(const struct stat& status);

// 0 when the user may write the existing file `target` itself, else the
// reason as an errno value: what an edit of it needs.
int writeAccess(const FileTarget& target);
// The same for putting a new file in its place: its owner may also replace
// a read-only file of theirs, as rm -f would.
int replaceAccess(const FileTarget& target);
// A writeAccess or replaceAccess result in words, "" for 0.
std::string notWritableReason(int cause);

// The last steps of a new version of `target` made in `temp`: the metadata
// of the file it replaces (`replaced` is its status, null for a new file,
// which gets the mode the umask gives), then the commit (see TempFile).
// `durable` makes it reach the disk before the rename. `note` says what of
// the metadata could not be kept (an owner or group the process may not
// give); the error why anything but Done.
CommitResult replaceFile(TempFile& temp, const FileTarget& target, const struct stat* replaced,
                         bool durable, std::string& note, std::string& error);
