// fltInfo, fltLoad, fltGetStamp and fltFreeData.
#include <algorithm>

#include "FilterCalls.h"
#include "HostWork.h"
#include "MorvixHost.h"

namespace kit {

int32_t fileInfo(const FilterLib& lib, int64_t file, FileInfoRecord* info, FilterDataBlock* data,
                 PageOptions* page) {
    InfoRequest request{file, info, data, page};
    return lib.info(&request);
}

int32_t fileInfo(const FilterLib& lib, const std::string& path, FileInfoRecord* info,
                 FilterDataBlock* data, PageOptions* page) {
    int64_t file;
    {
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
    data->state = nullptr;
}

int32_t loadPage(const FilterLib& lib, const std::string& path, int32_t page, FilterDataBlock* data,
                 LoadRowsCallback rows, void* context, LoadedOutput* output) {
    HostBitmap descriptor{};
    descriptor.structSize = HOST_BITMAP_SIZE;
    PageOptions options{0, page};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.output = &descriptor;
    request.rows = rows;
    request.callbackValue = reinterpret_cast<int64_t>(context);
    request.hostValue = reinterpret_cast<int64_t>(context);
    request.data = data;
    request.page = &options;
    int32_t result = lib.load(&request);
    if (output != nullptr) {
        output->width = descriptor.width;
        output->height = descriptor.height;
        output->delay = descriptor.delay;
        output->viewPerspective = descriptor.viewPerspective;
        output->colorOrder = descriptor.colorOrder;
        output->colors = paletteOf(&descriptor, output->rgb);
    }
    disposeBitmap(&descriptor);
    return result;
}

int32_t getStamp(const FilterLib& lib, const std::string& path, LoadedStamp& stamp, bool readPixels) {
    HostBitmap bitmap{};
    bitmap.structSize = HOST_BITMAP_SIZE;
    StampRequest request{path.c_str(), &bitmap};
    int32_t result = lib.getStamp(&request);
    if (result == FLT_OK) {
        HostWork work;
        stamp.width = bitmap.width;
        stamp.height = bitmap.height;
        stamp.bitsPerPixel = bitmap.bitsPerPixel;
        stamp.viewPerspective = bitmap.viewPerspective;
        stamp.rowsWhole = true;
        stamp.pixels.clear();
        if (readPixels && bitmap.width > 0 && bitmap.height > 0) {
            stamp.pixels.assign(static_cast<size_t>(bitmap.width) * bitmap.height, 0);
            for (int32_t y = 0; y < bitmap.height; ++y) {
                uint8_t* row = stamp.pixels.data() + static_cast<size_t>(y) * bitmap.width;
                if (krnBitmapGetRow(&bitmap, row, y, bitmap.width) != bitmap.width) stamp.rowsWhole = false;
            }
        }
        stamp.colors.assign(HOST_COLOR_TABLE_SIZE, 0);
        stamp.colorCount = morvixBitmapColors(&bitmap, stamp.colors.data());
    }
    disposeBitmap(&bitmap);
    return result;
}

}  // namespace kit
