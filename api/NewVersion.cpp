#include "NewVersion.h"

#include <cerrno>

#include "flic.h"

namespace flicapi {

namespace {

// A refusal of writeAccess or replaceAccess as a flic.h code.
int accessCode(int cause) {
    if (cause == 0) return FLIC_OK;
    return cause == EACCES || cause == EPERM || cause == EROFS ? FLIC_ERR_DENIED : FLIC_ERR_OPEN;
}

// Whether the existing file `target` may be replaced by a new file.
int replaceable(const FileTarget& target) {
    if (!severalNamesReason(target.status).empty()) return FLIC_ERR_LINKS;
    return accessCode(replaceAccess(target));
}

// `path` as a target: a regular file or a free name, never a device or a
// FIFO (a library call names a file to make), in a folder that exists.
int resolve(const std::string& path, FileTarget& target) {
    std::string error;
    bool special = false;
    if (!resolveFileTarget(path, target, special, error) || special) return FLIC_ERR_OPEN;
    return FLIC_OK;
}

int makeWork(NewVersion& version) {
    std::string error;
    removeStaleTemps(version.target.folder, {version.target.name});
    return version.work.create(version.target.folder, version.target.name, error) ? FLIC_OK
                                                                                  : FLIC_ERR_OPEN;
}

}  // namespace

int beginNewFile(const std::string& path, NewVersion& version) {
    int result = resolve(path, version.target);
    if (result == FLIC_OK && version.target.exists) result = replaceable(version.target);
    return result == FLIC_OK ? makeWork(version) : result;
}

int lockForEdit(const std::string& path, NewVersion& version) {
    std::string error;
    return version.file.lock(path, true, error) ? FLIC_OK : FLIC_ERR_OPEN;
}

int copyForEdit(const std::string& path, NewVersion& version) {
    FileTarget& target = version.target;
    int result = resolve(path, target);
    if (result != FLIC_OK) return result;
    if (!target.exists || !sameFile(target.status, version.file.status())) return FLIC_ERR_CHANGED;
    if (!severalNamesReason(target.status).empty()) return FLIC_ERR_LINKS;
    // An edit needs the permission to write the file itself, not only its folder.
    result = accessCode(writeAccess(target));
    if (result != FLIC_OK) return result;
    target.status = version.file.status();
    result = makeWork(version);
    std::string error;
    if (result == FLIC_OK && !version.work.copyFrom(version.file.fd(), error))
        result = FLIC_ERR_WRITE;
    return result;
}

int commitNewVersion(NewVersion& version) {
    FileTarget& target = version.target;
    std::string error;
    if (target.exists && version.file.fd() < 0) {
        // A new file in place of an existing one: under that file's lock,
        // checked again as it is now (an edit may have made a new version).
        if (!version.file.lock(target.path, true, error)) return FLIC_ERR_OPEN;
        target.status = version.file.status();
        if (int result = replaceable(target); result != FLIC_OK) return result;
    }
    // An owner or a group that cannot be kept is the editor's (the note the
    // tool shows is not a failure).
    std::string note;
    CommitResult done = replaceFile(version.work, target, target.exists ? &target.status : nullptr,
                                    true, note, error);
    version.file.release();
    switch (done) {
        case CommitResult::Done: return FLIC_OK;
        case CommitResult::Changed: return FLIC_ERR_CHANGED;
        default: return FLIC_ERR_WRITE;
    }
}

}  // namespace flicapi
