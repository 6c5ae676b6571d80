// Append: the new page takes the place of the old ring frame as a complete
// raw frame (or, compressed, in its smallest form: a change from the last
// page, or whole), and a new ring frame from it back to page 1 follows.
#include "FlicTool/edit/Edit.h"

#include <cstring>

#include "FlicTool/Bytes.h"
#include "FlicTool/read/Walk.h"

namespace {

// A compressed page appended on its own (no save sequence knows the file)
// is a change from the last page, which must be decoded first: from the last
// frame that stands alone (it paints every pixel and sets all 256 colours,
// so the page after it is the same whatever came before), or from frame 0.
// When those frames take more than this many times a raw frame of the page,
// the new page is stored whole instead (its colours and a byte-run or raw
// image, the smallest) and stands alone for the next append: a lone append
// never decodes more than about that, whatever the file's length, for a
// page somewhat larger than a change would be.
constexpr uint64_t DECODE_LIMIT_PAGES = 16;

// Whether the colour chunk whose body the file is at sets all 256 colours:
// its first packet starts at entry 0 and holds 256 (a count of 0).
int32_t setsEveryColour(int64_t file, bool* every) {
    uint8_t head[4];  // packet count, then the first packet's skip and count
    *every = false;
    int32_t result = flicReadExactly(file, head, sizeof head);
    if (result != FLT_OK) return result;
    *every = flicLoad16(head) > 0 && head[2] == 0 && head[3] == 0;
    return FLT_OK;
}

// Walks `count` frames of the file from frame 0 on and finds the last of
// them that stands alone: its number and offset (frame 0 when none does).
int32_t findLastStandAlone(const FlicHeader* header, int64_t file, uint16_t count, uint16_t* frame,
                           uint32_t* at) {
    *frame = 0;
    *at = flicFirstFrameOffset(header);
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, file, *at);
    for (uint16_t i = 0; i < count; ++i) {
        int32_t result = flicFrameWalkNext(&frames);
        if (result != FLT_OK) return result;
        if (frames.frame.type != FLIC_FRAME_TYPE) continue;
        FlicChunkWalk chunks;
        flicChunkWalkOfFrame(&chunks, &frames, &FLIC_DECODE_CHUNK_RULES);
        // Chunks that decoding could not walk fail the append as decoding would.
        bool paints = false, colours = false;
        while ((result = flicChunkWalkNext(&chunks)) == FLT_OK && chunks.more) {
            uint16_t type = chunks.chunk.type;
            paints = paints || type == FLIC_CHUNK_BYTE_RUN || type == FLIC_CHUNK_FLI_COPY ||
                     type == FLIC_CHUNK_BLACK;
            if (!colours && (type == FLIC_CHUNK_COLOR_256 || type == FLIC_CHUNK_COLOR_64))
                result = setsEveryColour(file, &colours);
            if (result != FLT_OK) return result;
        }
        if (result != FLT_OK) return result;
        if (paints && colours) {
            *frame = i;
            *at = frames.start;
        }
    }
    return FLT_OK;
}

// The pages a lone compressed append needs before its first write: page 1
// (for the ring frame) in the working bitmap, and, unless the new page is
// stored whole, the last page in edit->previousPage. `pagesEnd`: where the
// pages end.
int32_t decodeForLoneAppend(FlicEdit* edit, const FlicHeader* stored, uint32_t pagesEnd) {
    int64_t file = edit->file;
    int32_t result = flicDecodeFrames(edit->state, file, stored, 1, 0);
    uint16_t from = 0;
    uint32_t at = 0;
    if (result == FLT_OK) result = findLastStandAlone(stored, file, stored->frames, &from, &at);
    if (result != FLT_OK) return result;
    uint64_t rawFrame = uint64_t{stored->width} * stored->height + FLIC_FRAME_OVERHEAD;
    uint64_t limit = DECODE_LIMIT_PAGES * rawFrame;
    if (pagesEnd - at > limit) return FLT_OK;
    FlicDecoderState* last = &edit->previousPage;
    result = flicCreateWorkingBitmap(last, stored);
    if (result != FLT_OK) return result;
    // Decoding goes on from the frame found, where the walk left it.
    last->resumeFrame = from;
    last->resumeOffset = at;
    std::memcpy(last->resumeHeader, stored->bytes, FLIC_HEADER_SIZE);
    return flicDecodeFrames(last, file, stored, static_cast<uint16_t>(stored->frames - from), from);
}

}  // namespace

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
        if (result == FLT_OK)
            result = edit->compressed ? decodeForLoneAppend(edit, &stored, at)
                                      : flicDecodeKeeping(edit, &stored, 1, stored.frames);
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
