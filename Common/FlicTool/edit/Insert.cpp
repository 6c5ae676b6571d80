// Insert: the new page goes in before page c as a complete frame, and the old
// page c, whose stored delta referred to page c - 1, follows it as a raw frame
// (compressed: each a change from the page before it).
// An insertion at page 1 moves the postage stamp to the new first page and
// rebuilds the ring frame, which must now lead back to the new first page.
#include "FlicTool/edit/Edit.h"
#include "FlicTool/read/Walk.h"

namespace {

// Takes the PSTAMP chunk out of the frame [at, end), shortening the file by
// *removed bytes; a frame without one is left as it is.
int32_t removeStamp(const FlicHeader* header, int64_t file, uint32_t at, uint32_t* removed) {
    *removed = 0;
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, file, at);
    int32_t result = flicFrameWalkNext(&frames);
    if (result != FLT_OK || frames.frame.type != FLIC_FRAME_TYPE) return result;
    // Only a chunk that lies wholly inside its frame is taken out; a broken
    // chunk ends the search with the frame as it is.
    constexpr FlicChunkRules rules = {FLT_ERR_SEEK, FLT_ERR_READ, FLT_OK, false, true};
    FlicChunkWalk chunks;
    flicChunkWalkOfFrame(&chunks, &frames, &rules);
    while (true) {
        result = flicChunkWalkNext(&chunks);
        if (result != FLT_OK || !chunks.more) return result;
        if (chunks.chunk.type != FLIC_CHUNK_PSTAMP) continue;
        uint32_t chunkAt = static_cast<uint32_t>(chunks.start);
        uint32_t size = chunks.chunk.size;
        result = flicMoveTail(file, chunkAt + size, chunkAt);
        if (result != FLT_OK) return result;
        FlicHeaderPatch patch =
            flicPatchOf(header, header->frames, header->secondFrameOffset - size);
        result = flicUpdateHeader(file, static_cast<int32_t>(size), FLIC_UPDATE_SHRINK, &patch);
        if (result != FLT_OK) return result;
        if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
        *removed = size;
        return flicWriteFrameHeader(file, frames.frame.size - size, frames.frame.type,
                                    static_cast<uint16_t>(frames.frame.chunks - 1));
    }
}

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
        result = flicRingLastPage(&edit->lastPage, edit->state, file, header, 1, next, pagesEnd,
                                  edit->compressed);
        if (result == FLT_OK) result = flicPrepareStamp(edit);
        if (result != FLT_OK) return result;
    }
    result = flicPrepareCompressed(edit, true);
    if (result != FLT_OK) return result;

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    // A new first page takes the stamp: the old one goes first.
    if (first) {
        uint32_t removed = 0;
        result = removeStamp(header, file, at, &removed);
        if (result != FLT_OK) return result;
        next -= removed;
        pagesEnd -= removed;
    }
    edit->pagesEnd = pagesEnd;
    // The new frame and a raw frame of the old page c take the place of the
    // old page c's frame.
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
