// One call of each entry point, with the request records built, the host
// bitmaps made and released, and every kernel result checked. What differs
// between hosts stays with them: the row callback of a load (where the rows
// go, what it answers to a row that does not fit) and hooks in the
// callbacks of a save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FilterTable.h"
#include "Pictures.h"

namespace kit {

// ---- fltInfo ------------------------------------------------------------------
// fltInfo on a handle the host opened. `data` (may be null) receives the
// decoder state; `page` (may be null) is the request's page selection.
int32_t fileInfo(const FilterLib& lib, int64_t file, FileInfoRecord* info, FilterDataBlock* data,
                 PageOptions* page);
// The same on a handle opened read-only for the call: FLT_ERR_OPEN_READ when
// the file cannot be opened.
int32_t fileInfo(const FilterLib& lib, const std::string& path, FileInfoRecord* info,
                 FilterDataBlock* data, PageOptions* page);
// fltFreeData of the decoder state, when there is one; the block is left empty.
void freeState(const FilterLib& lib, FilterDataBlock* data);

// ---- fltLoad ------------------------------------------------------------------
// The output descriptor after a load, read before the kit releases it. Loads
// of one document that share one LoadedOutput share its descriptor too: the
// kernel then reuses what it keeps for the descriptor, and the colour table
// is turned into `rgb` again only when it changed. After a failed load the
// sizes, the delay and the colour count are 0.
struct LoadedOutput {
    int32_t width = 0;
    int32_t height = 0;
    int32_t delay = 0;
    int32_t viewPerspective = 0;
    int32_t colorOrder = 0;
    int32_t colors = 0;               // entries in the descriptor's colour table
    uint8_t rgb[PALETTE_BYTES] = {};  // the table as red, green, blue

    LoadedOutput() = default;
    ~LoadedOutput();
    LoadedOutput(const LoadedOutput&) = delete;
    LoadedOutput& operator=(const LoadedOutput&) = delete;

    // The kit's own: the descriptor the filter describes each page in, and
    // the colour table `rgb` was made from (`tableCount` entries; -1: none yet).
    HostBitmap descriptor{};
    uint8_t table[HOST_COLOR_TABLE_SIZE] = {};
    int32_t tableCount = -1;
};
// fltLoad of `page` (1-based). The filter hands each row to `rows`, with
// `context` as both its host value and its callback value. `data` (may be
// null) carries the decoder state between loads; `output` (may be null)
// receives what the descriptor says.
int32_t loadPage(const FilterLib& lib, const std::string& path, int32_t page, FilterDataBlock* data,
                 LoadRowsCallback rows, void* context, LoadedOutput* output);
// Whether a row handed to a load's `rows` callback is one row of a page of
// `width` by `height` pixels: one row, inside the page, in an output of the
// page's width. A row of another width would be read short or stored past
// its place; the callback refuses it and stores nothing.
inline bool rowFitsPage(const HostBitmap* output, const uint8_t* row, int32_t rowIndex,
                        int32_t rowCount, int32_t width, int32_t height) {
    return row != nullptr && rowCount == 1 && rowIndex >= 0 && rowIndex < height &&
           output->width == width;
}

// ---- fltGetStamp --------------------------------------------------------------
struct LoadedStamp {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t viewPerspective = 0;
    std::vector<uint8_t> pixels;  // `width` bytes a row, in the bitmap's row order
    bool rowsWhole = true;        // every row came back whole
    std::vector<uint8_t> colors;  // HOST_COLOR_TABLE_SIZE bytes of host colour entries
    int32_t colorCount = 0;
};
// fltGetStamp into a host bitmap; on success `stamp` receives its size, its
// rows (unless `readPixels` is false) and its colour table.
int32_t getStamp(const FilterLib& lib, const std::string& path, LoadedStamp& stamp,
                 bool readPixels = true);

// ---- fltSave ------------------------------------------------------------------
// What a save does, the one record every host fills: a new file (no flags),
// an append (SAVE_APPEND), or an insert or replace of `page` (PAGE_INSERT,
// PAGE_REPLACE); PAGE_COMPRESSED in `pageFlags` stores the page in its
// smallest form; PAGE_DELAY_ONLY changes the file's delay and nothing else
// (the page's pixels are not read).
struct SaveSettings {
    uint32_t saveFlags = 0;  // SAVE_APPEND, or 0
    uint32_t pageFlags = 0;  // PAGE_INSERT, PAGE_REPLACE, PAGE_COMPRESSED, or 0
    int32_t page = 1;
    int32_t bitsPerPixel = 8;
    int32_t format = FORMAT_FLC;
    // Milliseconds above 0: the file's new delay between pages, handed to the
    // filter on the source bitmap; 0 keeps the file's, unless PAGE_DELAY_GIVEN
    // in `pageFlags` makes 0 the new delay (as fast as the player goes).
    int32_t delay = 0;
    // Saves of one file in a row share this block (null: none), so that each
    // append costs the same however many pages the file holds; the caller
    // ends it with fltFreeData after the last of them.
    FilterDataBlock* sequence = nullptr;
};

// What SourceInfoCallback and SourceRowsCallback were handed.
struct SourceInfoCall {
    HostBitmap* source;
    int32_t bitsPerPixel;
    uint32_t* saveFlags;
    int32_t one;
    int64_t valueA;
    int64_t valueB;
};
struct SourceRowsCall {
    HostBitmap* source;
    HostBitmap* sourceDescriptor;
    int32_t rowIndex;
    int32_t rowCount;
    uint32_t saveFlags;
    int64_t valueA;
    int64_t valueB;
    uint8_t* colorData;
};

// A host's own part in the source callbacks. Each hook runs first in its
// callback; a result other than FLT_OK is the callback's result, and the
// callback does nothing more.
struct SourceHooks {
    std::function<int32_t(const SourceInfoCall&)> info;
    std::function<int32_t(const SourceRowsCall&)> rows;
    // What SourceInfoCallback returns once it has made the buffers: a host
    // may still refuse the page there.
    int32_t infoResult = FLT_OK;
};

// How often the filter called each source callback during one save.
struct SaveCounts {
    int32_t info = 0;
    int32_t rows = 0;
    int32_t done = 0;
};

// fltSave of the page in `source` (its delay set to the settings' delay),
// with `stamp` (or null) as the postage stamp's source. The source callbacks make the row buffer and the colour
// data block (FLT_ERR_NOMEM when they cannot), copy the page's colour table
// and read its rows.
int32_t saveBitmap(const FilterLib& lib, const std::string& path, HostBitmap* source,
                   HostBitmap* stamp, const SaveSettings& settings, SaveCounts* counts = nullptr,
                   const SourceHooks* hooks = nullptr);
// The same from pictures, made into host bitmaps for the call: a kernel
// failure making them is returned as it is, before the filter is called.
int32_t savePage(const FilterLib& lib, const std::string& path, const PagePicture& page,
                 const StampPicture* stamp, const SaveSettings& settings,
                 SaveCounts* counts = nullptr, const SourceHooks* hooks = nullptr);

// The block that saves of one file in a row share (SaveSettings::sequence),
// ended with the filter's fltFreeData when it goes.
struct SaveSequence {
    explicit SaveSequence(const FilterLib& filter) : lib(filter) {}
    ~SaveSequence() {
        if (block.state != nullptr) lib.freeData(block.state, 0);
    }
    SaveSequence(const SaveSequence&) = delete;
    SaveSequence& operator=(const SaveSequence&) = delete;
    const FilterLib& lib;
    FilterDataBlock block{};
};

// ---- fltDeletePage ------------------------------------------------------------
// Deletes `count` pages from `page` on (0: the one page); `flags`:
// DELETE_COMPRESSED, or 0.
int32_t deletePage(const FilterLib& lib, const std::string& path, int32_t page, int32_t count = 0,
                   uint32_t flags = 0);

}  // namespace kit
