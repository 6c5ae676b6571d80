#include "commands/Output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/Messages.h"
#include "commands/Helpers.h"

namespace {

// Why the user cannot change the file at `path`, or "".
std::string notWritableReason(const std::string& path) {
    if (access(path.c_str(), W_OK) == 0) return "";
    if (errno == EROFS) return "the file is on a read-only file system";
    if (errno == EACCES) return "the file is read-only (you have no permission to write it)";
    return systemMessage(errno);
}

}  // namespace

bool startCreate(const FilterLib& lib, bool force, const std::string& out, CreateTarget& create,
                 TempFile& work) {
    std::string error;
    bool regular = true;
    if (resolveOutput(out, create.target, error)) {
        regular = create.target.kind == OutputTarget::Kind::RegularFile;
        if (create.target.kind == OutputTarget::Kind::StandardOutput && isatty(STDOUT_FILENO))
            error = "is a terminal; redirect it to a file or a pipe";
        if (regular && create.target.exists &&
            create.existing.lock(create.target.path, true, error)) {
            FlicFileInfo info;
            if (!force && create.existing.status().st_size > 0 &&
                readFileInfo(lib, create.existing.name(), info) != FLT_OK)
                error = "is not a FLIC file; refusing to overwrite it (--force overwrites it)";
        }
    }
    if (error.empty()) {
        if (regular) removeStaleTemps(create.target.path);
        work.create(regular ? create.target.path : "", error);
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
            done = replaceWith(work, create.target,
                               create.target.exists ? &create.existing.status() : nullptr, true,
                               out, error);
            break;
        case OutputTarget::Kind::Stream:
            done = copyToStream(work.fd(), create.target.path, error);
            break;
        case OutputTarget::Kind::StandardOutput:
            done = copyData(work.fd(), STDOUT_FILENO, error);
            break;
    }
    return done ? EXIT_OK : failure(out == "-" ? "standard output" : out, error);
}

bool beginEdit(const FilterLib& lib, const std::string& given, Edit& edit) {
    edit.given = given;
    if (!openAnimation(lib, given, true, edit.file, edit.info)) return false;
    if (edit.info.format != FORMAT_FLC) {
        const std::string flc = std::filesystem::path(given).replace_extension(".flc").string();
        failure(given, "only FLC files can be edited; this is an FLI file: flic convert " +
                           shellWord(given) + " " + shellWord(flc) + " makes an FLC file of it");
        return false;
    }
    std::string error;
    struct stat now;
    if (!resolveOutput(given, edit.target, error) ||
        (stat(edit.target.path.c_str(), &now) == 0 && !sameFile(now, edit.file.status()))) {
        failure(given, error.empty() ? "the file was replaced meanwhile; try again" : error);
        return false;
    }
    if (std::string why = notWritableReason(edit.target.path); !why.empty()) {
        failure(given, why);
        return false;
    }
    removeStaleTemps(edit.target.path);
    return true;
}

bool copyForEdit(Edit& edit) {
    std::string error;
    if (!edit.work.create(edit.target.path, error)) {
        failure(edit.given, error);
        return false;
    }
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
