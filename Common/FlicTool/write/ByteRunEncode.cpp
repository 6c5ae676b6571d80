// Byte-run encoding: the rows of the first page of a new file, each
// run-length coded on its own into a BYTE_RUN chunk body.
#include <cstdint>

#include "FlicTool.h"

namespace {

constexpr uint32_t MAX_PACKET = FLIC_BYTE_RUN_MAX_PACKET;
constexpr uint32_t MAX_ROW_PACKETS = FLIC_BYTE_RUN_MAX_ROW_PACKETS;
// Shortest runs kept as runs, in turn, when a row has too many packets; the
// last keeps none.
constexpr uint32_t MERGED_MIN_RUNS[] = {3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 127, UINT32_MAX};
// Largest body the 32-bit frame size can carry with the frame's other chunks.
constexpr uint64_t MAX_BODY_SIZE = 0xFFFFFFFFull - 0x10000ull;

// Encoded rows are 1 + n + n / 127 bytes at worst; this bound covers every row length.
uint64_t encodedBound(uint64_t length) { return 2 * length + 2; }

// Codes a row with every run of two or more bytes as a run packet; returns
// the packet count.
uint32_t encodeRuns(const uint8_t* row, uint8_t* out, uint32_t length, uint32_t* encodedLength) {
    uint32_t packet = 1;  // offset of the packet being built; byte 0 is the packet count
    uint32_t packets = 0;
    uint32_t run = 0;      // pending run of `current`
    uint32_t literal = 0;  // pending literal bytes, stored at out[packet + 1 ...]
    uint8_t current = length > 0 ? row[0] : 0;

    auto closeLiteral = [&](uint32_t n) {
        out[packet] = static_cast<uint8_t>(-static_cast<int32_t>(n));
        packet += 1 + n;
        ++packets;
    };
    auto writeRun = [&](uint32_t n) {
        out[packet] = static_cast<uint8_t>(n);
        out[packet + 1] = current;
        packet += 2;
        ++packets;
    };

    for (uint32_t i = 0; i < length; ++i) {
        uint8_t x = row[i];
        if (x == current) {
            if (run == 0 && literal > 0) {
                // The last literal byte (equal to x) starts the run instead.
                --literal;
                run = 1;
                if (literal > 0) closeLiteral(literal);
            }
            literal = 0;
            if (++run == MAX_PACKET) {
                writeRun(run);
                run = 0;
            }
        } else {
            if (run == 1) {
                out[packet + 1] = current;  // a single byte joins the literal stretch
                literal = 1;
            } else if (run >= 2) {
                writeRun(run);
            }
            run = 0;
            current = x;
            out[packet + 1 + literal] = x;
            if (++literal == MAX_PACKET) {
                closeLiteral(literal);
                literal = 0;
            }
        }
    }
    if (run > 0)
        writeRun(run);
    else if (literal > 0)
        closeLiteral(literal);
    out[0] = static_cast<uint8_t>(packets);
    *encodedLength = packet;
    return packets;
}

// Codes a row with runs shorter than `minRun` taken into the literal
// stretches around them: fewer packets, a few bytes more. Returns the
// packet count.
uint32_t encodeMerged(const uint8_t* row, uint8_t* out, uint32_t length, uint32_t minRun,
                      uint32_t* encodedLength) {
    uint32_t o = 1;  // byte 0 is the packet count
    uint32_t packets = 0;
    uint32_t literalAt = 0;  // count byte of the pending literal stretch
    uint32_t literal = 0;
    auto closeLiteral = [&] {
        if (literal == 0) return;
        out[literalAt] = static_cast<uint8_t>(-static_cast<int32_t>(literal));
        ++packets;
        literal = 0;
    };
    auto addLiteral = [&](uint8_t x) {
        if (literal == 0) literalAt = o++;
        out[o++] = x;
        if (++literal == MAX_PACKET) closeLiteral();
    };
    for (uint32_t i = 0; i < length;) {
        uint32_t end = i + 1;
        while (end < length && row[end] == row[i]) ++end;
        for (uint32_t run = end - i; run >= minRun; run = end - i) {
            closeLiteral();
            uint32_t n = run < MAX_PACKET ? run : MAX_PACKET;
            out[o++] = static_cast<uint8_t>(n);
            out[o++] = row[i];
            ++packets;
            i += n;
        }
        for (; i < end; ++i) addLiteral(row[i]);
    }
    closeLiteral();
    out[0] = static_cast<uint8_t>(packets);
    *encodedLength = o;
    return packets;
}

}  // namespace

int32_t flicEncodeByteRunRow(const uint8_t* row, uint8_t* out, uint32_t length,
                             uint32_t* encodedLength) {
    // The count byte holds the row's packet count; readers that decode by it
    // need it exact, so a row of more than 255 packets is coded again with
    // ever longer runs taken into literals, and at last as literals alone.
    // A row longer than 255 literals of 127 bytes keeps its shortest coding.
    if (encodeRuns(row, out, length, encodedLength) <= MAX_ROW_PACKETS ||
        length > MAX_ROW_PACKETS * MAX_PACKET)
        return FLT_OK;
    for (uint32_t minRun : MERGED_MIN_RUNS)
        if (encodeMerged(row, out, length, minRun, encodedLength) <= MAX_ROW_PACKETS) break;
    return FLT_OK;
}

int32_t flicEncodeByteRunBody(HostBitmap* page, FlicBuffer* body, bool smallest) {
    uint32_t width = static_cast<uint32_t>(page->width);
    // The page fills bytes-per-line bytes; the encoder reads width bytes.
    uint32_t rowSize = page->bytesPerLine > width ? page->bytesPerLine : width;
    uint8_t* row = static_cast<uint8_t*>(FLIC_ALLOC(rowSize));
    if (row == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(row, 0, rowSize);
    FlicRowWork work{};
    int32_t result = smallest ? flicAllocRowWork(&work, width) : FLT_OK;

    uint64_t total = 0;
    uint64_t bound = encodedBound(rowSize);
    int32_t height = page->height;
    for (int32_t y = 0; y < height && result == FLT_OK; ++y) {
        result = flicGetImageRow(page, y, row, static_cast<int32_t>(width));
        if (result == FLT_OK && bound > MAX_BODY_SIZE) result = FLT_ERR_SIZE;
        if (result == FLT_OK) result = flicBufferReserve(body, static_cast<uint32_t>(bound));
        if (result != FLT_OK) break;
        uint32_t encoded = 0;
        if (smallest)
            flicEncodeByteRunRowSmallest(row, body->bytes + body->size, width, &work, &encoded);
        else
            flicEncodeByteRunRow(row, body->bytes + body->size, width, &encoded);
        total += encoded;
        if (total > MAX_BODY_SIZE) result = FLT_ERR_SIZE;
        body->size += encoded;
    }
    // An even chunk, for readers that round chunk sizes up: a zero byte
    // after the rows, which decoding never reaches.
    if (result == FLT_OK && total % 2 != 0) {
        const uint8_t pad = 0;
        result = flicBufferAppend(body, &pad, 1);
    }
    flicReleaseRowWork(&work);
    FLIC_FREE(row);
    return result;
}
