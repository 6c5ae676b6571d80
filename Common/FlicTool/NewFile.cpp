// The first page of a new file (stamp, palette, byte-run pixels) and the ring
// frame that turns the last page back into the first.
#include <cstdint>
#include <cstring>

#include "Edit.h"
#include "Writer.h"

namespace {

constexpr uint16_t FIRST_PAGE_CHUNKS = 2;  // COLOR_256 and BYTE_RUN
constexpr uint16_t STAMP_CHUNKS = 1;
constexpr uint16_t RING_CHUNKS = 1;        // DELTA_FLC
constexpr uint16_t RING_COLOR_CHUNKS = 1;  // COLOR_256, when the palettes differ

}  // namespace

int32_t flicWriteFirstPage(SaveRequest* request, uint8_t* colorData, HostBitmap* page,
                           HostBitmap* stamp, uint32_t stampSize, int64_t file) {
    FlicWriter out = flicWriterOn(file);
    int64_t frameStart = flicPutPosition(&out);
    uint16_t chunks = FIRST_PAGE_CHUNKS + (stampSize != 0 ? STAMP_CHUNKS : 0);
    // The frame header goes first: its size is known once the rows are coded.
    flicPutFrameHeader(&out, 0, FLIC_FRAME_TYPE, chunks);
    if (stampSize != 0 && flicWriterOk(&out))
        flicWriterKeep(&out, flicWriteStampChunk(stamp, stampSize, file));
    if (flicWriterOk(&out)) flicWriterKeep(&out, flicWriteHostColorChunk(colorData, file));

    int64_t chunkStart = flicPutPosition(&out);
    flicPutChunkHeader(&out, 0, FLIC_CHUNK_BYTE_RUN);
    uint32_t bodySize = 0;
    if (flicWriterOk(&out)) flicWriterKeep(&out, flicWriteByteRunBody(request, page, &bodySize, file));

    int64_t end = flicPutPosition(&out);
    uint32_t frameSize = stampSize + bodySize + FLIC_FRAME_OVERHEAD;
    flicPutSeek(&out, frameStart);
    flicPutFrameHeader(&out, frameSize, FLIC_FRAME_TYPE, chunks);
    flicPutSeek(&out, chunkStart);
    flicPutChunkHeader(&out, bodySize + FLIC_CHUNK_HEADER_SIZE, FLIC_CHUNK_BYTE_RUN);
    if (!flicWriterOk(&out)) return out.result;

    auto width = static_cast<uint16_t>(page->width);
    auto height = static_cast<uint16_t>(page->height);
    FlicHeaderPatch patch{1, width, height, 0, FLIC_HEADER_SIZE, static_cast<uint32_t>(end)};
    // A failed update would leave a header that does not describe the file.
    int32_t result = flicUpdateHeader(file, static_cast<int32_t>(frameSize), FLIC_UPDATE_ADD, &patch);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, end) != FLT_OK) return FLT_ERR_SEEK;

    // The ring frame sees the file as one page, which is both its first and
    // its last page.
    FlicHeader header;
    result = flicNewHeader(width, height, 1, &header);
    if (result != FLT_OK) return result;
    FlicDecoderState only;
    flicHostPageState(page, colorData, &only);
    return flicWriteRingFrame(request, &only, &only, &header, file);
}

int32_t flicWriteRingFrame(SaveRequest* request, FlicDecoderState* firstPage,
                           FlicDecoderState* lastPage, const FlicHeader* header, int64_t file) {
    uint32_t ring = 0;
    int32_t result = flicFindFrame(header, file, header->frames, &ring);
    if (result != FLT_OK) return result;
    // A player that loops shows page 1 after the ring frame: in page 1's colours.
    bool recolour = std::memcmp(firstPage->palette, lastPage->palette, FLIC_RGB_TABLE_SIZE) != 0;
    uint16_t chunks = RING_CHUNKS + (recolour ? RING_COLOR_CHUNKS : 0);
    FlicWriter out = flicWriterOn(file);
    flicPutSeek(&out, ring);
    flicPutFrameHeader(&out, FLIC_FRAME_HEADER_SIZE, FLIC_FRAME_TYPE, chunks);
    uint32_t colorSize = 0;
    if (flicWriterOk(&out))
        flicWriterKeep(&out, flicWriteColorChanges(lastPage->palette, firstPage->palette, file,
                                                   &colorSize));
    // The delta leads from the last page to the first.
    uint32_t deltaSize = 0;
    if (flicWriterOk(&out))
        flicWriterKeep(&out, flicWriteDeltaChunk(request, &deltaSize, firstPage, file,
                                                 lastPage->workingBitmap));
    uint32_t frameSize = FLIC_FRAME_HEADER_SIZE + colorSize + deltaSize;
    flicPutSeek(&out, ring);
    flicPutFrameHeader(&out, frameSize, FLIC_FRAME_TYPE, chunks);
    if (!flicWriterOk(&out)) return out.result;
    result = flicUpdateHeader(file, static_cast<int32_t>(frameSize), FLIC_UPDATE_SIZE, nullptr);
    if (result != FLT_OK) return result;
    // The ring frame ends the file: bytes of an older, longer file beyond it are cut.
    return flicCutFile(file, static_cast<int64_t>(ring) + frameSize);
}
