// The filter's six exported entry points. Each opens what it needs, reads the
// header, hands the work to the tools and cleans up on every exit.
#include "FlicTool.h"
#include "FlicTool/edit/Edit.h"
#include "FlicTool/read/Walk.h"

// ---- fltInfo ----------------------------------------------------------------
FLT_EXPORT int32_t fltInfo(InfoRequest* request) {
    FlicHeader header;
    int32_t result = flicReadHeader(request->file, &header);
    if (result != FLT_OK) return result;
    result = flicCheckHeader(&header);
    if (result != FLT_OK) return result;
    flicFillFileInfo(&header, request);
    return flicCreateState(&header, request->data);
}

// ---- fltLoad ----------------------------------------------------------------
namespace {

// Frames-decoded count after a failed walk: beyond every page, so that the
// next load paints its page again from a cleared bitmap and frame 0.
constexpr int16_t LOAD_FRAMES_UNKNOWN = INT16_MAX;
constexpr uint32_t LOAD_FLI_TICKS_PER_SECOND = 70;
constexpr uint32_t LOAD_MS_PER_SECOND = 1000;
constexpr int32_t LOAD_COLOR_ORDER = 1;

// Brings the state's working bitmap to `page`: on from the frames it holds
// when the page lies ahead of them, else again from frame 0.
int32_t loadDecodeToPage(FlicDecoderState* state, int64_t file, const FlicHeader* header,
                         uint16_t page) {
    // A working bitmap of another size than the file's (the file was written
    // anew under the state) would take rows of the wrong length: it is made
    // again, like the one a one-page load disposed of.
    if (state->workingBitmap != nullptr && (state->workingBitmap->width != header->width ||
                                            state->workingBitmap->height != header->height))
        flicDisposeWorkingBitmap(state);
    if (state->workingBitmap == nullptr) {
        int32_t result = flicCreateWorkingBitmap(state, header);
        if (result != FLT_OK) return result;
    }
    int32_t first = state->framesDecoded;
    if (first >= page) {
        // Decoding again from frame 0 starts from a cleared bitmap and a black
        // palette, so that the page does not depend on the pages loaded before.
        if (first != 0) {
            state->framesDecoded = LOAD_FRAMES_UNKNOWN;
            krnMemSet(state->palette, 0, sizeof state->palette);
            int32_t result = krnBitmapClear(state->workingBitmap);
            if (result == MORVIX_OK)
                result = flicPutPalette(state->workingBitmap, state->palette, FLIC_PALETTE_ENTRIES);
            if (result != FLT_OK) return result;
        }
        first = 0;
    }
    auto count = static_cast<uint16_t>(page - first);
    int32_t result = flicDecodeFrames(state, file, header, count, first);
    if (result != FLT_OK) state->framesDecoded = LOAD_FRAMES_UNKNOWN;
    return result;
}

// Hands the working bitmap to the host, row 0 first, one row a call.
int32_t loadDeliverRows(const LoadRequest* request, HostBitmap* bitmap, const FlicHeader* header) {
    int32_t width = header->width;
    size_t size = width > 0 ? static_cast<size_t>(width) : 1;
    auto* row = static_cast<uint8_t*>(FLIC_ENTRY_ALLOC(size));
    if (row == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(row, 0, size);
    int32_t result = FLT_OK;
    for (int32_t y = 0; y < header->height; ++y) {
        int32_t moved = krnBitmapGetRow(bitmap, row, y, width);
        if (moved != width) {
            result = moved;
            break;
        }
        uint32_t flags =
            ROW_FLAGS | (y == 0 ? ROW_FIRST : 0) | (y == header->height - 1 ? ROW_LAST : 0);
        result = request->rows(request->hostValue, request->output, row, flags, y, 1,
                               request->callbackValue);
        if (result != FLT_OK) break;
    }
    FLIC_ENTRY_FREE(row);
    return result;
}

int32_t loadFromFile(const LoadRequest* request, int64_t file, FilterDataBlock* data) {
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    // A request without PageOptions asks for the last page.
    int32_t asked = request->page != nullptr ? request->page->page : 0;
    uint16_t page =
        asked > 0 && asked <= header.frames ? static_cast<uint16_t>(asked) : header.frames;
    // Milliseconds in FLC, 1/70 second in FLI; a delay the host's signed
    // field cannot hold is the longest it can.
    uint64_t delay;
    if (header.type == FLIC_TYPE_FLC)
        delay = header.speed;
    else if (header.type == FLIC_TYPE_FLI)
        delay = uint64_t{header.speed} * LOAD_MS_PER_SECOND / LOAD_FLI_TICKS_PER_SECOND;
    else
        return FLT_ERR_FORMAT;
    request->output->delay = delay > INT32_MAX ? INT32_MAX : static_cast<int32_t>(delay);
    result = flicCheckHeader(&header);
    if (result == FLT_OK) result = flicCreateState(&header, data);
    if (result != FLT_OK) return result;
    FlicDecoderState* state = data->state;
    result = loadDecodeToPage(state, file, &header, page);
    if (result == FLT_OK) result = krnBitmapCopyInfo(request->output, state->workingBitmap);
    if (result != FLT_OK) return result;
    request->output->viewPerspective = VIEW_TOP_DOWN;
    request->output->colorOrder = LOAD_COLOR_ORDER;
    result = loadDeliverRows(request, state->workingBitmap, &header);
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
    if (request->bitsPerPixel != FLC_DEPTH) return FLT_ERR_BPP;
    if (request->format != FORMAT_FLC) return FLT_ERR_FORMAT;
    if (request->source == nullptr) return FLT_ERR_FORMAT;
    return flicSaveFile(request);
}
// ---- fltDeletePage ------------------------------------------------------------
FLT_EXPORT int32_t fltDeletePage(DeletePageRequest* request) {
    // Pages are numbered from 1: a page of 0 or less, or a negative count of
    // pages, names no page and is refused with the file left as it is. The
    // flags ask for a compact file (DELETE_COMPRESSED) or for nothing.
    if (request->page < 1 || request->count < 0) return FLT_ERR_FORMAT;
    int64_t file = krnFileOpen(request->fileName, KRN_O_RDWR, KRN_S_IWRITE);
    if (file == KRN_NO_FILE) return FLT_ERR_OPEN_WRITE;
    // Only FLC files that pass the header rules and hold a page are edited.
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result == FLT_OK && header.type != FLIC_TYPE_FLC) result = FLT_ERR_FORMAT;
    if (result == FLT_OK) result = flicCheckHeader(&header);
    if (result == FLT_OK && header.frames == 0) result = FLT_ERR_FORMAT;
    if (result == FLT_OK) result = flicDeletePageOf(request, file, &header);
    krnFileClose(file);
    return result;
}

// ---- fltGetStamp --------------------------------------------------------------
namespace {

// Scans the chunks of frame 0 for the PSTAMP chunk and hands the stamp to the host.
int32_t findStamp(StampRequest* request, int64_t file, HostBitmap* stamp) {
    FlicHeader header{};
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    uint32_t offset = 0;
    result = flicFindFrame(&header, file, 0, &offset);
    if (result != FLT_OK) return result;
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, file, offset);
    result = flicFrameWalkNext(&frames);
    if (result != FLT_OK) return result;
    // The frame's chunks are those whose headers lie inside it. A chunk is
    // looked at before its size is checked: a PSTAMP chunk is read whatever
    // its stored size says, within frame 0's bytes.
    constexpr FlicChunkRules rules = {FLT_ERR_READ, FLT_ERR_READ, FLT_ERR_READ, true, false};
    FlicChunkWalk chunks;
    flicChunkWalkOfFrame(&chunks, &frames, &rules);
    while (true) {
        result = flicChunkWalkNext(&chunks);
        if (result != FLT_OK) return result;
        if (!chunks.more) return FLT_ERR_NOSTAMP;
        if (chunks.chunk.type != FLIC_CHUNK_PSTAMP) continue;
        uint8_t translation[256];
        FlicDecoderState reading{};
        reading.workingBitmap = stamp;
        // The stamp is read from frame 0's bytes only, as a page is.
        reading.readLimit = flicChunkWalkRoom(&chunks);
        result = flicReadStamp(&reading, file, &header, translation);
        if (result != FLT_OK) return result;
        // A copy that failed would leave the host without the stamp it was promised.
        result = krnBitmapCopyDescriptor(request->stamp, stamp, request->stamp->structSize);
        krnBitmapFree(stamp);
        return result;
    }
}

}  // namespace

FLT_EXPORT int32_t fltGetStamp(StampRequest* request) {
    HostBitmap* stamp = static_cast<HostBitmap*>(FLIC_ENTRY_ALLOC(HOST_BITMAP_SIZE));
    if (stamp == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(stamp, 0, HOST_BITMAP_SIZE);
    int64_t file = krnFileOpen(request->fileName, KRN_O_RDWR, KRN_S_IWRITE);
    if (file == KRN_NO_FILE) {
        FLIC_ENTRY_FREE(stamp);
        return FLT_ERR_OPEN_WRITE;
    }
    int32_t result = findStamp(request, file, stamp);
    FLIC_ENTRY_FREE(stamp);
    krnFileClose(file);
    return result;
}

// ---- fltFreeData --------------------------------------------------------------
FLT_EXPORT int32_t fltFreeData(FlicDecoderState* state, int32_t unused) {
    (void)unused;
    if (state == nullptr) return FLT_OK;
    flicForgetSequence(state);
    if (state->workingBitmap != nullptr) {
        krnBitmapRelease(state->workingBitmap);
        krnBitmapFree(state->workingBitmap);
        FLIC_ENTRY_FREE(state->workingBitmap);
        state->workingBitmap = nullptr;
    }
    krnMemFreeEx(state, __LINE__, FLIC_ENTRY_FILE);
    return FLT_OK;
}
