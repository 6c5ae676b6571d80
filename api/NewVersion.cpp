#include "NewVersion.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "flic.h"

namespace flicapi {

namespace {

constexpr int TEMP_TRIES = 100;

// The folder of a path, "." for a bare name.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a new version replaces: the file a link names, or the path itself
// when nothing is there yet.
bool resolveTarget(const std::string& path, std::string& target) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        target = resolved;
        return true;
    }
    if (errno != ENOENT) return false;
    target = path;
    return true;
}

bool copyAll(int from, int to) {
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
}

// Opens a new file of a name no other file has, beside `target`.
int openTemp(const std::string& target, mode_t mode, std::string& temp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string folder = folderOf(target);
    for (int i = 0; i < TEMP_TRIES; ++i) {
        unsigned char noise[6];
        if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) return -1;
        std::string name = folder + "/." + base + ".flic-";
        for (unsigned char c : noise) name += letters[c % (sizeof letters - 1)];
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

int beginNewVersion(const std::string& path, int copyOf, NewVersion& version) {
    version = NewVersion{};
    if (!resolveTarget(path, version.target)) return FLIC_ERR_OPEN;
    struct stat original {};
    if (copyOf >= 0 && fstat(copyOf, &original) != 0) return FLIC_ERR_READ;
    version.fd = openTemp(version.target, copyOf >= 0 ? 0600 : 0666, version.temp);
    if (version.fd < 0) return FLIC_ERR_OPEN;
    struct stat made {};
    flock(version.fd, LOCK_EX);
    if (fstat(version.fd, &made) != 0) {
        discardNewVersion(version);
        return FLIC_ERR_OPEN;
    }
    version.mode = static_cast<int>((copyOf >= 0 ? original.st_mode : made.st_mode) & 07777);
    if (copyOf >= 0 && !copyAll(copyOf, version.fd)) {
        discardNewVersion(version);
        return FLIC_ERR_WRITE;
    }
    return FLIC_OK;
}

std::string filterName(const NewVersion& version) {
    return "/proc/self/fd/" + std::to_string(version.fd);
}

int commitNewVersion(NewVersion& version) {
    if (version.fd < 0) return FLIC_ERR_ARGUMENT;
    if (fchmod(version.fd, static_cast<mode_t>(version.mode)) != 0 || fsync(version.fd) != 0 ||
        rename(version.temp.c_str(), version.target.c_str()) != 0) {
        discardNewVersion(version);
        return FLIC_ERR_WRITE;
    }
    close(version.fd);
    version.fd = -1;
    version.temp.clear();
    // The rename itself reaches the disk with the folder.
    int folder = open(folderOf(version.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return FLIC_OK;
}

void discardNewVersion(NewVersion& version) {
    if (!version.temp.empty()) unlink(version.temp.c_str());
    if (version.fd >= 0) close(version.fd);
    version.fd = -1;
    version.temp.clear();
}

}  // namespace flicapi
