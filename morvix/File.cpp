// Files by handle.
//
// A handle is an index into the kernel's handle table plus a generation
// number, so a closed, stale or made-up handle is recognised and fails with
// -1 instead of reaching some other file.
//
// Each handle keeps a read window: a block of the file held in memory, so
// that the small reads a decoder makes (one to a few bytes each) cost a
// memory copy, not a system call. Writes go straight to the file and are
// copied into the window where they overlap it; a truncation cuts the window
// too. A handle's reads therefore always see its own writes, and everything
// written is on disk when the call returns. Another handle open on the same
// file keeps its own window: it sees such writes after its window moves.
//
// Calls come from one thread at a time, so the table and the windows take no
// locks, and a read served from the window allocates nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "MorvixInternal.h"

namespace {

constexpr uint32_t kWindowBytes = 64 * 1024;
// Reads at least this large bypass the window.
constexpr uint32_t kDirectReadBytes = kWindowBytes / 2;
constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;  // results are signed 32-bit

// Open flags the kernel understands, in the C runtime's values.
constexpr int32_t kAccessMask = 0x3;
constexpr int32_t kWriteOnly = 0x1;
constexpr int32_t kTruncate = 0x200;
constexpr int32_t kExclusive = 0x400;
constexpr int32_t kTextMode = 0x4000;    // no meaning here: files are bytes
constexpr int32_t kBinaryMode = 0x8000;  // no meaning here: files are bytes
constexpr int32_t kKnownFlags =
    kAccessMask | KRN_O_CREAT | kTruncate | kExclusive | kTextMode | kBinaryMode;

struct OpenFile {
    int fd;
    bool writable;
    std::string name;
    int64_t position;     // where the next read or write happens
    int64_t size;         // length of the file, this handle's writes included
    int64_t windowStart;  // file offset of window[0]
    uint32_t windowBytes; // valid bytes in the window
    std::unique_ptr<uint8_t[]> window;
};

struct Slot {
    OpenFile* file;
    uint32_t generation;  // 1 to 0x7FFFFFFF; keeps handles positive and never -1
};

struct HandleTable {
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
};

// Never destroyed, so that handles closed from static destructors still work.
HandleTable& table() {
    static auto* t = new HandleTable();
    return *t;
}

int64_t handleOf(uint32_t index, uint32_t generation) {
    return static_cast<int64_t>(generation) << 32 | index;
}

OpenFile* lookup(int64_t handle) {
    if (handle < 0) return nullptr;
    auto index = static_cast<uint32_t>(handle);
    auto generation = static_cast<uint32_t>(handle >> 32);
    HandleTable& t = table();
    if (index >= t.slots.size()) return nullptr;
    const Slot& slot = t.slots[index];
    return slot.generation == generation ? slot.file : nullptr;
}

ssize_t preadFully(int fd, uint8_t* buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, buffer + done, count - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done != 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t pwriteFully(int fd, const uint8_t* buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, buffer + done, count - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done != 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The part of a read the window cannot serve.
int32_t readSlow(OpenFile* f, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        int64_t offset = f->position - f->windowStart;
        if (offset >= 0 && offset < f->windowBytes) {
            uint32_t n = std::min(f->windowBytes - static_cast<uint32_t>(offset), count - done);
            std::memcpy(out + done, f->window.get() + offset, n);
            f->position += n;
            done += n;
            continue;
        }
        uint32_t wanted = count - done;
        if (wanted >= kDirectReadBytes) {
            ssize_t n = preadFully(f->fd, out + done, wanted, f->position);
            if (n < 0) return done != 0 ? static_cast<int32_t>(done) : -1;
            f->position += n;
            done += static_cast<uint32_t>(n);
            break;
        }
        ssize_t n = preadFully(f->fd, f->window.get(), kWindowBytes, f->position);
        if (n < 0) return done != 0 ? static_cast<int32_t>(done) : -1;
        f->windowStart = f->position;
        f->windowBytes = static_cast<uint32_t>(n);
        if (n == 0) break;
    }
    return static_cast<int32_t>(done);
}

// Keeps the window equal to the file after `count` bytes were written at `at`.
void copyIntoWindow(OpenFile* f, const uint8_t* data, uint32_t count, int64_t at) {
    int64_t windowEnd = f->windowStart + f->windowBytes;
    int64_t from = std::max(at, f->windowStart);
    int64_t to = std::min(at + count, windowEnd);
    if (from < to)
        std::memcpy(f->window.get() + (from - f->windowStart), data + (from - at),
                    static_cast<size_t>(to - from));
}

}  // namespace

MORVIX_API int64_t krnFileOpen(const char* name, int32_t flags, int32_t permission) {
    if (morvixShouldFail(MorvixService::FileOpen)) return KRN_NO_FILE;
    if (name == nullptr || (flags & ~kKnownFlags) != 0) return KRN_NO_FILE;
    int32_t access = flags & kAccessMask;
    int oflags = O_CLOEXEC;
    if (access == KRN_O_RDONLY) oflags |= O_RDONLY;
    else if (access == kWriteOnly) oflags |= O_WRONLY;
    else if (access == KRN_O_RDWR) oflags |= O_RDWR;
    else return KRN_NO_FILE;
    if (flags & KRN_O_CREAT) oflags |= O_CREAT;
    if (flags & kTruncate) oflags |= O_TRUNC;
    if (flags & kExclusive) oflags |= O_EXCL;
    // A created file is always readable; the write permission makes it
    // writable by its owner (0644 before the umask).
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & KRN_S_IWRITE) mode |= S_IWUSR;

    int fd;
    do {
        fd = ::open(name, oflags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return KRN_NO_FILE;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return KRN_NO_FILE;
    }

    auto* f = new (std::nothrow) OpenFile{fd, access != KRN_O_RDONLY, name, 0, st.st_size, 0, 0,
                                          std::unique_ptr<uint8_t[]>(new (std::nothrow)
                                                                         uint8_t[kWindowBytes])};
    if (f == nullptr || f->window == nullptr) {
        delete f;
        ::close(fd);
        return KRN_NO_FILE;
    }
    HandleTable& t = table();
    uint32_t index;
    if (!t.freeSlots.empty()) {
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.push_back(Slot{nullptr, 0});
    }
    Slot& slot = t.slots[index];
    slot.file = f;
    slot.generation = slot.generation >= 0x7FFFFFFF ? 1 : slot.generation + 1;
    return handleOf(index, slot.generation);
}

MORVIX_API void krnFileClose(int64_t file) {
    OpenFile* f = lookup(file);
    if (f == nullptr) return;
    HandleTable& t = table();
    auto index = static_cast<uint32_t>(file);
    t.slots[index].file = nullptr;
    t.freeSlots.push_back(index);
    ::close(f->fd);
    delete f;
}

MORVIX_API int32_t krnFileRead(int64_t file, void* buffer, uint32_t count) {
    if (morvixShouldFail(MorvixService::FileRead)) return 0;
    OpenFile* f = lookup(file);
    if (f == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (count > kMaxTransfer) count = kMaxTransfer;
    int64_t offset = f->position - f->windowStart;
    if (offset >= 0 && static_cast<uint64_t>(offset) + count <= f->windowBytes) {
        std::memcpy(buffer, f->window.get() + offset, count);
        f->position += count;
        return static_cast<int32_t>(count);
    }
    return readSlow(f, static_cast<uint8_t*>(buffer), count);
}

MORVIX_API int32_t krnFileWrite(int64_t file, const void* buffer, uint32_t count) {
    if (morvixShouldFail(MorvixService::FileWrite)) return count == 0 ? -1 : 0;
    OpenFile* f = lookup(file);
    if (f == nullptr || !f->writable || (buffer == nullptr && count != 0)) return -1;
    if (count == 0) {
        if (::ftruncate(f->fd, f->position) != 0) return -1;
        f->size = f->position;
        int64_t keep = f->position - f->windowStart;
        if (keep < f->windowBytes) f->windowBytes = keep > 0 ? static_cast<uint32_t>(keep) : 0;
        return 0;
    }
    if (count > kMaxTransfer) count = kMaxTransfer;
    const auto* data = static_cast<const uint8_t*>(buffer);
    ssize_t n = pwriteFully(f->fd, data, count, f->position);
    if (n < 0) return -1;
    copyIntoWindow(f, data, static_cast<uint32_t>(n), f->position);
    f->position += n;
    if (f->position > f->size) f->size = f->position;
    return static_cast<int32_t>(n);
}

MORVIX_API int64_t krnFileSeek(int64_t file, int64_t offset, int32_t origin) {
    if (morvixShouldFail(MorvixService::FileSeek)) return -1;
    OpenFile* f = lookup(file);
    if (f == nullptr) return -1;
    int64_t base;
    if (origin == KRN_SEEK_SET) base = 0;
    else if (origin == KRN_SEEK_CUR) base = f->position;
    else if (origin == KRN_SEEK_END) base = f->size;
    else return -1;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    f->position = target;
    return target;
}

MORVIX_DEBUG_API std::vector<MorvixOpenFile> morvixOpenFiles() {
    std::vector<MorvixOpenFile> list;
    const HandleTable& t = table();
    for (uint32_t i = 0; i < t.slots.size(); ++i)
        if (t.slots[i].file != nullptr)
            list.push_back(MorvixOpenFile{handleOf(i, t.slots[i].generation), t.slots[i].file->name});
    return list;
}
