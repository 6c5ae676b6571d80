// The shared blocks: small pieces of a file kept for every handle open on it.
//
// Small reads that follow a seek and miss the window (a decoder walking
// frame headers: read 16 bytes, jump ahead, read 16 bytes) are served from
// blocks of the file kept in memory, instead of a refill at every stop. The
// blocks belong to the file, not to a handle: every handle open on the same
// file shares them, so a host that keeps a document open while the filter
// opens and closes it once per page finds the frame headers already in
// memory. They always hold what the file holds: they are dropped whenever
// written bytes reach the file or it is truncated, through any handle, when
// an open finds that another process changed the file, and when the file's
// last handle closes.
// A walk in short steps (small frames) reads ahead: one read of the file
// then serves the blocks of many stops.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "FileRecords.h"

namespace {

using morvix::Block;
using morvix::BlockTable;
using morvix::OpenFile;
using morvix::SharedFile;
using morvix::kBlockBytes;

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
// A small read spans at most this many blocks.
constexpr uint32_t kSpanBlocks = (morvix::kBlockReadBytes + kBlockBytes - 1) / kBlockBytes + 1;

// The files with open handles, each once.
struct SharedFiles {
    morvix::TableLock lock;          // held to find, add or drop a shared file
    std::vector<SharedFile*> files;
};

// Made once and never destroyed, so that handles closed from static
// destructors still work.
SharedFiles& sharedFiles() {
    static auto* list = new SharedFiles();
    return *list;
}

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
            ssize_t n = morvix::preadFully(f->fd, t.ahead.get(), kAheadBytes, start);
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
    ssize_t n = morvix::preadFully(f->fd, scratch, wanted, start);
    if (n < 0) return nullptr;
    *available = static_cast<uint32_t>(n);
    return scratch;
}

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

}  // namespace

namespace morvix {

void fileChanged(OpenFile* f) {
    if (f->shared == nullptr) return;
    std::lock_guard<TableLock> hold(f->shared->lock);
    dropBlocks(f->shared);
    f->shared->changes++;
}

uint64_t checkShared(SharedFile* s, const FileIdentity& identity) {
    std::lock_guard<TableLock> hold(s->lock);
    if (!unchanged(s->seen, identity)) {
        dropBlocks(s);
        s->changes++;
    }
    s->seen = identity;
    return s->changes;
}

SharedFile* attachShared(const struct stat& st, const FileIdentity& identity) {
    SharedFiles& list = sharedFiles();
    std::lock_guard<TableLock> hold(list.lock);
    for (SharedFile* s : list.files)
        if (s->device == st.st_dev && s->inode == st.st_ino) {
            s->handles++;
            return s;
        }
    auto* s = new (std::nothrow) SharedFile{.device = st.st_dev, .inode = st.st_ino, .handles = 1,
                                            .lock = {}, .blocks = {}, .seen = identity,
                                            .changes = 0, .openHandles = 0};
    if (s != nullptr) list.files.push_back(s);
    return s;
}

void detachShared(SharedFile* s) {
    {
        SharedFiles& list = sharedFiles();
        std::lock_guard<TableLock> hold(list.lock);
        if (--s->handles != 0) return;
        std::erase(list.files, s);
    }
    dropBlocks(s);
    delete s;
}

int32_t readBlocks(OpenFile* f, uint8_t* out, uint32_t count) {
    std::lock_guard<TableLock> hold(f->shared->lock);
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

}  // namespace morvix
