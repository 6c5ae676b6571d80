// Raw frames: pages stored uncompressed as FLI_COPY chunks, either the rows of
// a new page or a complete self-contained frame of the working bitmap.
#include "FlicTool/write/Writer.h"

// Appends pixel rows only; the frame and chunk headers are the caller's to write. Rows come from
// `bitmap` when it is given, otherwise from the request's row callback through flicFetchSourceRow.
// The first failure stays in `out` and ends the loop.
void flicPutRawRows(FlicWriter* out, HostBitmap* bitmap, SaveRequest* request,
                    uint8_t* colorData, HostBitmap* source) {
    if (!flicWriterOk(out)) return;
    request->saveFlags |= SAVE_FETCHING_ROWS;
    const HostBitmap* shape = bitmap != nullptr ? bitmap : source;
    // Without a bitmap, the row count and storage order come from the request's source, while the
    // width still comes from `source`.
    const HostBitmap* order = bitmap != nullptr ? bitmap : request->source;
    uint32_t length = shape->width > 0 ? static_cast<uint32_t>(shape->width) : 0;
    int32_t rows = order->height;
    // The buffer holds a whole stored row and never less than the row written.
    uint32_t capacity = shape->bytesPerLine > length ? shape->bytesPerLine : length;
    uint8_t* row = static_cast<uint8_t*>(FLIC_ALLOC(capacity > 0 ? capacity : 1));
    if (row == nullptr) {
        flicWriterKeep(out, FLT_ERR_NOMEM);
        return;
    }
    for (int32_t i = 0; i < rows && flicWriterOk(out); ++i) {
        int32_t index = flicStorageRow(order->viewPerspective, rows, i);
        if (bitmap != nullptr) {
            // Reads the whole stored row, padding included, but only `length` bytes go out: with
            // width 5 and 8 bytes per line, 8 are read and 5 written.
            int32_t got = krnBitmapGetRow(bitmap, row, index, static_cast<int32_t>(bitmap->bytesPerLine));
            if (got <= 0) flicWriterKeep(out, got);
        } else {
            flicWriterKeep(out, flicFetchSourceRow(request, source, row, index, colorData));
        }
        flicPutBytes(out, row, length);
    }
    FLIC_FREE(row);
}

uint32_t flicRawFrameSize(uint16_t width, uint16_t height) {
    // The cast keeps the product out of signed int: 65535 x 65535 is 4294836225, which still fits
    // 32 bits with 131070 to spare.
    return static_cast<uint32_t>(width) * height + FLIC_FRAME_OVERHEAD;
}

// Writes at the current file position. The header goes out first with the full size, so a failure
// midway leaves a partial frame behind.
int32_t flicWriteRawFrame(int64_t file, FlicDecoderState* state, uint16_t width, uint16_t height) {
    uint8_t* row = static_cast<uint8_t*>(FLIC_ALLOC(width > 0 ? width : 1));
    if (row == nullptr) return FLT_ERR_NOMEM;
    uint32_t pixels = static_cast<uint32_t>(width) * height;
    FlicWriter out = flicWriterOn(file);
    flicPutFrameHeader(&out, flicRawFrameSize(width, height), FLIC_FRAME_TYPE, FLIC_RAW_FRAME_CHUNKS);
    flicPutRgbColorChunk(&out, state->palette);
    flicPutChunkHeader(&out, pixels + FLIC_CHUNK_HEADER_SIZE, FLIC_CHUNK_FLI_COPY);
    for (int32_t y = 0; y < height && flicWriterOk(&out); ++y) {
        // A failed read is kept in `out`, which turns the put below into a no-op, so stale row
        // bytes never reach the file.
        flicWriterKeep(&out, flicGetImageRow(state->workingBitmap, y, row, width));
        flicPutBytes(&out, row, width);
    }
    FLIC_FREE(row);
    return out.result;
}
