// Registry of bitmap records, storage geometry and the storage limit.
#include "BitmapRecord.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

namespace morvix {
namespace {

// Layout of the descriptor's host area, beside kRecordSlot.
constexpr size_t kMarkSlot = 8;    // kInitMark once krnBitmapInit ran
constexpr uint64_t kInitMark = 0x4D6F72766978424DULL;
static_assert(kMarkSlot + sizeof(uint64_t) <= sizeof(HostBitmap::host));

// Default storage limit: a FLIC header can claim 65535 x 65535 pixels in 128
// bytes, so the kernel refuses to allocate beyond this unless told otherwise.
constexpr uint64_t kDefaultLimit = 256ull << 20;

// Every record ever made, live or free, under one lock; made once, never
// destroyed.
struct Registry {
    TableLock lock;
    std::unordered_set<const BitmapRecord*> records;
    BitmapRecord* free = nullptr;  // list through nextFree
};

Registry& registry() {
    static auto* table = new Registry();
    return *table;
}

// The text must be a plain decimal byte count: "64M" leaves "M" unparsed and gives the default. A
// value of 0 is accepted and makes storageSize refuse every bitmap.
uint64_t limitFromEnvironment() {
    const char* text = std::getenv("MORVIX_MAX_BITMAP_BYTES");
    if (text == nullptr || *text == '\0') return kDefaultLimit;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    return (end != nullptr && *end == '\0') ? value : kDefaultLimit;
}

// The environment is read once, on the first call; after that only morvixSetBitmapLimit changes
// the value.
std::atomic<uint64_t>& limit() {
    static std::atomic<uint64_t> value{limitFromEnvironment()};
    return value;
}

}  // namespace

MORVIX_THREAD_LOCAL const BitmapRecord* lastFound[kFoundRecords] = {};

// Compares the pointer without dereferencing it, since it may be garbage from an uninitialised
// host area. The search starts at slot 1 because recordOf has already compared slot 0.
__attribute__((noinline)) bool inRegistry(const BitmapRecord* record) {
    for (int i = 1; i < kFoundRecords; ++i)
        if (lastFound[i] == record) {
            std::swap(lastFound[0], lastFound[i]);
            return true;
        }
    Registry& r = registry();
    std::lock_guard<TableLock> hold(r.lock);
    if (r.records.count(record) == 0) return false;
    // The oldest entry drops out: A, B, C, D becomes E, A, B, C when E is found. A failed lookup
    // leaves the list as it was.
    for (int i = kFoundRecords - 1; i > 0; --i) lastFound[i] = lastFound[i - 1];
    lastFound[0] = record;
    return true;
}

bool isInitialised(const HostBitmap* bitmap) {
    if (bitmap == nullptr) return false;
    uint64_t mark;
    std::memcpy(&mark, bitmap->host + kMarkSlot, sizeof mark);
    return mark == kInitMark || recordOf(bitmap) != nullptr;
}

void markInitialised(HostBitmap* bitmap) {
    std::memcpy(bitmap->host + kMarkSlot, &kInitMark, sizeof kInitMark);
}

BitmapRecord* newRecord() {
    BitmapRecord* record;
    {
        Registry& r = registry();
        std::lock_guard<TableLock> hold(r.lock);
        record = r.free;
        if (record != nullptr) {
            r.free = record->nextFree;
        } else {
            record = new (std::nothrow) BitmapRecord();
            if (record == nullptr) return nullptr;
            r.records.insert(record);
        }
    }
    // Runs outside the lock because the record is already off the free list. Only the
    // BitmapContents part is reset; owner is already null, from the constructor or from
    // freeRecord.
    static_cast<BitmapContents&>(*record) = BitmapContents{};
    // Listed among the live blocks while in use, so that a bitmap never freed shows.
    hostTrack(record, sizeof *record, __LINE__);
    return record;
}

// A record pointer already in the host area is overwritten, not freed, so the caller must have
// dealt with that record first.
void attachRecord(HostBitmap* bitmap, BitmapRecord* record) {
    record->owner.store(bitmap, std::memory_order_release);
    std::memcpy(bitmap->host + kRecordSlot, &record, sizeof record);
    markInitialised(bitmap);
}

void freeRecord(BitmapRecord* record) {
    freePixels(record->pixels);
    record->pixels = nullptr;
    // The owner must be cleared before the record joins the free list; otherwise another thread
    // could reuse and attach it, and this store would wipe out the new owner.
    record->owner.store(nullptr, std::memory_order_release);
    hostUntrack(record);
    Registry& r = registry();
    std::lock_guard<TableLock> hold(r.lock);
    record->nextFree = r.free;
    r.free = record;
}

// The mark stays, so isInitialised still holds for the descriptor although recordOf now returns
// null.
void destroyRecord(HostBitmap* bitmap, BitmapRecord* record) {
    freeRecord(record);
    BitmapRecord* none = nullptr;
    std::memcpy(bitmap->host + kRecordSlot, &none, sizeof none);
}

bool validDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

uint64_t rowBytes(int32_t width, int32_t bitsPerPixel) {
    // For example, 5 pixels of 24 bits are 120 bits; (120 + 31) / 32 gives 4 words, so 16 bytes.
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

int32_t storageSize(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t* bytesPerLine,
                    size_t* bytes) {
    if (width <= 0 || height <= 0) return MORVIX_ERR_LIMIT;
    uint64_t line = rowBytes(width, bitsPerPixel);
    uint64_t total;
    if (line > UINT32_MAX || __builtin_mul_overflow(line, static_cast<uint64_t>(height), &total) ||
        total > limit() || total > SIZE_MAX)
        return MORVIX_ERR_LIMIT;
    *bytesPerLine = static_cast<uint32_t>(line);
    *bytes = static_cast<size_t>(total);
    return MORVIX_OK;
}

uint8_t* allocPixels(size_t bytes, bool zero, int32_t line) {
    return static_cast<uint8_t*>(hostAlloc(bytes, zero, line));
}

void freePixels(uint8_t* pixels) { hostFree(pixels); }

void setPixels(BitmapRecord* record, uint8_t* pixels, int32_t width, int32_t height,
               int32_t bitsPerPixel, uint32_t bytesPerLine) {
    // The record takes over the new buffer, which must not be the one it already holds. Anything
    // still needed from the old pixels must be read before this call, as krnBitmapColorReduce does
    // when it reduces in place.
    freePixels(record->pixels);
    record->pixels = pixels;
    record->width = width;
    record->height = height;
    record->bitsPerPixel = bitsPerPixel;
    record->bytesPerLine = bytesPerLine;
    record->pixelBytes = static_cast<size_t>(bytesPerLine) * static_cast<size_t>(height);
}

void setColors(BitmapRecord* record, const uint8_t* table, int32_t count) {
    // Clearing first leaves the entries past count black, which reduceIndexed relies on when it
    // maps all 256 indexes. The table must therefore not lie inside record->colors.
    std::memset(record->colors, 0, sizeof record->colors);
    if (count > 0) std::memcpy(record->colors, table, count * kColorEntryBytes);
    record->colorCount = count;
}

void describeAs(HostBitmap* descriptor, const HostBitmap* fields) {
    // Building a local copy lets fields be the descriptor itself. Its zeroed host area also erases
    // the record pointer, so attachRecord has to come after this call.
    HostBitmap fresh{};
    std::memcpy(&fresh, fields, offsetof(HostBitmap, host));
    fresh.structSize = HOST_BITMAP_SIZE;
    *descriptor = fresh;
    markInitialised(descriptor);
}

void publishGeometry(HostBitmap* bitmap, const BitmapRecord* record) {
    bitmap->width = record->width;
    bitmap->height = record->height;
    bitmap->bitsPerPixel = record->bitsPerPixel;
    bitmap->bytesPerLine = record->bytesPerLine;
}

}  // namespace morvix

MORVIX_HOST_API void morvixSetBitmapLimit(uint64_t bytes) { morvix::limit() = bytes; }

MORVIX_HOST_API uint64_t morvixBitmapLimit() { return morvix::limit(); }

MORVIX_HOST_API bool morvixBitmapFits(int32_t width, int32_t height, int32_t bitsPerPixel) {
    uint32_t bytesPerLine = 0;
    size_t bytes = 0;
    return morvix::validDepth(bitsPerPixel) &&
           morvix::storageSize(width, height, bitsPerPixel, &bytesPerLine, &bytes) == MORVIX_OK;
}
