// fltSave's work once the request is checked: what one save holds, the
// choice between a new file and an edit of an existing one, and the page
// writer that does it. Its allocations are the entry points' own.
#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/edit/Edit.h"

namespace {

enum SaveMode : int32_t {
    SAVE_FIRST_PAGE = 0,
    SAVE_REPLACE = 1,
    SAVE_INSERT = 2,
    SAVE_APPEND_PAGE = 3
};

// What one save holds for the length of the call.
struct SaveWork {
    int64_t file = KRN_NO_FILE;
    HostBitmap* working = nullptr;  // descriptors, zero-filled when allocated
    HostBitmap* page = nullptr;     // existing files: the page at the file's size
    bool infoCalled = false;
    uint32_t flags = 0;
    HostBitmap* source = nullptr;  // the three slots SourceInfoCallback fills
    uint8_t* rowBuffer = nullptr;
    uint8_t* colorData = nullptr;
    HostBitmap* stamp = nullptr;  // a new first page's stamp descriptor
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
    work->page = static_cast<HostBitmap*>(FLIC_ENTRY_ALLOC(HOST_BITMAP_SIZE));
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
    uint32_t count =
        page->bytesPerLine < source->bytesPerLine ? page->bytesPerLine : source->bytesPerLine;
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

// A delay above 0 on the source descriptor becomes the file's speed, and 0
// too when the request asks for the delay as given (PAGE_DELAY_GIVEN); else
// the header copy keeps its speed. Every header patch of the save carries it
// into the file.
void takeDelay(const SaveRequest* request, const HostBitmap* source, FlicHeader* header) {
    bool given = flicHasPageFlag(request, PAGE_DELAY_GIVEN);
    if (source->delay > 0 || (given && source->delay == 0))
        header->speed = static_cast<uint32_t>(source->delay);
}

// An existing FLC file's header, and the source's descriptor: nothing is written here.
int32_t readExistingFile(SaveRequest* request, SaveWork* work) {
    int32_t result = flicReadHeader(work->file, &work->header);
    if (result != FLT_OK) return result;
    if (work->header.type != FLIC_TYPE_FLC) return FLT_ERR_FORMAT;
    // A file the filter would not read (too many frames, another depth) is not edited.
    result = flicCheckHeader(&work->header);
    if (result != FLT_OK) return result;
    return callSourceInfo(request, work);
}

int32_t prepareExistingFile(SaveRequest* request, SaveWork* work, int32_t* mode) {
    int32_t result = readExistingFile(request, work);
    if (result != FLT_OK) return result;
    *mode = chooseMode(request);
    // Page 1 without page flags or the append flag: the file is written anew
    // as a one-page file at the source's size.
    if (*mode == SAVE_FIRST_PAGE) return flicFitsHeader(request->source) ? FLT_OK : FLT_ERR_SIZE;
    // A page added to a file that already holds the most pages a FLIC file may
    // hold would make a file no reader accepts: refused before anything is written.
    return *mode != SAVE_REPLACE ? flicCheckRoomForPage(&work->header) : FLT_OK;
}

// A change of the file's delay alone (PAGE_DELAY_ONLY): its header's delay
// field is written over, and no other byte. What a save sequence kept of the
// file no longer matches its header, and is let go.
int32_t saveDelayOnly(SaveRequest* request, SaveWork* work) {
    if (work->file == KRN_NO_FILE) return FLT_ERR_OPEN_WRITE;
    int32_t result = readExistingFile(request, work);
    if (result != FLT_OK) return result;
    takeDelay(request, work->source, &work->header);
    if (request->data != nullptr) flicForgetSequence(request->data->state);
    uint8_t field[DELAY_FIELD_SIZE];
    flicStore32(field, work->header.speed);
    if (flicSeekTo(work->file, FLIC_OFS_SPEED) != FLT_OK) return FLT_ERR_SEEK;
    return flicWriteAll(work->file, field, DELAY_FIELD_SIZE);
}

// Opens the file when it does not exist yet and writes it from scratch: a
// fresh header, the first page made beforehand and the ring frame.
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
    int32_t result = flicWriteNewHeader(request, work->file);
    if (result != FLT_OK) return result;
    FlicFirstPage first{.page = work->page,
                        .colorData = work->colorData,
                        .stamp = work->stamp,
                        .stampSize = stampSize,
                        .speed = work->header.speed,
                        .compact = compact};
    return flicWriteFirstPage(request, work->file, &first);
}

// The first page of a new file, or of an existing one written anew: the
// page, its stamp and a compressed page's frame are ready before the first
// write, so that a failure leaves an existing file as it was. A new file is
// created only then.
int32_t writeFirstPage(SaveRequest* request, SaveWork* work) {
    uint32_t stampSize = 0;
    if (request->options.stamp != nullptr) {
        work->stamp = static_cast<HostBitmap*>(FLIC_ENTRY_ALLOC(HOST_BITMAP_SIZE));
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

// The working bitmap at the file's size. An append gives it its pixels only
// when it decodes pages into it (flicFillWorkingBitmap): one that goes on
// from a save sequence needs none.
int32_t setUpWorkingBitmap(SaveWork* work, int32_t mode) {
    int32_t result = krnBitmapInit(work->working, HOST_BITMAP_SIZE, work->header.width,
                                   work->header.height, FLC_DEPTH);
    if (result != MORVIX_OK) return result;
    work->state.workingBitmap = work->working;
    return mode == SAVE_APPEND_PAGE ? FLT_OK : flicFillWorkingBitmap(&work->state);
}

// The state of a save sequence the host hands over (SaveRequest::data), made
// without a working bitmap when the slot is empty; null without one, or when
// it cannot be made (the save then goes on as a save of its own).
FlicDecoderState* sequenceState(SaveRequest* request) {
    if (request->data == nullptr) return nullptr;
    if (flicCreateBareState(request->data) != FLT_OK) return nullptr;
    return request->data->state;
}

// A new file's page is both page 1 and its last page; its pages end where
// the header's second frame, the ring frame, starts. The sequence takes the
// page bitmap itself as the last page of compressed pages, else (unless
// pages are too large to keep page 1) as page 1; page 1 of compressed pages
// is then a copy.
void noteNewFile(FlicDecoderState* kept, SaveWork* work, bool compressed) {
    FlicHeader written;
    if (kept == nullptr || flicReadHeader(work->file, &written) != FLT_OK) return;
    FlicDecoderState page;
    flicHostPageState(work->page, work->colorData, &page);
    flicSequenceNote(kept, work->file, flicFirstFrameOffset(&written), written.secondFrameOffset,
                     {.firstPage = flicSequenceKeepsFirst(&written) ? &page : nullptr,
                      .lastPage = compressed ? &page : nullptr,
                      .takeFirst = !compressed,
                      .takeLast = compressed});
}

// A bitmap of the save that the sequence took is the sequence's now.
void leaveTaken(const FlicDecoderState* kept, SaveWork* work) {
    if (flicSequenceHolds(kept, work->page)) work->page = nullptr;
    if (flicSequenceHolds(kept, work->working)) {
        work->working = nullptr;
        work->state.workingBitmap = nullptr;
    }
}

int32_t runPageWriter(SaveRequest* request, SaveWork* work, int32_t mode) {
    FlicDecoderState* kept = sequenceState(request);
    // Only an append goes on from what the sequence knows; a page inserted
    // or replaced anywhere leaves the next save to look at the file afresh.
    if (mode == SAVE_INSERT || mode == SAVE_REPLACE) flicForgetSequence(kept);
    int32_t result;
    if (mode == SAVE_FIRST_PAGE) {
        result = writeFirstPage(request, work);
        if (result == FLT_OK) noteNewFile(kept, work, flicWantsCompressed(request));
    } else {
        FlicEdit edit{.request = request,
                      .header = &work->header,
                      .page = work->page,
                      .source = work->source,
                      .colorData = work->colorData,
                      .state = &work->state,
                      .file = work->file,
                      .stamp = nullptr,
                      .stampMade = false,
                      .stampSize = 0,
                      .lastPage = {},
                      .compressed = flicWantsCompressed(request),
                      .previousPage = {},
                      .newFrame = {},
                      .nextFrame = {},
                      .pagesEnd = 0,
                      .kept = mode == SAVE_APPEND_PAGE ? kept : nullptr};
        result = mode == SAVE_REPLACE  ? flicReplacePage(&edit)
                 : mode == SAVE_INSERT ? flicInsertPage(&edit)
                                       : flicAppendPage(&edit);
        flicEndCompressed(&edit);
    }
    // A save that failed may have left the file anywhere between its old and new form.
    if (result != FLT_OK) flicForgetSequence(kept);
    leaveTaken(kept, work);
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
        FLIC_ENTRY_FREE(work->working);
    }
    if (work->page != nullptr) {
        krnBitmapFree(work->page);
        FLIC_ENTRY_FREE(work->page);
    }
    if (work->stamp != nullptr) {
        flicDropStamp(work->stamp, &work->stampMade);
        FLIC_ENTRY_FREE(work->stamp);
    }
    if (work->file != KRN_NO_FILE) krnFileClose(work->file);
}

// Creates the file, or appends, inserts or replaces a page of an existing FLC file.
int32_t save(SaveRequest* request, SaveWork* work) {
    work->working = static_cast<HostBitmap*>(FLIC_ENTRY_ALLOC(HOST_BITMAP_SIZE));
    if (work->working == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(work->working, 0, HOST_BITMAP_SIZE);

    // A file shorter than a header counts as absent and is written anew.
    work->file = krnFileOpen(request->fileName, KRN_O_RDWR, KRN_S_IWRITE);
    if (flicHasPageFlag(request, PAGE_DELAY_ONLY)) return saveDelayOnly(request, work);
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
    takeDelay(request, work->source, &work->header);
    result = convertPage(request, work);
    if (result == FLT_OK && mode != SAVE_FIRST_PAGE) result = setUpWorkingBitmap(work, mode);
    if (result != FLT_OK) return result;
    return runPageWriter(request, work, mode);
}

}  // namespace

int32_t flicSaveFile(SaveRequest* request) {
    SaveWork work;
    work.flags = request->saveFlags;
    int32_t result = save(request, &work);
    endSave(request, &work);
    return result;
}
