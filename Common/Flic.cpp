// The filter's six exported entry points. Each opens what it needs, reads the
// header, hands the work to the tools and cleans up on every exit.
#include "FlicTool.h"
#include "FlicTool/Bytes.h"

#define ENTRY_ALLOC(size) krnMemAlloc((size), 1, __LINE__, FLIC_ENTRY_FILE)
#define ENTRY_FREE(block) krnMemFree((block), __LINE__, FLIC_ENTRY_FILE)

// ---- fltInfo ----------------------------------------------------------------
FLT_EXPORT int32_t fltInfo(InfoRequest* request) {
    FlicHeader header;
    int32_t result = flicReadHeader(request->file, &header);
    if (result != FLT_OK) return result;
    if (header.type != FLIC_TYPE_FLC && header.type != FLIC_TYPE_FLI) return FLT_ERR_FORMAT;
    result = flicCheckHeader(&header, request, FLIC_CHECK_AND_FILL);
    if (result != FLT_OK) return result;
    return flicCreateState(&header, request->data);
}

// ---- fltLoad ----------------------------------------------------------------
namespace {

// Frames-decoded count after a failed walk: beyond every page, so that the
// next load paints its page again from a cleared bitmap and frame 0.
constexpr int16_t FRAMES_UNKNOWN = INT16_MAX;
constexpr uint32_t FLI_SPEED_UNITS_PER_SECOND = 70;
constexpr uint32_t MS_PER_SECOND = 1000;
constexpr int32_t LOAD_COLOR_ORDER = 1;
constexpr int32_t PALETTE_ENTRIES = 256;

// Brings the state's working bitmap to `page`: on from the frames it holds
// when the page lies ahead of them, else again from frame 0.
int32_t decodeToPage(const FlicHeader* header, int64_t file, FlicDecoderState* state,
                     uint16_t page) {
    // A state whose working bitmap a one-page load disposed of gets a new one.
    if (state->workingBitmap == nullptr) {
        int32_t result = flicCreateWorkingBitmap(header, state);
        if (result != FLT_OK) return result;
    }
    int32_t first = state->framesDecoded;
    uint16_t count = static_cast<uint16_t>(page - first);
    if (first >= page) {
        // Decoding again from frame 0 starts from a cleared bitmap and a black
        // palette, so that the page does not depend on the pages loaded before.
        if (first != 0) {
            state->framesDecoded = FRAMES_UNKNOWN;
            krnMemSet(state->palette, 0, sizeof state->palette);
            int32_t result = krnBitmapClear(state->workingBitmap);
            if (result == FLT_OK)
                result = flicPutPalette(state->workingBitmap, state->palette, PALETTE_ENTRIES);
            if (result != FLT_OK) return result;
        }
        first = 0;
        count = page;
    }
    int32_t result = flicDecodeFrames(header, file, state, count, first);
    if (result != FLT_OK) state->framesDecoded = FRAMES_UNKNOWN;
    return result;
}

// Hands the working bitmap to the host, row 0 first, one row a call.
int32_t deliverRows(const LoadRequest* request, HostBitmap* bitmap, const FlicHeader* header) {
    int32_t width = header->width;
    size_t size = width > 0 ? static_cast<size_t>(width) : 1;
    auto* row = static_cast<uint8_t*>(ENTRY_ALLOC(size));
    if (row == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(row, 0, size);
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < header->height; ++y) {
        int32_t moved = krnBitmapGetRow(bitmap, row, y, width);
        if (moved != width) {
            result = moved;
            break;
        }
        uint32_t flags = ROW_FLAGS | (y == 0 ? ROW_FIRST : 0) | (y == header->height - 1 ? ROW_LAST : 0);
        result = request->rows(request->hostValue, request->output, row, flags, y, 1,
                               request->callbackValue);
        if (result != FLT_OK) break;
    }
    ENTRY_FREE(row);
    return result;
}

int32_t loadFromFile(const LoadRequest* request, int64_t file, FilterDataBlock* data) {
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    // A request without PageOptions asks for the last page.
    int32_t asked = request->page != nullptr ? request->page->page : 0;
    uint16_t page = asked > 0 && asked <= header.frames ? static_cast<uint16_t>(asked) : header.frames;
    uint32_t delay;
    if (header.type == FLIC_TYPE_FLC)
        delay = header.speed;
    else if (header.type == FLIC_TYPE_FLI)
        delay = header.speed * MS_PER_SECOND / FLI_SPEED_UNITS_PER_SECOND;
    else
        return FLT_ERR_FORMAT;
    request->output->delay = static_cast<int32_t>(delay);
    result = flicCheckHeader(&header, nullptr, FLIC_CHECK_ONLY);
    if (result == FLT_OK) result = flicCreateState(&header, data);
    if (result != FLT_OK) return result;
    FlicDecoderState* state = data->state;
    result = decodeToPage(&header, file, state, page);
    if (result == FLT_OK) result = krnBitmapCopyInfo(request->output, state->workingBitmap);
    if (result != FLT_OK) return result;
    request->output->viewPerspective = VIEW_TOP_DOWN;
    request->output->colorOrder = LOAD_COLOR_ORDER;
    result = deliverRows(request, state->workingBitmap, &header);
    if (result != FLT_OK) return result;
    // A one-page file keeps no bitmap for later pages.
    if (header.frames == 1) flicDisposeWorkingBitmap(state);
    return FLT_OK;
}

}  // namespace

FLT_EXPORT int32_t fltLoad(LoadRequest* request) {
    if (request->fileName == nullptr) return FLT_ERR_NOFILE;
    int64_t file = krnFileOpen(request->fileName, KRN_O_RDONLY, KRN_S_IREAD);
    if (file == KRN_NO_FILE) return FLT_ERR_OPEN_READ;
    // Without a FilterDataBlock the call keeps a state of its own and frees it before it returns.
    FilterDataBlock ownData{};
    FilterDataBlock* data = request->data != nullptr ? request->data : &ownData;
    int32_t result = loadFromFile(request, file, data);
    krnFileClose(file);
    if (ownData.state != nullptr) fltFreeData(ownData.state, 0);
    return result;
}

// ---- fltSave ----------------------------------------------------------------
FLT_EXPORT int32_t fltSave(SaveRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltDeletePage ------------------------------------------------------------
FLT_EXPORT int32_t fltDeletePage(DeletePageRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltGetStamp --------------------------------------------------------------
FLT_EXPORT int32_t fltGetStamp(StampRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltFreeData --------------------------------------------------------------
FLT_EXPORT int32_t fltFreeData(FlicDecoderState* state, int32_t unused) {
    (void)unused;
    if (state == nullptr) return FLT_OK;
    if (state->workingBitmap != nullptr) {
        krnBitmapRelease(state->workingBitmap);
        krnBitmapFree(state->workingBitmap);
        ENTRY_FREE(state->workingBitmap);
        state->workingBitmap = nullptr;
    }
    krnMemFreeEx(state, __LINE__, FLIC_ENTRY_FILE);
    return FLT_OK;
}
