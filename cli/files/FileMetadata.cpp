#include "files/FileMetadata.h"

#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/Messages.h"

namespace {

// The extended attribute names of a file (ACLs are among them, as
// system.posix_acl_access); false with errno set when they cannot be listed.
bool attributeNames(const std::string& path, int fd, std::vector<std::string>& names) {
    std::vector<char> list;
    for (;;) {
        ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // a file system without them has none
        list.resize(static_cast<size_t>(size));
        ssize_t got = fd >= 0 ? flistxattr(fd, list.data(), list.size())
                              : listxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
    }
    for (size_t at = 0; at < list.size();) {
        std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return true;
}

bool readAttribute(const std::string& path, const std::string& name, std::vector<char>& value) {
    for (;;) {
        ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<size_t>(size));
        ssize_t got = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool isAcl(const std::string& name) { return name.rfind("system.posix_acl_", 0) == 0; }

// Makes the attributes of `to` those of `from`: each one copied, and any
// that `to` got on its own (a folder's default ACL) removed. The ACLs go
// last: one that takes the write permission away would otherwise keep the
// attributes after it from being set (a user.* attribute needs it).
bool copyAttributes(const std::string& from, int to, std::string& error) {
    std::vector<std::string> wanted, present;
    if (!attributeNames(from, -1, wanted) || !attributeNames("", to, present)) {
        error = "cannot read the file's extended attributes: " + systemMessage(errno);
        return false;
    }
    std::stable_partition(wanted.begin(), wanted.end(),
                          [](const std::string& name) { return !isAcl(name); });
    for (const auto& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            fremovexattr(to, name.c_str());
    for (const auto& name : wanted) {
        std::vector<char> value;
        if (!readAttribute(from, name, value) ||
            fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            error =
                "cannot keep the file's extended attribute " + name + ": " + systemMessage(errno);
            return false;
        }
    }
    return true;
}

// "your group", or the group a set-group-ID folder gave the file, by name.
std::string groupOf(const struct stat& file) {
    if (file.st_gid == getegid()) return "your group";
    struct group entry {};
    struct group* found = nullptr;
    char names[4096];
    getgrgid_r(file.st_gid, &entry, names, sizeof names, &found);
    return "the folder's group " +
           (found != nullptr ? std::string(found->gr_name) : std::to_string(file.st_gid));
}

}  // namespace

bool keepMetadata(const std::string& from, const struct stat& status, int to, std::string& note,
                  std::string& error) {
    if (fchown(to, status.st_uid, status.st_gid) != 0)
        fchown(to, static_cast<uid_t>(-1), status.st_gid);
    struct stat now {};
    fstat(to, &now);
    bool ownerKept = now.st_uid == status.st_uid;
    bool groupKept = now.st_gid == status.st_gid;
    if (!copyAttributes(from, to, error)) return false;

    mode_t mode = status.st_mode & 07777;
    mode_t dropped = (ownerKept ? 0 : S_ISUID | S_ISGID) | (groupKept ? 0 : S_ISGID);
    if (fchmod(to, mode & ~dropped) != 0) {
        error = "cannot keep the file's permissions: " + systemMessage(errno);
        return false;
    }
    if (!ownerKept || !groupKept) {
        note = ownerKept ? "its group could not be kept: the new version has " + groupOf(now)
                         : "its owner could not be kept: the new version belongs to you";
        if (mode & dropped)
            note += ownerKept ? ", without the set-group-ID bit"
                              : ", without the set-user-ID and set-group-ID bits";
    }
    return true;
}
