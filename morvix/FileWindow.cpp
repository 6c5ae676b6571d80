// Each handle's window: reads, writes and seeks by handle.
//
// Each handle keeps a window: up to 64 KiB of the file held in memory, so
// that the small reads and writes of a codec (one to a few bytes each) cost a
// memory copy, not a system call. The window always holds the file's current
// content for its range, this handle's writes included:
// - reads are served from it, and it moves (is refilled) when a read leaves it;
// - small writes go into it and are marked dirty; the dirty bytes reach the
//   file before the window moves, before a truncation, and at close;
// - large writes go straight to the file (after the dirty bytes) and are
//   copied into the window where they overlap it;
// - a truncation (a write of 0 bytes) cuts the file and the window.
// Everything written is in the file once the handle is closed. When dirty
// bytes cannot be written later on, the handle fails from then on: every
// read and write returns -1. The system's reason for every write that did
// not reach the file, the one at close included (which no caller sees),
// is kept for the host: morvixWriteError().
// Another handle open on the same file keeps its own window and sees such
// writes once they have reached the file and its window has moved.
//
// Small reads that follow a seek and miss the window go to the file's shared
// blocks (FileBlocks.cpp) instead of a refill at every stop, unless the
// window holds bytes not yet in the file: the handle then reads through its
// window until they are written.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileRecords.h"

namespace {

// The reason of the last write of this thread that did not reach its file.
thread_local int lastWriteError = 0;

ssize_t pwriteFully(int fd, const uint8_t* buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, buffer + done, count - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastWriteError = n < 0 ? errno : ENOSPC;
            return done != 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

namespace morvix {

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

bool flush(OpenFile* f) {
    if (f->failed) return false;
    if (f->dirtyTo == 0) return true;
    size_t length = f->dirtyTo - f->dirtyFrom;
    ssize_t n = pwriteFully(f->fd, f->window.get() + f->dirtyFrom, length,
                            f->windowStart + f->dirtyFrom);
    fileChanged(f);
    if (n != static_cast<ssize_t>(length)) {
        f->failed = true;
        return false;
    }
    // Clean: no byte of the window is dirty.
    f->dirtyFrom = kWindowBytes;
    f->dirtyTo = 0;
    return true;
}

}  // namespace morvix

namespace {

using morvix::OpenFile;
using morvix::kWindowBytes;

// Reads and writes at least this large bypass the window.
constexpr uint32_t kDirectBytes = kWindowBytes / 2;
constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;  // results are signed 32-bit
// Reads and writes up to this size that the window takes use the inline fast path.
constexpr uint32_t kFastBytes = 16;

// memcpy, with the sizes a decoder reads field by field copied inline.
inline void copyBytes(void* to, const void* from, uint32_t count) {
    switch (count) {
        case 1: std::memcpy(to, from, 1); break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        default: std::memcpy(to, from, count); break;
    }
}

// Copies 1 to 16 bytes with fixed-size moves that stay inside both ranges.
inline void copySmall(uint8_t* to, const uint8_t* from, uint32_t count) {
    if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + count - 2, from + count - 2, 2);
    } else if (count == 1) {
        *to = *from;
    }
}

// ---- Reads -------------------------------------------------------------------

// The part of a read the window cannot serve. Kept out of line so that the
// window's fast path stays small.
__attribute__((noinline)) int32_t readSlow(OpenFile* f, uint8_t* out, uint32_t count) {
    if (f->failed) return -1;
    bool jump = f->afterSeek;
    f->afterSeek = false;
    f->readSinceWrite = true;
    // A handle that holds bytes not yet in the file reads through its window,
    // which writes them first: the blocks hold only what the file holds, and
    // do not know how far this handle's writes have taken its end.
    if (jump && count <= morvix::kBlockReadBytes && f->shared != nullptr && f->dirtyTo == 0) {
        int32_t n = morvix::readBlocks(f, out, count);
        if (n >= 0) return n;
    }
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
        if (!morvix::flush(f)) return -1;
        uint32_t wanted = count - done;
        if (wanted >= kDirectBytes) {
            ssize_t n = morvix::preadFully(f->fd, out + done, wanted, f->position);
            if (n < 0) return done != 0 ? static_cast<int32_t>(done) : -1;
            f->position += n;
            done += static_cast<uint32_t>(n);
            break;
        }
        bool sequential = f->position == f->windowStart + f->windowBytes;
        // A read that ends where the window starts walks the file backwards
        // (a tail moved up is copied from its end): the window is refilled
        // to end there, so that the next reads find their bytes in it.
        bool backwards = f->windowBytes != 0 && f->position + wanted == f->windowStart;
        f->refillBytes = sequential || backwards ? std::min(f->refillBytes * 2, kWindowBytes)
                                                 : morvix::kMinRefillBytes;
        uint32_t fill = std::max(f->refillBytes, wanted);
        int64_t start = f->position;
        if (backwards) start = std::max<int64_t>(0, f->windowStart - fill);
        ssize_t n = morvix::preadFully(f->fd, f->window.get(), fill, start);
        if (n < 0) return done != 0 ? static_cast<int32_t>(done) : -1;
        f->windowStart = start;
        f->windowBytes = static_cast<uint32_t>(n);
        if (n == 0) break;
    }
    return static_cast<int32_t>(done);
}

// A counted read that the window cannot serve, or with arguments to check.
__attribute__((noinline)) int32_t readChecked(OpenFile* f, void* buffer, uint32_t count) {
    if (f == nullptr || (buffer == nullptr && count != 0)) return -1;
    return readSlow(f, static_cast<uint8_t*>(buffer), std::min(count, kMaxTransfer));
}

// A read already counted. The window's fast path makes no call at all, so
// that it needs no registers saved; longer reads take the slow path.
inline int32_t readCounted(int64_t file, void* buffer, uint32_t count) {
    OpenFile* f = morvix::lookup(file);
    if (f != nullptr && buffer != nullptr && count <= kFastBytes) {
        int64_t offset = f->position - f->windowStart;
        if (offset >= 0 && static_cast<uint64_t>(offset) + count <= f->windowBytes && !f->failed) {
            copySmall(static_cast<uint8_t*>(buffer), f->window.get() + offset, count);
            f->position += count;
            f->afterSeek = false;
            f->readSinceWrite = true;
            return static_cast<int32_t>(count);
        }
    }
    return readChecked(f, buffer, count);
}

// A read while some fault is armed: a failed read delivers nothing.
__attribute__((noinline)) int32_t readArmed(int64_t file, void* buffer, uint32_t count) {
    if (morvix::armedFaultFires(static_cast<size_t>(MorvixService::FileRead))) return 0;
    return readCounted(file, buffer, count);
}

// ---- Writes ------------------------------------------------------------------

// A write straight to the file, copied into the window where they overlap.
__attribute__((noinline)) int32_t writeDirect(OpenFile* f, const uint8_t* data, uint32_t count) {
    f->readSinceWrite = false;
    if (!morvix::flush(f)) return -1;
    ssize_t n = pwriteFully(f->fd, data, count, f->position);
    morvix::fileChanged(f);
    if (n < 0) return -1;
    int64_t from = std::max(f->position, f->windowStart);
    int64_t to = std::min(f->position + n, f->windowStart + f->windowBytes);
    if (from < to)
        std::memcpy(f->window.get() + (from - f->windowStart), data + (from - f->position),
                    static_cast<size_t>(to - from));
    f->position += n;
    f->size = std::max(f->size, f->position);
    return static_cast<int32_t>(n);
}

__attribute__((noinline)) int32_t truncateHere(OpenFile* f) {
    if (!morvix::flush(f)) return -1;
    // The blocks go once the file is cut, so that none read before the cut survives it.
    int cut = ::ftruncate(f->fd, f->position);
    morvix::fileChanged(f);
    if (cut != 0) {
        lastWriteError = errno;
        return -1;
    }
    f->size = f->position;
    int64_t keep = f->position - f->windowStart;
    if (keep < f->windowBytes) f->windowBytes = keep > 0 ? static_cast<uint32_t>(keep) : 0;
    return 0;
}

// A small write that does not fit the window where it is: the window moves
// (empty) to the write position.
__attribute__((noinline)) bool moveWindowForWrite(OpenFile* f) {
    if (!morvix::flush(f)) return false;
    f->windowStart = f->position;
    f->windowBytes = 0;
    return true;
}

// Notes `count` bytes just written into the window at `start`: they are
// dirty, and the window, the position and the file size move past them.
inline int32_t windowWritten(OpenFile* f, uint32_t start, uint32_t count) {
    uint32_t end = start + count;
    f->windowBytes = std::max(f->windowBytes, end);
    f->dirtyFrom = std::min(f->dirtyFrom, start);
    f->dirtyTo = std::max(f->dirtyTo, end);
    f->position += count;
    f->size = std::max(f->size, f->position);
    f->readSinceWrite = false;
    return static_cast<int32_t>(count);
}

// A counted write that the window's fast path does not take.
__attribute__((noinline)) int32_t writeChecked(OpenFile* f, const void* buffer, uint32_t count) {
    if (f == nullptr || !f->writable || f->failed || (buffer == nullptr && count != 0)) return -1;
    if (count == 0) return truncateHere(f);
    if (count > kMaxTransfer) count = kMaxTransfer;
    const auto* data = static_cast<const uint8_t*>(buffer);
    if (count >= kDirectBytes) return writeDirect(f, data, count);
    // The window takes the write when it starts inside the window's valid
    // bytes or right after them, and fits.
    int64_t offset = f->position - f->windowStart;
    if (offset < 0 || offset > f->windowBytes || offset + count > kWindowBytes) {
        // Reads and writes that take turns in two places (a tail moved
        // through a small buffer): the write goes to the file and the window
        // stays with the bytes being read. A run of writes moves the window.
        if (f->readSinceWrite && f->dirtyTo == 0 && f->windowBytes != 0)
            return writeDirect(f, data, count);
        if (!moveWindowForWrite(f)) return -1;
        offset = 0;
    }
    copyBytes(f->window.get() + offset, data, count);
    return windowWritten(f, static_cast<uint32_t>(offset), count);
}

// A write already counted. Small writes inside or right after the window's
// valid bytes take the fast path, which makes no call.
inline int32_t writeCounted(int64_t file, const void* buffer, uint32_t count) {
    OpenFile* f = morvix::lookup(file);
    if (f != nullptr && buffer != nullptr && count != 0 && count <= kFastBytes &&
        f->writable && !f->failed) {
        int64_t offset = f->position - f->windowStart;
        if (offset >= 0 && offset <= f->windowBytes && offset + count <= kWindowBytes) {
            copySmall(f->window.get() + offset, static_cast<const uint8_t*>(buffer), count);
            return windowWritten(f, static_cast<uint32_t>(offset), count);
        }
    }
    return writeChecked(f, buffer, count);
}

// A write while some fault is armed: a failed write writes nothing.
__attribute__((noinline)) int32_t writeArmed(int64_t file, const void* buffer, uint32_t count) {
    if (morvix::armedFaultFires(static_cast<size_t>(MorvixService::FileWrite)))
        return count == 0 ? -1 : 0;
    return writeCounted(file, buffer, count);
}

}  // namespace

MORVIX_API int32_t krnFileRead(int64_t file, void* buffer, uint32_t count) {
    if (morvix::countCall(MorvixService::FileRead)) return readArmed(file, buffer, count);
    return readCounted(file, buffer, count);
}

MORVIX_API int32_t krnFileWrite(int64_t file, const void* buffer, uint32_t count) {
    if (morvix::countCall(MorvixService::FileWrite)) return writeArmed(file, buffer, count);
    return writeCounted(file, buffer, count);
}

MORVIX_API int64_t krnFileSeek(int64_t file, int64_t offset, int32_t origin) {
    if (morvix::shouldFail(MorvixService::FileSeek)) return -1;
    OpenFile* f = morvix::lookup(file);
    if (f == nullptr) return -1;
    int64_t base;
    if (origin == KRN_SEEK_SET) base = 0;
    else if (origin == KRN_SEEK_CUR) base = f->position;
    else if (origin == KRN_SEEK_END) base = f->size;
    else return -1;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    f->position = target;
    f->afterSeek = true;
    return target;
}

MORVIX_HOST_API int morvixWriteError() { return lastWriteError; }

MORVIX_HOST_API void morvixClearWriteError() { lastWriteError = 0; }
