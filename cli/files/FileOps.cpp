#include "files/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include "base/Messages.h"
#include "files/FileMetadata.h"

namespace fs = std::filesystem;

namespace {

// The command's inputs, noted before any output is written.
std::vector<struct stat>& inputs() {
    static std::vector<struct stat> list;
    return list;
}

bool isInput(const struct stat& status) {
    for (const auto& input : inputs())
        if (sameFile(input, status)) return true;
    return false;
}

// The name a chain of symbolic links ends at, when nothing is there yet.
std::string endOfLinks(const std::string& given) {
    fs::path at = given;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        fs::path next(std::string(link, static_cast<size_t>(n)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

}  // namespace

void noteInput(const struct stat& status) { inputs().push_back(status); }

bool resolveOutput(const std::string& given, OutputTarget& target, std::string& error) {
    target = OutputTarget{};
    if (given == "-") {
        target.kind = OutputTarget::Kind::StandardOutput;
        return true;
    }
    struct stat status;
    int cause = 0;
    if (!statusOf(given, status, cause)) {
        if (cause != ENOENT) {
            error = systemMessage(cause);
            return false;
        }
        target.path = endOfLinks(given);  // a new file, or the one a dangling link names
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a folder";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        target.kind = OutputTarget::Kind::Stream;
        target.path = given;
        return true;
    }
    if (isInput(status)) {
        error = "is an input of this command; refusing to write over it";
        return false;
    }
    if (status.st_nlink > 1) {
        error = "has " + std::to_string(status.st_nlink) +
                " names (hard links), which a new version would split: the other names would keep "
                "the old one; work on a copy, or remove the other names first";
        return false;
    }
    std::error_code ec;
    target.path = fs::canonical(given, ec).string();
    if (ec) target.path = given;
    target.exists = true;
    return true;
}

bool replaceWith(TempFile& temp, const OutputTarget& target, const struct stat* replaced,
                 bool durable, const std::string& subject, std::string& error) {
    std::string note;
    if (replaced == nullptr)
        temp.useNewFileMode();
    else if (!keepMetadata(target.path, *replaced, temp.fd(), note, error))
        return false;
    if (!temp.commit(durable, error)) return false;
    if (!note.empty()) reportNote(subject, note);
    return true;
}

bool copyToStream(int from, const std::string& path, std::string& error) {
    int to = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (to < 0) {
        error = systemMessage(errno);
        return false;
    }
    bool copied = copyData(from, to, error);
    close(to);
    return copied;
}

bool writeBlock(std::FILE* stream, const void* data, size_t size, std::string& error) {
    if (std::fflush(stream) != 0) {
        error = systemMessage(errno);
        return false;
    }
    return writeAll(fileno(stream), data, size, error);
}

bool writeOutput(const std::string& path,
                 const std::function<bool(std::FILE*, std::string&)>& write, std::string& error) {
    OutputTarget target;
    if (!resolveOutput(path, target, error)) return false;
    if (target.kind == OutputTarget::Kind::StandardOutput) {
        if (!write(stdout, error)) return false;
        if (std::fflush(stdout) != 0) {
            error = "cannot write to standard output: " + systemMessage(errno);
            return false;
        }
        return true;
    }
    TempFile temp;
    int fd = -1;
    if (target.kind == OutputTarget::Kind::Stream) {
        fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        if (!temp.create(target.path, error)) return false;
        fd = dup(temp.fd());
    }
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        error = systemMessage(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    bool written = write(file, error);
    if (std::fclose(file) != 0 && written) {
        error = systemMessage(errno);
        written = false;
    }
    if (!written || target.kind == OutputTarget::Kind::Stream) return written;
    struct stat old;
    const struct stat* replaced =
        target.exists && stat(target.path.c_str(), &old) == 0 ? &old : nullptr;
    return replaceWith(temp, target, replaced, replaced != nullptr, path, error);
}

bool writeOutputBytes(const std::string& path, const uint8_t* data, size_t size,
                      std::string& error) {
    if (path != "-") {
        // The unnamed file takes the mode the umask gives a new file. Where
        // the folder cannot hold one, or the name is taken (by a file, a
        // link, a device), the general way below decides what to do.
        fs::path folder = fs::path(path).parent_path();
        if (folder.empty()) folder = ".";
        int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            bool written = writeAll(fd, data, size, error);
            bool linked = written && linkUnnamed(fd, path);
            close(fd);
            if (!written) return false;
            if (linked) return true;
        }
    }
    return writeOutput(
        path, [&](std::FILE* f, std::string& e) { return writeBlock(f, data, size, e); }, error);
}
