// Insert: the new page goes in before page c as a complete frame, and the old
// page c, whose stored delta referred to page c - 1, follows it as a raw frame
// (compressed: each a change from the page before it).
// An insertion at page 1 moves the postage stamp to the new first page and
// rebuilds the ring frame, which must now lead back to the new first page.
#include "FlicTool/edit/Edit.h"

namespace {

int32_t insertBefore(FlicEdit* edit, int32_t c) {
    const FlicHeader* header = edit->header;
    int64_t file = edit->file;
    uint32_t at = 0, next = 0, pagesEnd = 0;
    int32_t result = flicCheckRoomForPage(header);
    if (result == FLT_OK) result = flicLocateFrame(header, file, c - 1, 0, &at);
    if (result == FLT_OK) result = flicLocateFrame(header, file, c, at, &next);
    if (result == FLT_OK) result = flicLocateFrame(header, file, header->frames, next, &pagesEnd);
    if (result != FLT_OK) return result;
    // The old page c goes into the working bitmap, and for page 1 the last
    // page, for the ring frame.
    // Compressed, the new page is a change from page c - 1.
    result =
        flicDecodeKeeping(edit, header, static_cast<uint16_t>(c), static_cast<uint16_t>(c - 1));
    if (result != FLT_OK) return result;
    bool first = c == 1;
    if (first) {
        FlicPagesAfter after{.page = 1, .resumeAt = next, .pagesEnd = pagesEnd};
        result =
            flicRingLastPage(&edit->lastPage, edit->state, file, header, &after, edit->compressed);
        if (result == FLT_OK) result = flicPrepareStamp(edit);
        if (result != FLT_OK) return result;
    }
    result = flicPrepareCompressed(edit, true);
    if (result != FLT_OK) return result;

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    edit->pagesEnd = pagesEnd;
    // The new frame and a raw frame of the old page c take the place of the
    // old page c's frame, in one move of the tail: at page 1 the old stamp
    // goes with that frame, and a new one comes with the new page.
    return flicWritePageAndRawFrame(edit, at, next, static_cast<uint16_t>(header->frames + 1),
                                    first);
}

}  // namespace

int32_t flicInsertPage(FlicEdit* edit) {
    int32_t result = flicStartPageEdit(edit);
    if (result != FLT_OK) return result;
    // Without page options, or before page 1, the page goes in first; past
    // the last page (in a file without pages, always) it is appended.
    const PageOptions* options = edit->request->options.page;
    int32_t c = options != nullptr ? options->page : 1;
    if (c < 1) c = 1;
    result = c > edit->header->frames ? flicAppendPage(edit) : insertBefore(edit, c);
    flicEndPageEdit(edit);
    return result;
}
