// Builds FLIC bytes from small named pieces (headers, frames, chunks and
// packets) for test fixtures, fuzz seeds and benchmark animations, apart
// from the filter's own writers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fb {

using Bytes = std::vector<uint8_t>;

void put8(Bytes& b, uint8_t v);
void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void append(Bytes& b, const Bytes& more);
Bytes cat(std::initializer_list<Bytes> parts);

// A 128-byte header. `size` 0 means "fill in later" (FlicBuilder does).
struct HeaderFields {
    uint16_t type = 0xAF12;
    uint16_t frames = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t depth = 8;
    uint16_t flags = 3;
    uint32_t speed = 0;
    uint32_t size = 0;
    uint32_t firstFrame = 128;
    uint32_t secondFrame = 0;
};
Bytes header(const HeaderFields& fields);

// A chunk: 6-byte header (size = 6 + body unless given) and body.
Bytes chunk(uint16_t type, const Bytes& body, uint32_t declaredSize = 0);
// A chunk whose body is padded to an even length, as FLC writers do; the
// size counts the pad byte.
Bytes evenChunk(uint16_t type, const Bytes& body);
// A frame: 16-byte header (size = 16 + chunks unless given) and its chunks.
Bytes frame(const std::vector<Bytes>& chunks, uint16_t type = 0xF1FA, uint32_t declaredSize = 0,
            int32_t declaredChunks = -1);

// Colour packets: skip, count (0 = 256) and count x (r, g, b).
struct ColorPacket {
    uint8_t skip;
    uint8_t count;
    Bytes rgb;
};
Bytes colorBody(const std::vector<ColorPacket>& packets);
// COLOR_256 chunk carrying one packet with all 256 colours of an RGB table.
Bytes color256(const Bytes& rgb768);
// COLOR_64 chunk (components 0..63) carrying all 256 colours.
Bytes color64(const Bytes& rgb768);

// BYTE_RUN body of a page, coded with literal packets only (independent of
// the filter's encoder).
Bytes byteRunBody(int width, int height, const Bytes& pixels);
// FLI_COPY body: the pixels as they are.
Bytes copyBody(const Bytes& pixels);

// A whole file: header plus frames; the header's size and frame count are
// filled in (frames = pages, that is every frame but a final ring frame when
// `ringFrame` is set).
struct FlicFile {
    HeaderFields fields;
    std::vector<Bytes> frames;
    bool ringFrame = false;
    Bytes bytes() const;
};

// A palette with entry i = (i, 255 - i, i * 7) for tests that need distinct colours.
Bytes testPalette(uint8_t seed = 0);

}  // namespace fb
