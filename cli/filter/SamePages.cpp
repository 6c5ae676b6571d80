#include "filter/SamePages.h"

#include <xxhash.h>

#include <new>

#include "base/Messages.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"

// The hash's running state, made once for all the pages of a file.
struct PageDigests::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

PageDigests::PageDigests() : state_(std::make_unique<State>()) {
    if (state_->xxh == nullptr) throw std::bad_alloc();
}

PageDigests::~PageDigests() = default;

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
                              std::optional<int32_t> delayMs, const PageDigests* beforePages) {
    FlicFileInfo afterInfo;
    int32_t r = readFileInfo(lib, after, afterInfo);
    if (r != FLT_OK) return "the new file cannot be read: " + resultMessage(r);
    if (afterInfo.width != beforeInfo.width || afterInfo.height != beforeInfo.height)
        return "the new file's size differs";
    if (afterInfo.pages != beforeInfo.pages)
        return "the new file has " + countText(afterInfo.pages, "page", "pages") + ", not " +
               std::to_string(beforeInfo.pages);
    PageDigests loaded, now;
    if (beforePages == nullptr) {
        if ((r = digestPages(lib, before, beforeInfo, loaded)) != FLT_OK)
            return "the file cannot be read: " + resultMessage(r);
        beforePages = &loaded;
    }
    if ((r = digestPages(lib, after, afterInfo, now)) != FLT_OK)
        return "the new file cannot be read: " + resultMessage(r);
    const std::vector<PageDigests::Digest>& old = beforePages->pages;
    if (old.size() != now.pages.size()) return "the file's pages were not all taken";
    for (size_t i = 0; i < old.size(); ++i)
        if (!(old[i] == now.pages[i])) return "page " + std::to_string(i + 1) + " would differ";
    const int32_t oldDelay = beforePages->firstDelayMs;
    if (now.firstDelayMs != delayMs.value_or(oldDelay))
        return "the delay would be " + std::to_string(now.firstDelayMs) + " ms, not " +
               std::to_string(delayMs.value_or(oldDelay));
    IndexedImage oldStamp, newStamp;
    int32_t oldResult = readStampOf(lib, before, oldStamp);
    int32_t newResult = readStampOf(lib, after, newStamp);
    bool same = oldResult == newResult &&
                (oldResult != FLT_OK ||
                 (oldStamp.width == newStamp.width && oldStamp.height == newStamp.height &&
                  oldStamp.pixels == newStamp.pixels && oldStamp.rgb == newStamp.rgb));
    return same ? "" : "the postage stamp would differ";
}
