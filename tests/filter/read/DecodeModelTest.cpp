// BYTE_RUN and DELTA_FLC chunks of random packets, long enough to cross the
// chunk reader's blocks many times, decoded by the filter and by a plain
// model of the format's rules: every pixel must agree, for whole bodies and
// for bodies cut short anywhere (the rows before the cut kept, the result a
// read failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ReaderFixture.h"

namespace {

using fb::Bytes;

constexpr uint8_t START = 0x55;  // the bitmap before decoding

// A byte-run body: runs and literals of every length, some past the row's
// end, counts of 0 among them.
Bytes randomByteRun(std::mt19937& random, int width, int height) {
    Bytes body;
    for (int y = 0; y < height; ++y) {
        body.push_back(static_cast<uint8_t>(random()));  // packet count, not used
        for (int x = 0; x < width;) {
            uint32_t kind = random() % 8;
            uint32_t n = kind == 0 ? random() % 129 : 1 + random() % (kind < 4 ? 12 : 40);
            if (random() % 2 == 0) {
                n = std::min<uint32_t>(std::max<uint32_t>(n, 1), 128);
                body.push_back(static_cast<uint8_t>(-static_cast<int>(n)));
                for (uint32_t i = 0; i < n; ++i) body.push_back(static_cast<uint8_t>(random()));
            } else {
                n = std::min<uint32_t>(n, 127);
                body.push_back(static_cast<uint8_t>(n));
                body.push_back(static_cast<uint8_t>(random()));
            }
            x += static_cast<int>(n);
        }
    }
    return body;
}

// The model: rows painted until full, packets past the row cut; rows of a
// body that ends early stay as they were.
Bytes modelByteRun(const Bytes& body, int width, int height, bool* whole) {
    Bytes pixels(static_cast<size_t>(width) * height, START);
    size_t at = 0;
    *whole = false;
    for (int y = 0; y < height; ++y) {
        Bytes row(width, 0);
        if (at >= body.size()) return pixels;
        ++at;
        int x = 0;
        do {
            if (at >= body.size()) return pixels;
            uint8_t count = body[at++];
            int n = count & 0x80 ? 256 - count : count;
            if (count & 0x80) {
                if (at + n > body.size()) return pixels;
                for (int i = 0; i < n; ++i)
                    if (x + i < width) row[x + i] = body[at + i];
                at += n;
            } else {
                if (at >= body.size()) return pixels;
                for (int i = 0; i < n; ++i)
                    if (x + i < width) row[x + i] = body[at];
                ++at;
            }
            x += n;
        } while (x < width);
        std::copy(row.begin(), row.end(), pixels.begin() + static_cast<size_t>(y) * width);
    }
    *whole = true;
    return pixels;
}

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A DELTA_FLC body: row skips, lines with and without a last-pixel opcode,
// skips and literal and run packets of every length, some past the row's end.
Bytes randomDeltaFlc(std::mt19937& random, int width, int height) {
    Bytes lines;
    uint16_t count = 0;
    for (int y = 0; y < height; ++y) {
        if (random() % 5 == 0) {
            uint16_t skip = static_cast<uint16_t>(1 + random() % 3);
            put16(lines, static_cast<uint16_t>(-skip));
            y += skip - 1;
            continue;
        }
        if (width % 2 != 0 && random() % 3 == 0) put16(lines, static_cast<uint16_t>(0x8000 | (random() & 0xFF)));
        Bytes packets;
        uint16_t n = 0;
        for (int x = 0; x < width && n < 200; ++n) {
            uint8_t skip = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 8);
            uint32_t words = random() % 6 == 0 ? 1 + random() % 127 : 1 + random() % 6;
            packets.push_back(skip);
            if (random() % 3 == 0) {
                words = std::min<uint32_t>(words, 128);
                packets.push_back(static_cast<uint8_t>(-static_cast<int>(words)));
                packets.push_back(static_cast<uint8_t>(random()));
                packets.push_back(static_cast<uint8_t>(random()));
            } else {
                packets.push_back(static_cast<uint8_t>(words));
                for (uint32_t i = 0; i < 2 * words; ++i) packets.push_back(static_cast<uint8_t>(random()));
            }
            x += skip + static_cast<int>(2 * words);
        }
        put16(lines, n);
        lines.insert(lines.end(), packets.begin(), packets.end());
        ++count;
    }
    Bytes body;
    put16(body, count);
    body.insert(body.end(), lines.begin(), lines.end());
    return body;
}

// The model: each line patches its row from the page before; pixels past
// the row are dropped; a body that ends early keeps the lines before it.
Bytes modelDeltaFlc(const Bytes& body, const Bytes& before, int width, int height, bool* whole) {
    Bytes pixels = before;
    size_t at = 0;
    *whole = false;
    auto word = [&](uint16_t* w) {
        if (at + 2 > body.size()) return false;
        *w = static_cast<uint16_t>(body[at] | body[at + 1] << 8);
        at += 2;
        return true;
    };
    uint16_t lines;
    if (!word(&lines)) return pixels;
    int y = 0;
    for (uint32_t counted = 0; counted < lines && y < height;) {
        uint16_t op;
        if (!word(&op)) return pixels;
        if ((op & 0xC000) == 0xC000) {
            y += static_cast<uint16_t>(-op);
            continue;
        }
        Bytes row(pixels.begin() + static_cast<size_t>(y) * width,
                  pixels.begin() + static_cast<size_t>(y + 1) * width);
        uint16_t packets = op;
        if ((op & 0xC000) == 0x8000) {
            row[width - 1] = static_cast<uint8_t>(op);
            if (!word(&packets)) return pixels;
        }
        int x = 0;
        for (uint16_t p = 0; p < packets; ++p) {
            if (at + 2 > body.size()) return pixels;
            x += body[at];
            auto c = static_cast<int8_t>(body[at + 1]);
            at += 2;
            int n = c < 0 ? -c : c;
            if (at + (c < 0 ? 2 : 2 * n) > body.size()) return pixels;
            for (int i = 0; i < 2 * n; ++i)
                if (x + i < width) row[x + i] = c < 0 ? body[at + (i & 1)] : body[at + i];
            at += c < 0 ? 2 : 2 * n;
            x += 2 * n;
        }
        std::copy(row.begin(), row.end(), pixels.begin() + static_cast<size_t>(y) * width);
        ++y;
        ++counted;
    }
    *whole = true;
    return pixels;
}

TEST(DecodeModel, ByteRunAgreesWithThePlainModel) {
    std::mt19937 random(5);
    for (int width : {1, 7, 300, 1031}) {
        const int height = 24;
        Bytes body = randomByteRun(random, width, height);
        for (size_t cut : {body.size(), body.size() - 1, body.size() / 2, body.size() / 3 + 1}) {
            SCOPED_TRACE(testing::Message() << width << " wide, " << cut << " of " << body.size());
            Bytes given(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
            bool whole = false;
            Bytes expected = modelByteRun(given, width, height, &whole);
            rf::Decoder d(width, height, given);
            d.setPixels(Bytes(static_cast<size_t>(width) * height, START));
            EXPECT_EQ(flicDecodeByteRun(d.state, d.file, width, height), whole ? FLT_OK : FLT_ERR_READ);
            EXPECT_EQ(d.pixels(), expected);
        }
    }
    th::expectNoLeaks();
}

TEST(DecodeModel, DeltaFlcAgreesWithThePlainModel) {
    std::mt19937 random(9);
    for (int width : {2, 9, 320, 1001}) {
        const int height = 30;
        Bytes before(static_cast<size_t>(width) * height);
        for (uint8_t& b : before) b = static_cast<uint8_t>(random());
        Bytes body = randomDeltaFlc(random, width, height);
        for (size_t cut : {body.size(), body.size() - 1, body.size() / 2, body.size() / 5 + 3}) {
            SCOPED_TRACE(testing::Message() << width << " wide, " << cut << " of " << body.size());
            Bytes given(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
            bool whole = false;
            Bytes expected = modelDeltaFlc(given, before, width, height, &whole);
            rf::Decoder d(width, height, given);
            d.setPixels(before);
            EXPECT_EQ(flicDecodeDeltaFlc(d.state, d.file, &d.header), whole ? FLT_OK : FLT_ERR_READ);
            EXPECT_EQ(d.pixels(), expected);
        }
    }
    th::expectNoLeaks();
}

}  // namespace
