// The first page of a new file (stamp, palette, byte-run pixels, or the page
// in its smallest form) and the ring frame that turns the last page back
// into the first.
#include <cstdint>

#include "FlicTool/write/Writer.h"

namespace {

constexpr uint16_t FIRST_PAGE_CHUNKS = 2;  // COLOR_256 and BYTE_RUN
constexpr uint16_t RING_CHUNKS = 1;        // DELTA_FLC
constexpr uint16_t RING_COLOR_CHUNKS = 1;  // COLOR_256, when the palettes differ

// Frame 0 as the filter has always written it: the colours and the page byte-run coded.
int32_t writeByteRunFrame(SaveRequest* request, int64_t file, const FlicFirstPage* first,
                          uint32_t* size) {
    // The rows are coded before anything is written, so that the frame's
    // size is known when its header goes out. A body fits a 32-bit frame
    // size beside the frame's other chunks.
    request->saveFlags |= SAVE_FETCHING_ROWS;
    FlicBuffer body{};
    FlicWriter out = flicWriterOn(file);
    flicWriterKeep(&out, flicEncodeByteRunBody(first->page, &body, false));
    uint16_t chunks = FIRST_PAGE_CHUNKS + (first->stampSize != 0 ? FLIC_STAMP_CHUNKS : 0);
    *size = first->stampSize + body.size + FLIC_FRAME_OVERHEAD;
    flicPutFrameHeader(&out, *size, FLIC_FRAME_TYPE, chunks);
    flicPutStampChunk(&out, first->stamp, first->stampSize);
    flicPutHostColorChunk(&out, first->colorData);
    flicPutChunkHeader(&out, body.size + FLIC_CHUNK_HEADER_SIZE, FLIC_CHUNK_BYTE_RUN);
    flicPutBytes(&out, body.bytes, body.size);
    flicBufferRelease(&body);
    return out.result;
}

}  // namespace

void flicHostPageState(HostBitmap* page, const uint8_t* colorData, FlicDecoderState* state) {
    *state = FlicDecoderState{};
    state->workingBitmap = page;
    flicHostColorsToRgb(colorData, state->palette);
}

int32_t flicWriteFirstPage(SaveRequest* request, int64_t file, const FlicFirstPage* first) {
    int64_t frameStart = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (frameStart < 0) return FLT_ERR_SEEK;
    uint32_t frameSize = 0;
    int32_t result;
    if (first->compact != nullptr) {
        result =
            flicOffsetSum(&frameSize, 0, flicCompactFrameSize(first->compact, first->stampSize));
        if (result == FLT_OK)
            result = flicWriteCompactFrame(file, first->compact, first->stamp, first->stampSize);
    } else {
        result = writeByteRunFrame(request, file, first, &frameSize);
    }
    if (result != FLT_OK) return result;
    int64_t end = frameStart + frameSize;

    auto width = static_cast<uint16_t>(first->page->width);
    auto height = static_cast<uint16_t>(first->page->height);
    FlicHeaderPatch patch{.frames = 1,
                          .width = width,
                          .height = height,
                          .speed = first->speed,
                          .firstFrameOffset = FLIC_HEADER_SIZE,
                          .secondFrameOffset = static_cast<uint32_t>(end)};
    // A failed update would leave a header that does not describe the file.
    result = flicUpdateHeader(file, static_cast<int32_t>(frameSize), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, end) != FLT_OK) return FLT_ERR_SEEK;

    // The ring frame sees the file as one page, which is both its first and
    // its last page.
    FlicHeader header;
    result = flicNewHeader(width, height, 1, &header);
    if (result != FLT_OK) return result;
    FlicDecoderState only;
    flicHostPageState(first->page, first->colorData, &only);
    return flicWriteRingFrame(request, file, &only, &only, &header);
}

int32_t flicWriteRingFrame(SaveRequest* request, int64_t file, FlicDecoderState* firstPage,
                           FlicDecoderState* lastPage, const FlicHeader* header) {
    uint32_t ring = 0;
    int32_t result = flicFindFrame(header, file, header->frames, &ring);
    if (result != FLT_OK) return result;
    return flicWriteRingFrameAt(request, file, firstPage, lastPage, ring);
}

namespace {

// The ring frame with compressed pages: page 1 in its smallest form after
// the last page, as any compressed page is stored after the page before it,
// so that it plays right in other readers (no last-pixel opcode at a width of
// 1, no raw pixels ffmpeg skips). Without a decoded last page, page 1 stands
// alone: all its colours and its pixels byte-run coded or raw.
int32_t writeCompactRing(int64_t file, const FlicDecoderState* firstPage,
                         const FlicDecoderState* lastPage, uint32_t ring, uint32_t* frameSize) {
    const FlicDecoderState* previous =
        lastPage != nullptr && lastPage->workingBitmap != nullptr ? lastPage : nullptr;
    FlicCompactFrame frame{};
    int32_t result = flicEncodeCompactFrame(firstPage, previous, &frame);
    if (result == FLT_OK) result = flicOffsetSum(frameSize, 0, flicCompactFrameSize(&frame, 0));
    if (result == FLT_OK && flicSeekTo(file, ring) != FLT_OK) result = FLT_ERR_SEEK;
    if (result == FLT_OK) result = flicWriteCompactFrame(file, &frame, nullptr, 0);
    flicReleaseCompactFrame(&frame);
    return result;
}

// The ring frame as the filter has always written it: the colours that
// differ and one DELTA_FLC chunk from the last page to the first.
int32_t writeDeltaRing(int64_t file, FlicDecoderState* firstPage, FlicDecoderState* lastPage,
                       uint32_t ring, uint32_t* frameSize) {
    uint8_t colors[FLIC_COLOR_CHANGES_MAX];
    uint32_t colorSize = flicEncodeColorChanges(lastPage->palette, firstPage->palette, colors);
    FlicBuffer delta{};
    bool opcode = false;
    int32_t result = flicEncodeDeltaChunk(lastPage->workingBitmap, firstPage->workingBitmap, &delta,
                                          nullptr, &opcode);
    if (result == FLT_OK)
        result = flicOffsetSum(frameSize, uint64_t{FLIC_FRAME_HEADER_SIZE} + colorSize, delta.size);
    if (result == FLT_OK) {
        uint16_t chunks =
            static_cast<uint16_t>(RING_CHUNKS + (colorSize != 0 ? RING_COLOR_CHUNKS : 0));
        FlicWriter out = flicWriterOn(file);
        flicPutSeek(&out, ring);
        flicPutFrameHeader(&out, *frameSize, FLIC_FRAME_TYPE, chunks);
        flicPutBytes(&out, colors, colorSize);
        flicPutBytes(&out, delta.bytes, delta.size);
        result = out.result;
    }
    flicBufferRelease(&delta);
    return result;
}

}  // namespace

int32_t flicWriteRingFrameAt(SaveRequest* request, int64_t file, FlicDecoderState* firstPage,
                             FlicDecoderState* lastPage, uint32_t ring) {
    request->saveFlags |= SAVE_FETCHING_ROWS;
    // A player that loops shows page 1 after the ring frame, in page 1's colours.
    uint32_t frameSize = 0;
    int32_t result = flicWantsCompressed(request)
                         ? writeCompactRing(file, firstPage, lastPage, ring, &frameSize)
                         : writeDeltaRing(file, firstPage, lastPage, ring, &frameSize);
    if (result != FLT_OK) return result;
    result = flicUpdateHeader(file, static_cast<int32_t>(frameSize), FLIC_UPDATE_SIZE, nullptr);
    if (result != FLT_OK) return result;
    // The ring frame ends the file: bytes of an older, longer file beyond it are cut.
    return flicCutFile(file, static_cast<int64_t>(ring) + frameSize);
}
