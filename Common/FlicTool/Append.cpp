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

    if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWritePageFrame(page, request, colorData, source, nullptr, 0, file);
    if (result != FLT_OK) return result;
    uint32_t end = at + flicPageFrameSize(page, source, 0);

    // The header now ends at the new page. A file that had no page gets its
    // second frame (the ring frame) right after the new page.
    uint16_t frames = static_cast<uint16_t>(header->frames + 1);
    uint32_t secondFrame = header->frames == 0 ? end : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, frames, secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(end - stored.size), FLIC_UPDATE_APPEND,
                              &patch);
    if (result != FLT_OK) return result;
    header->frames = frames;
    header->secondFrameOffset = secondFrame;

    // The ring frame's earlier page is the page just written.
    return flicRebuildRingFrame(request, state, colorData, source, file, page);
}
