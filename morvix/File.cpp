// Files by handle.
//
// A handle is an index into the kernel's handle table plus a generation
// number, so a closed, stale or made-up handle is recognised and fails with
// -1 instead of reaching some other file.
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
// Small reads that follow a seek and miss the window (a decoder walking
// frame headers: read 16 bytes, jump ahead, read 16 bytes) are served from
// blocks of the file kept in memory, instead of a refill at every stop. The
// blocks belong to the file, not to a handle: every handle open on the same
// file shares them, so a host that keeps a document open while the filter
// opens and closes it once per page finds the frame headers already in
// memory. They always hold what the file holds: they are dropped whenever
// written bytes reach the file or it is truncated, through any handle, and
// when the file's last handle closes. A writable handle whose window holds
// bytes not yet in the file reads through its window until they are written.
// A walk in short steps (small frames) reads ahead: one read of the file
// then serves the blocks of many stops.
// Another process's writes drop nothing by themselves: every open compares
// what stat shows of the file (size, modification and change times) with
// what it showed when the blocks were read, and drops them when it differs,
// or when the file had changed less than two seconds before that (a write in
// the same tick of the file system's clock may leave its times as they were).
// A handle that stays open does not see such a change in what it holds.
//
// Threads: any thread may open, use and close handles, each handle used by
// one thread at a time. Opening and closing take the handle table's locks
// (one for its slots, one for its list of shared files); each file's shared
// blocks have a lock of their own. Looking a handle up takes no lock, nor
// does its window, which is the handle's own: a read or write served from
// the window locks nothing and allocates nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MorvixInternal.h"

namespace {

constexpr uint32_t kWindowBytes = 64 * 1024;
// A refill after a jump reads this much; refills that continue where the
// window ended double it, up to the whole window. A walk over frame headers
// then reads little per header, a sequential decode reads in large blocks.
constexpr uint32_t kMinRefillBytes = 16 * 1024;
// Reads and writes at least this large bypass the window.
constexpr uint32_t kDirectBytes = kWindowBytes / 2;
constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;  // results are signed 32-bit
constexpr uint32_t kGenerationLimit = 0x7FFFFFFF;  // keeps handles positive, never -1
// Shared blocks: reads up to this size after a seek use them.
constexpr uint32_t kBlockReadBytes = 256;
// One cache line, as much as a frame header needs: the lines of the page
// cache that a read copies are seldom in the processor's cache.
constexpr uint32_t kBlockBytes = 64;
// At most this many blocks per file (512 KiB; a few for each frame of the
// longest animation); beyond it the file's blocks start again from none.
constexpr uint32_t kMaxBlocks = 8192;
constexpr uint32_t kBlockTableBits = 14;  // twice kMaxBlocks entries
constexpr uint32_t kBlockTableEntries = 1u << kBlockTableBits;
// Blocks missed in a row that each lie at most kAheadStride past the one
// before (a walk over small frames) make the next miss read kAheadBytes of
// the file at once, from which the following misses take their blocks. A
// walk over larger frames reads block by block: copying the bytes between
// their headers would cost more than the reads it saves.
constexpr uint32_t kAheadRun = 3;
constexpr uint32_t kAheadStride = 3 * 1024;
constexpr uint32_t kAheadBytes = 64 * 1024;

// Open flags the kernel understands, in the C runtime's values.
constexpr int32_t kAccessMask = 0x3;
constexpr int32_t kWriteOnly = 0x1;
constexpr int32_t kTruncate = 0x200;
constexpr int32_t kExclusive = 0x400;
constexpr int32_t kTextMode = 0x4000;    // no meaning here: files are bytes
constexpr int32_t kBinaryMode = 0x8000;  // no meaning here: files are bytes
constexpr int32_t kKnownFlags =
    kAccessMask | KRN_O_CREAT | kTruncate | kExclusive | kTextMode | kBinaryMode;

struct Block {
    uint32_t valid;  // bytes of the file in it; fewer than kBlockBytes at the end
    uint8_t bytes[kBlockBytes];
};

// The blocks kept of one file, by block number, in an open-addressed table.
// They are stored in one array, used in order, so that keeping a block
// allocates nothing; its pages are touched only as blocks are kept.
struct BlockTable {
    struct Entry {
        int64_t number;  // -1: empty
        Block* block;
    };
    std::unique_ptr<Entry[]> entries;  // kBlockTableEntries, made with the first block
    std::unique_ptr<Block[]> storage;  // kMaxBlocks
    // The entry of each stored block, so that dropping the blocks (at every
    // write that reaches the file) visits only those in use.
    std::unique_ptr<uint32_t[]> occupied;  // kMaxBlocks
    uint32_t used = 0;
    // Read-ahead: the bytes [aheadStart, aheadStart + aheadBytes) of the
    // file, read at once; fewer than kAheadBytes only at the file's end.
    std::unique_ptr<uint8_t[]> ahead;  // kAheadBytes, made with the first read-ahead
    int64_t aheadStart = 0;
    uint32_t aheadBytes = 0;
    int64_t lastMiss = -1;  // number of the block missed last
    uint32_t shortSteps = 0;  // misses in a row at most kAheadStride apart
};

// What stat tells of a file: the same device and inode name the same file;
// the same size and times besides, a file no write or truncation has
// changed, as far as the file system's clock can tell. A write in the same
// tick of that clock as the last one can leave the times as they were, so
// the times tell only of a file whose change time lay well before the moment
// they were taken: a later write cannot then have the same change time.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    bool settled;  // changed at least kSettledNanoseconds before it was taken
};

// Longer than the tick of any file system's clock the kernel expects.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;

int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The current time, taken before the stat whose identity it dates.
struct timespec now() {
    struct timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

FileIdentity identityOf(const struct stat& st, const struct timespec& takenAt) {
    bool settled = nanoseconds(st.st_ctim) < nanoseconds(takenAt) - kSettledNanoseconds;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, settled};
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

// What was read of the file after `before` was taken still holds at `after`.
bool unchanged(const FileIdentity& before, const FileIdentity& after) {
    return before.settled && sameFile(before, after);
}

// What every handle open on one file shares.
struct SharedFile {
    dev_t device;
    ino_t inode;
    uint32_t handles;         // open and kept handles on the file; under the table's filesLock
    morvix::TableLock lock;   // held while the blocks are read or changed, and the two below
    BlockTable blocks;
    FileIdentity seen;        // the file as the blocks were read from it
    uint64_t changes;         // times the file's bytes held in memory were dropped
    uint32_t openHandles;     // open handles on the file; under the handle table's lock
};

struct OpenFile {
    int fd;
    bool writable;
    bool failed;           // dirty bytes could not be written: every call fails
    std::string name;
    int64_t position;      // where the next read or write happens
    int64_t size;          // length of the file, this handle's writes included
    int64_t windowStart;   // file offset of window[0]
    uint32_t windowBytes;  // valid bytes in the window
    uint32_t dirtyFrom;    // window bytes [dirtyFrom, dirtyTo) are not yet in
    uint32_t dirtyTo;      // the file; dirtyTo 0: none
    uint32_t refillBytes;  // size of the next refill
    std::unique_ptr<uint8_t[]> window;
    SharedFile* shared;    // the file's shared blocks; null when they could not be made
    bool afterSeek;        // no read since the last seek or the open
    bool readSinceWrite;   // a read came after the last write
    FileIdentity identity; // the file as it was when the handle opened
    uint64_t changesSeen;  // shared->changes when the window was last known good
};

// A place in the handle table. Lookups read it without a lock: the file is
// set before its handle is handed out, and the generation moves on when the
// handle closes, so that the closed handle no longer matches.
struct Slot {
    std::atomic<uint32_t> generation{1};
    std::atomic<OpenFile*> file{nullptr};  // null while the slot is free
};

// Slots come in chunks that never move or go away, so that a lookup on one
// thread is safe while another thread opens a handle and adds a chunk. The
// chunks are reached without a call (a constant-initialised array), for the
// lookups of a decoder's small reads.
constexpr uint32_t kSlotsPerChunk = 256;
constexpr uint32_t kMaxChunks = 4096;  // about a million open handles
constinit std::atomic<Slot*> slotChunks[kMaxChunks] = {};

// Read-only handles closed while another handle on the same file stays open
// (a filter that opens and closes a document once per page while its host
// keeps it open) are kept, the newest kKeptFiles of them, with their
// descriptor, window and shared blocks: an open of the same name for reading
// takes one back when stat shows the very same file, unchanged, and costs one
// stat instead of an open, a stat and a close. A kept handle is no handle: it
// is listed nowhere and serves no call. The kept handles of a file go when
// its last open handle closes, so that they never hold a file (a removed one
// among them) that no open handle holds, and a process with no handle open
// holds no descriptor of the kernel's.
constexpr uint32_t kKeptFiles = 4;

struct HandleTable {
    morvix::TableLock lock;          // held to take or give back a slot, and for the kept handles
    uint32_t slotCount = 0;          // slots made so far
    std::vector<uint32_t> freeSlots;
    OpenFile* kept[kKeptFiles] = {}; // oldest first
    uint32_t keptCount = 0;
    morvix::TableLock filesLock;     // held to find, add or drop a shared file
    std::vector<SharedFile*> files;  // files with open handles
};

// Made once and never destroyed, so that handles closed from static
// destructors still work.
HandleTable& handles() {
    static auto* table = new HandleTable();
    return *table;
}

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

// The slot of the handle this thread looked up last, so that a run of calls
// on one handle (a decoder's small reads) skips the table. Slots never go
// away, so it needs no care when the handle closes: the generation tells.
// It starts on a slot of generation 0, which no handle names.
struct RecentSlot {
    int64_t handle;
    Slot* slot;
};
constinit Slot noSlot{0, nullptr};
MORVIX_THREAD_LOCAL RecentSlot recentSlot{KRN_NO_FILE, &noSlot};

// The open file of a handle, or null. Takes no lock: a handle belongs to
// one thread at a time, so the file cannot close while its handle is used.
inline OpenFile* lookup(int64_t handle) {
    Slot* slot = recentSlot.slot;
    if (handle != recentSlot.handle) {
        auto index = static_cast<uint32_t>(handle);
        if (handle < 0 || index >= kMaxChunks * kSlotsPerChunk) return nullptr;
        Slot* chunk = slotChunks[index / kSlotsPerChunk].load(std::memory_order_acquire);
        if (chunk == nullptr) return nullptr;
        slot = &chunk[index % kSlotsPerChunk];
        recentSlot = RecentSlot{handle, slot};
    }
    if (slot->generation.load(std::memory_order_acquire) != static_cast<uint32_t>(handle >> 32))
        return nullptr;
    return slot->file.load(std::memory_order_relaxed);
}

// memcpy, with the sizes a decoder reads field by field copied inline.
inline void copyBytes(void* to, const void* from, uint32_t count) {
    switch (count) {
        case 1: std::memcpy(to, from, 1); break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        default: std::memcpy(to, from, count); break;
    }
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

// The reason of the last write of this thread that did not reach its file.
thread_local int lastWriteError = 0;

// Set by a host thread that only reads (morvixSetReadOnly); per thread, so a
// reader on one thread never makes another thread's save fail.
thread_local bool readOnlyOpens = false;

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

// ---- Shared blocks ---------------------------------------------------------

uint32_t blockSlot(int64_t number) {
    return static_cast<uint32_t>((static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15ull) >>
                                 (64 - kBlockTableBits));
}

// The caller holds the file's lock.
void dropBlocks(SharedFile* s) {
    BlockTable& t = s->blocks;
    if (t.entries == nullptr) return;
    for (uint32_t k = 0; k < t.used; ++k) t.entries[t.occupied[k]] = BlockTable::Entry{-1, nullptr};
    t.used = 0;
    t.aheadBytes = 0;
    t.lastMiss = -1;
    t.shortSteps = 0;
}

// Written bytes reached the file: what other handles kept of it is stale.
void fileChanged(OpenFile* f) {
    if (f->shared == nullptr) return;
    std::lock_guard<morvix::TableLock> hold(f->shared->lock);
    dropBlocks(f->shared);
    f->shared->changes++;
}

// Checks at an open that the file is as its blocks were read from it: another
// process may have written it since, and its writes drop nothing here.
// Returns the count of the file's changes once it is checked.
uint64_t checkShared(SharedFile* s, const FileIdentity& identity) {
    std::lock_guard<morvix::TableLock> hold(s->lock);
    if (!unchanged(s->seen, identity)) {
        dropBlocks(s);
        s->changes++;
    }
    s->seen = identity;
    return s->changes;
}

SharedFile* attachShared(HandleTable& t, const struct stat& st, const FileIdentity& identity) {
    std::lock_guard<morvix::TableLock> hold(t.filesLock);
    for (SharedFile* s : t.files)
        if (s->device == st.st_dev && s->inode == st.st_ino) {
            s->handles++;
            return s;
        }
    auto* s = new (std::nothrow) SharedFile{st.st_dev, st.st_ino, 1, {}, {}, identity, 0, 0};
    if (s != nullptr) t.files.push_back(s);
    return s;
}

// The file's last handle takes its blocks with it; no other handle can
// reach them any more.
void detachShared(HandleTable& t, SharedFile* s) {
    {
        std::lock_guard<morvix::TableLock> hold(t.filesLock);
        if (--s->handles != 0) return;
        std::erase(t.files, s);
    }
    dropBlocks(s);
    delete s;
}

// Makes the file's block table with its first block; false when memory is out.
bool makeTable(BlockTable& t) {
    if (t.entries != nullptr) return true;
    t.occupied.reset(new (std::nothrow) uint32_t[kMaxBlocks]);
    t.storage.reset(new (std::nothrow) Block[kMaxBlocks]);
    if (t.occupied == nullptr || t.storage == nullptr) return false;
    t.entries.reset(new (std::nothrow) BlockTable::Entry[kBlockTableEntries]);
    if (t.entries == nullptr) return false;
    for (uint32_t i = 0; i < kBlockTableEntries; ++i) t.entries[i] = BlockTable::Entry{-1, nullptr};
    return true;
}

// The kept block `number`, or null; `*entry`: where it is in the table, or would go.
const Block* findBlock(const BlockTable& t, int64_t number, uint32_t* entry) {
    uint32_t i = blockSlot(number);
    for (; t.entries[i].number != -1; i = (i + 1) & (kBlockTableEntries - 1))
        if (t.entries[i].number == number) break;
    *entry = i;
    return t.entries[i].block;
}

// The bytes of blocks first .. first + count - 1 of the file: from the
// read-ahead bytes when they hold them, else read into `scratch`;
// `*available`: how many of them the file has. Null when they cannot be read.
const uint8_t* readSpan(OpenFile* f, BlockTable& t, int64_t first, uint32_t count,
                        uint8_t* scratch, uint32_t* available) {
    bool shortStep = t.lastMiss >= 0 && first > t.lastMiss &&
                     (first - t.lastMiss) * kBlockBytes <= kAheadStride;
    t.shortSteps = shortStep ? t.shortSteps + 1 : 0;
    t.lastMiss = first;
    int64_t start = first * kBlockBytes;
    uint32_t wanted = count * kBlockBytes;
    int64_t from = start - t.aheadStart;
    bool ahead = t.aheadBytes != 0 && from >= 0 &&
                 (from + wanted <= t.aheadBytes || (t.aheadBytes < kAheadBytes && from <= t.aheadBytes));
    if (!ahead && t.shortSteps >= kAheadRun) {
        if (t.ahead == nullptr) t.ahead.reset(new (std::nothrow) uint8_t[kAheadBytes]);
        if (t.ahead != nullptr) {
            ssize_t n = preadFully(f->fd, t.ahead.get(), kAheadBytes, start);
            t.aheadStart = start;
            t.aheadBytes = n > 0 ? static_cast<uint32_t>(n) : 0;
            if (n < 0) return nullptr;
            from = 0;
            ahead = true;
        }
    }
    if (ahead) {
        *available = static_cast<uint32_t>(std::min<int64_t>(wanted, t.aheadBytes - from));
        return t.ahead.get() + from;
    }
    ssize_t n = preadFully(f->fd, scratch, wanted, start);
    if (n < 0) return nullptr;
    *available = static_cast<uint32_t>(n);
    return scratch;
}

// A small read spans at most this many blocks.
constexpr uint32_t kSpanBlocks = (kBlockReadBytes + kBlockBytes - 1) / kBlockBytes + 1;

// Keeps blocks first .. last (first not kept yet), read at once; returns
// block first, or null when they cannot be read. The caller holds the
// file's lock.
const Block* loadBlocks(OpenFile* f, int64_t first, int64_t last) {
    BlockTable& t = f->shared->blocks;
    auto count = static_cast<uint32_t>(last - first + 1);
    if (t.used + count > kMaxBlocks) dropBlocks(f->shared);
    uint8_t scratch[kSpanBlocks * kBlockBytes];
    uint32_t available = 0;
    const uint8_t* bytes = readSpan(f, t, first, count, scratch, &available);
    if (bytes == nullptr) return nullptr;
    const Block* firstBlock = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t entry;
        const Block* kept = findBlock(t, first + k, &entry);
        if (kept == nullptr) {
            // A block past the file's end holds nothing: a read there is at the end.
            Block* b = &t.storage[t.used];
            uint32_t at = k * kBlockBytes;
            b->valid = available > at ? std::min(kBlockBytes, available - at) : 0;
            std::memcpy(b->bytes, bytes + at, b->valid);
            t.entries[entry] = BlockTable::Entry{first + k, b};
            t.occupied[t.used++] = entry;
            kept = b;
        }
        if (k == 0) firstBlock = kept;
    }
    return firstBlock;
}

// A small read served from the file's shared blocks; -1 when they cannot
// serve it, so that the window does.
int32_t readBlocks(OpenFile* f, uint8_t* out, uint32_t count) {
    std::lock_guard<morvix::TableLock> hold(f->shared->lock);
    BlockTable& t = f->shared->blocks;
    if (!makeTable(t)) return -1;
    uint32_t done = 0;
    while (done < count) {
        int64_t number = f->position / kBlockBytes;
        uint32_t entry;
        const Block* b = findBlock(t, number, &entry);
        // The blocks up to the one the read ends in come in one read.
        if (b == nullptr) b = loadBlocks(f, number, (f->position + (count - done) - 1) / kBlockBytes);
        if (b == nullptr) return done != 0 ? static_cast<int32_t>(done) : -1;
        auto at = static_cast<uint32_t>(f->position - number * kBlockBytes);
        if (at >= b->valid) break;  // end of the file
        uint32_t n = std::min(b->valid - at, count - done);
        std::memcpy(out + done, b->bytes + at, n);
        f->position += n;
        done += n;
    }
    return static_cast<int32_t>(done);
}

// ---- Window ------------------------------------------------------------------

void markClean(OpenFile* f) {
    f->dirtyFrom = kWindowBytes;
    f->dirtyTo = 0;
}

// Writes the dirty bytes of the window to the file; false (and the handle
// failed) when they cannot all be written.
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
    markClean(f);
    return true;
}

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
    if (jump && count <= kBlockReadBytes && f->shared != nullptr && f->dirtyTo == 0) {
        int32_t n = readBlocks(f, out, count);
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
        if (!flush(f)) return -1;
        uint32_t wanted = count - done;
        if (wanted >= kDirectBytes) {
            ssize_t n = preadFully(f->fd, out + done, wanted, f->position);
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
                                                 : kMinRefillBytes;
        uint32_t fill = std::max(f->refillBytes, wanted);
        int64_t start = f->position;
        if (backwards) start = std::max<int64_t>(0, f->windowStart - fill);
        ssize_t n = preadFully(f->fd, f->window.get(), fill, start);
        if (n < 0) return done != 0 ? static_cast<int32_t>(done) : -1;
        f->windowStart = start;
        f->windowBytes = static_cast<uint32_t>(n);
        if (n == 0) break;
    }
    return static_cast<int32_t>(done);
}

// A write straight to the file, copied into the window where they overlap.
__attribute__((noinline)) int32_t writeDirect(OpenFile* f, const uint8_t* data, uint32_t count) {
    f->readSinceWrite = false;
    if (!flush(f)) return -1;
    ssize_t n = pwriteFully(f->fd, data, count, f->position);
    fileChanged(f);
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
    if (!flush(f)) return -1;
    // The blocks go once the file is cut, so that none read before the cut survives it.
    int cut = ::ftruncate(f->fd, f->position);
    fileChanged(f);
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
    if (!flush(f)) return false;
    f->windowStart = f->position;
    f->windowBytes = 0;
    return true;
}

}  // namespace

namespace {

// Closes a handle's descriptor and frees what it holds.
void releaseFile(HandleTable& t, OpenFile* f) {
    if (f->shared != nullptr) detachShared(t, f->shared);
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
    struct timespec takenAt = now();
    struct stat st;
    bool found = statOfName(name, &st) == 0 && S_ISREG(st.st_mode);
    FileIdentity identity = found ? identityOf(st, takenAt) : FileIdentity{};
    if (!found || !sameFile(f->identity, identity)) {
        releaseFile(t, f);
        return nullptr;
    }
    // The window was read after f->identity was taken.
    if (!unchanged(f->identity, identity)) f->windowBytes = 0;
    f->identity = identity;
    f->position = 0;
    f->afterSeek = true;
    f->readSinceWrite = false;
    f->refillBytes = kMinRefillBytes;
    return f;
}

// A new handle on a file just opened; null when memory is out.
OpenFile* newOpenFile(int fd, bool writable, const char* name, const struct stat& st,
                      const FileIdentity& identity) {
    auto* f = new (std::nothrow) OpenFile{
        fd,          writable, false, name, 0, st.st_size, 0, 0, kWindowBytes, 0, kMinRefillBytes,
        std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kWindowBytes]), nullptr, true,
        false,       identity, 0};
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

    HandleTable& t = handles();
    bool plainRead = access == KRN_O_RDONLY && (flags & (KRN_O_CREAT | kTruncate | kExclusive)) == 0;
    OpenFile* f = plainRead ? takeKept(t, name) : nullptr;
    if (f == nullptr) {
        int fd;
        do {
            fd = ::open(name, oflags, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return KRN_NO_FILE;
        struct timespec takenAt = now();
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return KRN_NO_FILE;
        }
        FileIdentity identity = identityOf(st, takenAt);
        f = newOpenFile(fd, access != KRN_O_RDONLY, name, st, identity);
        if (f == nullptr) {
            ::close(fd);
            return KRN_NO_FILE;
        }
        // Without them, every read goes through the window.
        f->shared = attachShared(t, st, identity);
    }
    f->size = f->identity.size;
    // What the kernel holds of the file in memory is dropped when the file
    // is not as it was read: a kept handle's window, and the shared blocks.
    uint64_t changes = f->shared != nullptr ? checkShared(f->shared, f->identity) : 0;
    if (changes != f->changesSeen) f->windowBytes = 0;
    f->changesSeen = changes;
    uint32_t index;
    if (!takeSlot(t, f->shared, &index)) {
        releaseFile(t, f);
        return KRN_NO_FILE;
    }
    Slot& slot = slotAt(index);
    slot.file.store(f, std::memory_order_relaxed);
    return handleOf(index, slot.generation.load(std::memory_order_relaxed));
}

MORVIX_API void krnFileClose(int64_t file) {
    OpenFile* f = lookup(file);
    if (f == nullptr) return;
    flush(f);  // a loss is kept in lastWriteError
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
                if (s != nullptr && t.kept[i]->shared == s) released[releasedCount++] = t.kept[i];
                else t.kept[keep++] = t.kept[i];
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
    for (uint32_t i = 0; i < releasedCount; ++i) releaseFile(t, released[i]);
}

namespace {

// A counted read that the window cannot serve, or with arguments to check.
__attribute__((noinline)) int32_t readChecked(OpenFile* f, void* buffer, uint32_t count) {
    if (f == nullptr || (buffer == nullptr && count != 0)) return -1;
    return readSlow(f, static_cast<uint8_t*>(buffer), std::min(count, kMaxTransfer));
}

// Reads and writes up to this size that the window takes use the inline fast path.
constexpr uint32_t kFastBytes = 16;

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

// A read already counted. The window's fast path makes no call at all, so
// that it needs no registers saved; longer reads take the slow path.
inline int32_t readCounted(int64_t file, void* buffer, uint32_t count) {
    OpenFile* f = lookup(file);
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

}  // namespace

MORVIX_API int32_t krnFileRead(int64_t file, void* buffer, uint32_t count) {
    if (morvix::countCall(MorvixService::FileRead)) return readArmed(file, buffer, count);
    return readCounted(file, buffer, count);
}

namespace {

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
    OpenFile* f = lookup(file);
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

MORVIX_API int32_t krnFileWrite(int64_t file, const void* buffer, uint32_t count) {
    if (morvix::countCall(MorvixService::FileWrite)) return writeArmed(file, buffer, count);
    return writeCounted(file, buffer, count);
}

MORVIX_API int64_t krnFileSeek(int64_t file, int64_t offset, int32_t origin) {
    if (morvix::shouldFail(MorvixService::FileSeek)) return -1;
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
    f->afterSeek = true;
    return target;
}

MORVIX_HOST_API int morvixWriteError() { return lastWriteError; }

MORVIX_HOST_API void morvixClearWriteError() { lastWriteError = 0; }

MORVIX_HOST_API void morvixSetReadOnly(bool readOnly) {
    readOnlyOpens = readOnly;
}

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
