/*
 * Decides what each output name stands for (standard output, a stream such as a pipe, or a regular
 * file), whether the command may write there, and then writes it. Inputs and the permission to
 * replace are set first; checkOutputs can then judge all the names before any is written and
 * records what it found in a map shared under a mutex. writeOutput resolves its name afresh and
 * refuses when the result no longer matches that record. Regular files are built as a temporary
 * file in the folder held open and then put under their name, while streams are written directly.
 */
#include "files/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/Messages.h"
#include "files/FileMetadata.h"

namespace fs = std::filesystem;

namespace {

// The command's inputs, noted before any output is written.
std::vector<struct stat>& inputs() {
    // No lock guards this list, so it has to be complete before pages are written on several
    // threads.
    static std::vector<struct stat> list;
    return list;
}

bool replacingAllowed = false;

// What the outputs checkOutputs checked led to: the file (links followed),
// its folder as it was held then and its name there, and, when it was there,
// which file it was. Export's pages are written on several threads.
struct CheckedOutput {
    // Links followed for a regular file, the name as given for a stream, empty for standard
    // output.
    std::string path;
    // True for a stream as well, although resolveOutput leaves the target's own `exists` unset
    // there.
    bool exists = false;
    struct stat status {};
    // Shared by all outputs checked in one folder, so the folder stays open for as long as a
    // record refers to it. Null for a stream or standard output.
    std::shared_ptr<const HeldFolder> folder;  // a regular file's
    std::string name;
};
// Guards checkedOutputs alone, not the inputs or replacingAllowed.
std::mutex checkedMutex;
std::map<std::string, CheckedOutput> checkedOutputs;

// Hands out a copy, so the caller can use it after the lock is gone; the copied pointer keeps the
// folder open too.
std::optional<CheckedOutput> checkedOutput(const std::string& given) {
    std::lock_guard<std::mutex> lock(checkedMutex);
    auto found = checkedOutputs.find(given);
    if (found == checkedOutputs.end()) return std::nullopt;
    return found->second;
}

// Holds when path, presence and, for something already there, device and inode all agree with the
// record. A name that was free must still be free.
bool sameAsChecked(const std::optional<CheckedOutput>& checked, const OutputTarget& target) {
    bool there = target.exists || target.kind == OutputTarget::Kind::Stream;
    if (!checked || checked->path != target.path || checked->exists != there ||
        (there && !sameFile(checked->status, target.status)))
        return false;
    // A record without a folder was no regular file, so a regular file found now is a change.
    // Otherwise the two folder descriptors are compared, which notices a folder swapped for
    // another of the same name.
    if (checked->folder == nullptr) return target.kind != OutputTarget::Kind::RegularFile;
    struct stat then, now;
    return fstat(checked->folder->fd(), &then) == 0 && fstat(target.folder.fd(), &now) == 0 &&
           sameFile(then, now);
}

// Compares device and inode, not names, so an input reached through a link or another spelling is
// recognised.
bool isInput(const struct stat& status) {
    for (const auto& input : inputs())
        if (sameFile(input, status)) return true;
    return false;
}

// The name a chain of symbolic links ends at, when nothing is there yet.
std::string endOfLinks(const std::string& given) {
    fs::path at = given;
    // The limit ends the walk should the links form a circle while it runs; one that stood before
    // already failed in resolveOutput's stat with ELOOP, not ENOENT.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        // readlink puts no zero at the end, so the length it returned bounds the string.
        fs::path next(std::string(link, static_cast<size_t>(n)));
        // A relative link counts from the folder of the link itself: a/out.flc pointing to
        // ../b/x.flc gives a/../b/x.flc.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

// Opens the folder of an output, making it (and the folders above it) when
// it is missing.
bool openFolder(const fs::path& path, HeldFolder& folder, std::string& error) {
    if (folder.open(path.string())) return true;
    std::error_code ec;
    if (errno == ENOENT && fs::create_directories(path, ec)) {
        reportNote(path.string(), "no such folder: made it for the output");
        if (folder.open(path.string())) return true;
    }
    // When making the folder failed, that error is the one to tell; otherwise errno from opening
    // it.
    int cause = ec ? ec.value() : errno;
    error = "cannot reach the folder " + path.string() + ": " + systemMessage(cause);
    return false;
}

// 0 when the user may write the existing file `target`, else the reason as an errno value.
int writeAccess(const OutputTarget& target) {
    // Asks with the effective user, as a real open would, and from the held folder, so a change to
    // the path above it does not matter.
    if (faccessat(target.folder.fd(), target.name.c_str(), W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    return errno;
}

std::string notWritableReason(int cause) {
    if (cause == 0) return "";
    if (cause == EROFS) return "the file is on a read-only file system";
    if (cause == EACCES) return "the file is read-only (you have no permission to write it)";
    return systemMessage(cause);
}

// Opens the stream `target` to write into it: the very file it was when
// resolved, and still no regular file (a name swapped meanwhile for a link
// to a file is not written into).
int openStream(const OutputTarget& target, std::string& error) {
    // Without O_CREAT and O_TRUNC, a regular file that took the stream's name is neither made nor
    // emptied before the check below. O_NOCTTY keeps a terminal from becoming the controlling one.
    // Opening a FIFO waits here for its reader.
    int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemMessage(errno);
        return -1;
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || !sameFile(now, target.status)) {
        close(fd);
        error = "was replaced by another program meanwhile; nothing is written";
        return -1;
    }
    return fd;
}

}  // namespace

void noteInput(const struct stat& status) { inputs().push_back(status); }

void allowReplacing(bool allowed) { replacingAllowed = allowed; }

// Refuses what no option can permit; whether an existing file may be replaced is left to
// outputRefusal. On success a regular target carries its open folder, from which later steps reach
// the name. Missing folders are made here, so even a mere check can create them.
bool resolveOutput(const std::string& given, OutputTarget& target, std::string& error) {
    target = OutputTarget{};
    if (given == "-") {
        target.kind = OutputTarget::Kind::StandardOutput;
        return true;
    }
    struct stat status;
    int cause = 0;
    bool exists = statusOf(given, status, cause);
    // Only a missing file may go on as a new output; a link loop or a forbidden folder, say, ends
    // here.
    if (!exists && cause != ENOENT) {
        error = systemMessage(cause);
        return false;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        error = "is a folder";
        return false;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        target.kind = OutputTarget::Kind::Stream;
        target.path = given;
        target.status = status;
        return true;
    }
    // A regular file, or a new one: its folder held, its name looked at from there.
    std::error_code ec;
    // canonical needs the file to exist, so a new name has its links followed by hand. If the file
    // vanishes in between, the given name is used and the look from the folder below decides.
    fs::path end = exists ? fs::canonical(given, ec) : fs::path(endOfLinks(given));
    if (ec) end = given;
    std::string name = end.filename().string();
    // A trailing slash, as in out/, leaves an empty file name.
    if (name.empty() || name == "." || name == "..") {
        error = "names a folder, not a file";
        return false;
    }
    if (!openFolder(end.has_parent_path() ? end.parent_path() : fs::path("."), target.folder,
                    error))
        return false;
    target.path = end.string();
    target.name = name;
    // This second look, through the held folder, is the one later comparisons rely on. The links
    // are resolved already, so the name must not be followed again: a link found here appeared
    // meanwhile.
    if (fstatat(target.folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // a new file, or the one a dangling link names
        error = systemMessage(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "keeps changing while it is looked at; try again";
        return false;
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
    target.exists = true;
    target.status = status;
    return true;
}

// Stricter than outputRefusal: a read-only file is refused even to its owner, and replacingAllowed
// plays no part.
std::string writeRefusal(const OutputTarget& target) {
    return notWritableReason(writeAccess(target));
}

std::string outputRefusal(const OutputTarget& target) {
    if (target.kind == OutputTarget::Kind::StandardOutput)
        return isatty(STDOUT_FILENO) ? "is a terminal; redirect it to a file or a pipe" : "";
    // A stream's permissions are not tested here; openStream reports them when it opens it.
    if (target.kind == OutputTarget::Kind::Stream || !target.exists) return "";
    if (!replacingAllowed) return "already exists; --force (-y) replaces it";
    // Its owner may replace a file of theirs that is read-only, as rm -f would.
    int cause = writeAccess(target);
    if (cause == EACCES && target.status.st_uid == geteuid()) return "";
    return notWritableReason(cause);
}

// An output that cannot be resolved ends the check at once. Refusals are counted instead, so that
// one message can give the first with its reason and say how many more there are.
bool checkOutputs(const std::vector<std::string>& paths, std::string& subject, std::string& error) {
    // From a folder's path to the folder held and the names of the outputs in it, which the
    // removal of stale temporary files needs at the end.
    std::map<std::string, std::pair<std::shared_ptr<HeldFolder>, std::set<std::string>>> folders;
    size_t refused = 0;
    for (const auto& path : paths) {
        // A free name in a folder met already (a page pattern's): one look,
        // from the folder held.
        fs::path given(path);
        std::string name = given.filename().string();
        auto known = folders.find(given.has_parent_path() ? given.parent_path().string() : ".");
        struct stat status;
        // ENOENT without following links means not even a dangling link is there, so
        // resolveOutput's tests for links, inputs and hard links have nothing to find. A folder
        // spelled differently from its key merely takes the full way below.
        if (path != "-" && known != folders.end() && !name.empty() && name != "." && name != ".." &&
            fstatat(known->second.first->fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            known->second.second.insert(name);
            std::lock_guard<std::mutex> lock(checkedMutex);
            // The path as given is also what resolveOutput will arrive at for a free name, so the
            // later comparison matches.
            checkedOutputs[path] = {path, false, {}, known->second.first, name};
            continue;
        }
        OutputTarget target;
        std::string why;
        if (!resolveOutput(path, target, why)) {
            subject = path == "-" ? "standard output" : path;
            error = why;
            return false;
        }
        why = outputRefusal(target);
        // The count rises only for a refusal, and only the first one sets the message. With three
        // refused, the text after the loop speaks of 3 - 1 = 2 more.
        if (!why.empty() && refused++ == 0) {
            subject = path == "-" ? "standard output" : path;
            error = why;
        }
        bool there = target.exists || target.kind == OutputTarget::Kind::Stream;
        CheckedOutput checked{target.path, there, target.status, nullptr, target.name};
        if (target.kind == OutputTarget::Kind::RegularFile) {
            auto& [folder, names] = folders[target.folder.path()];
            // The first output in a folder gives its descriptor to the map; later ones use that
            // one and drop their own.
            if (folder == nullptr) folder = std::make_shared<HeldFolder>(std::move(target.folder));
            names.insert(target.name);
            checked.folder = folder;
        }
        std::lock_guard<std::mutex> lock(checkedMutex);
        checkedOutputs[path] = std::move(checked);
    }
    if (refused > 1)
        error += " (" +
                 countText(static_cast<int64_t>(refused - 1), "more output", "more outputs") +
                 " too)";
    if (refused > 0) return false;
    // Reached only when every output passed, so a refused command removes no files.
    for (const auto& [path, held] : folders) removeStaleTemps(*held.first, held.second);
    return true;
}

// Gives the finished temporary file its mode, or the owner, attributes and permissions of the file
// it replaces, and then commits it. This order means the new version has them before it takes the
// name. `replaced` is null for a new file.
bool replaceWith(TempFile& temp, const OutputTarget& target, const struct stat* replaced,
                 bool durable, const std::string& subject, std::string& error) {
    std::string note;
    if (replaced == nullptr) {
        temp.useNewFileMode();
    } else {
        // The attributes are read from the file itself, not from its name.
        int held = openat(target.folder.fd(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        if (held < 0 || fstat(held, &now) != 0 || !sameFile(now, *replaced)) {
            if (held >= 0) close(held);
            error = "was removed or replaced by another program meanwhile; nothing is written";
            return false;
        }
        std::string from = descriptorName(held);
        bool kept =
            keepMetadata(from.empty() ? target.path : from, *replaced, temp.fd(), note, error);
        // Closed only now, since `from` may be a name that leads through this descriptor.
        close(held);
        if (!kept) return false;
    }
    if (!temp.commit(durable, replaced, error)) return false;
    // Told after the commit, so nothing is said of a new version that did not come about.
    if (!note.empty()) reportNote(subject, note);
    return true;
}

// There is no temporary file in between: what was copied before a failure has already reached the
// stream.
bool copyToStream(int from, const OutputTarget& target, std::string& error) {
    int to = openStream(target, error);
    if (to < 0) return false;
    bool copied = copyData(from, to, error);
    close(to);
    return copied;
}

bool writeBlock(std::FILE* stream, const void* data, size_t size, std::string& error) {
    // The block goes straight to the descriptor, so bytes still in the stream's buffer must go out
    // first to keep their order.
    if (std::fflush(stream) != 0) {
        error = systemMessage(errno);
        return false;
    }
    return writeAll(fileno(stream), data, size, error);
}

// Works for names that checkOutputs never saw as well; those merely have no record to compare
// with.
bool writeOutput(const std::string& path,
                 const std::function<bool(std::FILE*, std::string&)>& write, std::string& error) {
    OutputTarget target;
    if (!resolveOutput(path, target, error)) return false;
    error = outputRefusal(target);
    if (!error.empty()) return false;
    const std::optional<CheckedOutput> checked = checkedOutput(path);
    if (checked && target.kind != OutputTarget::Kind::StandardOutput &&
        !sameAsChecked(checked, target)) {
        error = "was changed by another program since it was checked; nothing is written";
        return false;
    }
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
        fd = openStream(target, error);
        if (fd < 0) return false;
    } else {
        // For checked outputs checkOutputs has done this already.
        if (!checked) removeStaleTemps(target.folder, {target.name});
        if (!temp.create(target.folder, target.name, error)) return false;
        // fclose below closes this duplicate, while the temporary file's own descriptor stays open
        // for replaceWith.
        fd = dup(temp.fd());
    }
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        error = systemMessage(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    bool written = write(file, error);
    // fclose writes out the last buffered bytes, so a full disk may show only here. An error from
    // `write` itself is kept in preference.
    if (std::fclose(file) != 0 && written) {
        error = systemMessage(errno);
        written = false;
    }
    // After a failure the function leaves before replaceWith, so an existing file keeps its name
    // and content.
    if (!written || target.kind == OutputTarget::Kind::Stream) return written;
    const struct stat* replaced = target.exists ? &target.status : nullptr;
    // A durable commit is asked for only when an existing file is replaced.
    return replaceWith(temp, target, replaced, replaced != nullptr, path, error);
}

// A shortcut for a name checked and found free: the bytes go into an unnamed file in the held
// folder, which gets its name once complete. Everything else goes through writeOutput.
bool writeOutputBytes(const std::string& path, const uint8_t* data, size_t size,
                      std::string& error) {
    std::optional<CheckedOutput> checked = checkedOutput(path);
    if (checked && !checked->exists && checked->folder != nullptr) {
        // An unnamed file takes the mode the umask gives a new file. Where the
        // folder cannot hold one, the general way below.
        int fd = openat(checked->folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        std::string self = fd >= 0 ? descriptorName(fd) : "";
        if (!self.empty()) {
            bool written = writeAll(fd, data, size, error);
            // linkat fails with EEXIST if the name has been taken, so no second look is needed and
            // nothing is overwritten. AT_SYMLINK_FOLLOW links the file that `self` leads to, not a
            // link it may itself be.
            bool linked = written && linkat(AT_FDCWD, self.c_str(), checked->folder->fd(),
                                            checked->name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            // Saved before close can change errno. An unnamed file that got no link disappears
            // with that close.
            int cause = errno;
            close(fd);
            if (linked) return true;
            if (written)
                error = cause == EEXIST
                            ? "was made by another program since it was checked; nothing is written"
                            : systemMessage(cause);
            return false;
        }
        if (fd >= 0) close(fd);
    }
    return writeOutput(
        path, [&](std::FILE* f, std::string& e) { return writeBlock(f, data, size, e); }, error);
}
