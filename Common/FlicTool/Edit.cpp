// Pieces shared by the page editors: locating frames, the frame of a new
// page, the last page as a bitmap, the ring frame and the file's end.
#include "Edit.h"

int32_t flicLocateFrame(int32_t frame, uint32_t after, const FlicHeader* header, int64_t file,
                        uint32_t* offset) {
    int32_t result = flicFindFrame(frame, offset, header, file);
    if (result != FLT_OK) return result;
    // A frame size that leads back before the frame before describes bytes
    // the file does not hold (one that leads past its end, the locator refuses).
    return *offset >= after ? FLT_OK : FLT_ERR_READ;
}

int32_t flicCheckRoomForPage(const FlicHeader* header) {
    return header->frames < FLIC_MAX_FRAMES ? FLT_OK : FLT_ERR_FORMAT;
}

FlicHeaderPatch flicPatchOf(const FlicHeader* header, uint16_t frames, uint32_t secondFrame) {
    // Value-initialised, so a field not assigned below goes out as zero rather than as stack
    // contents.
    FlicHeaderPatch patch{};
    patch.frames = frames;
    patch.width = header->width;
    patch.height = header->height;
    patch.speed = header->speed;
    patch.firstFrameOffset = header->firstFrameOffset;
    patch.secondFrameOffset = secondFrame;
    return patch;
}

uint32_t flicPagePixels(const HostBitmap* page, const HostBitmap* source) {
    const HostBitmap* shape = page != nullptr ? page : source;
    return static_cast<uint32_t>(shape->width) * static_cast<uint32_t>(shape->height);
}

uint32_t flicPageFrameSize(const HostBitmap* page, const HostBitmap* source, uint32_t stampSize) {
    return stampSize + flicPagePixels(page, source) + FLIC_FRAME_OVERHEAD;
}

int32_t flicPrepareStamp(const SaveRequest* request, HostBitmap* stamp, uint32_t* chunkSize,
                         bool* made) {
    *chunkSize = 0;
    *made = false;
    if (request->options.stamp == nullptr) return FLT_OK;
    int32_t result = flicMakeStamp(request, stamp, chunkSize);
    if (result != FLT_OK) {
        *chunkSize = 0;
        return result;
    }
    *made = true;
    return FLT_OK;
}

// Clearing the flag makes a second call release nothing.
void flicDropStamp(HostBitmap* stamp, bool* made) {
    if (*made) flicReleaseStamp(stamp);
    *made = false;
}

void flicEndPageEdit(FlicPageEdit* work) {
    flicDropStamp(work->stamp, &work->stampMade);
    FLIC_FREE(work->stamp);
    flicDisposeWorkingBitmap(&work->lastPage);
}

void flicHostPageState(HostBitmap* page, const uint8_t* colorData, FlicDecoderState* state) {
    *state = FlicDecoderState{};
    state->workingBitmap = page;
    flicHostColorsToRgb(colorData, state->palette);
}

int32_t flicRestorePad(int64_t file, uint32_t pagesEnd) {
    uint32_t length = 0;
    int32_t result = flicFileLength(file, &length);
    if (result != FLT_OK) return result;
    // The last page lacks it (the locator accepted its end one byte out), or
    // the ring frame after it does.
    bool lacking = pagesEnd == static_cast<uint64_t>(length) + 1;
    // The sum is formed in 64 bits so that an end near the 32-bit limit cannot wrap and pass. With
    // too few bytes left for a frame header there is no ring frame to examine.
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

int32_t flicWritePageFrame(HostBitmap* page, SaveRequest* request, uint8_t* colorData,
                           HostBitmap* source, HostBitmap* stamp, uint32_t stampSize,
                           int64_t file) {
    uint32_t pixels = flicPagePixels(page, source);
    uint16_t chunks = stampSize != 0 ? 3 : 2;
    if (flicWriteFrameHeader(flicPageFrameSize(page, source, stampSize), FLIC_FRAME_TYPE, chunks,
                             file) != FLT_OK)
        return FLT_ERR_WRITE;
    if (stampSize != 0) {
        int32_t result = flicWriteStampChunk(stamp, stampSize, file);
        if (result != FLT_OK) return result;
    }
    int32_t result = flicWriteHostColorChunk(colorData, file);
    if (result != FLT_OK) return result;
    if (flicWriteChunkHeader(pixels + FLIC_CHUNK_HEADER_SIZE, FLIC_CHUNK_FLI_COPY, file) != FLT_OK)
        return FLT_ERR_WRITE;
    return flicWriteRawRows(page, request, colorData, source, file);
}

int32_t flicWritePageAndRawFrame(uint32_t at, uint32_t end, uint16_t frames, bool first,
                                 uint32_t stampSize, HostBitmap* page, SaveRequest* request,
                                 FlicHeader* header, uint8_t* colorData, HostBitmap* source,
                                 FlicDecoderState* state, int64_t file, FlicPageEdit* work) {
    uint32_t newFrame = flicPageFrameSize(page, source, stampSize);
    uint32_t rawFrame = flicRawFrameSize(header->width, header->height);
    uint32_t to = at + newFrame + rawFrame;
    int32_t result = flicMoveTail(file, end, to);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, at) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWritePageFrame(page, request, colorData, source, work->stamp, stampSize, file);
    if (result != FLT_OK) return result;

    uint32_t secondFrame = first ? at + newFrame : header->secondFrameOffset;
    FlicHeaderPatch patch = flicPatchOf(header, frames, secondFrame);
    result = flicUpdateHeader(file, static_cast<int32_t>(to - end), FLIC_UPDATE_GROW, &patch);
    if (result != FLT_OK) return result;
    header->frames = frames;
    header->secondFrameOffset = secondFrame;

    if (flicSeekTo(file, at + newFrame) != FLT_OK) return FLT_ERR_SEEK;
    result = flicWriteRawFrame(state, header->width, header->height, file);
    if (result != FLT_OK) return result;
    if (!first) return flicSettleFileEnd(file);
    // A new first page: the ring frame leads from the unchanged last page to it.
    FlicDecoderState firstPage;
    flicHostPageState(page, colorData, &firstPage);
    return flicRebuildRingFrame(request, &firstPage, &work->lastPage, file);
}

int32_t flicDecodeLastPage(const FlicHeader* header, int64_t file, FlicDecoderState* last) {
    int32_t result = flicCreateWorkingBitmap(header, last);
    if (result != FLT_OK) return result;
    return flicDecodeFrames(header, file, last, header->frames, 0);
}

namespace {

// The header as stored and where the ring frame is, or would be (the end of
// the pages).
int32_t readHeaderAndRing(int64_t file, FlicHeader* header, uint32_t* ring) {
    int32_t result = flicReadHeader(file, header);
    if (result != FLT_OK) return result;
    return flicLocateFrame(header->frames, 0, header, file, ring);
}

}  // namespace

int32_t flicRebuildRingFrame(SaveRequest* request, FlicDecoderState* firstPage,
                             FlicDecoderState* lastPage, int64_t file) {
    FlicHeader header;
    uint32_t ring = 0;
    int32_t result = readHeaderAndRing(file, &header, &ring);
    if (result != FLT_OK) return result;
    // The header's size then ends at the last page; the ring writer adds the
    // new frame's size and cuts the file after it.
    if (header.size != ring) {
        result = flicUpdateHeader(file, static_cast<int32_t>(ring - header.size), FLIC_UPDATE_RING,
                                  nullptr);
        if (result != FLT_OK) return result;
        header.size = ring;
    }
    return flicWriteRingFrame(request, firstPage, lastPage, &header, file);
}

int32_t flicSettleFileEnd(int64_t file) {
    FlicHeader header;
    uint32_t ring = 0;
    int32_t result = readHeaderAndRing(file, &header, &ring);
    if (result != FLT_OK) return result;
    uint32_t length = 0;
    result = flicFileLength(file, &length);
    if (result != FLT_OK) return result;

    // The file ends after the ring frame; without one (or with fewer bytes
    // than a frame header left) it ends at the last page.
    uint32_t end = ring;
    if (length - ring >= FLIC_FRAME_HEADER_SIZE) {
        FlicFrameHeader frame;
        if (flicSeekTo(file, ring) != FLT_OK) return FLT_ERR_SEEK;
        result = flicReadFrameHeader(file, &frame);
        if (result != FLT_OK) return result;
        bool whole = frame.size >= FLIC_FRAME_HEADER_SIZE && frame.size <= length - ring;
        end = whole ? ring + frame.size : length;
    }
    if (end < length) {
        result = flicCutFile(file, end);
        if (result != FLT_OK) return result;
    }
    if (header.size == end) return FLT_OK;
    return flicUpdateHeader(file, static_cast<int32_t>(end - header.size), FLIC_UPDATE_RING,
                            nullptr);
}
