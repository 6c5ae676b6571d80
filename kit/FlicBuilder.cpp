/*
 * Assembles FLIC files in memory, from little-endian integers up through colour packets, chunks
 * and frames to a whole file. The composing functions return new byte vectors that the next level
 * copies in, so a size is taken from a body that is already finished. Sizes and counts can also be
 * given by the caller, which allows headers that disagree with the bytes behind them.
 */
#include "FlicBuilder.h"

namespace fb {

void put8(Bytes& b, uint8_t v) { b.push_back(v); }

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

Bytes header(const HeaderFields& f) {
    Bytes b;
    put32(b, f.size);
    put16(b, f.type);
    put16(b, f.frames);
    put16(b, f.width);
    put16(b, f.height);
    put16(b, f.depth);
    put16(b, f.flags);
    put32(b, f.speed);
    // The fields so far end at byte 20; zeros fill the gap up to offset 80, where the two frame
    // offsets go.
    b.resize(80, 0);
    put32(b, f.firstFrame);
    put32(b, f.secondFrame);
    b.resize(128, 0);
    return b;
}

Bytes chunk(uint16_t type, const Bytes& body, uint32_t declaredSize) {
    Bytes b;
    // A declared size of 0 means "compute it", so a chunk cannot claim size 0 through this
    // parameter.
    put32(b, declaredSize ? declaredSize : static_cast<uint32_t>(6 + body.size()));
    put16(b, type);
    append(b, body);
    return b;
}

// A 3-byte body becomes 4 bytes and the chunk declares 10.
Bytes evenChunk(uint16_t type, const Bytes& body) {
    if (body.size() % 2 == 0) return chunk(type, body);
    Bytes padded = body;
    padded.push_back(0);
    return chunk(type, padded);
}

Bytes frame(const std::vector<Bytes>& chunks, uint16_t type, uint32_t declaredSize,
            int32_t declaredChunks) {
    Bytes body;
    for (const Bytes& c : chunks) append(body, c);
    Bytes b;
    put32(b, declaredSize ? declaredSize : static_cast<uint32_t>(16 + body.size()));
    put16(b, type);
    // Unlike the size, 0 is a count the caller can declare; only a negative value counts the
    // chunks.
    put16(b, static_cast<uint16_t>(declaredChunks >= 0 ? declaredChunks : chunks.size()));
    b.resize(16, 0);
    append(b, body);
    return b;
}

Bytes colorBody(const std::vector<ColorPacket>& packets) {
    Bytes b;
    put16(b, static_cast<uint16_t>(packets.size()));
    for (const ColorPacket& p : packets) {
        put8(b, p.skip);
        put8(b, p.count);
        append(b, p.rgb);
    }
    return b;
}

Bytes color256(const Bytes& rgb768) { return chunk(4, colorBody({{0, 0, rgb768}})); }

Bytes color64(const Bytes& rgb768) {
    Bytes six(rgb768.size());
    // Dropping two bits takes 0..255 to 0..63: 255 becomes 63.
    for (size_t i = 0; i < rgb768.size(); ++i) six[i] = rgb768[i] >> 2;
    return chunk(11, colorBody({{0, 0, six}}));
}

Bytes byteRunBody(int width, int height, const Bytes& pixels) {
    Bytes b;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * width;
        Bytes packets;
        int count = 0;
        // A packet holds at most 128 pixels, its length stored negated to mark literals: a row of
        // 300 becomes packets of 128, 128 and 44, with length bytes 0x80, 0x80 and 0xD4 after a
        // packet count of 3.
        for (int x = 0; x < width; x += 128) {
            int n = width - x < 128 ? width - x : 128;
            put8(packets, static_cast<uint8_t>(-n));
            packets.insert(packets.end(), row + x, row + x + n);
            ++count;
        }
        put8(b, static_cast<uint8_t>(count));
        append(b, packets);
    }
    return b;
}

Bytes copyBody(const Bytes& pixels) { return pixels; }

Bytes FlicFile::bytes() const {
    HeaderFields f = fields;
    size_t total = 128;
    for (const Bytes& fr : frames) total += fr.size();
    if (f.size == 0) f.size = static_cast<uint32_t>(total);
    // Only fields left at 0 are filled in, so a caller's own values survive. Four frames with
    // `ringFrame` set give a count of 3.
    if (f.frames == 0) f.frames = static_cast<uint16_t>(frames.size() - (ringFrame ? 1 : 0));
    if (f.secondFrame == 0 && frames.size() > 1)
        f.secondFrame = static_cast<uint32_t>(128 + frames[0].size());
    Bytes out = header(f);
    for (const Bytes& fr : frames) append(out, fr);
    return out;
}

Bytes testPalette(uint8_t seed) {
    Bytes p(768);
    for (int i = 0; i < 256; ++i) {
        // The casts wrap modulo 256: with seed 2, entry 1 is (3, 4, 17), its green being 260 -
        // 256.
        p[i * 3 + 0] = static_cast<uint8_t>(i + seed);
        p[i * 3 + 1] = static_cast<uint8_t>(255 - i + seed * 3);
        p[i * 3 + 2] = static_cast<uint8_t>(i * 7 + seed * 5);
    }
    return p;
}

}  // namespace fb
