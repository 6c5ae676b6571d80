// Remove: takes a page out of an FLC file in place. The only page leaves the
// header alone; the last page is cut off with its ring frame; any other page
// closes up and the page after it, whose delta referred to the removed page,
// is rewritten as a raw frame.
#include "Edit.h"

namespace {

// The ring frame after a removed first page: from the last page, which the
// caller decoded into `lastPage`, back to the new first page, which the
// state holds. No host source takes part, so the request only names the
// last page.
int32_t ringAfterRemoval(FlicDecoderState* state, FlicDecoderState* lastPage, uint32_t ring,
                         int64_t file) {
    SaveRequest request{};
    request.source = lastPage->workingBitmap;
    request.bitsPerPixel = FLC_DEPTH;
    request.format = FORMAT_FLC;
    return flicRebuildRingFrame(&request, state, lastPage, ring, file);
}

// A page of several, other than the last named by its number: the frame
// after it is decoded into `state` and takes its place as a raw frame.
int32_t removeInside(DeletePageRequest* request, FlicDecoderState* state, int64_t file,
                     FlicDecoderState* lastPage) {
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    // fltDeletePage refuses pages below 1. Beyond the last page means the
    // last page: the frame after it is then the ring frame, rewritten below
    // as a raw frame of the first page.
    int32_t p = request->page > header.frames ? header.frames : request->page;

    uint32_t removed = 0, next = 0, afterNext = 0, pagesEnd = 0;
    result = flicLocateFrame(&header, file, p - 1, 0, &removed);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, p, removed, &next);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, p + 1, next, &afterNext);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, header.frames, next, &pagesEnd);
    if (result != FLT_OK) return result;
    uint32_t rawFrame = flicRawFrameSize(header.width, header.height);
    uint32_t rawEnd = 0;
    result = flicOffsetSum(&rawEnd, removed, rawFrame);
    if (result != FLT_OK) return result;
    // The page after the removed one goes into the working bitmap, and for
    // page 1 the last page, for the ring frame.
    result = flicDecodeFrames(&header, file, state, static_cast<uint16_t>(p + 1), 0);
    if (result != FLT_OK) return result;
    bool first = p == 1;
    if (first) {
        result = flicDecodeLastPage(&header, file, lastPage);
        if (result != FLT_OK) return result;
    }

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    // Located frames lie in order: removed <= next <= afterNext.
    uint32_t gap = next - removed;
    result = flicMoveTail(file, next, removed);
    if (result == FLT_OK) result = flicMoveTail(file, afterNext - gap, rawEnd);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, removed) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWriteRawFrame(state, header.width, header.height, file);
    if (result != FLT_OK) return result;

    // The size changes by the raw frame less the two frames it replaces.
    uint32_t change = rawEnd - afterNext;
    uint32_t secondFrame = first ? rawEnd : header.secondFrameOffset;
    FlicHeaderPatch patch =
        flicPatchOf(&header, static_cast<uint16_t>(header.frames - 1), secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(change), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    // The pages now end where the frames after the edited ones moved the old
    // end to; when the frame after the removed page was the ring frame, the
    // raw frame in their place is the last frame, and the pages end before it.
    uint32_t ring = p == header.frames ? removed : pagesEnd + change;
    return first ? ringAfterRemoval(state, lastPage, ring, file) : flicSettleFileEnd(file, ring);
}

// The only page: the file keeps its header alone.
int32_t removeOnly(const FlicHeader* header, int64_t file) {
    uint32_t length = 0;
    int32_t result = flicFileLength(file, &length);
    if (result != FLT_OK) return result;
    uint32_t first = flicFirstFrameOffset(header);
    if (first > length) return FLT_ERR_READ;  // the page lies beyond the end of the file
    result = flicMoveTail(file, length, first);
    if (result != FLT_OK) return result;
    FlicHeaderPatch patch = flicPatchOf(header, 0, first);
    patch.firstFrameOffset = first;
    result = flicUpdateHeader(file, static_cast<int32_t>(length - first), FLIC_UPDATE_SHRINK, &patch);
    return result == FLT_OK ? flicSettleFileEnd(file, first) : result;
}

// The last of several pages: the file ends where that page began.
int32_t removeLast(const FlicHeader* header, int64_t file) {
    uint32_t length = 0, last = 0;
    int32_t result = flicFileLength(file, &length);
    if (result == FLT_OK) result = flicLocateFrame(header, file, header->frames - 1, 0, &last);
    if (result != FLT_OK) return result;
    result = flicMoveTail(file, length, last);
    if (result != FLT_OK) return result;
    FlicHeaderPatch patch = flicPatchOf(header, static_cast<uint16_t>(header->frames - 1),
                                        header->secondFrameOffset);
    result = flicUpdateHeader(file, static_cast<int32_t>(length - last), FLIC_UPDATE_SHRINK, &patch);
    return result == FLT_OK ? flicSettleFileEnd(file, last) : result;
}

}  // namespace

int32_t flicDeletePageOf(DeletePageRequest* request, const FlicHeader* header, int64_t file) {
    if (header->frames == 1) return removeOnly(header, file);
    if (request->page == header->frames) return removeLast(header, file);
    FlicDecoderState state{};
    FlicDecoderState lastPage{};
    int32_t result = flicCreateWorkingBitmap(header, &state);
    if (result == FLT_OK) result = removeInside(request, &state, file, &lastPage);
    flicDisposeWorkingBitmap(&lastPage);
    flicDisposeWorkingBitmap(&state);
    return result;
}
