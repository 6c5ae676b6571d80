// Replace: the new page takes the place of page c as a complete frame. The
// page after it, whose stored delta referred to the old page c, is rewritten
// as a raw frame; a new last page or a new first page gets a new ring frame.
#include "Edit.h"

namespace {

int32_t replaceLast(uint32_t at, uint32_t stampSize, HostBitmap* page, SaveRequest* request,
                    FlicHeader* header, uint8_t* colorData, HostBitmap* source,
                    FlicDecoderState* firstPage, int64_t file, FlicPageEdit* work) {
    // The old last page and its ring frame go.
    int32_t result = flicCutFile(file, at);
    if (result != FLT_OK) return result;
    result = flicWritePageFrame(page, request, colorData, source, work->stamp, stampSize,
                                file);
    if (result != FLT_OK) return result;
    uint32_t end = at + flicPageFrameSize(page, source, stampSize);
    uint32_t secondFrame = header->frames == 1 ? end : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, header->frames, secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(end - header->size), FLIC_UPDATE_GROW,
                              &patch);
    if (result != FLT_OK) return result;
    header->secondFrameOffset = secondFrame;
    // The ring frame's earlier page is the page just written.
    FlicDecoderState added;
    flicHostPageState(page, colorData, &added);
    return flicRebuildRingFrame(request, header->frames == 1 ? &added : firstPage, &added, file);
}

int32_t replaceAt(int32_t c, HostBitmap* page, SaveRequest* request, FlicHeader* header,
                  uint8_t* colorData, HostBitmap* source, FlicDecoderState* state,
                  int64_t file, FlicPageEdit* work) {
    uint32_t at = 0, next = 0, afterNext = 0, pagesEnd = 0;
    bool last = c == header->frames;
    int32_t result = flicLocateFrame(c - 1, 0, header, file, &at);
    if (result == FLT_OK) result = flicLocateFrame(c, at, header, file, &next);
    if (result == FLT_OK && !last) result = flicLocateFrame(c + 1, next, header, file, &afterNext);
    if (result == FLT_OK) result = flicLocateFrame(header->frames, next, header, file, &pagesEnd);
    if (result != FLT_OK) return result;
    // Page c + 1 goes into the working bitmap, and for page 1 the last page,
    // for the ring frame; a new last page's ring frame leads to page 1.
    if (!last) {
        result = flicDecodeFrames(header, file, state, static_cast<uint16_t>(c + 1), 0);
        if (result == FLT_OK && c == 1) result = flicDecodeLastPage(header, file, &work->lastPage);
    } else if (c > 1) {
        result = flicDecodeFrames(header, file, state, 1, 0);
    }
    if (result != FLT_OK) return result;
    // The old first frame's stamp goes with the old frame.
    uint32_t stampSize = 0;
    if (c == 1) {
        result = flicPrepareStamp(request, work->stamp, &stampSize, &work->stampMade);
        if (result != FLT_OK) return result;
    }

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    if (last) {
        return replaceLast(at, stampSize, page, request, header, colorData, source, state, file,
                           work);
    }
    // The new frame and a raw frame of page c + 1 take the place of the two
    // old frames.
    return flicWritePageAndRawFrame(at, afterNext, header->frames, c == 1, stampSize, page,
                                    request, header, colorData, source, state, file, work);
}

}  // namespace

int32_t flicReplacePage(HostBitmap* page, SaveRequest* request, FlicHeader* header,
                        uint8_t* colorData, HostBitmap* source, FlicDecoderState* state,
                        int64_t file) {
    FlicPageEdit work{static_cast<HostBitmap*>(FLIC_ALLOC(HOST_BITMAP_SIZE)), false, {}};
    if (work.stamp == nullptr) return 0;
    int32_t result;
    if (header->frames == 0) {
        // A file without pages has none to replace: the page is appended.
        result = flicAppendPage(page, request, header, colorData, source, state, file);
    } else {
        // Beyond the last page means the last page; without page options, page 1.
        int32_t c = request->options.page != nullptr ? request->options.page->page : 1;
        if (c > header->frames) c = header->frames;
        if (c < 1) c = 1;
        result = replaceAt(c, page, request, header, colorData, source, state, file, &work);
    }
    flicEndPageEdit(&work);
    return result;
}
