// Replace: the new page takes the place of page c as a complete frame. The
// page after it, whose stored delta referred to the old page c, is rewritten
// as a raw frame; a new last page or a new first page gets a new ring frame.
#include "Edit.h"

namespace {

struct ReplaceWork {
    HostBitmap* stamp;       // descriptor for a new first page's stamp
    bool stampMade;
    FlicDecoderState lastPage;  // the file's last page, for a new ring frame
};

int32_t replaceLast(uint32_t at, uint32_t stampSize, HostBitmap* page, SaveRequest* request,
                    FlicHeader* header, uint8_t* colorData, HostBitmap* source,
                    FlicDecoderState* state, int64_t file, ReplaceWork* work) {
    // The old last page and its ring frame go.
    int32_t result = flicCutFile(file, at);
    if (result != FLT_OK) return result;
    result = flicWritePageFrame(page, request, colorData, source, work->stamp, stampSize,
                                file);
    if (result != FLT_OK) return result;
    uint32_t end = at + stampSize + flicPagePixels(page, source) + FLIC_FRAME_OVERHEAD;
    uint32_t secondFrame = header->frames == 1 ? end : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, header->frames, secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(end - header->size), FLIC_UPDATE_GROW,
                              &patch);
    if (result != FLT_OK) return result;
    header->secondFrameOffset = secondFrame;
    // The ring frame's earlier page is the page just written.
    return flicRebuildRingFrame(request, state, colorData, source, file, page);
}

int32_t replaceInside(int32_t c, uint32_t at, uint32_t next, uint32_t stampSize,
                      HostBitmap* page, SaveRequest* request, FlicHeader* header,
                      uint8_t* colorData, HostBitmap* source, FlicDecoderState* state,
                      int64_t file, ReplaceWork* work) {
    uint32_t afterNext = 0;
    int32_t result = flicLocateFrame(c + 1, next, header, file, &afterNext);
    if (result != FLT_OK) return result;
    // Room for the new frame and a raw frame of page c + 1 in place of the
    // two old frames.
    uint32_t newFrame = stampSize + flicPagePixels(page, source) + FLIC_FRAME_OVERHEAD;
    uint32_t rawFrame = static_cast<uint32_t>(header->width) * header->height + FLIC_FRAME_OVERHEAD;
    uint32_t to = at + newFrame + rawFrame;
    result = flicMoveTail(file, afterNext, to);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWritePageFrame(page, request, colorData, source, work->stamp, stampSize,
                                file);
    if (result != FLT_OK) return result;

    bool first = c == 1;
    uint32_t secondFrame = first ? at + newFrame : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, header->frames, secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(to - afterNext), FLIC_UPDATE_GROW,
                              &patch);
    if (result != FLT_OK) return result;
    header->secondFrameOffset = secondFrame;

    if (flicSeekTo(file, at + newFrame) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWriteRawFrame(state, header->width, header->height, file);
    if (result != FLT_OK) return result;
    // A new first page: the ring frame leads from the unchanged last page to it.
    if (first) {
        return flicRebuildRingFrame(request, state, colorData, source, file,
                                    work->lastPage.workingBitmap);
    }
    return flicSettleFileEnd(file);
}

int32_t replaceAt(int32_t c, HostBitmap* page, SaveRequest* request, FlicHeader* header,
                  uint8_t* colorData, HostBitmap* source, FlicDecoderState* state,
                  int64_t file, ReplaceWork* work) {
    uint32_t at = 0, next = 0;
    int32_t result = flicLocateFrame(c - 1, 0, header, file, &at);
    if (result == FLT_OK) result = flicLocateFrame(c, at, header, file, &next);
    if (result != FLT_OK) return result;
    bool last = c == header->frames;
    // Everything the edit needs from the file is read before its first write:
    // page c + 1 into the working bitmap, and for page 1 the last page.
    if (!last) {
        result = flicDecodeFrames(header, file, state, static_cast<uint16_t>(c + 1), 0);
        if (result != FLT_OK) return result;
        if (c == 1) {
            result = flicDecodeLastPage(header, file, &work->lastPage);
            if (result != FLT_OK) return result;
        }
    }
    // The old first frame's stamp goes with the old frame.
    uint32_t stampSize = 0;
    if (c == 1) {
        result = flicPrepareStamp(request, work->stamp, &stampSize, &work->stampMade);
        if (result != FLT_OK) return result;
    }
    if (last) {
        return replaceLast(at, stampSize, page, request, header, colorData, source, state, file,
                           work);
    }
    return replaceInside(c, at, next, stampSize, page, request, header, colorData, source, state,
                         file, work);
}

}  // namespace

int32_t flicReplacePage(HostBitmap* page, SaveRequest* request, FlicHeader* header,
                        uint8_t* colorData, HostBitmap* source, FlicDecoderState* state,
                        int64_t file) {
    ReplaceWork work{static_cast<HostBitmap*>(FLIC_ALLOC(HOST_BITMAP_SIZE)), false, {}};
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
    flicDropStamp(work.stamp, &work.stampMade);
    FLIC_FREE(work.stamp);
    flicDisposeWorkingBitmap(&work.lastPage);
    return result;
}
