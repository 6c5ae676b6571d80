// The handle table: opening and closing files by handle, and the kept handles.
//
// A handle is an index into the kernel's handle table plus a generation
// number, so a closed, stale or made-up handle is recognised and fails with
// -1 instead of reaching some other file.
//
// Another process's writes drop nothing by themselves: every open compares
// what stat shows of the file (size, modification and change times) with
// what it showed when the kernel's blocks of it were read, and drops them
// when it differs, or when the file had changed less than two seconds before
// that (a write in the same tick of the file system's clock may leave its
// times as they were). A handle that stays open does not see such a change
// in what it holds. Nor does stat show writes through a shared writable
// mapping, which change no time until the system writes the pages back: a
// kept handle may then serve the bytes from before them (file versions,
// FileVersion.cpp, share the limit).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "FileRecords.h"

namespace morvix {

constinit std::atomic<Slot*> slotChunks[kMaxChunks] = {};

namespace {
constinit Slot noSlot{0, nullptr};
}  // namespace

MORVIX_THREAD_LOCAL RecentSlot recentSlot{KRN_NO_FILE, &noSlot};

namespace {

// Longer than the tick of any file system's clock the kernel expects.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;

int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

struct timespec now() {
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

FileIdentity identityOf(const struct stat& st, const struct timespec& takenAt) {
    bool settled = nanoseconds(st.st_ctim) < nanoseconds(takenAt) - kSettledNanoseconds;
    return FileIdentity{.device = st.st_dev,
                        .inode = st.st_ino,
                        .size = st.st_size,
                        .modified = st.st_mtim,
                        .changed = st.st_ctim,
                        .settled = settled};
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

bool unchanged(const FileIdentity& before, const FileIdentity& after) {
    return before.settled && sameFile(before, after);
}

}  // namespace morvix

namespace {

using morvix::FileIdentity;
using morvix::kMaxChunks;
using morvix::kSlotsPerChunk;
using morvix::OpenFile;
using morvix::SharedFile;
using morvix::Slot;
using morvix::slotChunks;

constexpr uint32_t kGenerationLimit = 0x7FFFFFFF;  // keeps handles positive, never -1

// Open flags the kernel understands, in the C runtime's values.
constexpr int32_t kAccessMask = 0x3;
constexpr int32_t kWriteOnly = 0x1;
constexpr int32_t kTruncate = 0x200;
constexpr int32_t kExclusive = 0x400;
constexpr int32_t kTextMode = 0x4000;    // no meaning here: files are bytes
constexpr int32_t kBinaryMode = 0x8000;  // no meaning here: files are bytes
constexpr int32_t kKnownFlags =
    kAccessMask | KRN_O_CREAT | kTruncate | kExclusive | kTextMode | kBinaryMode;

// Read-only handles closed while another handle on the same file stays open
// (a filter that opens and closes a document once per page while its host
// keeps it open) are kept, the newest kKeptFiles of them, with their
// descriptor, window and shared blocks: an open of the same name for reading
// takes one back when stat shows the very same file, unchanged, and costs one
// stat instead of an open, a stat and a close. A kept handle is no handle: it
// is listed nowhere and serves no call. The kept handles of a file go when
// its last open handle closes, so that they never hold a file (a removed one
// among them) that no open handle holds, and a process with no handle open
// holds no descriptor of the kernel's but the one file versions watch
// files with (FileVersion.cpp).
constexpr uint32_t kKeptFiles = 4;

struct HandleTable {
    morvix::TableLock lock;  // held to take or give back a slot, and for the kept handles
    uint32_t slotCount = 0;  // slots made so far
    std::vector<uint32_t> freeSlots;
    OpenFile* kept[kKeptFiles] = {};  // oldest first
    uint32_t keptCount = 0;
};

// Made once and never destroyed, so that handles closed from static
// destructors still work.
HandleTable& handles() {
    static auto* table = new HandleTable();
    return *table;
}

// Set by a host thread that only reads (morvixSetReadOnly); per thread, so a
// reader on one thread never makes another thread's save fail.
thread_local bool readOnlyOpens = false;

Slot& slotAt(uint32_t index) {
    Slot* chunk = slotChunks[index / kSlotsPerChunk].load(std::memory_order_acquire);
    return chunk[index % kSlotsPerChunk];
}

int64_t handleOf(uint32_t index, uint32_t generation) {
    return static_cast<int64_t>(generation) << 32 | index;
}

// A free slot, made when there is none; false when the table is full or
// memory is out.
bool takeSlot(HandleTable& t, SharedFile* shared, uint32_t* index) {
    std::lock_guard<morvix::TableLock> hold(t.lock);
    if (!t.freeSlots.empty()) {
        *index = t.freeSlots.back();
        t.freeSlots.pop_back();
        if (shared != nullptr) shared->openHandles++;
        return true;
    }
    uint32_t chunk = t.slotCount / kSlotsPerChunk;
    if (t.slotCount % kSlotsPerChunk == 0) {
        if (chunk >= kMaxChunks) return false;
        auto* slots = new (std::nothrow) Slot[kSlotsPerChunk];
        if (slots == nullptr) return false;
        slotChunks[chunk].store(slots, std::memory_order_release);
    }
    *index = t.slotCount++;
    if (shared != nullptr) shared->openHandles++;
    return true;
}

// Closes a handle's descriptor and frees what it holds.
void releaseFile(OpenFile* f) {
    if (f->shared != nullptr) morvix::detachShared(f->shared);
    ::close(f->fd);
    delete f;
}

// stat of a file's name. A host may name a file it holds open by its
// descriptor, /proc/self/fd/N; stat of that name follows the link to the very
// file descriptor N holds, which fstat of N tells without the procfs lookup
// (about 4 us against 0.5, paid at every open of a kept handle). A name that
// procfs would not take as a descriptor (no digits, a leading zero, more
// digits than a descriptor has) goes to stat as it is.
int statOfName(const char* name, struct stat* st) {
    static constexpr char kSelfFd[] = "/proc/self/fd/";
    constexpr size_t kPrefix = sizeof kSelfFd - 1;
    if (std::strncmp(name, kSelfFd, kPrefix) == 0) {
        const char* digits = name + kPrefix;
        size_t n = std::strlen(digits);
        bool number = n > 0 && n <= 9 && (n == 1 || digits[0] != '0') &&
                      std::all_of(digits, digits + n, [](char c) { return c >= '0' && c <= '9'; });
        if (number) return ::fstat(std::atoi(digits), st);
    }
    return ::stat(name, st);
}

// The kept handle of `name`, taken out of the kept ones, when it is still
// the file the name leads to, unchanged; null otherwise.
OpenFile* takeKept(HandleTable& t, const char* name) {
    OpenFile* f = nullptr;
    {
        std::lock_guard<morvix::TableLock> hold(t.lock);
        for (uint32_t i = 0; i < t.keptCount; ++i)
            if (t.kept[i]->name == name) {
                f = t.kept[i];
                std::copy(t.kept + i + 1, t.kept + t.keptCount, t.kept + i);
                t.kept[--t.keptCount] = nullptr;
                break;
            }
    }
    if (f == nullptr) return nullptr;
    struct timespec takenAt = morvix::now();
    struct stat st;
    bool found = statOfName(name, &st) == 0 && S_ISREG(st.st_mode);
    FileIdentity identity = found ? morvix::identityOf(st, takenAt) : FileIdentity{};
    if (!found || !morvix::sameFile(f->identity, identity)) {
        releaseFile(f);
        return nullptr;
    }
    // The window was read after f->identity was taken.
    if (!morvix::unchanged(f->identity, identity)) f->windowBytes = 0;
    f->identity = identity;
    f->position = 0;
    f->afterSeek = true;
    f->readSinceWrite = false;
    f->refillBytes = morvix::kMinRefillBytes;
    return f;
}

// A new handle on a file just opened; null when memory is out.
OpenFile* newOpenFile(int fd, bool writable, const char* name, const struct stat& st,
                      const FileIdentity& identity) {
    auto* f = new (std::nothrow) OpenFile{
        .fd = fd,
        .writable = writable,
        .failed = false,
        .name = name,
        .position = 0,
        .size = st.st_size,
        .windowStart = 0,
        .windowBytes = 0,
        .dirtyFrom = morvix::kWindowBytes,
        .dirtyTo = 0,
        .refillBytes = morvix::kMinRefillBytes,
        .window = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[morvix::kWindowBytes]),
        .shared = nullptr,
        .afterSeek = true,
        .readSinceWrite = false,
        .identity = identity,
        .changesSeen = 0,
    };
    if (f != nullptr && f->window == nullptr) {
        delete f;
        return nullptr;
    }
    return f;
}

}  // namespace

MORVIX_API int64_t krnFileOpen(const char* name, int32_t flags, int32_t permission) {
    if (morvix::shouldFail(MorvixService::FileOpen)) return KRN_NO_FILE;
    if (name == nullptr || (flags & ~kKnownFlags) != 0) return KRN_NO_FILE;
    int32_t access = flags & kAccessMask;
    if (readOnlyOpens) {
        if (flags & (KRN_O_CREAT | kTruncate)) return KRN_NO_FILE;
        access = KRN_O_RDONLY;
    }
    int oflags = O_CLOEXEC;
    if (access == KRN_O_RDONLY)
        oflags |= O_RDONLY;
    else if (access == kWriteOnly)
        oflags |= O_WRONLY;
    else if (access == KRN_O_RDWR)
        oflags |= O_RDWR;
    else
        return KRN_NO_FILE;
    if (flags & KRN_O_CREAT) oflags |= O_CREAT;
    if (flags & kTruncate) oflags |= O_TRUNC;
    if (flags & kExclusive) oflags |= O_EXCL;
    // A created file is always readable; the write permission makes it
    // writable by its owner (0644 before the umask).
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & KRN_S_IWRITE) mode |= S_IWUSR;

    HandleTable& t = handles();
    bool plainRead =
        access == KRN_O_RDONLY && (flags & (KRN_O_CREAT | kTruncate | kExclusive)) == 0;
    OpenFile* f = plainRead ? takeKept(t, name) : nullptr;
    if (f == nullptr) {
        int fd;
        do {
            fd = ::open(name, oflags, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return KRN_NO_FILE;
        struct timespec takenAt = morvix::now();
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return KRN_NO_FILE;
        }
        FileIdentity identity = morvix::identityOf(st, takenAt);
        f = newOpenFile(fd, access != KRN_O_RDONLY, name, st, identity);
        if (f == nullptr) {
            ::close(fd);
            return KRN_NO_FILE;
        }
        // Without them, every read goes through the window.
        f->shared = morvix::attachShared(st, identity);
    }
    f->size = f->identity.size;
    // What the kernel holds of the file in memory is dropped when the file
    // is not as it was read: a kept handle's window, and the shared blocks.
    uint64_t changes = f->shared != nullptr ? morvix::checkShared(f->shared, f->identity) : 0;
    if (changes != f->changesSeen) f->windowBytes = 0;
    f->changesSeen = changes;
    uint32_t index;
    if (!takeSlot(t, f->shared, &index)) {
        releaseFile(f);
        return KRN_NO_FILE;
    }
    Slot& slot = slotAt(index);
    slot.file.store(f, std::memory_order_relaxed);
    return handleOf(index, slot.generation.load(std::memory_order_relaxed));
}

MORVIX_API void krnFileClose(int64_t file) {
    OpenFile* f = morvix::lookup(file);
    if (f == nullptr) return;
    morvix::flush(f);  // a loss is kept for morvixWriteError()
    HandleTable& t = handles();
    OpenFile* released[kKeptFiles + 1] = {};
    uint32_t releasedCount = 0;
    {
        std::lock_guard<morvix::TableLock> hold(t.lock);
        auto index = static_cast<uint32_t>(file);
        Slot& slot = slotAt(index);
        uint32_t generation = slot.generation.load(std::memory_order_relaxed);
        slot.generation.store(generation >= kGenerationLimit ? 1 : generation + 1,
                              std::memory_order_release);
        slot.file.store(nullptr, std::memory_order_relaxed);
        t.freeSlots.push_back(index);
        SharedFile* s = f->shared;
        if (s != nullptr) s->openHandles--;
        if (s == nullptr || s->openHandles == 0) {
            // The file's last open handle: its kept handles go with it.
            uint32_t keep = 0;
            for (uint32_t i = 0; i < t.keptCount; ++i) {
                if (s != nullptr && t.kept[i]->shared == s)
                    released[releasedCount++] = t.kept[i];
                else
                    t.kept[keep++] = t.kept[i];
            }
            std::fill(t.kept + keep, t.kept + t.keptCount, nullptr);
            t.keptCount = keep;
            released[releasedCount++] = f;
        } else if (f->writable || f->failed) {
            released[releasedCount++] = f;
        } else {
            if (t.keptCount == kKeptFiles) {
                released[releasedCount++] = t.kept[0];
                std::copy(t.kept + 1, t.kept + kKeptFiles, t.kept);
                t.keptCount--;
            }
            t.kept[t.keptCount++] = f;
        }
    }
    for (uint32_t i = 0; i < releasedCount; ++i) releaseFile(released[i]);
}

MORVIX_HOST_API void morvixSetReadOnly(bool readOnly) { readOnlyOpens = readOnly; }

MORVIX_DEBUG_API std::vector<MorvixOpenFile> morvixOpenFiles() {
    HandleTable& t = handles();
    std::lock_guard<morvix::TableLock> hold(t.lock);
    std::vector<MorvixOpenFile> list;
    for (uint32_t i = 0; i < t.slotCount; ++i) {
        const Slot& slot = slotAt(i);
        if (const OpenFile* f = slot.file.load(std::memory_order_relaxed))
            list.push_back(MorvixOpenFile{
                handleOf(i, slot.generation.load(std::memory_order_relaxed)), f->name});
    }
    return list;
}
