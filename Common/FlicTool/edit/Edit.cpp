// Pieces shared by the page editors: locating frames, the frame of a new
// page, the last page as a bitmap, the ring frame and the file's end.
#include "FlicTool/edit/Edit.h"

#include <cstring>

#include "FlicTool/write/Writer.h"

// Supplies the steps from which page edits on an open FLC file are built. An edit first gathers
// what it needs from the old frames: their offsets, the decoded pages, the compact frames and the
// stamp, since writing moves or overwrites those frames. It then restores a lacking pad, writes
// the new frame, updates the header, and either settles the file's end or rebuilds the ring frame.
// FlicEdit carries the pages, sizes and buffers between these steps.
int32_t flicLocateFrame(const FlicHeader* header, int64_t file, int32_t frame, uint32_t after,
                        uint32_t* offset) {
    int32_t result = flicFindFrame(header, file, frame, offset);
    if (result != FLT_OK) return result;
    // A frame size that leads back before the frame before describes bytes
    // the file does not hold (one that leads past its end, the locator refuses).
    return *offset >= after ? FLT_OK : FLT_ERR_READ;
}

// Checked before a page is added, so the count after adding one is at most FLT_MAX_PAGES.
int32_t flicCheckRoomForPage(const FlicHeader* header) {
    return header->frames < FLT_MAX_PAGES ? FLT_OK : FLT_ERR_FORMAT;
}

// Dimensions, speed and first frame offset are carried over from the header, so that an update
// changes only the page count and the second frame offset unless the caller alters the patch
// further.
FlicHeaderPatch flicPatchOf(const FlicHeader* header, uint16_t frames, uint32_t secondFrame) {
    FlicHeaderPatch patch{};
    patch.frames = frames;
    patch.width = header->width;
    patch.height = header->height;
    patch.speed = header->speed;
    patch.firstFrameOffset = header->firstFrameOffset;
    patch.secondFrameOffset = secondFrame;
    return patch;
}

namespace {

// Pixels of the page an editor writes: the page bitmap's, else the source's.
uint32_t pagePixels(const FlicEdit* edit) {
    const HostBitmap* shape = edit->page != nullptr ? edit->page : edit->source;
    return static_cast<uint32_t>(shape->width) * static_cast<uint32_t>(shape->height);
}

}  // namespace

// Must agree with what flicWritePageFrame writes, because the offset of the following frame is
// computed from it. The sum is 64-bit; flicOffsetSum brings it back to a 32-bit offset.
uint64_t flicPageFrameSize(const FlicEdit* edit) {
    // Needs newFrame already encoded by flicPrepareCompressed.
    if (edit->compressed) return flicCompactFrameSize(&edit->newFrame, edit->stampSize);
    return uint64_t{edit->stampSize} + pagePixels(edit) + FLIC_FRAME_OVERHEAD;
}

// Resets `to` without releasing anything, so it must not own a bitmap on entry. Only the bitmap
// and the palette come from `from`; the other decoder fields start afresh.
int32_t flicCopyPage(const FlicDecoderState* from, FlicDecoderState* to) {
    *to = FlicDecoderState{};
    auto* bitmap = static_cast<HostBitmap*>(FLIC_ALLOC(HOST_BITMAP_SIZE));
    if (bitmap == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(bitmap, 0, HOST_BITMAP_SIZE);
    int32_t result = krnBitmapCopyDescriptor(bitmap, from->workingBitmap, HOST_BITMAP_SIZE);
    if (result != MORVIX_OK) {
        // `to` does not own the bitmap yet, so it is freed here and `to` stays empty.
        FLIC_FREE(bitmap);
        return result;
    }
    to->workingBitmap = bitmap;
    std::memcpy(to->palette, from->palette, FLIC_RGB_TABLE_SIZE);
    return FLT_OK;
}

// The bitmap descriptor must already exist; this gives it cleared pixels to decode into. Kernel
// errors are passed on unchanged.
int32_t flicFillWorkingBitmap(FlicDecoderState* state) {
    int32_t result = krnBitmapAllocate(state->workingBitmap, 1);
    if (result == MORVIX_OK) result = krnBitmapClear(state->workingBitmap);
    return result == MORVIX_OK ? FLT_OK : result;
}

// Leaves page `count` in edit->state and, for a compressed edit, page `previous` in
// edit->previousPage. With count 4 and previous 2, two frames are decoded, the page is copied, and
// two more follow from frame 2. With count 1 and previous 5, the two pages are decoded separately.
int32_t flicDecodeKeeping(FlicEdit* edit, const FlicHeader* header, uint16_t count,
                          uint16_t previous) {
    int64_t file = edit->file;
    if (!edit->compressed || previous == 0)
        return flicDecodeFrames(edit->state, file, header, count, 0);
    int32_t result;
    if (previous > count) {
        // The page before the new one lies beyond the pages the edit keeps.
        result = flicDecodePage(&edit->previousPage, file, header, previous);
        if (result == FLT_OK) result = flicDecodeFrames(edit->state, file, header, count, 0);
        return result;
    }
    // On the way: decoding goes on from the copy's page.
    result = flicDecodeFrames(edit->state, file, header, previous, 0);
    // The copy has to be taken now, since decoding further paints over page `previous` in the same
    // bitmap.
    if (result == FLT_OK) result = flicCopyPage(edit->state, &edit->previousPage);
    if (result == FLT_OK && count > previous)
        result = flicDecodeFrames(edit->state, file, header,
                                  static_cast<uint16_t>(count - previous), previous);
    return result;
}

// With `next` set, edit->state must hold the page that will follow the new one; it is encoded as a
// change from the new page, because its stored delta referred to another page.
int32_t flicPrepareCompressed(FlicEdit* edit, bool next) {
    if (!edit->compressed) return FLT_OK;
    FlicDecoderState added;
    flicHostPageState(edit->page, edit->colorData, &added);
    // Without a page before it, the new page is encoded with no reference.
    const FlicDecoderState* previous =
        edit->previousPage.workingBitmap != nullptr ? &edit->previousPage : nullptr;
    int32_t result = flicEncodeCompactFrame(&added, previous, &edit->newFrame);
    if (result == FLT_OK && next)
        result = flicEncodeCompactFrame(edit->state, &added, &edit->nextFrame);
    return result;
}

void flicEndCompressed(FlicEdit* edit) {
    flicDisposeWorkingBitmap(&edit->previousPage);
    flicReleaseCompactFrame(&edit->newFrame);
    flicReleaseCompactFrame(&edit->nextFrame);
}

int32_t flicPrepareStamp(FlicEdit* edit) {
    edit->stampSize = 0;
    edit->stampMade = false;
    if (edit->request->options.stamp == nullptr) return FLT_OK;
    int32_t result = flicMakeStamp(edit->request, edit->stamp, &edit->stampSize);
    if (result != FLT_OK) {
        // A size left over from the failed attempt would otherwise be counted in the new frame's
        // size.
        edit->stampSize = 0;
        return result;
    }
    // Set only on success, so flicDropStamp never releases a stamp that was not made.
    edit->stampMade = true;
    return FLT_OK;
}

// Clearing the flag makes a second call harmless.
void flicDropStamp(HostBitmap* stamp, bool* made) {
    if (*made) flicReleaseStamp(stamp);
    *made = false;
}

int32_t flicStartPageEdit(FlicEdit* edit) {
    edit->stamp = static_cast<HostBitmap*>(FLIC_ALLOC(HOST_BITMAP_SIZE));
    return edit->stamp != nullptr ? FLT_OK : 0;
}

void flicEndPageEdit(FlicEdit* edit) {
    // The stamp's contents are released before the block that describes them is freed.
    flicDropStamp(edit->stamp, &edit->stampMade);
    FLIC_FREE(edit->stamp);
    edit->stamp = nullptr;
    flicDisposeWorkingBitmap(&edit->lastPage);
}

// Must run before frames are moved, as the moves rely on the pages really reaching pagesEnd. With
// pagesEnd 5001 and a length of 5000, one zero byte is written at offset 5000.
int32_t flicRestorePad(int64_t file, uint32_t pagesEnd) {
    uint32_t length = 0;
    int32_t result = flicFileLength(file, &length);
    if (result != FLT_OK) return result;
    // The last page lacks it (the locator accepted its end one byte out), or
    // the ring frame after it does.
    bool lacking = pagesEnd == static_cast<uint64_t>(length) + 1;
    // The ring frame is examined only if its whole header fits in the file; the 64-bit sum cannot
    // wrap.
    if (!lacking && static_cast<uint64_t>(pagesEnd) + FLIC_FRAME_HEADER_SIZE <= length) {
        FlicFrameHeader ring;
        if (flicSeekTo(file, pagesEnd) != FLT_OK) return FLT_ERR_SEEK;
        result = flicReadFrameHeader(file, &ring);
        if (result == FLT_OK) result = flicLacksOnlyPad(file, pagesEnd, &ring, length, &lacking);
        if (result != FLT_OK) return result;
    }
    if (!lacking) return FLT_OK;
    const uint8_t pad = 0;
    if (flicSeekTo(file, length) != FLT_OK) return FLT_ERR_SEEK;
    return flicWriteAll(file, &pad, 1);
}

// Writes at the file's current position, so the caller seeks first.
int32_t flicWritePageFrame(FlicEdit* edit) {
    if (edit->compressed)
        return flicWriteCompactFrame(edit->file, &edit->newFrame, edit->stamp, edit->stampSize);
    FlicWriter out = flicWriterOn(edit->file);
    uint32_t stampSize = edit->stampSize;
    // The count in the frame header has to include the stamp's chunks when there is a stamp.
    uint16_t chunks = FLIC_RAW_FRAME_CHUNKS + (stampSize != 0 ? FLIC_STAMP_CHUNKS : 0);
    flicPutFrameHeader(&out, flicPageFrameSize(edit), FLIC_FRAME_TYPE, chunks);
    flicPutStampChunk(&out, edit->stamp, stampSize);
    flicPutHostColorChunk(&out, edit->colorData);
    // The chunk's size includes its own header.
    flicPutChunkHeader(&out, pagePixels(edit) + FLIC_CHUNK_HEADER_SIZE, FLIC_CHUNK_FLI_COPY);
    flicPutRawRows(&out, edit->page, edit->request, edit->colorData, edit->source);
    // The put calls are not checked one by one; the writer carries their outcome to here.
    return out.result;
}

// Replaces the bytes from `at` to `end` with the new page and the page after it. With at 1000, end
// 5000 and frames of 3000 and 2500 bytes, rawAt is 4000, `to` is 6500 and the tail moves up by
// 1500.
int32_t flicWritePageAndRawFrame(FlicEdit* edit, uint32_t at, uint32_t end, uint16_t frames,
                                 bool first) {
    FlicHeader* header = edit->header;
    int64_t file = edit->file;
    uint64_t newFrame = flicPageFrameSize(edit);
    uint64_t rawFrame = edit->compressed ? flicCompactFrameSize(&edit->nextFrame, 0)
                                         : flicRawFrameSize(header->width, header->height);
    uint32_t rawAt = 0, to = 0;
    int32_t result = flicOffsetSum(&rawAt, at, newFrame);
    if (result == FLT_OK) result = flicOffsetSum(&to, rawAt, rawFrame);
    // The tail moves first, as larger new frames would overwrite its beginning.
    if (result == FLT_OK) result = flicMoveTail(file, end, to);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWritePageFrame(edit);
    if (result != FLT_OK) return result;

    uint32_t secondFrame = first ? rawAt : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, frames, secondFrame);
    // When the frames shrink, the unsigned difference wraps and the cast makes it negative: to
    // 4200 and end 5000 give -800.
    result = flicUpdateHeader(file, static_cast<int32_t>(to - end), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    // The header in memory follows only once the file's header has been updated.
    header->frames = frames;
    header->secondFrameOffset = secondFrame;

    if (flicSeekTo(file, rawAt) != FLT_OK) return FLT_ERR_SEEK;
    result = edit->compressed ? flicWriteCompactFrame(file, &edit->nextFrame, nullptr, 0)
                              : flicWriteRawFrame(file, edit->state, header->width, header->height);
    if (result != FLT_OK) return result;
    // The frames after the edited ones moved by as much as the edited ones grew.
    uint32_t ring = edit->pagesEnd + (to - end);
    // The wrapped difference also moves `ring` back: pagesEnd 9000 less 800 gives 8200.
    if (!first) return flicSettleFileEnd(file, ring);
    // A new first page: the ring frame leads from the unchanged last page to it.
    FlicDecoderState firstPage;
    flicHostPageState(edit->page, edit->colorData, &firstPage);
    return flicRebuildRingFrame(edit->request, file, &firstPage, &edit->lastPage, ring);
}

// Decodes from frame 0, as a page may be a delta on the ones before. If decoding fails, `into`
// still holds its bitmap for the caller to dispose of.
int32_t flicDecodePage(FlicDecoderState* into, int64_t file, const FlicHeader* header,
                       uint16_t page) {
    int32_t result = flicCreateWorkingBitmap(into, header);
    if (result != FLT_OK) return result;
    return flicDecodeFrames(into, file, header, page, 0);
}

namespace {

// Counted in raw frames: were one 65,000 bytes, up to 520,000 bytes of stored frames would be
// decoded.
constexpr uint64_t RING_DECODE_PAGES = 8;

}  // namespace

bool flicRingFromLastPage(const FlicHeader* header, uint32_t resumeAt, uint32_t pagesEnd,
                          bool compressed) {
    if (!compressed) return true;
    // A resume point at or beyond the end means nothing is left to decode; a plain subtraction
    // would wrap.
    uint64_t toDecode = pagesEnd > resumeAt ? pagesEnd - resumeAt : 0;
    return toDecode <= RING_DECODE_PAGES * flicRawFrameSize(header->width, header->height);
}

// FLT_OK with no bitmap in `last` means that decoding would exceed the limit, so the caller must
// check the bitmap as well as the result.
int32_t flicRingLastPage(FlicDecoderState* last, const FlicDecoderState* from, int64_t file,
                         const FlicHeader* header, const FlicPagesAfter* after, bool compressed) {
    *last = FlicDecoderState{};
    if (!flicRingFromLastPage(header, after->resumeAt, after->pagesEnd, compressed)) return FLT_OK;
    int32_t result = flicCopyPage(from, last);
    uint16_t page = after->page;
    // If the copy already shows the last page, nothing more is decoded. With 10 frames and page 7,
    // three frames follow from frame 7.
    if (result != FLT_OK || page >= header->frames) return result;
    return flicDecodeFrames(last, file, header, static_cast<uint16_t>(header->frames - page), page);
}

int32_t flicRebuildRingFrame(SaveRequest* request, int64_t file, FlicDecoderState* firstPage,
                             FlicDecoderState* lastPage, uint32_t ring) {
    FlicHeader header;
    // Read anew, since the edit has already changed the header in the file.
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    // The header's size then ends at the last page; the ring writer adds the
    // new frame's size and cuts the file after it.
    if (header.size != ring) {
        result = flicUpdateHeader(file, static_cast<int32_t>(ring - header.size), FLIC_UPDATE_SIZE,
                                  nullptr);
        if (result != FLT_OK) return result;
        header.size = ring;
    }
    return flicWriteRingFrameAt(request, file, firstPage, lastPage, ring);
}

int32_t flicSettleFileEnd(int64_t file, uint32_t ring) {
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;
    uint32_t length = 0;
    result = flicFileLength(file, &length);
    if (result != FLT_OK) return result;
    // Also keeps the subtractions of `ring` from `length` below from wrapping.
    if (ring > length) return FLT_ERR_TRUNCATED;  // the pages end beyond the file

    // The file ends after the ring frame; without one (or with fewer bytes
    // than a frame header left) it ends at the last page.
    uint32_t end = ring;
    if (length - ring >= FLIC_FRAME_HEADER_SIZE) {
        FlicFrameHeader frame;
        if (flicSeekTo(file, ring) != FLT_OK) return FLT_ERR_SEEK;
        result = flicReadFrameHeader(file, &frame);
        if (result != FLT_OK) return result;
        // With ring 8000 and length 9000, a frame of 600 bytes ends the file at 8600 and the rest
        // is cut. A size of 1200 does not fit, so the file keeps its length.
        bool whole = frame.size >= FLIC_FRAME_HEADER_SIZE && frame.size <= length - ring;
        end = whole ? ring + frame.size : length;
    }
    if (end < length) {
        result = flicCutFile(file, end);
        if (result != FLT_OK) return result;
    }
    // The header's size is brought to the file's real end, by a negative change if it was larger.
    if (header.size == end) return FLT_OK;
    return flicUpdateHeader(file, static_cast<int32_t>(end - header.size), FLIC_UPDATE_SIZE,
                            nullptr);
}
