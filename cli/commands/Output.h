// Where a command writes an animation: a new file (create, convert,
// optimize -o) or a new version of the FLC file it edits (append, insert,
// replace, delete, set, optimize). Either is made in a temporary file that
// takes the target's place only once every step succeeded (see
// files/FileOps.h for what a replacement keeps).
#pragma once

#include <string>

#include "files/FileLock.h"
#include "files/FileOps.h"
#include "files/TempFile.h"
#include "filter/FilterLib.h"
#include "filter/FlicHost.h"

// Where a new animation is written: OUT resolved, and an existing file
// there locked.
struct CreateTarget {
    OutputTarget target;
    LockedFile existing;
};
// Checks OUT and makes the temporary file the new animation is written in:
// beside OUT, or in the temporary folder when OUT is a stream. An existing
// file is replaced only with --force (see files/FileOps.h). False
// (reported) when nothing may be written there.
bool startCreate(const std::string& out, CreateTarget& create, TempFile& work);
// Puts the finished animation in OUT's place (or streams it into OUT).
int finishCreate(const std::string& out, CreateTarget& create, TempFile& work);

// An edit of an existing FLC file: the file locked from start to end, its
// description read under the lock, a copy beside it that the filter
// changes, and that copy renamed over it once every step succeeded.
struct Edit {
    std::string given;  // the file as the user named it, for messages
    LockedFile file;
    OutputTarget target;  // the file itself, links followed
    FlicFileInfo info;
    TempFile work;
};
// Locks and describes FILE; false (reported) when it cannot be edited.
bool beginEdit(const FilterLib& lib, const std::string& given, Edit& edit);
// Makes the copy the filter edits; false (reported) when it cannot.
bool copyForEdit(Edit& edit);
// Puts the edited copy in the file's place, with the file's owner, mode and attributes.
int finishEdit(Edit& edit);
