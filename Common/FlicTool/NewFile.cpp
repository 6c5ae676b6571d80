// The first page of a new file (stamp, palette, byte-run pixels) and the ring
// frame that turns the last page back into the first.
#include <cstdint>

#include "../FlicTool.h"

namespace {

constexpr uint16_t FIRST_PAGE_CHUNKS = 2;  // COLOR_256 and BYTE_RUN
constexpr uint16_t STAMP_CHUNKS = 1;
constexpr uint16_t RING_CHUNKS = 1;        // DELTA_FLC

// Makes and writes the stamp when the request holds one; *stampSize is S (0 without).
// The frame header goes first: its chunk count depends on the stamp.
int32_t writeFrameStart(SaveRequest* request, int64_t file, uint32_t* stampSize) {
    *stampSize = 0;
    HostBitmap* stamp = nullptr;
    if (request->options.stamp != nullptr) {
        stamp = static_cast<HostBitmap*>(FLIC_ALLOC(HOST_BITMAP_SIZE));
        if (stamp == nullptr) return 0;  // the host's result for a missing stamp descriptor
        krnMemSet(stamp, 0, HOST_BITMAP_SIZE);
        int32_t made = flicMakeStamp(request, stamp, stampSize);
        if (made != FLT_OK) {
            FLIC_FREE(stamp);
            return made;
        }
    }
    uint16_t chunks = FIRST_PAGE_CHUNKS + (stamp != nullptr ? STAMP_CHUNKS : 0);
    int32_t result = flicWriteFrameHeader(0, FLIC_FRAME_TYPE, chunks, file);
    if (result == FLT_OK && stamp != nullptr) result = flicWriteStampChunk(stamp, *stampSize, file);
    if (stamp != nullptr) {
        flicReleaseStamp(stamp);
        FLIC_FREE(stamp);
    }
    return result;
}

}  // namespace

int32_t flicWriteFirstPage(SaveRequest* request, uint8_t* colorData, FlicDecoderState* state,
                           HostBitmap* source, int64_t file) {
    int64_t frameStart = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (frameStart < 0) return FLT_ERR_SEEK;
    uint32_t stampSize = 0;
    int32_t result = writeFrameStart(request, file, &stampSize);
    if (result != FLT_OK) return result;
    if (flicWriteHostColorChunk(colorData, file) != FLT_OK) return FLT_ERR_WRITE;

    int64_t chunkStart = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (chunkStart < 0) return FLT_ERR_SEEK;
    if (flicWriteChunkHeader(0, FLIC_CHUNK_BYTE_RUN, file) != FLT_OK) return FLT_ERR_WRITE;
    uint32_t bodySize = 0;
    result = flicWriteByteRunBody(request, colorData, source, &bodySize, file);
    if (result != FLT_OK) return result;

    int64_t end = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (end < 0) return FLT_ERR_SEEK;
    uint32_t frameSize = stampSize + bodySize + FLIC_FRAME_OVERHEAD;
    uint16_t chunks = FIRST_PAGE_CHUNKS + (stampSize != 0 ? STAMP_CHUNKS : 0);
    if (flicSeekTo(file, frameStart) != FLT_OK) return FLT_ERR_SEEK;
    if (flicWriteFrameHeader(frameSize, FLIC_FRAME_TYPE, chunks, file) != FLT_OK)
        return FLT_ERR_WRITE;
    if (flicSeekTo(file, chunkStart) != FLT_OK) return FLT_ERR_SEEK;
    if (flicWriteChunkHeader(bodySize + FLIC_CHUNK_HEADER_SIZE, FLIC_CHUNK_BYTE_RUN, file) != FLT_OK)
        return FLT_ERR_WRITE;

    FlicHeaderPatch patch{1,
                          static_cast<uint16_t>(source->width),
                          static_cast<uint16_t>(source->height),
                          0,
                          FLIC_HEADER_SIZE,
                          static_cast<uint32_t>(end)};
    // A failed update would leave a header that does not describe the file.
    result = flicUpdateHeader(file, static_cast<int32_t>(frameSize), FLIC_UPDATE_GROW, &patch);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, end) != FLT_OK) return FLT_ERR_SEEK;

    // The ring frame sees the file as one page of the source's size.
    FlicHeader header;
    result = flicNewHeader(static_cast<uint16_t>(request->source->width),
                           static_cast<uint16_t>(request->source->height), 1, &header);
    if (result != FLT_OK) return result;
    return flicWriteRingFrame(request, state, colorData, source, &header, file, nullptr);
}

int32_t flicWriteRingFrame(SaveRequest* request, FlicDecoderState* state, uint8_t* colorData,
                           HostBitmap* source, const FlicHeader* header, int64_t file,
                           HostBitmap* previousPage) {
    uint32_t ring = 0;
    int32_t result = flicFindFrame(header->frames, &ring, header, file);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, ring) != FLT_OK) return FLT_ERR_SEEK;
    if (flicWriteFrameHeader(FLIC_FRAME_HEADER_SIZE, FLIC_FRAME_TYPE, RING_CHUNKS, file) != FLT_OK)
        return FLT_ERR_WRITE;

    // The working bitmap receives the first page; the delta leads from the last page to it.
    result = flicDecodeFrames(header, file, state, 1, 0);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, static_cast<int64_t>(ring) + FLIC_FRAME_HEADER_SIZE) != FLT_OK)
        return FLT_ERR_SEEK;
    uint32_t chunkSize = 0;
    result = flicWriteDeltaChunk(request, colorData, source, &chunkSize, state, file, previousPage);
    if (result != FLT_OK) return result;

    uint32_t frameSize = chunkSize + FLIC_FRAME_HEADER_SIZE;
    if (flicSeekTo(file, ring) != FLT_OK) return FLT_ERR_SEEK;
    if (flicWriteFrameHeader(frameSize, FLIC_FRAME_TYPE, RING_CHUNKS, file) != FLT_OK)
        return FLT_ERR_WRITE;
    result = flicUpdateHeader(file, static_cast<int32_t>(frameSize), FLIC_UPDATE_RING, nullptr);
    if (result != FLT_OK) return result;
    // The ring frame ends the file: bytes of an older, longer file beyond it are cut.
    return flicCutFile(file, static_cast<int64_t>(ring) + frameSize);
}
