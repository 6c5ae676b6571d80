// Byte-run row encoding: the worked vectors, the packet limits, and rows of
// every kind decoded back by an independent decoder written here.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "DeltaReference.h"
#include "FlicTool.h"
#include "TestHost.h"

namespace {

using th::Bytes;

Bytes encode(const Bytes& row) {
    Bytes out(2 * row.size() + 2, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(
        flicEncodeByteRunRow(row.data(), out.data(), static_cast<uint32_t>(row.size()), &length),
        FLT_OK);
    EXPECT_LE(length, out.size());
    out.resize(length);
    return out;
}

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(ByteRunEncode, Vectors) {
    struct Case {
        Bytes row;
        Bytes encoded;
    };
    Bytes r127 = repeat(127, 4);
    Bytes r128 = repeat(128, 4);
    const Case cases[] = {
        {{5, 5, 5, 7, 8, 8}, {0x03, 0x03, 0x05, 0xFF, 0x07, 0x02, 0x08}},
        {{1, 2}, {0x01, 0xFE, 0x01, 0x02}},
        {repeat(300, 9), {0x03, 0x7F, 0x09, 0x7F, 0x09, 0x2E, 0x09}},
        {{6}, {0x01, 0x01, 0x06}},
        {r127, {0x01, 0x7F, 0x04}},
        {r128, {0x02, 0x7F, 0x04, 0x01, 0x04}},
        {{1, 2, 2, 3}, {0x03, 0xFF, 0x01, 0x02, 0x02, 0xFF, 0x03}},
        {{1, 2, 3, 3, 3}, {0x02, 0xFE, 0x01, 0x02, 0x03, 0x03}},
        {{}, {0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.row), c.encoded) << c.row.size() << " bytes";
}

TEST(ByteRunEncode, LiteralStretchesAreSplitAt127) {
    Bytes row(300);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i);
    Bytes e = encode(row);
    ASSERT_EQ(e.size(), 1u + 128 + 128 + 47);
    EXPECT_EQ(e[0], 3);
    EXPECT_EQ(e[1], 0x81);  // -127
    EXPECT_EQ(e[129], 0x81);
    EXPECT_EQ(e[257], 0xD2);  // -46
}

TEST(ByteRunEncode, SingleBytesBetweenOthersStayLiteral) {
    Bytes e = encode({1, 1, 2, 3, 3});
    EXPECT_EQ(e, (Bytes{0x03, 0x02, 0x01, 0xFF, 0x02, 0x02, 0x03}));
    int packets = 0;
    for (size_t i = 1; i < e.size();) {
        int8_t c = static_cast<int8_t>(e[i]);
        EXPECT_NE(c, 1) << "a run packet of one byte";
        i += c < 0 ? 1 + static_cast<size_t>(-c) : 2;
        ++packets;
    }
    EXPECT_EQ(packets, 3);
}

TEST(ByteRunEncode, RowsOfEveryKindDecodeBack) {
    std::mt19937 rng(7);
    for (size_t width : {1u, 2u, 3u, 126u, 127u, 128u, 129u, 254u, 255u, 256u, 700u, 1025u}) {
        for (int kind = 0; kind < 5; ++kind) {
            Bytes row(width);
            for (size_t i = 0; i < width; ++i) {
                uint32_t r = rng();
                switch (kind) {
                    case 0: row[i] = static_cast<uint8_t>(r); break;                   // noise
                    case 1: row[i] = 9; break;                                         // flat
                    case 2: row[i] = static_cast<uint8_t>(i / 130); break;             // long runs
                    case 3: row[i] = static_cast<uint8_t>(r % 3 == 0 ? r : 4); break;  // mixed
                    default: row[i] = static_cast<uint8_t>((i / 2) & 1); break;  // runs of two
                }
            }
            Bytes e = encode(row);
            int packets = 0;
            EXPECT_EQ(wt::decodeByteRunRow(e, width, &packets), row) << width << " kind " << kind;
            EXPECT_EQ(e[0], packets) << "the count byte holds the packets exactly";
            EXPECT_LE(e.size(), 2 * width + 2);
        }
    }
}

// Rows whose runs would take more than 255 packets (noisy 640-pixel rows,
// few-colour 1000-pixel rows) are coded with short runs taken into
// literals: the count byte stays exact, for readers that decode by it, at a
// cost of a few bytes. A row too long for 255 packets of 127 bytes keeps its
// shortest coding, its count modulo 256.
TEST(ByteRunEncode, RowsOfMoreThan255PacketsKeepAnExactCount) {
    std::mt19937 rng(11);
    struct Case {
        const char* name;
        size_t width;
        int colours;  // 0: runs of two and single bytes in turn
    } cases[] = {{"runs of two", 640, 0},
                 {"three colours", 1000, 3},
                 {"two colours", 1000, 2},
                 {"widest exact", 255 * 127, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes row(c.width);
        for (size_t i = 0; i < c.width; ++i)
            row[i] = c.colours == 0 ? static_cast<uint8_t>(i % 3 == 2 ? 50 + i % 7 : i / 3 % 2)
                                    : static_cast<uint8_t>(rng() % c.colours);
        Bytes e = encode(row);
        int packets = 0;
        EXPECT_EQ(wt::decodeByteRunRow(e, c.width, &packets), row);
        EXPECT_LE(packets, 255);
        EXPECT_EQ(e[0], packets);
        EXPECT_LE(e.size(), c.width + c.width / 127 + 2);
    }
    Bytes wide(255 * 127 + 1);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i / 2 % 2);
    Bytes e = encode(wide);
    int packets = 0;
    EXPECT_EQ(wt::decodeByteRunRow(e, wide.size(), &packets), wide);
    EXPECT_EQ(e[0], static_cast<uint8_t>(packets));
}

}  // namespace
