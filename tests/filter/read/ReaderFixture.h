// A decoder under test: a file of chunk bytes on disk, opened through the
// kernel, and a decoder state with a working bitmap of a given size.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace rf {

using fb::Bytes;

struct Decoder {
    FlicHeader header{};
    FilterDataBlock data{};
    FlicDecoderState* state = nullptr;
    int64_t file = KRN_NO_FILE;

    // `body` is what the decoder reads, from its first byte on.
    Decoder(int width, int height, const Bytes& body, uint16_t type = FLIC_TYPE_FLC) {
        header.type = type;
        header.width = static_cast<uint16_t>(width);
        header.height = static_cast<uint16_t>(height);
        header.depth = FLC_DEPTH;
        EXPECT_EQ(flicCreateState(&header, &data), FLT_OK);
        state = data.state;
        std::string path = th::tempPath("decoder-input");
        th::writeFile(path, body);
        file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
        EXPECT_NE(file, KRN_NO_FILE);
    }
    ~Decoder() {
        if (file != KRN_NO_FILE) krnFileClose(file);
        th::freeData(&data);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    Bytes pixels() const {
        Bytes out(static_cast<size_t>(header.width) * header.height);
        for (int y = 0; y < header.height; ++y)
            krnBitmapGetRow(state->workingBitmap, out.data() + y * header.width, y, header.width);
        return out;
    }
    void setPixels(const Bytes& pixels) {
        for (int y = 0; y < header.height; ++y)
            krnBitmapPutRow(state->workingBitmap, pixels.data() + y * header.width, y, header.width);
    }
    // Colour table of the working bitmap as red, green, blue.
    Bytes bitmapRgb() const {
        uint8_t table[1024] = {};
        int n = morvixBitmapColors(state->workingBitmap, table);
        Bytes rgb(static_cast<size_t>(n) * 3);
        rgbFromHostColors(table, n, rgb.data());
        return rgb;
    }
    Bytes palette() const { return Bytes(state->palette, state->palette + FLIC_RGB_TABLE_SIZE); }
    int64_t position() const { return krnFileSeek(file, 0, KRN_SEEK_CUR); }
};

}  // namespace rf
