// Compressed pages: a page's frame in its smallest form that other readers
// play right. The colours go in a chunk only when they change from the page
// before, holding only the entries that change (all 256 for a page that
// stands alone); the pixels in the smallest of a DELTA_FLC or a DELTA_FLI
// chunk against the page before, a BYTE_RUN chunk, and an FLI_COPY chunk, or
// none when no pixel changes. Everything is built in memory before the first
// write, so the frame's size is known then.

#include "FlicTool/Bytes.h"
#include "FlicTool/write/Writer.h"

namespace {

// ffmpeg reads FLI_COPY rows as if padded to a multiple of 4 bytes: raw
// pixels are used only at widths where that padding is none.
constexpr int32_t RAW_WIDTH_MULTIPLE = 4;
constexpr uint16_t COLOR_CHUNKS = 1;       // COLOR_256, when the colours change
constexpr uint16_t DELTA_CHUNKS = 1;       // DELTA_FLC
constexpr uint16_t LAST_PIXEL_CHUNKS = 1;  // the second DELTA_FLC, for rows' last pixels
constexpr uint32_t EMPTY_DELTA_BODY = 2;   // a DELTA_FLC chunk's line count, and no line

// Whether a BYTE_RUN chunk of the page could take fewer than `bytes`
// bytes: its fewest bytes, row by row, until they reach that many.
int32_t byteRunCouldTakeLess(HostBitmap* page, uint64_t bytes, bool* less) {
    uint32_t width = static_cast<uint32_t>(page->width);
    uint32_t rowSize = page->bytesPerLine > width ? page->bytesPerLine : width;
    uint8_t* row = static_cast<uint8_t*>(FLIC_ALLOC(rowSize > 0 ? rowSize : 1));
    if (row == nullptr) return FLT_ERR_NOMEM;
    int32_t result = FLT_OK;
    uint64_t floor = FLIC_CHUNK_HEADER_SIZE;
    for (int32_t y = 0; y < page->height && result == FLT_OK && floor < bytes; ++y) {
        result = flicGetImageRow(page, y, row, static_cast<int32_t>(width));
        if (result == FLT_OK) floor += flicByteRunRowFloor(row, width);
    }
    FLIC_FREE(row);
    *less = floor < bytes;
    return result;
}

// The colour chunk: the changes from `previous`, or all 256 colours.
void encodeColors(const FlicDecoderState* page, const FlicDecoderState* previous,
                  FlicCompactFrame* frame) {
    if (previous != nullptr) {
        frame->colorSize = flicEncodeColorChanges(previous->palette, page->palette, frame->colors);
        return;
    }
    flicEncodeRgbColorChunk(page->palette, frame->colors);
    frame->colorSize = FLIC_COLOR_CHUNK_SIZE;
}

int32_t encodeByteRun(HostBitmap* page, FlicBuffer* chunk) {
    const uint8_t head[FLIC_CHUNK_HEADER_SIZE] = {};
    int32_t result = flicBufferAppend(chunk, head, sizeof head);
    if (result == FLT_OK) result = flicEncodeByteRunBody(page, chunk, true);
    if (result != FLT_OK) return result;
    flicStore32(chunk->bytes + FLIC_CHUNK_OFS_SIZE, chunk->size);
    flicStore16(chunk->bytes + FLIC_CHUNK_OFS_TYPE, FLIC_CHUNK_BYTE_RUN);
    return FLT_OK;
}

int32_t encodeRaw(HostBitmap* page, FlicBuffer* chunk) {
    uint32_t width = static_cast<uint32_t>(page->width);
    int32_t height = page->height;
    uint32_t size = 0;
    int32_t result = flicOffsetSum(&size, FLIC_CHUNK_HEADER_SIZE, uint64_t{width} * height);
    if (result == FLT_OK) result = flicBufferReserve(chunk, size);
    if (result != FLT_OK) return result;
    flicStore32(chunk->bytes + FLIC_CHUNK_OFS_SIZE, size);
    flicStore16(chunk->bytes + FLIC_CHUNK_OFS_TYPE, FLIC_CHUNK_FLI_COPY);
    chunk->size = FLIC_CHUNK_HEADER_SIZE;
    for (int32_t y = 0; y < height && result == FLT_OK; ++y) {
        result = flicGetImageRow(page, y, chunk->bytes + chunk->size, static_cast<int32_t>(width));
        chunk->size += width;
    }
    return result;
}

}  // namespace

int32_t flicEncodeCompactFrame(const FlicDecoderState* page, const FlicDecoderState* previous,
                               FlicCompactFrame* frame) {
    flicReleaseCompactFrame(frame);
    encodeColors(page, previous, frame);
    HostBitmap* pixels = page->workingBitmap;
    uint32_t width = static_cast<uint32_t>(pixels->width);
    uint32_t height = static_cast<uint32_t>(pixels->height);

    // A delta that ffmpeg reads wrong (at a width of 1, the last-pixel opcode)
    // is no candidate; one no byte-run chunk could undercut is taken at once.
    FlicBuffer best{};
    uint16_t bestChunks = DELTA_CHUNKS;
    if (previous != nullptr) {
        // The byte delta first: the same pass bounds the word delta, which
        // is coded only when it could be the smaller (it wins a tie). At a
        // width of 1 the bound does not hold, but there the word delta takes
        // the opcode and is no candidate anyway.
        FlicBuffer bytes{};
        bool fits = false;
        uint64_t wordFloor = 0;
        int32_t result =
            flicEncodeDeltaFliChunk(previous->workingBitmap, pixels, &bytes, &fits, &wordFloor);
        bool opcode = false;
        if (result == FLT_OK && (!fits || wordFloor <= bytes.size)) {
            FlicBuffer tail{};
            result = flicEncodeDeltaChunk(previous->workingBitmap, pixels, &best, &tail, &opcode);
            if (result == FLT_OK && tail.size != 0) {
                result = flicBufferAppend(&best, tail.bytes, tail.size);
                bestChunks = DELTA_CHUNKS + LAST_PIXEL_CHUNKS;
            }
            flicBufferRelease(&tail);
            if (result != FLT_OK || opcode) flicBufferRelease(&best);
        }
        if (result != FLT_OK) {
            flicBufferRelease(&bytes);
            return result;
        }
        // No row changed: the frame holds no pixel chunk at all. An empty
        // delta chunk (its header and a line count of 0) is what Pillow
        // refuses, as shorter than any chunk it reads.
        if (!opcode && best.size == FLIC_CHUNK_HEADER_SIZE + EMPTY_DELTA_BODY) {
            flicBufferRelease(&best);
            flicBufferRelease(&bytes);
            return FLT_OK;
        }
        if (fits && (best.bytes == nullptr || bytes.size < best.size)) {
            flicBufferRelease(&best);
            best = bytes;
            bestChunks = DELTA_CHUNKS;
            opcode = false;
        } else {
            flicBufferRelease(&bytes);
        }
        // A delta smaller than any byte-run coding and than raw pixels is
        // taken without coding the others.
        bool runLess = true;
        if (!opcode) result = byteRunCouldTakeLess(pixels, best.size, &runLess);
        if (result != FLT_OK) {
            flicBufferRelease(&best);
            return result;
        }
        bool rawSmaller = pixels->width % RAW_WIDTH_MULTIPLE == 0 &&
                          FLIC_CHUNK_HEADER_SIZE + uint64_t{width} * height < best.size;
        if (!opcode && !runLess && !rawSmaller) {
            frame->pixels = best;
            frame->pixelChunks = bestChunks;
            return FLT_OK;
        }
    }
    FlicBuffer run{};
    int32_t result = encodeByteRun(pixels, &run);
    if (result != FLT_OK) {
        flicBufferRelease(&best);
        flicBufferRelease(&run);
        return result;
    }
    if (best.bytes == nullptr || run.size < best.size) {
        flicBufferRelease(&best);
        best = run;
        bestChunks = 1;  // BYTE_RUN
    } else {
        flicBufferRelease(&run);
    }
    uint64_t rawSize = FLIC_CHUNK_HEADER_SIZE + uint64_t{width} * height;
    if (pixels->width % RAW_WIDTH_MULTIPLE == 0 && rawSize < best.size) {
        flicBufferRelease(&best);
        bestChunks = 1;  // FLI_COPY
        result = encodeRaw(pixels, &best);
        if (result != FLT_OK) {
            flicBufferRelease(&best);
            return result;
        }
    }
    frame->pixels = best;
    frame->pixelChunks = bestChunks;
    return FLT_OK;
}

uint64_t flicCompactFrameSize(const FlicCompactFrame* frame, uint32_t stampSize) {
    return uint64_t{FLIC_FRAME_HEADER_SIZE} + stampSize + frame->colorSize + frame->pixels.size;
}

int32_t flicWriteCompactFrame(int64_t file, const FlicCompactFrame* frame, HostBitmap* stamp,
                              uint32_t stampSize) {
    uint32_t size = 0;
    int32_t result = flicOffsetSum(&size, 0, flicCompactFrameSize(frame, stampSize));
    if (result != FLT_OK) return result;
    uint16_t chunks =
        static_cast<uint16_t>((stampSize != 0 ? FLIC_STAMP_CHUNKS : 0) +
                              (frame->colorSize != 0 ? COLOR_CHUNKS : 0) + frame->pixelChunks);
    FlicWriter out = flicWriterOn(file);
    flicPutFrameHeader(&out, size, FLIC_FRAME_TYPE, chunks);
    flicPutStampChunk(&out, stamp, stampSize);
    flicPutBytes(&out, frame->colors, frame->colorSize);
    flicPutBytes(&out, frame->pixels.bytes, frame->pixels.size);
    return out.result;
}

void flicReleaseCompactFrame(FlicCompactFrame* frame) {
    flicBufferRelease(&frame->pixels);
    frame->colorSize = 0;
    frame->pixelChunks = 0;
}

bool flicHasPageFlag(const SaveRequest* request, uint32_t flag) {
    const PageOptions* options = request->options.page;
    return options != nullptr && (options->pageFlags & flag) != 0;
}

bool flicWantsCompressed(const SaveRequest* request) {
    return flicHasPageFlag(request, PAGE_COMPRESSED);
}
