/*
 * Settles which file a given name stands for and puts a new version in its place.
 * resolveFileTarget follows links to the end, holds the folder open and records the name within
 * it; the access checks and replaceFile then look the name up from that folder, so a folder
 * renamed meanwhile does not lead them elsewhere. A special file gets only its path and status,
 * with no folder held, so those later steps are not for it.
 */
#include "FileTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "FileLock.h"
#include "FileMetadata.h"
#include "SystemMessage.h"

namespace fs = std::filesystem;

namespace {

// The name a chain of symbolic links ends at, when nothing is there yet.
std::string endOfLinks(const std::string& given) {
    fs::path at = given;
    // The limit ends a loop of links. With a pointing to b and b to a missing file, lstat fails on
    // the missing name and that name is the result.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        fs::path next(std::string(link, static_cast<size_t>(n)));
        // A relative link counts from the folder of the link itself: /a/x pointing to b/c leads to
        // /a/b/c.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

// Opens the folder of a target, making it (and the folders above it) when
// it is missing and `made` is given.
bool openFolder(const fs::path& path, HeldFolder& folder, FolderMade made, std::string& error) {
    if (folder.open(path.string())) return true;
    std::error_code ec;
    if (errno == ENOENT && made != nullptr && fs::create_directories(path, ec)) {
        made(path.string());
        if (folder.open(path.string())) return true;
    }
    // An error from making the folders takes precedence over errno, as it tells why the missing
    // folder could not be made.
    int cause = ec ? ec.value() : errno;
    error = "cannot reach the folder " + path.string() + ": " + systemMessage(cause);
    return false;
}

}  // namespace

bool resolveFileTarget(const std::string& given, FileTarget& target, bool& special,
                       std::string& error, FolderMade made) {
    special = false;
    struct stat status;
    int cause = 0;
    bool exists = statusOf(given, status, cause);
    // A missing file is no error here, since the target may be new; any other failure to look at
    // it is.
    if (!exists && cause != ENOENT) {
        error = systemMessage(cause);
        return false;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        error = "is a folder";
        return false;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        special = true;
        target.path = given;
        target.status = status;
        return true;
    }
    // A regular file, or a new one: its folder held, its name looked at from there.
    std::error_code ec;
    fs::path end = exists ? fs::canonical(given, ec) : fs::path(endOfLinks(given));
    // The file can vanish between the two looks; the given name is then used and the check from
    // the held folder decides.
    if (ec) end = given;
    std::string name = end.filename().string();
    if (name.empty() || name == "." || name == "..") {
        error = "names a folder, not a file";
        return false;
    }
    if (!openFolder(end.has_parent_path() ? end.parent_path() : fs::path("."), target.folder, made,
                    error))
        return false;
    target.path = end.string();
    target.name = name;
    // Links were followed above, so one found here means the name changed since, and it is refused
    // below with other non-regular files. The status kept is the one read through the held folder.
    if (fstatat(target.folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // a new file, or the one a dangling link names
        error = systemMessage(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "keeps changing while it is looked at; try again";
        return false;
    }
    target.exists = true;
    target.status = status;
    return true;
}

std::string severalNamesReason(const struct stat& status) {
    if (status.st_nlink <= 1) return "";
    return "has " + std::to_string(status.st_nlink) +
           " names (hard links), which a new version would split: the other names would keep "
           "the old one; work on a copy, or remove the other names first";
}

// Asks with the effective user and group, which are the ones that count when a file is opened.
// Returns 0 or the errno value.
int writeAccess(const FileTarget& target) {
    if (faccessat(target.folder.fd(), target.name.c_str(), W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    return errno;
}

// Replacing does not write into the old file, so its owner may do it even when the mode is 0444.
// Another user still gets EACCES, and a read-only file system still refuses everyone.
int replaceAccess(const FileTarget& target) {
    int cause = writeAccess(target);
    return cause == EACCES && target.status.st_uid == geteuid() ? 0 : cause;
}

std::string notWritableReason(int cause) {
    if (cause == 0) return "";
    if (cause == EROFS) return "the file is on a read-only file system";
    if (cause == EACCES) return "the file is read-only (you have no permission to write it)";
    return systemMessage(cause);
}

CommitResult replaceFile(TempFile& temp, const FileTarget& target, const struct stat* replaced,
                         bool durable, std::string& note, std::string& error) {
    if (replaced == nullptr) {
        temp.useNewFileMode();
    } else {
        // The attributes are read from the file itself, not from its name.
        int held = openat(target.folder.fd(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        // Missing, unreadable and different files all count as changed, so a file that someone
        // else put there since is not overwritten.
        if (held < 0 || fstat(held, &now) != 0 || !sameFile(now, *replaced)) {
            if (held >= 0) close(held);
            error = "was removed or replaced by another program meanwhile; nothing is written";
            return CommitResult::Changed;
        }
        std::string from = descriptorName(held);
        bool kept =
            keepMetadata(from.empty() ? target.path : from, *replaced, temp.fd(), note, error);
        // Closed only after the metadata is carried over, because the name passed as its source
        // can stand for this descriptor.
        close(held);
        if (!kept) return CommitResult::Failed;
    }
    // The metadata is already on the temporary file by now, so a failure to carry it over ends
    // before anything is committed.
    return temp.commit(durable, replaced, error);
}
