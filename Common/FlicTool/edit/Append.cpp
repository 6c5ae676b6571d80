// Append: the new page takes the place of the old ring frame as a complete
// raw frame (or, compressed, as a change from the last page), and a new ring
// frame from it back to page 1 follows.
#include "FlicTool/edit/Edit.h"

int32_t flicAppendPage(FlicEdit* edit) {
    FlicHeader* header = edit->header;
    int64_t file = edit->file;
    FlicHeader stored;
    int32_t result = flicReadHeader(file, &stored);
    if (result == FLT_OK) result = flicCheckRoomForPage(&stored);
    if (result != FLT_OK) return result;
    // The old ring frame, or the end of the pages when the file has none:
    // known to a save sequence that left the file as it is, else located.
    FlicSaveSequence* known = nullptr;
    result = flicSequenceFind(edit->kept, file, &stored, &known);
    if (result != FLT_OK) return result;
    // A compressed page is a change from the last page, which a sequence of
    // pages that were not compressed does not keep.
    if (known != nullptr && edit->compressed && known->lastPage.workingBitmap == nullptr)
        known = nullptr;
    uint32_t at = 0;
    if (known != nullptr)
        at = known->pagesEnd;
    else
        result = flicLocateFrame(&stored, file, stored.frames, 0, &at);
    if (result != FLT_OK) return result;
    // The ring frame leads to page 1, read before the first write; in a file
    // without pages the new page is page 1. A compressed page is a change
    // from the last page.
    edit->stampSize = 0;
    FlicDecoderState added;
    flicHostPageState(edit->page, edit->colorData, &added);
    FlicDecoderState* firstPage = &added;
    if (stored.frames > 0 && known != nullptr) {
        // A sequence of large pages keeps no page 1: it is decoded below.
        firstPage = known->firstPage.workingBitmap != nullptr ? &known->firstPage : nullptr;
        // The sequence's last page goes to the edit: the note keeps the new one.
        if (edit->compressed) {
            edit->previousPage = known->lastPage;
            known->lastPage = FlicDecoderState{};
        }
    } else if (stored.frames > 0) {
        result = flicFillWorkingBitmap(edit->state);
        if (result == FLT_OK) result = flicDecodeKeeping(edit, &stored, 1, stored.frames);
        firstPage = edit->state;
    }
    if (result != FLT_OK) return result;
    result = flicPrepareCompressed(edit, false);
    if (result != FLT_OK) return result;
    // Page 1 for the ring frame, once the page before the new one is let go,
    // so that no more than two pages are held at once; still before the first
    // write.
    if (firstPage == nullptr) {
        flicDisposeWorkingBitmap(&edit->previousPage);
        result = flicFillWorkingBitmap(edit->state);
        if (result == FLT_OK) result = flicDecodeFrames(edit->state, file, &stored, 1, 0);
        if (result != FLT_OK) return result;
        firstPage = edit->state;
    }
    // The new frame carries no stamp; the frame after it ends here.
    uint32_t end = 0;
    result = flicOffsetSum(&end, at, flicPageFrameSize(edit));
    if (result != FLT_OK) return result;

    result = flicRestorePad(file, at);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWritePageFrame(edit);
    if (result != FLT_OK) return result;

    // The header now ends at the new page. Its second frame is the ring
    // frame after the new page in a file that had no page, and the new page
    // in a file of one (where other writers may have left the offset 0).
    uint16_t frames = static_cast<uint16_t>(header->frames + 1);
    uint32_t secondFrame = header->frames == 0   ? end
                           : header->frames == 1 ? at
                                                 : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, frames, secondFrame);
    result =
        flicUpdateHeader(file, static_cast<int32_t>(end - stored.size), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    header->frames = frames;
    header->secondFrameOffset = secondFrame;

    // The ring frame's earlier page is the page just written.
    result = flicRebuildRingFrame(edit->request, file, firstPage, &added, end);
    if (result != FLT_OK) return result;
    // The sequence keeps page 1 (the working bitmap's, taken as it is),
    // unless pages are too large, and the page just written, the save's page
    // bitmap, taken as it is.
    return flicSequenceNote(edit->kept, file, at, end,
                            {.firstPage = flicSequenceKeepsFirst(header) ? firstPage : nullptr,
                             .lastPage = edit->compressed ? &added : nullptr,
                             .takeFirst = firstPage == edit->state,
                             .takeLast = true});
}
