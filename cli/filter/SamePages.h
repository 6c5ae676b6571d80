// Whether two FLIC files show the same animation: every page's pixels and
// palette, and the postage stamp. The tool checks a file it rewrote against
// the file it came from before the new one takes the old one's place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/FilterLib.h"
#include "filter/FlicHost.h"

// A digest of each page of a file (its pixels and palette, 128 bits of
// XXH3), taken as the pages are loaded: a file's pages are compared with
// another's one file after the other, so that neither is held in memory,
// and a command that loads every page anyway takes them on its way.
struct PageDigests {
    PageDigests();
    ~PageDigests();
    PageDigests(const PageDigests&) = delete;
    PageDigests& operator=(const PageDigests&) = delete;

    // Takes page `number` (1, 2, ... in order), shown for `delayMs`.
    void add(int32_t number, const IndexedImage& page, int32_t delayMs);

    struct Digest {
        uint64_t low = 0;
        uint64_t high = 0;
        bool operator==(const Digest&) const = default;
    };
    std::vector<Digest> pages;
    int32_t firstDelayMs = 0;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// "" when `after` shows what `before` shows, with the delay between pages
// `before` has; else what differs, or why a file could not be read. `before`
// is described by `beforeInfo`, its pages by `beforePages` when they were
// taken already (else they are loaded).
std::string differenceBetween(const FilterLib& lib, const std::string& before,
                              const FlicFileInfo& beforeInfo, const std::string& after,
                              const PageDigests* beforePages = nullptr);

// "" when the file open as `after` holds every byte of the file open as
// `before` but the header's delay field, which holds `delayMs`: what a change
// of the delay alone (saveDelay) leaves. Else what differs, or why a file
// could not be read. The bytes are compared as they are, a block of each
// file at a time, so that nothing is decoded.
std::string differenceOutsideDelay(int before, int after, int32_t delayMs);
