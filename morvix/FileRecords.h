// Files by handle: the records the three parts of the kernel's file service
// share, and what each part offers the others.
// - The handle table (FileTable.cpp) hands out handles, finds the open file
//   of a handle, and keeps read-only handles closed while the file stays
//   open, for the next open of the same name.
// - Each handle's window (FileWindow.cpp) serves the reads and writes of its
//   handle from up to 64 KiB of the file held in memory.
// - The shared blocks (FileBlocks.cpp) hold small pieces of a file for every
//   handle open on it, for small reads after a seek, with a read-ahead for
//   walks in short steps.
//
// Threads: any thread may open, use and close handles, each handle used by
// one thread at a time. Opening and closing take the handle table's lock
// (for its slots and the kept handles) and the lock of the list of shared
// files; each file's shared blocks have a lock of their own. Looking a
// handle up takes no lock, nor does its window, which is the handle's own: a
// read or write served from the window locks nothing and allocates nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "MorvixInternal.h"

// Kernel objects that the file service's own files share, never exported.
#define MORVIX_FILE_SHARED __attribute__((visibility("hidden")))

namespace morvix {

inline constexpr uint32_t kWindowBytes = 64 * 1024;
// A refill after a jump reads this much; refills that continue where the
// window ended double it, up to the whole window. A walk over frame headers
// then reads little per header, a sequential decode reads in large blocks.
inline constexpr uint32_t kMinRefillBytes = 16 * 1024;
// Shared blocks: reads up to this size after a seek use them.
inline constexpr uint32_t kBlockReadBytes = 256;
// One cache line, as much as a frame header needs: the lines of the page
// cache that a read copies are seldom in the processor's cache.
inline constexpr uint32_t kBlockBytes = 64;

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

// The current time, taken before the stat whose identity it dates.
struct timespec now();
FileIdentity identityOf(const struct stat& st, const struct timespec& takenAt);
bool sameFile(const FileIdentity& a, const FileIdentity& b);
// What was read of the file after `before` was taken still holds at `after`.
bool unchanged(const FileIdentity& before, const FileIdentity& after);

// What every handle open on one file shares.
struct SharedFile {
    dev_t device;
    ino_t inode;
    uint32_t handles;         // open and kept handles on the file; under the shared files' lock
    TableLock lock;           // held while the blocks are read or changed, and the two below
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

// ---- The handle table (FileTable.cpp) ---------------------------------------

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
inline constexpr uint32_t kSlotsPerChunk = 256;
inline constexpr uint32_t kMaxChunks = 4096;  // about a million open handles
extern MORVIX_FILE_SHARED constinit std::atomic<Slot*> slotChunks[kMaxChunks];

// The slot of the handle this thread looked up last, so that a run of calls
// on one handle (a decoder's small reads) skips the table. Slots never go
// away, so it needs no care when the handle closes: the generation tells.
// It starts on a slot of generation 0, which no handle names.
struct RecentSlot {
    int64_t handle;
    Slot* slot;
};
extern MORVIX_FILE_SHARED MORVIX_THREAD_LOCAL RecentSlot recentSlot;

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

// ---- The window (FileWindow.cpp) ---------------------------------------------

// Writes the dirty bytes of the window to the file; false (and the handle
// failed) when they cannot all be written.
bool flush(OpenFile* f);
// pread until `count` bytes are read or the file ends; -1 when nothing could be read.
ssize_t preadFully(int fd, uint8_t* buffer, size_t count, int64_t offset);

// ---- The shared blocks (FileBlocks.cpp) --------------------------------------

// The shared file of a file just opened, made when no handle has it open;
// null when memory is out (every read then goes through the window).
SharedFile* attachShared(const struct stat& st, const FileIdentity& identity);
// The file's last handle takes its blocks with it; no other handle can
// reach them any more.
void detachShared(SharedFile* s);
// Checks at an open that the file is as its blocks were read from it: another
// process may have written it since, and its writes drop nothing here.
// Returns the count of the file's changes once it is checked.
uint64_t checkShared(SharedFile* s, const FileIdentity& identity);
// Written bytes reached the file: what other handles kept of it is stale.
void fileChanged(OpenFile* f);
// A small read served from the file's shared blocks; -1 when they cannot
// serve it, so that the window does.
int32_t readBlocks(OpenFile* f, uint8_t* out, uint32_t count);

}  // namespace morvix
