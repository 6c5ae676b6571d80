// Remove: takes a run of pages out of an FLC file in place, with one move of
// the tail; a single page is a run of one. A run that holds the only page
// leaves the header alone; a run that ends at the last page is cut off with
// the ring frame; any other run closes up and the page after it, whose delta
// referred to the last removed page, is rewritten as a raw frame.
// With DELETE_COMPRESSED that page is stored in its smallest form against
// the page before the run, and a run cut off at the end leaves a new ring
// frame after the new last page.
#include "FlicTool/edit/Edit.h"

namespace {

// What one delete works with, handed to every step of it.
struct Removal {
    int64_t file;
    const FlicHeader* header;    // as the file holds it before the edit
    bool compressed;             // DELETE_COMPRESSED
    FlicDecoderState state;      // working bitmap: the page after the run, or the new last page
    FlicDecoderState before;     // compressed: the page before the run (none for page 1)
    FlicDecoderState firstPage;  // compressed, a run cut off at the end: page 1
    FlicDecoderState lastPage;   // the last page, for the ring frame after a run from page 1
    FlicCompactFrame frame;      // compressed: the page after the run, in its smallest form
};

void endRemoval(Removal* r) {
    flicReleaseCompactFrame(&r->frame);
    flicDisposeWorkingBitmap(&r->lastPage);
    flicDisposeWorkingBitmap(&r->firstPage);
    flicDisposeWorkingBitmap(&r->before);
    flicDisposeWorkingBitmap(&r->state);
}

// A new ring frame at `ring` from `lastPage` back to `firstPage`. No host
// source takes part, so the request only says whether pages are compressed.
int32_t writeRing(Removal* r, FlicDecoderState* firstPage, FlicDecoderState* lastPage,
                  uint32_t ring) {
    PageOptions options{r->compressed ? PAGE_COMPRESSED : 0u, 0};
    SaveRequest request{};
    request.source = firstPage->workingBitmap;
    request.bitsPerPixel = FLC_DEPTH;
    request.format = FORMAT_FLC;
    request.options.page = &options;
    return flicRebuildRingFrame(&request, r->file, firstPage, lastPage, ring);
}

// Decodes pages 1 to `count` into the working bitmap; compressed, page
// `kept` (0: none) on the way is kept in `copy`.
int32_t decodeKeeping(Removal* r, uint16_t count, uint16_t kept, FlicDecoderState* copy) {
    if (kept == 0) return flicDecodeFrames(&r->state, r->file, r->header, count, 0);
    int32_t result = flicDecodeFrames(&r->state, r->file, r->header, kept, 0);
    if (result == FLT_OK) result = flicCopyPage(&r->state, copy);
    if (result == FLT_OK && count > kept)
        result = flicDecodeFrames(&r->state, r->file, r->header,
                                  static_cast<uint16_t>(count - kept), kept);
    return result;
}

// A run of pages `first` to `last` that ends before the last page, or one
// page named beyond the last: the frame after the run is decoded into the
// state and takes the run's place as a raw frame (compressed: in its
// smallest form).
int32_t removeInside(Removal* r, int32_t first, int32_t last) {
    const FlicHeader& header = *r->header;
    int64_t file = r->file;
    // Beyond the last page (a single page only: a longer run is refused
    // before) means the last page: the frame after it is then the ring frame,
    // rewritten below as a raw frame of the first page.
    if (first > header.frames) first = last = header.frames;

    uint32_t removed = 0, next = 0, afterNext = 0, pagesEnd = 0;
    int32_t result = flicLocateFrame(&header, file, first - 1, 0, &removed);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, last, removed, &next);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, last + 1, next, &afterNext);
    if (result == FLT_OK) result = flicLocateFrame(&header, file, header.frames, next, &pagesEnd);
    if (result != FLT_OK) return result;
    // The page after the run goes into the working bitmap (compressed, the
    // page before the run is kept on the way), and for a run from page 1 the
    // last page, for the ring frame.
    bool fromFirst = first == 1;
    uint16_t kept = r->compressed && !fromFirst ? static_cast<uint16_t>(first - 1) : 0;
    result = decodeKeeping(r, static_cast<uint16_t>(last + 1), kept, &r->before);
    FlicPagesAfter after{
        .page = static_cast<uint16_t>(last + 1), .resumeAt = afterNext, .pagesEnd = pagesEnd};
    if (result == FLT_OK && fromFirst)
        result = flicRingLastPage(&r->lastPage, &r->state, file, &header, &after, r->compressed);
    if (result == FLT_OK && r->compressed)
        result = flicEncodeCompactFrame(&r->state, fromFirst ? nullptr : &r->before, &r->frame);
    if (result != FLT_OK) return result;
    uint64_t frameSize = r->compressed ? flicCompactFrameSize(&r->frame, 0)
                                       : flicRawFrameSize(header.width, header.height);
    uint32_t frameEnd = 0;
    result = flicOffsetSum(&frameEnd, removed, frameSize);
    if (result != FLT_OK) return result;

    result = flicRestorePad(file, pagesEnd);
    if (result != FLT_OK) return result;
    // One move drops the run's frames and the frame after it, and leaves room
    // for that page's new frame. Located frames lie in order: removed <= next
    // <= afterNext.
    result = flicMoveTail(file, afterNext, frameEnd);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, removed) != FLT_OK) return FLT_ERR_SEEK;
    result = r->compressed ? flicWriteCompactFrame(file, &r->frame, nullptr, 0)
                           : flicWriteRawFrame(file, &r->state, header.width, header.height);
    if (result != FLT_OK) return result;

    // The size changes by the new frame less the frames it replaces.
    uint32_t change = frameEnd - afterNext;
    uint32_t secondFrame = fromFirst ? frameEnd : header.secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(
        &header, static_cast<uint16_t>(header.frames - (last - first + 1)), secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(change), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    // The pages now end where the frames after the edited ones moved the old
    // end to; when the frame after the run was the ring frame, the raw frame
    // in their place is the last frame, and the pages end before it.
    uint32_t ring = last == header.frames ? removed : pagesEnd + change;
    return fromFirst ? writeRing(r, &r->state, &r->lastPage, ring) : flicSettleFileEnd(file, ring);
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
    result =
        flicUpdateHeader(file, static_cast<int32_t>(length - first), FLIC_UPDATE_SHRINK, &patch);
    return result == FLT_OK ? flicSettleFileEnd(file, first) : result;
}

// A run of pages from `first` to the last, `first` above 1: the file ends
// where page `first` began, compressed with a new ring frame from the new
// last page, decoded into the state, back to page 1.
int32_t removeLast(Removal* r, int32_t first) {
    const FlicHeader* header = r->header;
    int64_t file = r->file;
    uint32_t length = 0, cut = 0;
    int32_t result = flicFileLength(file, &length);
    if (result == FLT_OK) result = flicLocateFrame(header, file, first - 1, 0, &cut);
    if (result == FLT_OK && r->compressed)
        result = decodeKeeping(r, static_cast<uint16_t>(first - 1), 1, &r->firstPage);
    if (result != FLT_OK) return result;
    result = flicMoveTail(file, length, cut);
    if (result != FLT_OK) return result;
    FlicHeaderPatch patch =
        flicPatchOf(header, static_cast<uint16_t>(first - 1), header->secondFrameOffset);
    result = flicUpdateHeader(file, static_cast<int32_t>(length - cut), FLIC_UPDATE_SHRINK, &patch);
    if (result != FLT_OK) return result;
    return r->compressed ? writeRing(r, &r->firstPage, &r->state, cut)
                         : flicSettleFileEnd(file, cut);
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
    Removal r{.file = file,
              .header = header,
              .compressed = (request->flags & DELETE_COMPRESSED) != 0,
              .state = {},
              .before = {},
              .firstPage = {},
              .lastPage = {},
              .frame = {}};
    // Compressed, a page named beyond the last is the last page.
    if (r.compressed && last > header->frames) {
        first = header->frames;
        last = first;
    }
    int32_t result = FLT_OK;
    if (last == header->frames && !r.compressed) {
        result = removeLast(&r, first);
    } else {
        result = flicCreateWorkingBitmap(&r.state, header);
        if (result == FLT_OK)
            result = last == header->frames ? removeLast(&r, first)
                                            : removeInside(&r, first, static_cast<int32_t>(last));
    }
    endRemoval(&r);
    return result;
}
