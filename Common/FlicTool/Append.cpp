// Append: the new page takes the place of the old ring frame as a complete
// raw frame, and a new ring frame from it back to page 1 follows.
#include "Edit.h"

int32_t flicAppendPage(HostBitmap* page, SaveRequest* request, FlicHeader* header,
                       uint8_t* colorData, HostBitmap* source, FlicDecoderState* state,
                       int64_t file) {
    FlicHeader stored;
    int32_t result = flicReadHeader(file, &stored);
    if (result == FLT_OK) result = flicCheckRoomForPage(&stored);
    if (result != FLT_OK) return result;
    // The old ring frame, or the end of the pages when the file has none.
    uint32_t at = 0;
    result = flicLocateFrame(stored.frames, 0, &stored, file, &at);
    if (result != FLT_OK) return result;
    // The ring frame leads to page 1, read before the first write; in a file
    // without pages the new page is page 1.
    FlicDecoderState added;
    flicHostPageState(page, colorData, &added);
    FlicDecoderState* firstPage = &added;
    if (stored.frames > 0) {
        result = flicDecodeFrames(&stored, file, state, 1, 0);
        if (result != FLT_OK) return result;
        firstPage = state;
    }

    result = flicRestorePad(file, at);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWritePageFrame(page, request, colorData, source, nullptr, 0, file);
    if (result != FLT_OK) return result;
    uint32_t end = at + flicPageFrameSize(page, source, 0);

    // The header now ends at the new page. Its second frame is the ring
    // frame after the new page in a file that had no page, and the new page
    // in a file of one (where other writers may have left the offset 0).
    uint16_t frames = static_cast<uint16_t>(header->frames + 1);
    uint32_t secondFrame = header->frames == 0   ? end
                           : header->frames == 1 ? at
                                                 : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, frames, secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(end - stored.size), FLIC_UPDATE_APPEND,
                              &patch);
    if (result != FLT_OK) return result;
    header->frames = frames;
    header->secondFrameOffset = secondFrame;

    // The ring frame's earlier page is the page just written.
    return flicRebuildRingFrame(request, firstPage, &added, file);
}
