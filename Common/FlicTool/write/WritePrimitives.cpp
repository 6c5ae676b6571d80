// Write primitives: fresh headers, frame and chunk headers, colour packets,
// the header update and the tail move that in-place edits rest on.
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"
#include "FlicTool/write/Writer.h"

namespace {

#ifndef MOVE_BUFFER_KIB
#define MOVE_BUFFER_KIB 256
#endif

// A tail moves through a buffer of up to this size, so that a move of many
// megabytes is a few large reads and writes (which the host passes straight
// to the file). A tail that fits the small buffer on the stack goes through
// that one.
constexpr uint32_t MOVE_BUFFER_SIZE = MOVE_BUFFER_KIB * 1024;
constexpr uint32_t MOVE_SMALL_BUFFER_SIZE = 1024;

struct MoveBuffer {
    uint8_t* bytes;
    uint32_t size;
    bool allocated;
    uint8_t small[MOVE_SMALL_BUFFER_SIZE];
};

// Sets up the buffer for moving `count` bytes, zero-filled: FLT_OK or FLT_ERR_NOMEM.
int32_t startMoveBuffer(MoveBuffer* buffer, int64_t count) {
    buffer->bytes = buffer->small;
    buffer->size = MOVE_SMALL_BUFFER_SIZE;
    buffer->allocated = false;
    if (count > MOVE_SMALL_BUFFER_SIZE) {
        uint32_t size = count < MOVE_BUFFER_SIZE ? static_cast<uint32_t>(count) : MOVE_BUFFER_SIZE;
        buffer->bytes = static_cast<uint8_t*>(FLIC_ALLOC(size));
        if (buffer->bytes == nullptr) return FLT_ERR_NOMEM;
        buffer->size = size;
        buffer->allocated = true;
    }
    std::memset(buffer->bytes, 0, buffer->size);
    return FLT_OK;
}

void endMoveBuffer(MoveBuffer* buffer) {
    if (buffer->allocated) FLIC_FREE(buffer->bytes);
}

// Moves [from, end) down to `to` (from > to) and cuts the file after it. The
// length is known first, so a read that delivers less than the bytes still
// there is a failure, never taken for the end of the file.
int32_t moveTailDown(int64_t file, int64_t from, int64_t to, int64_t end, MoveBuffer* buffer) {
    while (from < end) {
        int64_t left = end - from;
        uint32_t n = left < buffer->size ? static_cast<uint32_t>(left) : buffer->size;
        if (flicSeekTo(file, from) != FLT_OK) return FLT_ERR_SEEK;
        if (flicReadExactly(file, buffer->bytes, n) != FLT_OK) return FLT_ERR_READ;
        if (flicSeekTo(file, to) != FLT_OK) return FLT_ERR_SEEK;
        if (flicWriteAll(file, buffer->bytes, n) != FLT_OK) return FLT_ERR_WRITE;
        from += n;
        to += n;
    }
    return flicCutFile(file, to);
}

// Moves [from, end) up to `to` (from < to): the file grows by to - from.
int32_t moveTailUp(int64_t file, int64_t from, int64_t to, int64_t end, MoveBuffer* buffer) {
    if (from > end) return FLT_ERR_READ;  // nothing to move from beyond the end
    // Grow the file by the gap with zero filler.
    for (int64_t gap = to - from; gap > 0;) {
        uint32_t piece = gap < buffer->size ? static_cast<uint32_t>(gap) : buffer->size;
        if (flicWriteAll(file, buffer->bytes, piece) != FLT_OK) return FLT_ERR_WRITE;
        gap -= piece;
    }
    int64_t newEnd = end + (to - from);
    // Copy backwards so that no byte is overwritten before it is moved.
    while (end > from) {
        int64_t left = end - from;
        uint32_t n = left < buffer->size ? static_cast<uint32_t>(left) : buffer->size;
        if (flicSeekTo(file, end - n) != FLT_OK) return FLT_ERR_SEEK;
        if (flicReadExactly(file, buffer->bytes, n) != FLT_OK) return FLT_ERR_READ;
        if (flicSeekTo(file, newEnd - n) != FLT_OK) return FLT_ERR_SEEK;
        if (flicWriteAll(file, buffer->bytes, n) != FLT_OK) return FLT_ERR_WRITE;
        end -= n;
        newEnd -= n;
    }
    return FLT_OK;
}

}  // namespace

int32_t flicWriteNewHeader(const SaveRequest* request, int64_t file) {
    const HostBitmap* source = request->source;
    // The header holds 16-bit sizes: anything else would be stored as a wrong size.
    if (!flicFitsHeader(source)) return FLT_ERR_SIZE;
    FlicHeader header;
    int32_t result = flicNewHeader(static_cast<uint16_t>(source->width),
                                   static_cast<uint16_t>(source->height), 0, &header);
    if (result != FLT_OK) return result;
    if (flicSeekTo(file, 0) != FLT_OK) return FLT_ERR_WRITE;
    return flicWriteAll(file, header.bytes, FLIC_HEADER_SIZE);
}

int32_t flicWriteFrameHeader(int64_t file, uint32_t size, uint16_t type, uint16_t chunks) {
    FlicWriter out = flicWriterOn(file);
    flicPutFrameHeader(&out, size, type, chunks);
    return out.result;
}

void flicHostColorsToRgb(const uint8_t* colorData, uint8_t* rgb) {
    // Host entries are blue, green, red, 0; the file holds red, green, blue.
    const uint8_t* table = colorData + COLOR_DATA_TABLE_OFFSET;
    for (uint32_t i = 0; i < FLIC_PALETTE_ENTRIES; ++i) {
        rgb[i * 3] = table[i * 4 + 2];
        rgb[i * 3 + 1] = table[i * 4 + 1];
        rgb[i * 3 + 2] = table[i * 4];
    }
}

void flicEncodeRgbColorChunk(const uint8_t* rgb, uint8_t* chunk) {
    static_assert(FLIC_COLOR_CHUNK_SIZE ==
                  FLIC_CHUNK_HEADER_SIZE + 2 + FLIC_COLOR_PACKET_HEADER + FLIC_RGB_TABLE_SIZE);
    flicStore32(chunk + FLIC_CHUNK_OFS_SIZE, FLIC_COLOR_CHUNK_SIZE);
    flicStore16(chunk + FLIC_CHUNK_OFS_TYPE, FLIC_CHUNK_COLOR_256);
    // One packet: no entries skipped, a count of 0 standing for all 256.
    uint8_t* packets = chunk + FLIC_CHUNK_HEADER_SIZE;
    flicStore16(packets, 1);
    packets[2] = 0;
    packets[3] = 0;
    std::memcpy(packets + 2 + FLIC_COLOR_PACKET_HEADER, rgb, FLIC_RGB_TABLE_SIZE);
}

uint32_t flicEncodeColorChanges(const uint8_t* from, const uint8_t* to, uint8_t* chunk) {
    // Packets of n changed entries in k runs take 2k + 3n bytes; runs are
    // parted by unchanged entries, so k <= 257 - n, and they never take more
    // than the one packet of all 256 entries: a whole COLOR_256 chunk and a pad.
    static_assert(FLIC_COLOR_CHANGES_MAX == FLIC_COLOR_CHUNK_SIZE + 1);
    uint32_t size = FLIC_CHUNK_HEADER_SIZE + 2;
    uint16_t packets = 0;
    uint32_t done = 0;  // entries before the end of the last packet
    for (uint32_t i = 0; i < FLIC_PALETTE_ENTRIES;) {
        if (std::memcmp(from + i * 3, to + i * 3, 3) == 0) {
            ++i;
            continue;
        }
        uint32_t run = i;
        while (run < FLIC_PALETTE_ENTRIES && std::memcmp(from + run * 3, to + run * 3, 3) != 0) ++run;
        chunk[size] = static_cast<uint8_t>(i - done);            // skip: at most 255
        chunk[size + 1] = static_cast<uint8_t>(run - i);         // 256 is stored as 0
        std::memcpy(chunk + size + FLIC_COLOR_PACKET_HEADER, to + i * 3, (run - i) * 3);
        size += FLIC_COLOR_PACKET_HEADER + (run - i) * 3;
        ++packets;
        done = i = run;
    }
    if (packets == 0) return 0;
    if (size % 2 != 0) chunk[size++] = 0;  // even, for readers that round chunk sizes up
    flicStore32(chunk + FLIC_CHUNK_OFS_SIZE, size);
    flicStore16(chunk + FLIC_CHUNK_OFS_TYPE, FLIC_CHUNK_COLOR_256);
    flicStore16(chunk + FLIC_CHUNK_HEADER_SIZE, packets);
    return size;
}

int32_t flicUpdateHeader(int64_t file, int32_t delta, int32_t mode, const FlicHeaderPatch* patch) {
    if (mode != FLIC_UPDATE_ADD && mode != FLIC_UPDATE_SHRINK && mode != FLIC_UPDATE_SIZE)
        return FLT_ERR_FORMAT;
    int64_t position = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (position < 0) return FLT_ERR_SEEK;
    FlicHeader header;
    int32_t result = flicReadHeader(file, &header);
    if (result != FLT_OK) return result;

    // Size arithmetic wraps at 32 bits, frames arithmetic at 16 bits.
    if (mode == FLIC_UPDATE_SHRINK) {
        header.size -= static_cast<uint32_t>(delta);
        header.frames = static_cast<uint16_t>(header.frames - 1);
    } else {
        header.size += static_cast<uint32_t>(delta);
        if (mode != FLIC_UPDATE_SIZE) header.frames = static_cast<uint16_t>(header.frames + 1);
    }
    if (patch != nullptr && mode != FLIC_UPDATE_SIZE) {
        header.frames = patch->frames;
        header.width = patch->width;
        header.height = patch->height;
        header.speed = patch->speed;
        header.firstFrameOffset = patch->firstFrameOffset;
        header.secondFrameOffset = patch->secondFrameOffset;
    }
    result = flicFormatHeader(&header);
    if (result != FLT_OK) return result;

    if (flicSeekTo(file, 0) != FLT_OK) return FLT_ERR_SEEK;
    if (flicWriteAll(file, header.bytes, FLIC_HEADER_SIZE) != FLT_OK) return FLT_ERR_WRITE;
    // Back where the caller was; a caller at 0 is left at 128, where frame 0 goes.
    if (position != 0 && flicSeekTo(file, position) != FLT_OK) return FLT_ERR_SEEK;
    return FLT_OK;
}

int32_t flicMoveTail(int64_t file, uint32_t from, uint32_t to) {
    if (from == to) return FLT_OK;
    int64_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    if (end < 0) return FLT_ERR_SEEK;
    // The bytes that move, or the gap an upward move fills first, whichever is more.
    int64_t moved = end > from ? end - from : 0;
    int64_t gap = to > from ? int64_t{to} - from : 0;
    MoveBuffer buffer;
    int32_t result = startMoveBuffer(&buffer, moved > gap ? moved : gap);
    if (result != FLT_OK) return result;
    result = from > to ? moveTailDown(file, from, to, end, &buffer)
                       : moveTailUp(file, from, to, end, &buffer);
    endMoveBuffer(&buffer);
    return result;
}

int32_t flicFetchSourceRow(SaveRequest* request, HostBitmap* source, uint8_t* buffer,
                           int32_t rowIndex, uint8_t* colorData) {
    return request->sourceRows(request->source, source, buffer, rowIndex, 1, request->saveFlags,
                               request->options.valueA, request->options.valueB, colorData);
}

int32_t flicGetImageRow(HostBitmap* bitmap, int32_t row, void* pixels, int32_t count) {
    int32_t stored = flicStorageRow(bitmap->viewPerspective, bitmap->height, row);
    return flicRowResult(krnBitmapGetRow(bitmap, pixels, stored, count), count);
}
