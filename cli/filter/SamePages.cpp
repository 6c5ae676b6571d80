#include "filter/SamePages.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/Messages.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"

namespace {

// Two independent 64-bit hashes of a page's pixels and palette: pages are
// compared one file after the other, so that neither file's pages are held
// in memory. An accidental match of both is out of reach (about 2^-128).
struct Digest {
    uint64_t a = 0xcbf29ce484222325ull;  // FNV-1a over bytes
    uint64_t b = 0x9e3779b97f4a7c15ull;  // multiply-rotate over 8-byte words
    bool operator==(const Digest&) const = default;
};

void addBytes(Digest& d, const uint8_t* data, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        for (int k = 0; k < 8; ++k) d.a = (d.a ^ data[i + k]) * 0x100000001b3ull;
        d.b = (d.b ^ word) * 0xff51afd7ed558ccdull;
        d.b = (d.b << 29 | d.b >> 35) + 0x632be59bd9b4e019ull;
    }
    for (; i < size; ++i) {
        d.a = (d.a ^ data[i]) * 0x100000001b3ull;
        d.b = ((d.b ^ data[i]) * 0xff51afd7ed558ccdull) + 1;
    }
}

// Every page's digest, and page 1's delay.
int32_t pageDigests(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                    std::vector<Digest>& digests, int32_t& delayMs) {
    digests.clear();
    if (info.pages < 1) return FLT_OK;
    return loadPages(lib, path, info, 1, info.pages, [&](int32_t number, IndexedImage& page, int32_t delay) {
        if (number == 1) delayMs = delay;
        Digest d;
        addBytes(d, page.pixels.data(), page.pixels.size());
        addBytes(d, page.rgb.data(), page.rgb.size());
        digests.push_back(d);
        return true;
    });
}

}  // namespace

std::string differenceBetween(const FilterLib& lib, const std::string& before, const FlicFileInfo& beforeInfo,
                              const std::string& after, std::optional<int32_t> delayMs) {
    FlicFileInfo afterInfo;
    int32_t r = readFileInfo(lib, after, afterInfo);
    if (r != FLT_OK) return "the new file cannot be read: " + resultMessage(r);
    if (afterInfo.width != beforeInfo.width || afterInfo.height != beforeInfo.height)
        return "the new file's size differs";
    if (afterInfo.pages != beforeInfo.pages)
        return "the new file has " + countText(afterInfo.pages, "page", "pages") + ", not " + std::to_string(beforeInfo.pages);
    std::vector<Digest> old, now;
    int32_t oldDelay = 0, newDelay = 0;
    if ((r = pageDigests(lib, before, beforeInfo, old, oldDelay)) != FLT_OK)
        return "the file cannot be read: " + resultMessage(r);
    if ((r = pageDigests(lib, after, afterInfo, now, newDelay)) != FLT_OK)
        return "the new file cannot be read: " + resultMessage(r);
    for (size_t i = 0; i < old.size(); ++i)
        if (!(old[i] == now[i])) return "page " + std::to_string(i + 1) + " would differ";
    if (newDelay != delayMs.value_or(oldDelay))
        return "the delay would be " + std::to_string(newDelay) + " ms, not " +
               std::to_string(delayMs.value_or(oldDelay));
    IndexedImage oldStamp, newStamp;
    int32_t oldResult = readStampOf(lib, before, oldStamp);
    int32_t newResult = readStampOf(lib, after, newStamp);
    bool same = oldResult == newResult &&
                (oldResult != FLT_OK || (oldStamp.width == newStamp.width && oldStamp.height == newStamp.height &&
                                         oldStamp.pixels == newStamp.pixels && oldStamp.rgb == newStamp.rgb));
    return same ? "" : "the postage stamp would differ";
}
