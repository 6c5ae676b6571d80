// Tracked memory: every block the filter allocates records its caller's file
// and line, and the kernel's own bitmap storage is tracked beside it, so that
// hosts and tests can list what is still alive.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "MorvixInternal.h"

namespace {

// Who allocated a block, and so which release it expects.
enum class Owner : uint8_t { Plain, Ex, Host };

struct BlockInfo {
    size_t size;
    std::string file;
    int32_t line;
    Owner owner;
};

// The live blocks, in shards by address, each under its own lock, so that
// threads allocating at the same time rarely wait for each other.
struct BlockShard {
    morvix::TableLock lock;
    std::unordered_map<const void*, BlockInfo> map;
};

constexpr uint32_t kShardBits = 6;
constexpr uint32_t kShards = 1u << kShardBits;

// Made once, never destroyed, so that blocks freed from static destructors
// still find them.
BlockShard* shards() {
    static auto* table = new BlockShard[kShards];
    return table;
}

BlockShard& shardOf(const void* block) {
    auto address = reinterpret_cast<uintptr_t>(block);
    return shards()[(address * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
}

// Bytes of the live blocks, and the most there were at once since the last
// morvixResetPeakBytes: what a test reads to bound an operation's memory.
std::atomic<uint64_t> liveBytes{0};
std::atomic<uint64_t> peakBytes{0};

void countIn(size_t bytes) {
    uint64_t now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    uint64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void countOut(size_t bytes) { liveBytes.fetch_sub(bytes, std::memory_order_relaxed); }

void track(const void* block, BlockInfo info) {
    BlockShard& t = shardOf(block);
    countIn(info.size);
    std::lock_guard<morvix::TableLock> hold(t.lock);
    t.map[block] = std::move(info);
}

void untrack(const void* block) {
    BlockShard& t = shardOf(block);
    std::lock_guard<morvix::TableLock> hold(t.lock);
    auto it = t.map.find(block);
    if (it == t.map.end()) return;
    countOut(it->second.size);
    t.map.erase(it);
}

std::atomic<uint64_t> badFrees{0};

#ifndef NDEBUG
// Pattern written into fresh blocks in debug builds, to expose code that
// relies on memory being cleared.
constexpr int kFreshFill = 0xCD;
#endif

void* allocate(size_t bytes, int32_t line, const char* file, Owner owner) {
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    if (block == nullptr) return nullptr;
#ifndef NDEBUG
    std::memset(block, kFreshFill, bytes);
#endif
    track(block, BlockInfo{bytes, file != nullptr ? file : "", line, owner});
    return block;
}

// Wrong releases are reported under the shard's lock: they are rare, and
// the report then names the block as it was.
void release(void* block, int32_t line, const char* file, Owner expected) {
    if (block == nullptr) return;
    BlockShard& t = shardOf(block);
    std::unique_lock<morvix::TableLock> hold(t.lock);
    auto it = t.map.find(block);
    const char* who = file != nullptr ? file : "?";
    if (it == t.map.end()) {
        ++badFrees;
        std::fprintf(stderr, "morvix: free of untracked block %p from %s:%d ignored\n", block, who,
                     line);
        return;
    }
    if (it->second.owner == Owner::Host) {
        ++badFrees;
        std::fprintf(stderr, "morvix: free of kernel bitmap storage %p from %s:%d ignored\n", block,
                     who, line);
        return;
    }
    if (it->second.owner != expected) {
        // Released anyway: the block is the caller's, only the call is wrong.
        ++badFrees;
        std::fprintf(stderr, "morvix: block %p from %s:%d released by the wrong call at %s:%d\n",
                     block, it->second.file.c_str(), it->second.line, who, line);
    }
    countOut(it->second.size);
    t.map.erase(it);
    hold.unlock();
    std::free(block);
}

}  // namespace

MORVIX_API void* krnMemAlloc(size_t size, size_t count, int32_t line, const char* file) {
    if (morvix::shouldFail(MorvixService::MemAlloc)) return nullptr;
    size_t bytes;
    if (__builtin_mul_overflow(size, count, &bytes)) return nullptr;
    return allocate(bytes, line, file, Owner::Plain);
}

MORVIX_API void krnMemFree(void* block, int32_t line, const char* file) {
    release(block, line, file, Owner::Plain);
}

// Kind 1 is the only kind: a block that outlives the call that made it (a
// filter's per-file state). Other kinds are refused with null.
MORVIX_API void* krnMemAllocEx(int32_t kind, size_t size, int32_t line, const char* file) {
    if (morvix::shouldFail(MorvixService::MemAlloc)) return nullptr;
    if (kind != 1) return nullptr;
    return allocate(size, line, file, Owner::Ex);
}

MORVIX_API void krnMemFreeEx(void* block, int32_t line, const char* file) {
    release(block, line, file, Owner::Ex);
}

MORVIX_API void krnMemSet(void* block, int32_t value, size_t count) {
    if (block != nullptr && count != 0) std::memset(block, value, count);
}

MORVIX_API void krnMemCopy(void* destination, const void* source, size_t count) {
    if (destination != nullptr && source != nullptr && count != 0)
        std::memmove(destination, source, count);
}

MORVIX_DEBUG_API std::vector<MorvixBlock> morvixLiveBlocks() {
    std::vector<MorvixBlock> list;
    for (uint32_t i = 0; i < kShards; ++i) {
        BlockShard& t = shards()[i];
        std::lock_guard<morvix::TableLock> hold(t.lock);
        for (const auto& [address, info] : t.map)
            list.push_back(MorvixBlock{address, info.size, info.file, info.line});
    }
    return list;
}

MORVIX_DEBUG_API uint64_t morvixBadFrees() { return badFrees; }

MORVIX_DEBUG_API uint64_t morvixPeakBytes() { return peakBytes.load(std::memory_order_relaxed); }

MORVIX_DEBUG_API void morvixResetPeakBytes() {
    peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

namespace morvix {

void* hostAlloc(size_t bytes, bool zero, int32_t line) {
    void* block =
        zero ? std::calloc(bytes != 0 ? bytes : 1, 1) : std::malloc(bytes != 0 ? bytes : 1);
    if (block != nullptr) hostTrack(block, bytes, line);
    return block;
}

void hostFree(void* block) {
    if (block == nullptr) return;
    untrack(block);
    std::free(block);
}

void hostTrack(const void* block, size_t bytes, int32_t line) {
    track(block, BlockInfo{bytes, kHostBlockFile, line, Owner::Host});
}

void hostUntrack(const void* block) { untrack(block); }

}  // namespace morvix
