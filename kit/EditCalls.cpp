// fltSave with its source callbacks, and fltDeletePage.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FilterCalls.h"
#include "HostWork.h"
#include "MorvixHost.h"

namespace kit {

namespace {

// What the source callbacks work with; the save's valueA and valueB point at it.
struct SaveSource {
    const SourceHooks* hooks;
    SaveCounts counts;
    // The picture the rows and colours come from, when the source is only
    // its descriptor; null: from the source bitmap's pixels.
    const PagePicture* picture;
};

// SourceDoneCallback is not handed the save's values: it finds the running
// save here (each thread its own).
thread_local SaveSource* runningSave = nullptr;

// The pointer made the trip through an int64_t and leads to a local of saveBitmap, so it holds
// only until lib.save returns.
SaveSource& sourceOf(int64_t value) { return *reinterpret_cast<SaveSource*>(value); }

int32_t sourceInfo(HostBitmap* source, HostBitmap** sourceDescriptor, int32_t bitsPerPixel,
                   uint32_t* saveFlags, uint8_t** rowBuffer, int32_t one, int64_t valueA,
                   int64_t valueB, uint8_t** colorData) {
    SaveSource& save = sourceOf(valueA);
    save.counts.info++;
    if (save.hooks != nullptr && save.hooks->info) {
        int32_t r = save.hooks->info({.source = source,
                                      .bitsPerPixel = bitsPerPixel,
                                      .saveFlags = saveFlags,
                                      .one = one,
                                      .valueA = valueA,
                                      .valueB = valueB});
        if (r != FLT_OK) return r;
    }
    *sourceDescriptor = source;
    *rowBuffer =
        static_cast<uint8_t*>(std::calloc(source->bytesPerLine > 0 ? source->bytesPerLine : 1, 1));
    *colorData =
        static_cast<uint8_t*>(std::calloc(COLOR_DATA_TABLE_OFFSET + HOST_COLOR_TABLE_SIZE, 1));
    if (*rowBuffer == nullptr || *colorData == nullptr) return FLT_ERR_NOMEM;
    if (save.picture != nullptr) {
        pageColorTable(*save.picture, *colorData + COLOR_DATA_TABLE_OFFSET);
    } else {
        HostWork work;
        morvixBitmapColors(source, *colorData + COLOR_DATA_TABLE_OFFSET);
    }
    return save.hooks != nullptr ? save.hooks->infoResult : FLT_OK;
}

int32_t sourceRows(HostBitmap* source, HostBitmap* sourceDescriptor, uint8_t* rowBuffer,
                   int32_t rowIndex, int32_t rowCount, uint32_t saveFlags, int64_t valueA,
                   int64_t valueB, uint8_t* colorData) {
    SaveSource& save = sourceOf(valueA);
    save.counts.rows++;
    if (save.hooks != nullptr && save.hooks->rows) {
        int32_t r = save.hooks->rows({.source = source,
                                      .sourceDescriptor = sourceDescriptor,
                                      .rowIndex = rowIndex,
                                      .rowCount = rowCount,
                                      .saveFlags = saveFlags,
                                      .valueA = valueA,
                                      .valueB = valueB,
                                      .colorData = colorData});
        if (r != FLT_OK) return r;
    }
    if (const PagePicture* page = save.picture) {
        // Storage rows, as the bitmap would hold them; the row buffer's
        // padding past the width stays as calloc left it.
        if (rowIndex < 0 || rowIndex >= page->height) return MORVIX_ERR_ROW;
        int32_t y = pageStorageRow(*page, rowIndex);
        size_t width =
            std::min<size_t>(static_cast<size_t>(page->width), sourceDescriptor->bytesPerLine);
        std::memcpy(rowBuffer, page->pixels + static_cast<size_t>(y) * page->width, width);
        return FLT_OK;
    }
    HostWork work;
    int32_t moved = krnBitmapGetRow(sourceDescriptor, rowBuffer, rowIndex,
                                    static_cast<int32_t>(sourceDescriptor->bytesPerLine));
    return moved > 0 ? FLT_OK : moved;
}

// The descriptor is the caller's own bitmap, so it is only cleared, not freed. Nulling the buffers
// makes a second call harmless, since free accepts null.
void sourceDone(HostBitmap*, HostBitmap** sourceDescriptor, uint32_t*, uint8_t** rowBuffer,
                uint8_t** colorData) {
    if (runningSave != nullptr) runningSave->counts.done++;
    std::free(*rowBuffer);
    std::free(*colorData);
    *rowBuffer = nullptr;
    *colorData = nullptr;
    *sourceDescriptor = nullptr;
}

// A save of `source`, whose rows come from `picture` when it is given.
int32_t saveFrom(const FilterLib& lib, const std::string& path, HostBitmap* source,
                 const PagePicture* picture, HostBitmap* stamp, const SaveSettings& settings,
                 SaveCounts* counts, const SourceHooks* hooks) {
    SaveSource save{hooks, {}, picture};
    const int64_t saveValue = reinterpret_cast<int64_t>(&save);
    PageOptions options{settings.pageFlags, settings.page};
    source->delay = settings.delay;  // where the filter reads the file's new delay
    SaveRequest request{
        .fileName = path.c_str(),
        .source = source,
        .bitsPerPixel = settings.bitsPerPixel,
        .format = settings.format,
        .saveFlags = settings.saveFlags,
        .options = {.valueA = saveValue, .valueB = saveValue, .stamp = stamp, .page = &options},
        .sourceInfo = sourceInfo,
        .sourceDone = sourceDone,
        .sourceRows = sourceRows,
        .data = settings.sequence,
    };
    SaveSource* outer = runningSave;
    runningSave = &save;
    int32_t result = lib.save(&request);
    runningSave = outer;
    if (counts != nullptr) *counts = save.counts;
    return result;
}

}  // namespace

int32_t saveBitmap(const FilterLib& lib, const std::string& path, HostBitmap* source,
                   HostBitmap* stamp, const SaveSettings& settings, SaveCounts* counts,
                   const SourceHooks* hooks) {
    return saveFrom(lib, path, source, nullptr, stamp, settings, counts, hooks);
}

int32_t savePage(const FilterLib& lib, const std::string& path, const PagePicture& page,
                 const StampPicture* stamp, const SaveSettings& settings, SaveCounts* counts,
                 const SourceHooks* hooks) {
    // The filter reads the source's rows through the callbacks alone: the
    // source is the picture's descriptor, and its rows come from the
    // picture, with no copy of its pixels.
    HostBitmap source{};
    HostBitmap stampBitmap{};
    int32_t result = describePage(&source, page);
    const bool stampMade = result == FLT_OK && stamp != nullptr;
    if (stampMade) result = makeStampBitmap(&stampBitmap, *stamp);
    if (result == FLT_OK)
        result = saveFrom(lib, path, &source, &page, stamp != nullptr ? &stampBitmap : nullptr,
                          settings, counts, hooks);
    disposeBitmap(&source);
    if (stampMade) disposeBitmap(&stampBitmap);
    return result;
}

int32_t deletePage(const FilterLib& lib, const std::string& path, int32_t page, int32_t count,
                   uint32_t flags) {
    DeletePageRequest request{path.c_str(), page, count, flags};
    return lib.deletePage(&request);
}

}  // namespace kit
