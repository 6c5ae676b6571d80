// Replace: the new page takes the place of page c as a complete frame. The
// page after it, whose stored delta referred to the old page c, is rewritten
// as a raw frame (compressed: each a change from the page before it); a new
// last page or a new first page gets a new ring frame.
#include "FlicTool/edit/Edit.h"

namespace {

int32_t replaceLast(FlicEdit* edit, uint32_t at) {
    FlicHeader* header = edit->header;
    int64_t file = edit->file;
    uint32_t end = 0;
    int32_t result = flicOffsetSum(&end, at, flicPageFrameSize(edit));
    if (result != FLT_OK) return result;
    // The old last page and its ring frame go.
    result = flicCutFile(file, at);
    if (result != FLT_OK) return result;
    result = flicWritePageFrame(edit);
    if (result != FLT_OK) return result;
    uint32_t secondFrame = header->frames == 1 ? end : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, header->frames, secondFrame);
    result =
        flicUpdateHeader(file, static_cast<int32_t>(end - header->size), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    header->secondFrameOffset = secondFrame;
    // The ring frame's earlier page is the page just written; its later page
    // is page 1, in the working bitmap.
    FlicDecoderState added;
    flicHostPageState(edit->page, edit->colorData, &added);
    FlicDecoderState* firstPage = header->frames == 1 ? &added : edit->state;
    return flicRebuildRingFrame(edit->request, file, firstPage, &added, end);
}

int32_t replaceAt(FlicEdit* edit, int32_t c) {
    const FlicHeader* header = edit->header;
    int64_t file = edit->file;
    uint32_t at = 0, next = 0, afterNext = 0, pagesEnd = 0;
    bool last = c == header->frames;
    int32_t result = flicLocateFrame(header, file, c - 1, 0, &at);
    if (result == FLT_OK) result = flicLocateFrame(header, file, c, at, &next);
    if (result == FLT_OK && !last) result = flicLocateFrame(header, file, c + 1, next, &afterNext);
    if (result == FLT_OK) result = flicLocateFrame(header, file, header->frames, next, &pagesEnd);
    if (result != FLT_OK) return result;
    // Page c + 1 goes into the working bitmap, and for page 1 the last page,
    // for the ring frame; a new last page's ring frame leads to page 1.
    // Compressed, the new page is a change from page c - 1.
    auto previous = static_cast<uint16_t>(c - 1);
    if (!last) {
        result = flicDecodeKeeping(edit, header, static_cast<uint16_t>(c + 1), previous);
        FlicPagesAfter after{.page = 2, .resumeAt = afterNext, .pagesEnd = pagesEnd};
        if (result == FLT_OK && c == 1)
            result = flicRingLastPage(&edit->lastPage, edit->state, file, header, &after,
                                      edit->compressed);
    } else if (c > 1) {
        result = flicDecodeKeeping(edit, header, 1, previous);
    }
    if (result != FLT_OK) return result;
    // The old first frame's stamp goes with the old frame.
    if (c == 1) {
        result = flicPrepareStamp(edit);
        if (result != FLT_OK) return result;
    }
    result = flicPrepareCompressed(edit, !last);
    if (result != FLT_OK) return result;

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    if (last) return replaceLast(edit, at);
    edit->pagesEnd = pagesEnd;
    // The new frame and a raw frame of page c + 1 take the place of the two
    // old frames.
    return flicWritePageAndRawFrame(edit, at, afterNext, header->frames, c == 1);
}

}  // namespace

int32_t flicReplacePage(FlicEdit* edit) {
    int32_t result = flicStartPageEdit(edit);
    if (result != FLT_OK) return result;
    const FlicHeader* header = edit->header;
    if (header->frames == 0) {
        // A file without pages has none to replace: the page is appended.
        result = flicAppendPage(edit);
    } else {
        // Beyond the last page means the last page; without page options, page 1.
        const PageOptions* options = edit->request->options.page;
        int32_t c = options != nullptr ? options->page : 1;
        if (c > header->frames) c = header->frames;
        if (c < 1) c = 1;
        result = replaceAt(edit, c);
    }
    flicEndPageEdit(edit);
    return result;
}
