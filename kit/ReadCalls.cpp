// fltInfo, fltLoad, fltGetStamp and fltFreeData.
#include <algorithm>
#include <cstring>

#include "FilterCalls.h"
#include "HostWork.h"
#include "MorvixHost.h"

namespace kit {

// The handle stays the caller's and is left open.
int32_t fileInfo(const FilterLib& lib, int64_t file, FileInfoRecord* info, FilterDataBlock* data,
                 PageOptions* page) {
    InfoRequest request{file, info, data, page};
    return lib.info(&request);
}

int32_t fileInfo(const FilterLib& lib, const std::string& path, FileInfoRecord* info,
                 FilterDataBlock* data, PageOptions* page) {
    int64_t file;
    {
        // This scope closes before the filter is called, and another opens for the close below; a
        // single scope over the whole function would mark the filter's own kernel calls as host
        // work.
        HostWork work;
        file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    }
    if (file == KRN_NO_FILE) return FLT_ERR_OPEN_READ;
    int32_t result = fileInfo(lib, file, info, data, page);
    HostWork work;
    krnFileClose(file);
    return result;
}

void freeState(const FilterLib& lib, FilterDataBlock* data) {
    if (data->state != nullptr) lib.freeData(data->state, 0);
    // Clearing the pointer makes a second call do nothing instead of freeing the same state twice.
    data->state = nullptr;
}

namespace {

// The output's palette from its descriptor's colour table, converted only
// when the table is not the one the palette was made from.
void takeColors(LoadedOutput* output) {
    HostWork work;
    uint8_t table[HOST_COLOR_TABLE_SIZE];
    // The count is 0 when the descriptor has no kernel record, and then `table` is left unwritten;
    // the code below reads only `count` entries of it.
    int32_t count = std::clamp(morvixBitmapColors(&output->descriptor, table), 0, PALETTE_COLORS);
    output->colors = count;
    size_t bytes = static_cast<size_t>(count) * 4;
    // `tableCount` starts at -1, which no count equals, so the first load converts even an empty
    // table.
    if (count == output->tableCount && std::memcmp(table, output->table, bytes) == 0) return;
    std::memcpy(output->table, table, bytes);
    output->tableCount = count;
    // Clears what a longer table left behind: after 256 colours, a table of 16 would otherwise
    // keep 240 old entries.
    std::fill(output->rgb, output->rgb + PALETTE_BYTES, 0);
    rgbFromHostColors(table, count, output->rgb);
}

}  // namespace

LoadedOutput::~LoadedOutput() { disposeBitmap(&descriptor); }

int32_t loadPage(const FilterLib& lib, const std::string& path, int32_t page, FilterDataBlock* data,
                 LoadRowsCallback rows, void* context, LoadedOutput* output) {
    HostBitmap own{};  // a load of its own: a descriptor for the call
    HostBitmap* out = output != nullptr ? &output->descriptor : &own;
    out->structSize = HOST_BITMAP_SIZE;
    PageOptions options{0, page};
    LoadRequest request{
        .fileName = path.c_str(),
        .output = out,
        .rows = rows,
        .callbackValue = reinterpret_cast<int64_t>(context),
        .hostValue = reinterpret_cast<int64_t>(context),
        .data = data,
        .page = &options,
    };
    int32_t result = lib.load(&request);
    if (output == nullptr) {
        disposeBitmap(&own);
        return result;
    }
    const HostBitmap& descriptor = output->descriptor;
    bool loaded = result == FLT_OK;
    output->width = loaded ? descriptor.width : 0;
    output->height = loaded ? descriptor.height : 0;
    output->delay = loaded ? descriptor.delay : 0;
    output->viewPerspective = loaded ? descriptor.viewPerspective : 0;
    output->colorOrder = loaded ? descriptor.colorOrder : 0;
    if (loaded)
        takeColors(output);
    else
        output->colors = 0;
    return result;
}

int32_t getStamp(const FilterLib& lib, const std::string& path, LoadedStamp& stamp, bool readPixels) {
    HostBitmap bitmap{};
    bitmap.structSize = HOST_BITMAP_SIZE;
    StampRequest request{path.c_str(), &bitmap};
    int32_t result = lib.getStamp(&request);
    // On failure `stamp` keeps whatever it held before the call.
    if (result == FLT_OK) {
        HostWork work;
        stamp.width = bitmap.width;
        stamp.height = bitmap.height;
        stamp.bitsPerPixel = bitmap.bitsPerPixel;
        stamp.viewPerspective = bitmap.viewPerspective;
        stamp.rowsWhole = true;
        // Emptied even when the pixels are not wanted, so that a reused `stamp` does not show an
        // earlier picture.
        stamp.pixels.clear();
        if (readPixels && bitmap.width > 0 && bitmap.height > 0) {
            stamp.pixels.assign(static_cast<size_t>(bitmap.width) * bitmap.height, 0);
            for (int32_t y = 0; y < bitmap.height; ++y) {
                uint8_t* row = stamp.pixels.data() + static_cast<size_t>(y) * bitmap.width;
                // A failure code and a short count both differ from the width. The loop goes on,
                // and a row that failed stays zero.
                if (krnBitmapGetRow(&bitmap, row, y, bitmap.width) != bitmap.width) stamp.rowsWhole = false;
            }
        }
        // The kernel copies as many entries as the bitmap has without being told the buffer's
        // size, so there must be room for a full table.
        stamp.colors.assign(HOST_COLOR_TABLE_SIZE, 0);
        stamp.colorCount = morvixBitmapColors(&bitmap, stamp.colors.data());
    }
    // Runs after a failure too, as the filter may have set up the bitmap before it stopped; a
    // descriptor without a record is left alone.
    disposeBitmap(&bitmap);
    return result;
}

}  // namespace kit
