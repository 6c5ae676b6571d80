#include "TempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "FileLock.h"
#include "SystemMessage.h"
#include "TestPoints.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TEMP_MARK = ".flic-";
constexpr size_t RANDOM_CHARS = 6;
constexpr const char RANDOM_ALPHABET[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// A temporary name carries at most this much of its target's name, so that
// it stays within the file system's 255-byte limit.
constexpr size_t MAX_NAME_PART = 200;
// The target name of the private files in the temporary folder.
constexpr const char* PRIVATE_TARGET = "flic";

// Temporary names in use, for the interrupt handler, which may only read
// lock-free atomics and unlink. A slot is FREE, FILLING (its name being
// written) or NAMED; the handler removes the NAMED ones. A name is NAMED
// before the file gets it, so no signal finds a name it misses.
enum SlotState : int { FREE, FILLING, NAMED };
constexpr int TEMP_SLOTS = 64;
struct Slot {
    std::atomic<int> state{FREE};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
Slot slots[TEMP_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free);

int claimSlot(int folder, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
        slots[i].folder = folder;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(NAMED);
        return i;
    }
    return -1;  // without a slot the name is still removed by its guard, or later as stale
}

void releaseSlot(int& slot) {
    if (slot >= 0) slots[slot].state.store(FREE);
    slot = -1;
}

// A name is given inside a naming section: from the claim of its slot to
// the system call that makes the name. An interrupt that lands on another
// thread (a worker of the pool) while one is open waits for it to close, so
// that the name it makes is there to be removed; once interrupted, no
// section opens. A thread's own section does not hold up its own handler:
// the name it was about to make is then never made.
std::atomic<bool> interrupted{false};
std::atomic<int> openSections{0};
thread_local bool inSection = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// Waits for the naming sections of other threads, at most a few seconds.
void waitForSections() {
    const int own = inSection ? 1 : 0;
    struct timespec pause {
        0, 1'000'000
    };
    for (int i = 0; i < 5000 && openSections.load() > own; ++i) nanosleep(&pause, nullptr);
}

class NamingSection {
  public:
    NamingSection() {
        openSections.fetch_add(1);
        inSection = true;
    }
    ~NamingSection() {
        inSection = false;
        openSections.fetch_sub(1);
    }
    NamingSection(const NamingSection&) = delete;
    NamingSection& operator=(const NamingSection&) = delete;
    bool interruptedMeanwhile() const { return interrupted.load(); }
};

void onInterrupt(int signal) {
    interrupted.store(true);
    waitForSections();
    for (auto& slot : slots)
        if (slot.state.load() == NAMED) unlinkat(slot.folder, slot.name, 0);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The process's umask, read without changing it: a library may not set it
// while other threads of its program make files. /proc tells it (Linux 4.7
// on); elsewhere it can only be read by setting it, which is done once,
// while the tool has one thread (installInterruptCleanup).
mode_t currentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    static const mode_t setOnce = [] {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
    }();
    return setOnce;
}

// Permissions a new file gets under the process's umask.
mode_t newFileMode() { return static_cast<mode_t>(0666 & ~currentUmask()); }

std::string randomChars() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof RANDOM_ALPHABET - 2);
    std::string text;
    for (size_t i = 0; i < RANDOM_CHARS; ++i) text += RANDOM_ALPHABET[pick(generator)];
    return text;
}

std::string trimmed(const std::string& target) { return target.substr(0, MAX_NAME_PART); }

// The target part of a temporary name ".NAME.flic-XXXXXX", or "" when
// `entry` is no name the tool makes.
std::string targetOfTempName(const std::string& entry) {
    const size_t mark = std::strlen(TEMP_MARK);
    if (entry.size() < 2 + mark + RANDOM_CHARS || entry[0] != '.') return "";
    size_t at = entry.size() - RANDOM_CHARS - mark;
    if (entry.compare(at, mark, TEMP_MARK) != 0) return "";
    for (size_t i = at + mark; i < entry.size(); ++i)
        if (std::strchr(RANDOM_ALPHABET, entry[i]) == nullptr) return "";
    return entry.substr(1, at - 1);
}

bool sameEntry(int folder, const std::string& entry, const struct stat& file) {
    struct stat named;
    return fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(named, file);
}

}  // namespace

std::string descriptorName(int fd) {
    static const bool procMounted = [] {
        struct stat st;
        return stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
    }();
    return procMounted ? "/proc/self/fd/" + std::to_string(fd) : "";
}

// ---- HeldFolder -----------------------------------------------------------------

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool HeldFolder::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

// ---- TempFile -------------------------------------------------------------------

std::string tempPrefix(const std::string& target) {
    std::string prefix(1, '.');
    prefix.append(target, 0, MAX_NAME_PART).append(TEMP_MARK);
    return prefix;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    if (!tempName_.empty()) {
        // Only the name that is still this file: another program's is left alone.
        if (isStillOurs(tempName_)) unlinkat(folder_->fd(), tempName_.c_str(), 0);
        tempName_.clear();
    }
    releaseSlot(slot_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    name_.clear();
}

bool TempFile::create(const HeldFolder& folder, const std::string& name, std::string& error) {
    discard();
    return make(folder, name, error);
}

bool TempFile::createPrivate(std::string& error) {
    discard();
    std::string folder = fs::temp_directory_path().string();
    if (!ownFolder_.open(folder)) {
        error = "cannot open the temporary folder " + folder + ": " + systemMessage(errno);
        return false;
    }
    return make(ownFolder_, PRIVATE_TARGET, error);
}

bool TempFile::make(const HeldFolder& folder, const std::string& target, std::string& error) {
    folder_ = &folder;
    target_ = target;
    auto cannot = [&](int cause) {
        error = "cannot create the new version's temporary file in " + folder.path() + ": " +
                systemMessage(cause);
        return false;
    };
    if (!testNamedTemps()) {
        int fd = openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        std::string name = fd >= 0 ? descriptorName(fd) : "";
        if (!name.empty()) {
            fd_ = fd;
            name_ = name;
            testPoint("made");
            return true;
        }
        // A file system without unnamed files (or, without /proc, no way to
        // hand one to the filter): a named one then.
        if (fd >= 0)
            close(fd);
        else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return cannot(errno);
    }
    // What runs killed here with the same fallback left behind (a target's
    // own are removed by the command, which knows all its targets).
    if (&folder == &ownFolder_) removeStaleTemps(folder, {PRIVATE_TARGET});
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempPrefix(target) + randomChars();
        NamingSection section;
        if (section.interruptedMeanwhile()) return cannot(EINTR);
        int slot = claimSlot(folder.fd(), temp);
        int fd = openat(folder.fd(), temp.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            int cause = errno;
            releaseSlot(slot);
            if (cause == EEXIST) continue;
            return cannot(cause);
        }
        flock(fd, LOCK_EX);  // until it is gone: no other run takes it for a stale one
        fd_ = fd;
        slot_ = slot;
        tempName_ = temp;
        name_ = descriptorName(fd);
        if (name_.empty()) name_ = (fs::path(folder.path()) / temp).string();
        testPoint("made");
        return true;
    }
    error = "cannot find a free temporary name in " + folder.path();
    return false;
}

bool TempFile::giveTempName(std::string& error) {
    // Locked before it has a name, so that no other run takes it for a stale one.
    flock(fd_, LOCK_EX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempPrefix(target_) + randomChars();
        NamingSection section;
        if (section.interruptedMeanwhile()) break;
        int slot = claimSlot(folder_->fd(), temp);
        if (linkat(AT_FDCWD, name_.c_str(), folder_->fd(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            slot_ = slot;
            tempName_ = temp;
            return true;
        }
        int cause = errno;
        releaseSlot(slot);
        if (cause == EEXIST) continue;
        error = "cannot give the new version a temporary name: " + systemMessage(cause);
        return false;
    }
    error = interrupted.load() ? "interrupted"
                               : "cannot find a free temporary name in " + folder_->path();
    return false;
}

bool TempFile::isStillOurs(const std::string& entry) const {
    struct stat own;
    return fstat(fd_, &own) == 0 && sameEntry(folder_->fd(), entry, own);
}

void TempFile::useNewFileMode() {
    if (fd_ >= 0) fchmod(fd_, newFileMode());
}

CommitResult TempFile::commit(bool durable, const struct stat* replaced, std::string& error) {
    testPoint("written");
    auto fail = [&](const std::string& reason, CommitResult how = CommitResult::Failed) {
        error = reason;
        discard();
        return how;
    };
    // Another program changed a name meanwhile.
    auto changed = [&](const std::string& reason) { return fail(reason, CommitResult::Changed); };
    if (durable && fsync(fd_) != 0)
        return fail("cannot store the file on the disk: " + systemMessage(errno));
    const int folder = folder_->fd();
    const char* target = target_.c_str();
    if (replaced != nullptr) {
        struct stat there;
        if (fstatat(folder, target, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            !sameFile(there, *replaced))
            return changed(
                "was replaced by another program meanwhile; it is left as that program left it");
    }
    const char* madeMeanwhile = "was made by another program meanwhile; it is left as it is";
    if (tempName_.empty() && replaced == nullptr) {
        // A new file: its name in one step, which fails when the name is taken.
        if (linkat(AT_FDCWD, name_.c_str(), folder, target, AT_SYMLINK_FOLLOW) != 0)
            return errno == EEXIST
                       ? changed(madeMeanwhile)
                       : fail("cannot give the new file its name: " + systemMessage(errno));
    } else {
        if (tempName_.empty() && !giveTempName(error)) return fail(error);
        testPoint("named");
        if (!isStillOurs(tempName_)) {
            tempName_.clear();  // another program's now
            return changed(
                std::string("the new version's temporary name was taken over by another "
                            "program; ") +
                (replaced != nullptr ? "the file is left as it was" : "nothing is written"));
        }
        int moved = replaced != nullptr
                        ? renameat(folder, tempName_.c_str(), folder, target)
                        : renameat2(folder, tempName_.c_str(), folder, target, RENAME_NOREPLACE);
        if (moved != 0 && replaced == nullptr && errno == EINVAL)  // no RENAME_NOREPLACE here
            moved = renameat(folder, tempName_.c_str(), folder, target);
        if (moved != 0)
            return errno == EEXIST ? changed(madeMeanwhile)
                                   : fail("cannot put the new version in the file's place: " +
                                          systemMessage(errno));
        tempName_.clear();  // it is the target now
        if (!isStillOurs(target_))
            return changed(
                "was changed by another program while the new version took its place; see "
                "what it holds now");
    }
    discard();  // it has no temporary name left: only the descriptor goes
    if (!durable) return CommitResult::Done;
    int names = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool stored = names >= 0 && (fsync(names) == 0 || errno == EINVAL);
    if (!stored)
        error = "the file is replaced, but the change may not be on the disk yet: " +
                systemMessage(errno);
    if (names >= 0) close(names);
    return stored ? CommitResult::Done : CommitResult::Failed;
}

// ---- Copies -----------------------------------------------------------------------

bool writeAll(int to, const void* data, size_t size, std::string& error) {
    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(to, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemMessage(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool copyData(int from, int to, std::string& error) {
    off_t at = 0;
    struct stat target;
    bool regular = fstat(to, &target) == 0 && S_ISREG(target.st_mode);
    // Into an empty file, where the file system shares extents between files
    // (Btrfs, XFS), the copy is a clone of them: constant time, and no space
    // taken until either file changes. Elsewhere FICLONE fails at once, and
    // copy_file_range copies within the kernel (or clones, where it can).
    if (regular && target.st_size == 0 && lseek(to, 0, SEEK_CUR) == 0 &&
        ioctl(to, FICLONE, from) == 0) {
        // The clone leaves `to` where a written copy would: at its end.
        if (lseek(to, 0, SEEK_END) >= 0) return true;
        error = systemMessage(errno);
        return false;
    }
    while (regular) {
        ssize_t n = copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0 || errno == EINTR) continue;
        // EBADF: `to` was opened to append (a shell's >>), which copy_file_range refuses.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF)
            break;
        error = systemMessage(errno);
        return false;
    }
    // The plain way, for streams and file systems without copy_file_range.
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemMessage(errno);
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(to, buffer, static_cast<size_t>(n), error)) return false;
        at += n;
    }
}

// ---- Clean-up -----------------------------------------------------------------------

void removeStaleTemps(const HeldFolder& folder, const std::set<std::string>& targets) {
    std::set<std::string> parts;
    for (const auto& target : targets) parts.insert(trimmed(target));
    int listed = openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        std::string target = targetOfTempName(entry->d_name);
        if (target.empty() || parts.count(target) == 0) continue;
        // Only a regular file is opened; should the name change meanwhile,
        // what is opened is not that file and stays.
        struct stat named, held;
        if (fstatat(folder.fd(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        int fd = openat(folder.fd(), entry->d_name,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        // Unlocked: its run is gone. The name must still be that file.
        if (fstat(fd, &held) == 0 && sameFile(held, named) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            sameEntry(folder.fd(), entry->d_name, held))
            unlinkat(folder.fd(), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

void installInterruptCleanup() {
    currentUmask();  // read the umask while the tool has one thread
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, onInterrupt);
    // A write past `ulimit -f` then fails with EFBIG, which is reported.
    std::signal(SIGXFSZ, SIG_IGN);
}
