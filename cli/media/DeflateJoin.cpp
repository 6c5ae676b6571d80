#include "media/DeflateJoin.h"

#include <array>

namespace {

// The stream's layout (RFC 1951): block types, code sizes, the order in
// which a dynamic block lists its code-length code, and the extra bits of
// each length and distance symbol.
constexpr uint32_t BLOCK_STORED = 0;
constexpr uint32_t BLOCK_FIXED = 1;
constexpr uint32_t BLOCK_DYNAMIC = 2;
constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned LITERAL_LENGTH_SYMBOLS = 288;
constexpr unsigned DISTANCE_SYMBOLS = 32;
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;
constexpr int END_OF_BLOCK = 256;
constexpr int FIRST_LENGTH = 257;
constexpr std::array<uint8_t, CODE_LENGTH_SYMBOLS> CODE_LENGTH_ORDER = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr std::array<uint8_t, 29> LENGTH_EXTRA_BITS = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> DISTANCE_EXTRA_BITS = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// An empty stored block after the 3 zero bits of its header and the
// padding: its length and the length's complement.
constexpr std::array<uint8_t, 4> EMPTY_STORED_LENGTHS = {0x00, 0x00, 0xFF, 0xFF};

// Bits read from the first byte's lowest up; bits past the end read as 0
// and make `overrun` true, so that a walk over damaged data stops.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;

    uint32_t peek(unsigned count) const {
        const size_t byte = bit >> 3;
        uint64_t window = 0;
        for (size_t i = 0; i < 8 && byte + i < size; ++i)
            window |= uint64_t{data[byte + i]} << (8 * i);
        return static_cast<uint32_t>(window >> (bit & 7)) & ((uint32_t{1} << count) - 1);
    }
    uint32_t take(unsigned count) {
        uint32_t value = peek(count);
        bit += count;
        return value;
    }
    bool overrun() const { return bit > size * 8; }
};

// A prefix code: the codes of up to FAST_BITS bits found by one table
// look-up, longer ones code bit by code bit.
constexpr unsigned FAST_BITS = 10;
struct PrefixCode {
    std::array<uint16_t, size_t{1} << FAST_BITS> fast{};     // symbol << 4 | bits; 0 when longer
    std::array<uint16_t, MAX_CODE_BITS + 1> counts{};        // codes of each length
    std::array<uint16_t, LITERAL_LENGTH_SYMBOLS> symbols{};  // in code order

    // False when the lengths over-subscribe the code.
    bool build(const uint8_t* lengths, unsigned count) {
        counts.fill(0);
        fast.fill(0);
        for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
        counts[0] = 0;
        int32_t left = 1;
        for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
            left = left * 2 - counts[bits];
            if (left < 0) return false;
        }
        std::array<uint16_t, MAX_CODE_BITS + 2> offsets{};
        std::array<uint32_t, MAX_CODE_BITS + 1> nextCode{};
        uint32_t code = 0;
        for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
            offsets[bits + 1] = static_cast<uint16_t>(offsets[bits] + counts[bits]);
            code = (code + counts[bits - 1]) << 1;
            nextCode[bits] = code;
        }
        for (unsigned s = 0; s < count; ++s) {
            const unsigned bits = lengths[s];
            if (bits == 0) continue;
            symbols[offsets[bits]++] = static_cast<uint16_t>(s);
            const uint32_t c = nextCode[bits]++;
            if (bits > FAST_BITS) continue;
            // The stream holds a code's first bit first: the table is indexed reversed.
            uint32_t reversed = 0;
            for (unsigned i = 0; i < bits; ++i) reversed |= ((c >> i) & 1) << (bits - 1 - i);
            for (uint32_t at = reversed; at < fast.size(); at += uint32_t{1} << bits)
                fast[at] = static_cast<uint16_t>(s << 4 | bits);
        }
        return true;
    }

    // The next symbol, or -1 when the bits are no code.
    int decode(BitReader& in) const {
        if (const uint16_t entry = fast[in.peek(FAST_BITS)]; entry != 0) {
            in.bit += entry & 15;
            return entry >> 4;
        }
        int32_t code = 0, first = 0, index = 0;
        for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
            code |= static_cast<int32_t>(in.take(1));
            const int32_t count = counts[bits];
            if (code - first < count) return symbols[static_cast<size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }
};

const PrefixCode& fixedLiterals() {
    static const PrefixCode code = [] {
        std::array<uint8_t, LITERAL_LENGTH_SYMBOLS> lengths{};
        for (unsigned s = 0; s < LITERAL_LENGTH_SYMBOLS; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        PrefixCode c;
        c.build(lengths.data(), LITERAL_LENGTH_SYMBOLS);
        return c;
    }();
    return code;
}

const PrefixCode& fixedDistances() {
    static const PrefixCode code = [] {
        std::array<uint8_t, DISTANCE_SYMBOLS> lengths{};
        lengths.fill(5);
        PrefixCode c;
        c.build(lengths.data(), DISTANCE_SYMBOLS);
        return c;
    }();
    return code;
}

// A dynamic block's two codes, from its header.
bool readDynamicCodes(BitReader& in, PrefixCode& literals, PrefixCode& distances) {
    const unsigned literalCount = in.take(5) + 257;
    const unsigned distanceCount = in.take(5) + 1;
    const unsigned lengthCodeCount = in.take(4) + 4;
    if (literalCount > 286 || distanceCount > 30) return false;
    std::array<uint8_t, CODE_LENGTH_SYMBOLS> lengthCodeLengths{};
    for (unsigned i = 0; i < lengthCodeCount; ++i)
        lengthCodeLengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(in.take(3));
    PrefixCode lengthCode;
    if (!lengthCode.build(lengthCodeLengths.data(), CODE_LENGTH_SYMBOLS)) return false;
    std::array<uint8_t, LITERAL_LENGTH_SYMBOLS + DISTANCE_SYMBOLS> lengths{};
    const unsigned total = literalCount + distanceCount;
    for (unsigned at = 0; at < total;) {
        const int symbol = lengthCode.decode(in);
        if (symbol < 0 || in.overrun()) return false;
        if (symbol < 16) {
            lengths[at++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (at == 0) return false;
            value = lengths[at - 1];
            repeat = 3 + in.take(2);
        } else {
            repeat = symbol == 17 ? 3 + in.take(3) : 11 + in.take(7);
        }
        if (at + repeat > total) return false;
        for (; repeat > 0; --repeat) lengths[at++] = value;
    }
    if (lengths[END_OF_BLOCK] == 0) return false;
    return literals.build(lengths.data(), literalCount) &&
           distances.build(lengths.data() + literalCount, distanceCount);
}

// Steps over a compressed block's symbols up to its end-of-block code.
bool skipSymbols(BitReader& in, const PrefixCode& literals, const PrefixCode& distances) {
    for (;;) {
        const int symbol = literals.decode(in);
        if (symbol < 0 || in.overrun()) return false;
        if (symbol < END_OF_BLOCK) continue;
        if (symbol == END_OF_BLOCK) return true;
        const size_t length = static_cast<size_t>(symbol - FIRST_LENGTH);
        if (length >= LENGTH_EXTRA_BITS.size()) return false;
        in.bit += LENGTH_EXTRA_BITS[length];
        const int distance = distances.decode(in);
        if (distance < 0 || static_cast<size_t>(distance) >= DISTANCE_EXTRA_BITS.size())
            return false;
        in.bit += DISTANCE_EXTRA_BITS[static_cast<size_t>(distance)];
    }
}

}  // namespace

bool findDeflateEnd(const uint8_t* data, size_t size, DeflateEnd& end) {
    BitReader in{data, size};
    PrefixCode literals, distances;
    for (;;) {
        const size_t header = in.bit;
        const bool last = in.take(1) == 1;
        const uint32_t type = in.take(2);
        if (type == BLOCK_STORED) {
            const size_t byte = (in.bit + 7) / 8;
            if (byte + 4 > size) return false;
            const size_t length = data[byte] | size_t{data[byte + 1]} << 8;
            const size_t complement = data[byte + 2] | size_t{data[byte + 3]} << 8;
            if ((length ^ complement) != 0xFFFF) return false;
            in.bit = (byte + 4 + length) * 8;
        } else if (type == BLOCK_FIXED) {
            if (!skipSymbols(in, fixedLiterals(), fixedDistances())) return false;
        } else if (type == BLOCK_DYNAMIC) {
            if (!readDynamicCodes(in, literals, distances) || !skipSymbols(in, literals, distances))
                return false;
        } else {
            return false;
        }
        if (in.overrun()) return false;
        if (last) {
            end = {header, in.bit};
            return true;
        }
    }
}

bool continueDeflateStream(std::vector<uint8_t>& stream) {
    DeflateEnd end;
    if (!findDeflateEnd(stream.data(), stream.size(), end)) return false;
    stream[end.lastHeaderBit / 8] &= static_cast<uint8_t>(~(1u << (end.lastHeaderBit % 8)));
    // The stored block's 3 header bits (all 0) follow the last code, then
    // zero bits to the byte boundary: the padding after the code is cleared
    // and the stream cut or grown to hold them.
    stream.resize((end.endBit + 7) / 8);
    if (const unsigned used = end.endBit % 8; used != 0)
        stream.back() &= static_cast<uint8_t>((1u << used) - 1);
    stream.resize((end.endBit + 3 + 7) / 8, 0);
    stream.insert(stream.end(), EMPTY_STORED_LENGTHS.begin(), EMPTY_STORED_LENGTHS.end());
    return true;
}
