// A new version of a file, made beside it and put in its place only when
// complete: no failure leaves a file half-written.
#pragma once

#include <string>

namespace flicapi {

struct NewVersion {
    std::string target;  // the file the new version replaces (links resolved)
    std::string temp;    // ".NAME.flic-XXXXXX" beside it
    int fd = -1;         // the new version, locked while it is made
    int mode = 0;        // the permission bits it gets when it takes the target's place
};

// Makes an empty file beside `path` (a name, or a link to a file: the file
// gets the new version and the link stays). A new file (`copyOf` < 0) gets
// the permissions the umask gives it; a copy of the open file `copyOf` is
// the user's alone while it is made and gets that file's permissions, and
// holds its bytes. The lock on the temporary file tells the flic tool that
// it is in use. Returns a flic.h code.
int beginNewVersion(const std::string& path, int copyOf, NewVersion& version);
// The name the filter opens the new version by, whatever its name becomes.
std::string filterName(const NewVersion& version);
// Flushes it to the disk, renames it over the target and flushes the
// folder; removes it on failure. Returns a flic.h code.
int commitNewVersion(NewVersion& version);
// Removes it; harmless on one that was committed or never made.
void discardNewVersion(NewVersion& version);

}  // namespace flicapi
