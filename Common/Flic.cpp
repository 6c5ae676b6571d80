// The filter's six exported entry points. Each opens what it needs, reads the
// header, hands the work to the tools and cleans up on every exit.
#include "FlicTool.h"
#include "FlicTool/edit/Edit.h"
#include "FlicTool/read/Walk.h"

#define ENTRY_ALLOC(size) krnMemAlloc((size), 1, __LINE__, FLIC_ENTRY_FILE)
#define ENTRY_FREE(block) krnMemFree((block), __LINE__, FLIC_ENTRY_FILE)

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
int32_t loadDecodeToPage(const FlicHeader* header, int64_t file, FlicDecoderState* state,
                     uint16_t page) {
    // A working bitmap of another size than the file's (the file was written
    // anew under the state) would take rows of the wrong length: it is made
    // again, like the one a one-page load disposed of.
    if (state->workingBitmap != nullptr && (state->workingBitmap->width != header->width ||
                                            state->workingBitmap->height != header->height))
        flicDisposeWorkingBitmap(state);
    if (state->workingBitmap == nullptr) {
        int32_t result = flicCreateWorkingBitmap(header, state);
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
    int32_t result = flicDecodeFrames(header, file, state, count, first);
    if (result != FLT_OK) state->framesDecoded = LOAD_FRAMES_UNKNOWN;
    return result;
}

// Hands the working bitmap to the host, row 0 first, one row a call.
int32_t loadDeliverRows(const LoadRequest* request, HostBitmap* bitmap, const FlicHeader* header) {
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
    result = loadDecodeToPage(&header, file, state, page);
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
namespace {

enum SaveMode : int32_t { SAVE_FIRST_PAGE = 0, SAVE_REPLACE = 1, SAVE_INSERT = 2, SAVE_APPEND_PAGE = 3 };

// What one save holds for the length of the call.
struct SaveWork {
    int64_t file = KRN_NO_FILE;
    HostBitmap* working = nullptr;   // descriptors, zero-filled when allocated
    HostBitmap* page = nullptr;      // existing files: the page at the file's size
    bool infoCalled = false;
    uint32_t flags = 0;
    HostBitmap* source = nullptr;    // the three slots SourceInfoCallback fills
    uint8_t* rowBuffer = nullptr;
    uint8_t* colorData = nullptr;
    HostBitmap* stamp = nullptr;     // a new first page's stamp descriptor
    bool stampMade = false;
    FlicHeader header{};
    FlicDecoderState state{};
};

int32_t callSourceInfo(SaveRequest* request, SaveWork* work) {
    work->infoCalled = true;
    int32_t result = request->sourceInfo(request->source, &work->source, FLC_DEPTH, &work->flags,
                                         &work->rowBuffer, 1, request->options.valueA,
                                         request->options.valueB, &work->colorData);
    request->saveFlags = work->flags;
    if (result < FLT_OK) return result;
    if (work->source == nullptr || work->rowBuffer == nullptr || work->colorData == nullptr)
        return FLT_ERR_FORMAT;
    return FLT_OK;
}

int32_t chooseMode(const SaveRequest* request) {
    if ((request->saveFlags & SAVE_APPEND) != 0) return SAVE_APPEND_PAGE;
    const PageOptions* options = request->options.page;
    uint32_t pageFlags = options != nullptr ? options->pageFlags & PAGE_FLAGS_MASK : 0;
    int32_t page = options != nullptr ? options->page : 1;
    if (pageFlags == PAGE_REPLACE) return SAVE_REPLACE;
    if (pageFlags == PAGE_INSERT) return SAVE_INSERT;
    return page > 1 ? SAVE_APPEND_PAGE : SAVE_FIRST_PAGE;
}

// The host's page, fetched row by row into a bitmap and resized to the file's size.
int32_t convertPage(SaveRequest* request, SaveWork* work) {
    work->page = static_cast<HostBitmap*>(ENTRY_ALLOC(HOST_BITMAP_SIZE));
    if (work->page == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(work->page, 0, HOST_BITMAP_SIZE);
    HostBitmap* page = work->page;
    const HostBitmap* source = work->source;
    krnBitmapInit(page, HOST_BITMAP_SIZE, 1, 1, FLC_DEPTH);
    int32_t result = krnBitmapCreate(page, HOST_BITMAP_SIZE, 1, source->width, source->height,
                                     source->bitsPerPixel, source->colorOrder,
                                     work->colorData + COLOR_DATA_TABLE_OFFSET,
                                     request->source->viewPerspective, 0, 0);
    if (result != MORVIX_OK) return result;
    // The host's row buffer holds its bytes per line; never store more than that.
    uint32_t count = page->bytesPerLine < source->bytesPerLine ? page->bytesPerLine
                                                                : source->bytesPerLine;
    for (int32_t y = 0; y < page->height; ++y) {
        result = flicFetchSourceRow(request, work->source, work->rowBuffer, y, work->colorData);
        if (result != FLT_OK) return result;
        // A row that did not arrive in the page bitmap would be saved wrong.
        int32_t stored = krnBitmapPutRow(page, work->rowBuffer, y, static_cast<int32_t>(count));
        if (stored != static_cast<int32_t>(count)) return stored < 0 ? stored : FLT_ERR_WRITE;
    }
    return krnBitmapResize(page, work->header.width, work->header.height, KRN_RESIZE_KEEP_INDICES);
}

// The header copy of a file that is written from scratch, at the source's size.
void newFileHeader(const SaveRequest* request, FlicHeader* header) {
    header->width = static_cast<uint16_t>(request->source->width);
    header->height = static_cast<uint16_t>(request->source->height);
    header->depth = FLC_DEPTH;
    header->speed = 0;
}

// A delay above 0 on the source descriptor becomes the file's speed; 0 keeps
// the speed the header copy holds, which every header patch of the save
// carries into the file.
void takeDelay(const HostBitmap* source, FlicHeader* header) {
    if (source->delay > 0) header->speed = static_cast<uint32_t>(source->delay);
}

// Existing FLC file: nothing is written here.
int32_t prepareExistingFile(SaveRequest* request, SaveWork* work, int32_t* mode) {
    int32_t result = flicReadHeader(work->file, &work->header);
    if (result != FLT_OK) return result;
    if (work->header.type != FLIC_TYPE_FLC) return FLT_ERR_FORMAT;
    // A file the filter would not read (too many frames, another depth) is not edited.
    result = flicCheckHeader(&work->header);
    if (result != FLT_OK) return result;
    result = callSourceInfo(request, work);
    if (result != FLT_OK) return result;
    *mode = chooseMode(request);
    // Page 1 without page flags or the append flag: the file is written anew
    // as a one-page file at the source's size.
    if (*mode == SAVE_FIRST_PAGE) return flicFitsHeader(request->source) ? FLT_OK : FLT_ERR_SIZE;
    // A page added to a file that already holds the most pages a FLIC file may
    // hold would make a file no reader accepts: refused before anything is written.
    return *mode != SAVE_REPLACE ? flicCheckRoomForPage(&work->header) : FLT_OK;
}

// The first page of a new file, or of an existing one written anew: the
// page and its stamp are ready before the first write, so that a failure
// leaves an existing file as it was. A new file is created only then.
// Opens the file when it does not exist yet and writes it from scratch.
int32_t writeNewFile(SaveRequest* request, SaveWork* work, uint32_t stampSize,
                     const FlicCompactFrame* compact) {
    if (work->file == KRN_NO_FILE) {
        work->file = krnFileOpen(request->fileName, KRN_O_CREAT | KRN_O_RDWR, KRN_S_IWRITE);
        if (work->file == KRN_NO_FILE) return FLT_ERR_OPEN_WRITE;
        // The probe may have failed on a file that holds a whole header (an
        // open or read that failed for another reason than the file's
        // length): such a file is not written over.
        int64_t length = krnFileSeek(work->file, 0, KRN_SEEK_END);
        if (length < 0) return FLT_ERR_SEEK;
        if (length >= static_cast<int64_t>(FLIC_HEADER_SIZE)) return FLT_ERR_OPEN_WRITE;
    }
    // The fresh header restarts the size at 128, and the ring frame cuts off
    // every byte of an old file beyond it.
    int32_t result = flicWriteNewHeader(work->file, request);
    if (result != FLT_OK) return result;
    return flicWriteFirstPage(request, work->colorData, work->page, work->stamp, stampSize,
                              work->header.speed, compact, work->file);
}

// The first page of a new file, or of an existing one written anew: the
// page, its stamp and a compressed page's frame are ready before the first
// write, so that a failure leaves an existing file as it was. A new file is
// created only then.
int32_t writeFirstPage(SaveRequest* request, SaveWork* work) {
    uint32_t stampSize = 0;
    if (request->options.stamp != nullptr) {
        work->stamp = static_cast<HostBitmap*>(ENTRY_ALLOC(HOST_BITMAP_SIZE));
        if (work->stamp == nullptr) return 0;  // the host's result for a missing stamp descriptor
        int32_t result = flicMakeStamp(request, work->stamp, &stampSize);
        if (result != FLT_OK) return result;
        work->stampMade = true;
    }
    if (!flicWantsCompressed(request)) return writeNewFile(request, work, stampSize, nullptr);
    FlicDecoderState page;
    flicHostPageState(work->page, work->colorData, &page);
    FlicCompactFrame compact{};
    int32_t result = flicEncodeCompactFrame(&page, nullptr, &compact);
    if (result == FLT_OK) result = writeNewFile(request, work, stampSize, &compact);
    flicReleaseCompactFrame(&compact);
    return result;
}

int32_t setUpWorkingBitmap(SaveWork* work) {
    int32_t result = krnBitmapInit(work->working, HOST_BITMAP_SIZE, work->header.width,
                                   work->header.height, FLC_DEPTH);
    if (result != MORVIX_OK) return result;
    result = krnBitmapAllocate(work->working, 1);
    if (result == MORVIX_OK) result = krnBitmapClear(work->working);
    if (result != MORVIX_OK) return result;
    work->state.workingBitmap = work->working;
    return FLT_OK;
}

// The state of a save sequence the host hands over (SaveRequest::data), made
// when the slot is empty; null without one, or when it cannot be made (the
// save then goes on as a save of its own).
FlicDecoderState* sequenceState(SaveRequest* request, const FlicHeader* header) {
    if (request->data == nullptr) return nullptr;
    if (flicCreateState(header, request->data) != FLT_OK) return nullptr;
    return request->data->state;
}

// A new file's page is both page 1 and its last page; its pages end where
// the header's second frame, the ring frame, starts.
void noteNewFile(FlicDecoderState* kept, SaveWork* work) {
    FlicHeader written;
    if (kept == nullptr || flicReadHeader(work->file, &written) != FLT_OK) return;
    FlicDecoderState page;
    flicHostPageState(work->page, work->colorData, &page);
    flicSequenceNote(kept, work->file, flicFirstFrameOffset(&written), written.secondFrameOffset,
                     &page, &page);
}

int32_t runPageWriter(SaveRequest* request, SaveWork* work, int32_t mode) {
    FlicDecoderState* kept = sequenceState(request, &work->header);
    // Only an append goes on from what the sequence knows; a page inserted
    // or replaced anywhere leaves the next save to look at the file afresh.
    if (mode == SAVE_INSERT || mode == SAVE_REPLACE) flicForgetSequence(kept);
    int32_t result;
    if (mode == SAVE_FIRST_PAGE) {
        result = writeFirstPage(request, work);
        if (result == FLT_OK) noteNewFile(kept, work);
    } else {
        FlicEdit edit{request,  &work->header, work->page, work->source, work->colorData,
                      &work->state, work->file, nullptr, false, 0, {}, flicWantsCompressed(request),
                      {}, {}, {}, 0, mode == SAVE_APPEND_PAGE ? kept : nullptr};
        result = mode == SAVE_REPLACE  ? flicReplacePage(&edit)
                 : mode == SAVE_INSERT ? flicInsertPage(&edit)
                                       : flicAppendPage(&edit);
        flicEndCompressed(&edit);
    }
    // A save that failed may have left the file anywhere between its old and new form.
    if (result != FLT_OK) flicForgetSequence(kept);
    return result;
}

void endSave(SaveRequest* request, SaveWork* work) {
    if (work->infoCalled)
        request->sourceDone(request->source, &work->source, &work->flags, &work->rowBuffer,
                            &work->colorData);
    // Release and Free are harmless on a descriptor without pixels.
    if (work->working != nullptr) {
        krnBitmapRelease(work->working);
        krnBitmapFree(work->working);
        ENTRY_FREE(work->working);
    }
    if (work->page != nullptr) {
        krnBitmapFree(work->page);
        ENTRY_FREE(work->page);
    }
    if (work->stamp != nullptr) {
        flicDropStamp(work->stamp, &work->stampMade);
        ENTRY_FREE(work->stamp);
    }
    if (work->file != KRN_NO_FILE) krnFileClose(work->file);
}

// Creates the file, or appends, inserts or replaces a page of an existing FLC file.
int32_t save(SaveRequest* request, SaveWork* work) {
    work->working = static_cast<HostBitmap*>(ENTRY_ALLOC(HOST_BITMAP_SIZE));
    if (work->working == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(work->working, 0, HOST_BITMAP_SIZE);

    // A file shorter than a header counts as absent and is written anew.
    work->file = krnFileOpen(request->fileName, KRN_O_RDWR, KRN_S_IWRITE);
    if (work->file != KRN_NO_FILE) {
        uint8_t probe[FLIC_HEADER_SIZE];
        krnFileSeek(work->file, 0, KRN_SEEK_SET);
        if (static_cast<uint32_t>(krnFileRead(work->file, probe, FLIC_HEADER_SIZE)) <
            FLIC_HEADER_SIZE) {
            krnFileClose(work->file);
            work->file = KRN_NO_FILE;
        }
    }
    int32_t mode = SAVE_FIRST_PAGE;
    int32_t result;
    if (work->file == KRN_NO_FILE) {
        // Refused before anything is created: the header could not hold the size.
        if (!flicFitsHeader(request->source)) return FLT_ERR_SIZE;
        result = callSourceInfo(request, work);
    } else {
        result = prepareExistingFile(request, work, &mode);
    }
    if (result != FLT_OK) return result;
    // Every row of the host's page, at the file's size (the source's for a
    // new file), before anything is written; the editors decode the pages
    // they keep into the working bitmap.
    if (mode == SAVE_FIRST_PAGE) newFileHeader(request, &work->header);
    takeDelay(work->source, &work->header);
    result = convertPage(request, work);
    if (result == FLT_OK && mode != SAVE_FIRST_PAGE) result = setUpWorkingBitmap(work);
    if (result != FLT_OK) return result;
    return runPageWriter(request, work, mode);
}

}  // namespace

FLT_EXPORT int32_t fltSave(SaveRequest* request) {
    if (request->bitsPerPixel != FLC_DEPTH) return FLT_ERR_BPP;
    if (request->format != FORMAT_FLC) return FLT_ERR_FORMAT;
    if (request->source == nullptr) return FLT_ERR_FORMAT;
    SaveWork work;
    work.flags = request->saveFlags;
    int32_t result = save(request, &work);
    endSave(request, &work);
    return result;
}

// ---- fltDeletePage ------------------------------------------------------------
FLT_EXPORT int32_t fltDeletePage(DeletePageRequest* request) {
    // Pages are numbered from 1: a page of 0 or less, or a negative count of
    // pages, names no page and is refused with the file left as it is.
    if (request->page < 1 || request->count < 0) return FLT_ERR_FORMAT;
    int64_t file = krnFileOpen(request->fileName, KRN_O_RDWR, KRN_S_IWRITE);
    if (file == KRN_NO_FILE) return FLT_ERR_OPEN_WRITE;
    // Only FLC files that pass the header rules and hold a page are edited.
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result == FLT_OK && header.type != FLIC_TYPE_FLC) result = FLT_ERR_FORMAT;
    if (result == FLT_OK) result = flicCheckHeader(&header);
    if (result == FLT_OK && header.frames == 0) result = FLT_ERR_FORMAT;
    if (result == FLT_OK) result = flicDeletePageOf(request, &header, file);
    krnFileClose(file);
    return result;
}

// ---- fltGetStamp --------------------------------------------------------------
namespace {

// Scans the chunks of frame 0 for the PSTAMP chunk and hands the stamp to the host.
int32_t findStamp(StampRequest* request, HostBitmap* stamp, int64_t file) {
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
        result = flicReadStamp(&header, file, translation, &reading);
        if (result != FLT_OK) return result;
        // A copy that failed would leave the host without the stamp it was promised.
        result = krnBitmapCopyDescriptor(request->stamp, stamp, request->stamp->structSize);
        krnBitmapFree(stamp);
        return result;
    }
}

}  // namespace

FLT_EXPORT int32_t fltGetStamp(StampRequest* request) {
    HostBitmap* stamp = static_cast<HostBitmap*>(ENTRY_ALLOC(HOST_BITMAP_SIZE));
    if (stamp == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(stamp, 0, HOST_BITMAP_SIZE);
    int64_t file = krnFileOpen(request->fileName, KRN_O_RDWR, KRN_S_IWRITE);
    if (file == KRN_NO_FILE) {
        ENTRY_FREE(stamp);
        return FLT_ERR_OPEN_WRITE;
    }
    int32_t result = findStamp(request, stamp, file);
    ENTRY_FREE(stamp);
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
        ENTRY_FREE(state->workingBitmap);
        state->workingBitmap = nullptr;
    }
    krnMemFreeEx(state, __LINE__, FLIC_ENTRY_FILE);
    return FLT_OK;
}
