// A new file, or a new version of a file, made beside it and put in its
// place only when complete, the way the flic tool writes its files (the
// files library, FileTarget.h): unnamed until complete and written only
// through the descriptor held, every name made and checked from the folder
// held, the file's owner, group, mode, ACLs and extended attributes kept,
// under the tool's lock and turnstile, a file with several names refused.
#pragma once

#include <string>

#include "FileLock.h"
#include "FileTarget.h"
#include "TempFile.h"

namespace flicapi {

struct NewVersion {
    LockedFile file;    // the file it replaces, locked (an edit's from its start)
    FileTarget target;  // where it goes
    TempFile work;      // the new version, in target's folder (so it goes first)
};

// Starts a new file at `path`: a free name, or a regular file of one name
// that the process may write or owns (a symbolic link is followed; the
// file it names gets the new file), in a folder that exists. Returns a
// flic.h code.
int beginNewFile(const std::string& path, NewVersion& version);
// Locks the FLC file at `path` for an edit, waiting for the edits and
// readers of other programs (the flic tool's too) that came before;
// `version.file.name()` then reads it. Returns a flic.h code.
int lockForEdit(const std::string& path, NewVersion& version);
// Then makes the copy the edit changes, once the file is found to be one
// the process may write, of one name. Returns a flic.h code.
int copyForEdit(const std::string& path, NewVersion& version);
// The name the filter opens the new version by, whatever becomes of any
// name in the folder.
inline const std::string& filterName(const NewVersion& version) { return version.work.name(); }
// Puts the new version in its place: a new file that replaces an existing
// one first takes that file's lock, so that an edit in progress finishes
// first. Whatever the result, the new version is gone afterwards (in place
// or removed). Returns a flic.h code.
int commitNewVersion(NewVersion& version);

}  // namespace flicapi
