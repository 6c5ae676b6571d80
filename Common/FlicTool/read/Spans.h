// Fills and copies of the short spans that run and literal packets paint,
// in whole 16-byte steps, at least one whatever the span's length: a span
// that starts inside a row writes up to 15 bytes past the row's pixels (a
// copy reads as many more from its source), so a decoder keeps
// FLIC_SPAN_SLACK spare bytes after a row it fills this way (a row of no
// pixels gets a buffer of one byte and the spare bytes), and copies only
// from where the bytes after the span are its own to read. For rows that
// packets paint from left to right without gaps (BYTE_RUN): the bytes
// written past a span are painted again by the packets after it, or land
// in the spare bytes.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr uint32_t FLIC_SPAN_STEP = 16;
inline constexpr uint32_t FLIC_SPAN_SLACK = FLIC_SPAN_STEP;

// `to` [0, FLIC_SPAN_STEP) gets `value`.
inline void flicFillStep(uint8_t* to, uint8_t value) {
    // Two 8-byte stores: the pattern stays in a register.
    const uint64_t pattern = 0x0101010101010101ull * value;
    std::memcpy(to, &pattern, sizeof pattern);
    std::memcpy(to + sizeof pattern, &pattern, sizeof pattern);
}

// One packet's span in a row from `to`, cut at `rowEnd`, the end of the
// row's pixels (`to` is before it, or at it only in a row of no pixels):
// [0, min(n, rowEnd - to)) gets `value`, or `from`'s bytes. The first step
// is taken whatever n is, so a packet no longer than a step (most of them)
// costs one store and no loop; a copy's `from` holds at least a step more
// than the span.
inline void flicFillRowSpan(uint8_t* to, uint8_t value, uint32_t n, const uint8_t* rowEnd) {
    flicFillStep(to, value);
    if (n <= FLIC_SPAN_STEP) return;
    const auto room = static_cast<uint32_t>(rowEnd - to);
    const uint32_t fit = n < room ? n : room;
    for (uint32_t i = FLIC_SPAN_STEP; i < fit; i += FLIC_SPAN_STEP) flicFillStep(to + i, value);
}

inline void flicCopyRowSpan(uint8_t* to, const uint8_t* from, uint32_t n, const uint8_t* rowEnd) {
    std::memcpy(to, from, FLIC_SPAN_STEP);
    if (n <= FLIC_SPAN_STEP) return;
    const auto room = static_cast<uint32_t>(rowEnd - to);
    const uint32_t fit = n < room ? n : room;
    for (uint32_t i = FLIC_SPAN_STEP; i < fit; i += FLIC_SPAN_STEP) std::memcpy(to + i, from + i, FLIC_SPAN_STEP);
}

// Exact spans, for rows that packets paint with gaps between them (the
// delta chunks, whose skipped pixels keep the earlier page's): nothing is
// read or written past n bytes. Short spans are copied in two moves of a
// fixed size that overlap, longer ones in 16-byte steps and a last step
// that ends at the span's end; `to` and `from` never overlap.
inline void flicCopyExact(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n >= FLIC_SPAN_STEP) {
        uint32_t i = 0;
        for (; i + FLIC_SPAN_STEP <= n; i += FLIC_SPAN_STEP) std::memcpy(to + i, from + i, FLIC_SPAN_STEP);
        if (i < n) std::memcpy(to + n - FLIC_SPAN_STEP, from + n - FLIC_SPAN_STEP, FLIC_SPAN_STEP);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

// `to` [0, n) gets `first` and `second` in turn, as a word run paints them.
inline void flicFillWordsExact(uint8_t* to, uint8_t first, uint8_t second, uint32_t n) {
    // Two steps of the pattern, so that a step may start on either byte of the word.
    uint8_t pattern[2 * FLIC_SPAN_STEP];
    const uint64_t word = first | static_cast<uint64_t>(second) << 8;
    const uint64_t words = word * 0x0001000100010001ull;
    for (uint32_t i = 0; i < sizeof pattern; i += sizeof words) std::memcpy(pattern + i, &words, sizeof words);
    if (n < FLIC_SPAN_STEP) {
        flicCopyExact(to, pattern, n);
        return;
    }
    uint32_t i = 0;
    for (; i + FLIC_SPAN_STEP <= n; i += FLIC_SPAN_STEP) std::memcpy(to + i, pattern, FLIC_SPAN_STEP);
    // The last step starts at n - 16, on the byte of the word that falls there.
    if (i < n) std::memcpy(to + n - FLIC_SPAN_STEP, pattern + ((n - FLIC_SPAN_STEP) & 1), FLIC_SPAN_STEP);
}
