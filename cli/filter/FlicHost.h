// Drives the filter's entry points through their request records and
// callbacks, with pictures the tool holds in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FilterCalls.h"
#include "base/Image.h"
#include "filter/FilterLib.h"

// Results of the tool's own host side, beside the filter's FLT_* codes.
inline constexpr int32_t HOST_STOPPED = -1000;  // the page consumer asked to stop
inline constexpr int32_t HOST_BAD_PAGE =
    -1001;  // the filter delivered rows that do not fit the page
inline constexpr int32_t HOST_WRITE_FAILED =
    -1003;  // a write did not reach the file (morvixWriteError)

struct FlicFileInfo {
    int32_t format = 0;  // FORMAT_FLC or FORMAT_FLI
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t pages = 0;
};

// fltInfo on a handle the host opens read-only.
int32_t readFileInfo(const FilterLib& lib, const std::string& path, FlicFileInfo& info);

// Loads pages first..last (1-based) in order with one decoder state, handing
// each page (with its 256-colour palette) and its delay in milliseconds to
// `sink`. The sink may take the page's pixels if it leaves a buffer of the
// same size in their place. A false from the sink ends the loading with
// HOST_STOPPED.
using PageSink = std::function<bool(int32_t page, IndexedImage& image, int32_t delayMs)>;
// How the rows of a page are stored into the image the sink gets.
enum class RowStores {
    Cached,    // the page is read next on this thread
    Streamed,  // the page is read next on other threads: stored past this
               // thread's caches, which spares it the cost of taking back
               // memory that other threads have read
};
int32_t loadPages(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                  int32_t first, int32_t last, const PageSink& sink,
                  RowStores stores = RowStores::Cached);

// The postage stamp as 8-bit indices on its colour table.
int32_t readStamp(const FilterLib& lib, const std::string& path, IndexedImage& stamp);

// fltSave of one page, as `settings` says; `stamp` (or null) is the postage
// stamp's source.
int32_t savePage(const FilterLib& lib, const std::string& path, const IndexedImage& page,
                 const kit::SaveSettings& settings, const RgbImage* stamp);

// fltSave that changes the delay of the FLC file `path` to `delayMs` and no
// other byte of it (PAGE_DELAY_ONLY).
int32_t saveDelay(const FilterLib& lib, const std::string& path, int32_t delayMs);

// fltDeletePage of `count` pages from `page` on (0: the one page), with
// `flags` (DELETE_COMPRESSED, or 0).
int32_t deletePage(const FilterLib& lib, const std::string& path, int32_t page, int32_t count = 0,
                   uint32_t flags = 0);
