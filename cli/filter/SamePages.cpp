/*
 * Compares two files in two ways, each returning the first difference as text and an empty string
 * for none. differenceBetween decodes both files, one after the other, and compares sizes, page
 * digests, the first delay and the postage stamps, cheapest checks first. differenceOutsideDelay
 * decodes nothing and compares raw bytes through two open descriptors.
 */
#include "filter/SamePages.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/Messages.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"

// The hash's running state, made once for all the pages of a file.
struct PageDigests::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

// XXH3_createState returns null when memory runs out; throwing here lets add() use the state
// unchecked.
PageDigests::PageDigests() : state_(std::make_unique<State>()) {
    if (state_->xxh == nullptr) throw std::bad_alloc();
}

// Defined here because unique_ptr can destroy State only where the type is complete.
PageDigests::~PageDigests() = default;

// The state is reset for each page, so a digest depends on that page alone. Width and height are
// not hashed: whoever compares digests must compare the sizes too, as differenceBetween does.
void PageDigests::add(int32_t number, const IndexedImage& page, int32_t delayMs) {
    if (number == 1) firstDelayMs = delayMs;
    XXH3_state_t* xxh = state_->xxh;
    XXH3_128bits_reset(xxh);
    XXH3_128bits_update(xxh, page.pixels.data(), page.pixels.size());
    XXH3_128bits_update(xxh, page.rgb.data(), page.rgb.size());
    const XXH128_hash_t hash = XXH3_128bits_digest(xxh);
    pages.push_back({hash.low64, hash.high64});
}

namespace {

// Every page's digest, and page 1's delay.
int32_t digestPages(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                    PageDigests& digests) {
    // A file without pages leaves the digests empty and is no failure.
    if (info.pages < 1) return FLT_OK;
    return loadPages(lib, path, info, 1, info.pages,
                     [&](int32_t number, IndexedImage& page, int32_t delay) {
                         digests.add(number, page, delay);
                         return true;
                     });
}

}  // namespace

std::string differenceBetween(const FilterLib& lib, const std::string& before,
                              const FlicFileInfo& beforeInfo, const std::string& after,
                              const PageDigests* beforePages) {
    FlicFileInfo afterInfo;
    int32_t r = readFileInfo(lib, after, afterInfo);
    if (r != FLT_OK) return "the new file cannot be read: " + resultMessage(r);
    if (afterInfo.width != beforeInfo.width || afterInfo.height != beforeInfo.height)
        return "the new file's size differs";
    if (afterInfo.pages != beforeInfo.pages)
        return "the new file has " + countText(afterInfo.pages, "page", "pages") + ", not " +
               std::to_string(beforeInfo.pages);
    // `loaded` is declared out here because beforePages may point to it until the function ends.
    PageDigests loaded, now;
    if (beforePages == nullptr) {
        if ((r = digestPages(lib, before, beforeInfo, loaded)) != FLT_OK)
            return "the file cannot be read: " + resultMessage(r);
        beforePages = &loaded;
    }
    if ((r = digestPages(lib, after, afterInfo, now)) != FLT_OK)
        return "the new file cannot be read: " + resultMessage(r);
    const std::vector<PageDigests::Digest>& old = beforePages->pages;
    // Digests given by the caller may cover only part of the file; equal counts also keep the
    // index below within both lists.
    if (old.size() != now.pages.size()) return "the file's pages were not all taken";
    for (size_t i = 0; i < old.size(); ++i)
        if (!(old[i] == now.pages[i])) return "page " + std::to_string(i + 1) + " would differ";
    if (now.firstDelayMs != beforePages->firstDelayMs)
        return "the delay would be " + std::to_string(now.firstDelayMs) + " ms, not " +
               std::to_string(beforePages->firstDelayMs);
    IndexedImage oldStamp, newStamp;
    int32_t oldResult = readStampOf(lib, before, oldStamp);
    int32_t newResult = readStampOf(lib, after, newStamp);
    // Two files that fail alike count as the same, for example when neither has a stamp; the
    // images are compared only when both were read.
    bool same = oldResult == newResult &&
                (oldResult != FLT_OK ||
                 (oldStamp.width == newStamp.width && oldStamp.height == newStamp.height &&
                  oldStamp.pixels == newStamp.pixels && oldStamp.rgb == newStamp.rgb));
    return same ? "" : "the postage stamp would differ";
}

namespace {

// Reads `count` bytes at `at`; false at the file's end or on an error (errno).
bool readAt(int fd, uint8_t* bytes, size_t count, off_t at) {
    // pread may return less than was asked: if 100000 of 131072 bytes come, the next turn asks for
    // 31072 at an offset 100000 further on. A call interrupted by a signal is repeated.
    while (count > 0) {
        ssize_t n = pread(fd, bytes, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Reaching the file's end does not set errno, so the caller must clear it before reading for the
// two cases to be told apart.
std::string readFailure() { return errno != 0 ? systemMessage(errno) : "it ends early"; }

// Compared a block at a time: two blocks stay in a core's own cache.
constexpr size_t COMPARED_BLOCK = 128 * 1024;

}  // namespace

std::string differenceOutsideDelay(int before, int after, int32_t delayMs) {
    struct stat old, now;
    if (fstat(before, &old) != 0 || fstat(after, &now) != 0)
        return "the files cannot be measured: " + systemMessage(errno);
    if (now.st_size != old.st_size)
        return "the new file has " + std::to_string(now.st_size) + " bytes, not " +
               std::to_string(old.st_size);
    const off_t size = old.st_size;
    // Ensures the first block read holds the whole delay field, which is then used without further
    // checks.
    if (size < static_cast<off_t>(DELAY_FIELD_OFFSET + DELAY_FIELD_SIZE))
        return "the file ends before its delay";
    std::vector<uint8_t> was(COMPARED_BLOCK), is(COMPARED_BLOCK);
    for (off_t at = 0; at < size; at += static_cast<off_t>(COMPARED_BLOCK)) {
        // The last block is cut to what remains: 300000 bytes are read as 131072, 131072 and
        // 37856.
        const size_t count = static_cast<size_t>(std::min<off_t>(size - at, COMPARED_BLOCK));
        errno = 0;
        if (!readAt(before, was.data(), count, at))
            return "the file cannot be read: " + readFailure();
        if (!readAt(after, is.data(), count, at))
            return "the new file cannot be read: " + readFailure();
        if (at == 0) {
            uint8_t* field = is.data() + DELAY_FIELD_OFFSET;
            uint32_t stored = 0;
            // The field is stored low byte first, so it is built from its last byte down: 0x2C
            // 0x01 followed by zeros gives 300.
            for (uint32_t i = DELAY_FIELD_SIZE; i-- > 0;) stored = stored << 8 | field[i];
            if (stored != static_cast<uint32_t>(delayMs))
                return "the delay would be " + std::to_string(stored) + " ms, not " +
                       std::to_string(delayMs);
            // With the old delay put over the new one, in memory only, the comparison below sees
            // just the other bytes.
            std::memcpy(field, was.data() + DELAY_FIELD_OFFSET, DELAY_FIELD_SIZE);
        }
        if (std::memcmp(was.data(), is.data(), count) != 0) {
            // memcmp found a difference, so this stops before `count`. In the second block, i = 5
            // is reported as byte 131077, counted from 0.
            size_t i = 0;
            while (was[i] == is[i]) ++i;
            return "byte " + std::to_string(at + static_cast<off_t>(i)) +
                   " would differ, beyond the delay";
        }
    }
    return "";
}
