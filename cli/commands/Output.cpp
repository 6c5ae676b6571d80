/*
 * Takes an animation from a checked target to its final place by way of a temporary file. For a
 * new file, startCreate resolves and locks the target, the command fills the temporary file, and
 * finishCreate renames or streams it. An edit runs beginEdit, copyForEdit and finishEdit in that
 * order, with Edit carrying the lock, target and copy between them. Failures are reported here, so
 * callers only pass on the exit status.
 */
#include "commands/Output.h"

#include <unistd.h>

#include <filesystem>

#include "base/Messages.h"
#include "commands/Helpers.h"

bool startCreate(const std::string& out, CreateTarget& create, TempFile& work) {
    std::string error;
    OutputTarget& target = create.target;
    // From here on a filled `error` makes the later steps skip themselves, down to the one report
    // at the end.
    if (resolveOutput(out, target, error)) error = outputRefusal(target);
    bool regular = target.kind == OutputTarget::Kind::RegularFile;
    // An edit of the file being replaced finishes first; the new file then
    // replaces the version that edit left.
    if (error.empty() && regular && target.exists && create.existing.lock(target.path, true, error))
        target.status = create.existing.status();
    if (error.empty()) {
        if (regular) {
            // Done only once any existing target is locked.
            removeStaleTemps(target.folder, {target.name});
            work.create(target.folder, target.name, error);
        } else {
            work.createPrivate(error);
        }
    }
    if (error.empty()) return true;
    failure(out == "-" ? "standard output" : out, error);
    return false;
}

int finishCreate(const std::string& out, CreateTarget& create, TempFile& work) {
    std::string error;
    bool done = false;
    switch (create.target.kind) {
        case OutputTarget::Kind::RegularFile:
            // A null status tells replaceWith that there was no earlier file at the target.
            done = replaceWith(work, create.target,
                               create.target.exists ? &create.target.status : nullptr, true, out,
                               error);
            break;
        case OutputTarget::Kind::Stream:
            done = copyToStream(work.fd(), create.target, error);
            break;
        case OutputTarget::Kind::StandardOutput:
            done = copyData(work.fd(), STDOUT_FILENO, error);
            break;
    }
    return done ? EXIT_OK : failure(out == "-" ? "standard output" : out, error);
}

bool beginEdit(const FilterLib& lib, const std::string& given, Edit& edit) {
    // Set before anything can fail, because copyForEdit and finishEdit name the file by it in
    // their messages.
    edit.given = given;
    if (!openAnimation(lib, given, true, edit.file, edit.info)) return false;
    if (edit.info.format != FORMAT_FLC) {
        const std::string flc = std::filesystem::path(given).replace_extension(".flc").string();
        failure(given, "only FLC files can be edited; this is an FLI file: flic convert " +
                           shellWord(given) + " " + shellWord(flc) + " makes an FLC file of it");
        return false;
    }
    std::string error;
    // The path is resolved after the lock was taken, so it may lead to another file by now.
    // Comparing it with the locked file keeps the edit from replacing a version it never read.
    if (!resolveOutput(given, edit.target, error) ||
        (edit.target.exists && !sameFile(edit.target.status, edit.file.status()))) {
        failure(given, error.empty() ? "the file was replaced meanwhile; try again" : error);
        return false;
    }
    // An edit is the user's request to change FILE: no --force, but the
    // permission to write FILE itself.
    if (std::string why = writeRefusal(edit.target); !why.empty()) {
        failure(given, why);
        return false;
    }
    removeStaleTemps(edit.target.folder, {edit.target.name});
    return true;
}

bool copyForEdit(Edit& edit) {
    std::string error;
    if (!edit.work.create(edit.target.folder, edit.target.name, error)) {
        failure(edit.given, error);
        return false;
    }
    // Copies through the locked descriptor, not the path, so the copy is of the very file that
    // edit.info describes.
    if (!edit.work.copyFrom(edit.file.fd(), error)) {
        failure(edit.given, "cannot copy the file for editing: " + error);
        return false;
    }
    return true;
}

int finishEdit(Edit& edit) {
    std::string error;
    if (!replaceWith(edit.work, edit.target, &edit.file.status(), true, edit.given, error))
        return failure(edit.given, error);
    return EXIT_OK;
}
