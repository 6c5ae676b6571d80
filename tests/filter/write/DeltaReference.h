// Rows, lines and chunks decoded for the write tests: byte-run rows and
// delta packets by decoders written here from the published definitions,
// and whole delta chunks through the filter's own delta decoders.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FlicTool.h"
#include "TestHost.h"

namespace wt {

// Decodes one BYTE_RUN row of `width` pixels (its first byte the packet
// count, which it passes over): a negative count is that many literal bytes,
// a positive one a run of the byte after it. Counts the packets in
// *packets; expects no empty run and nothing after the last packet.
inline th::Bytes decodeByteRunRow(const th::Bytes& coded, size_t width, int* packets) {
    th::Bytes row;
    size_t i = 1;
    *packets = 0;
    while (row.size() < width && i < coded.size()) {
        auto count = static_cast<int8_t>(coded[i++]);
        ++*packets;
        if (count < 0) {
            for (int k = 0; k < -count && i < coded.size(); ++k) row.push_back(coded[i++]);
        } else {
            EXPECT_GT(count, 0) << "no empty runs";
            if (i < coded.size()) row.insert(row.end(), static_cast<size_t>(count), coded[i++]);
        }
    }
    EXPECT_EQ(i, coded.size()) << "nothing after the last packet";
    return row;
}

// Applies `packets` delta packets of `unit`-byte units (2: DELTA_FLC words,
// 1: DELTA_FLI bytes) from bytes[*i] on to `row`, `width` pixels: a skip
// byte, a signed count (positive: that many units copied, negative: one unit
// repeated), the units. Advances *i; false when they run past the bytes or
// the row.
inline bool applyPackets(const th::Bytes& bytes, size_t* i, int packets, int unit, uint8_t* row,
                         int width) {
    int x = 0;
    for (int p = 0; p < packets; ++p) {
        if (*i + 2 > bytes.size()) return false;
        x += bytes[*i];
        int count = static_cast<int8_t>(bytes[*i + 1]);
        *i += 2;
        int units = count < 0 ? -count : count;
        size_t data = static_cast<size_t>(unit) * (count < 0 ? 1 : units);
        if (*i + data > bytes.size() || x + unit * units > width) return false;
        for (int k = 0; k < units; ++k)
            for (int b = 0; b < unit; ++b) row[x++] = bytes[*i + (count < 0 ? 0 : unit * k) + b];
        *i += data;
    }
    return true;
}

using DeltaDecoder = int32_t (*)(FlicDecoderState*, int64_t, const FlicHeader*);

// The page after the filter's `decode` (flicDecodeDeltaFli or
// flicDecodeDeltaFlc) applies `chunk`, header included, to a page that holds
// `earlier`.
inline th::Bytes decodeChunk(DeltaDecoder decode, int w, int h, const th::Bytes& chunk,
                             const th::Bytes& earlier) {
    std::string path = th::tempPath("delta-chunk.bin");
    th::writeFile(path, chunk);
    int64_t f = krnFileOpen(path.c_str(), KRN_O_RDWR, KRN_S_IWRITE);
    krnFileSeek(f, FLIC_CHUNK_HEADER_SIZE, KRN_SEEK_SET);
    th::PageBitmap target(w, h, earlier);
    FlicDecoderState state{};
    state.workingBitmap = &target.b;
    state.readLimit = FLIC_NO_READ_LIMIT;
    FlicHeader header{};
    header.width = static_cast<uint16_t>(w);
    header.height = static_cast<uint16_t>(h);
    EXPECT_EQ(decode(&state, f, &header), FLT_OK);
    krnFileClose(f);
    return target.pixels();
}

}  // namespace wt
