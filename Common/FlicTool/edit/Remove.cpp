// Remove: takes a run of pages out of an FLC file in place, with one move of
// the tail; a single page is a run of one. A run that holds the only page
// leaves the header alone; a run that ends at the last page is cut off with
// the ring frame; any other run closes up and the page after it, whose delta
// referred to the last removed page, is rewritten as a raw frame.
#include "FlicTool/edit/Edit.h"

namespace {

// The ring frame after a removed first page: from the last page, which the
// caller decoded into `lastPage`, back to the new first page, which the
// state holds. No host source takes part, so the request only names the
// last page.
int32_t ringAfterRemoval(int64_t file, FlicDecoderState* state, FlicDecoderState* lastPage,
                         uint32_t ring) {
    SaveRequest request{};
    request.source = lastPage->workingBitmap;
    request.bitsPerPixel = FLC_DEPTH;
    request.format = FORMAT_FLC;
    return flicRebuildRingFrame(&request, file, state, lastPage, ring);
}

// A run of pages `first` to `last` that ends before the last page, or one
// page named beyond the last: the frame after the run is decoded into
// `state` and takes the run's place as a raw frame.
int32_t removeInside(FlicDecoderState* state, int64_t file, int32_t first, int32_t last,
                     FlicDecoderState* lastPage) {
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    // Beyond the last page (a single page only: a longer run is refused
    // before) means the last page: the frame after it is then the ring frame,
    // rewritten below as a raw frame of the first page.
    if (first > header.frames) first = last = header.frames;

    uint32_t removed = 0, next = 0, afterNext = 0, pagesEnd = 0;
    result = flicLocateFrame(&header, file, first - 1, 0, &removed);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, last, removed, &next);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, last + 1, next, &afterNext);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, header.frames, next, &pagesEnd);
    if (result != FLT_OK) return result;
    uint32_t rawFrame = flicRawFrameSize(header.width, header.height);
    uint32_t rawEnd = 0;
    result = flicOffsetSum(&rawEnd, removed, rawFrame);
    if (result != FLT_OK) return result;
    // The page after the run goes into the working bitmap, and for a run
    // from page 1 the last page, for the ring frame.
    result = flicDecodeFrames(state, file, &header, static_cast<uint16_t>(last + 1), 0);
    if (result != FLT_OK) return result;
    bool fromFirst = first == 1;
    if (fromFirst) {
        result = flicDecodeLastPage(lastPage, file, &header);
        if (result != FLT_OK) return result;
    }

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    // One move drops the run's frames and the frame after it, and leaves room
    // for that page's raw frame. Located frames lie in order: removed <= next
    // <= afterNext.
    result = flicMoveTail(file, afterNext, rawEnd);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, removed) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWriteRawFrame(file, state, header.width, header.height);
    if (result != FLT_OK) return result;

    // The size changes by the raw frame less the frames it replaces.
    uint32_t change = rawEnd - afterNext;
    uint32_t secondFrame = fromFirst ? rawEnd : header.secondFrameOffset;
    FlicHeaderPatch patch =
        flicPatchOf(&header, static_cast<uint16_t>(header.frames - (last - first + 1)), secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(change), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    // The pages now end where the frames after the edited ones moved the old
    // end to; when the frame after the run was the ring frame, the raw frame
    // in their place is the last frame, and the pages end before it.
    uint32_t ring = last == header.frames ? removed : pagesEnd + change;
    return fromFirst ? ringAfterRemoval(file, state, lastPage, ring) : flicSettleFileEnd(file, ring);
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

// A run of pages from `first` to the last, `first` above 1: the file ends
// where page `first` began.
int32_t removeLast(const FlicHeader* header, int64_t file, int32_t first) {
    uint32_t length = 0, cut = 0;
    int32_t result = flicFileLength(file, &length);
    if (result == FLT_OK) result = flicLocateFrame(header, file, first - 1, 0, &cut);
    if (result != FLT_OK) return result;
    result = flicMoveTail(file, length, cut);
    if (result != FLT_OK) return result;
    FlicHeaderPatch patch = flicPatchOf(header, static_cast<uint16_t>(first - 1),
                                        header->secondFrameOffset);
    result = flicUpdateHeader(file, static_cast<int32_t>(length - cut), FLIC_UPDATE_SHRINK, &patch);
    return result == FLT_OK ? flicSettleFileEnd(file, cut) : result;
}

}  // namespace

int32_t flicDeletePageOf(DeletePageRequest* request, int64_t file, const FlicHeader* header) {
    int32_t first = request->page;
    // A count of 0 or 1 is one page; fltDeletePage refuses a negative count.
    int32_t count = request->count > 1 ? request->count : 1;
    int64_t last = int64_t{first} + count - 1;
    // A run of several pages must lie inside the file and leave a page in it.
    if (count > 1 && (last > header->frames || (first == 1 && last == header->frames)))
        return FLT_ERR_FORMAT;
    if (header->frames == 1) return removeOnly(header, file);
    if (last == header->frames) return removeLast(header, file, first);
    FlicDecoderState state{};
    FlicDecoderState lastPage{};
    int32_t result = flicCreateWorkingBitmap(&state, header);
    if (result == FLT_OK)
        result = removeInside(&state, file, first, static_cast<int32_t>(last), &lastPage);
    flicDisposeWorkingBitmap(&lastPage);
    flicDisposeWorkingBitmap(&state);
    return result;
}
