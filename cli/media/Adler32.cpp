#include "media/Adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t ADLER_BASE = 65521;  // the largest prime below 2^16
// Bytes summed before the sums must be reduced, so that they stay within 32
// bits; a multiple of the 16 bytes taken at a time.
constexpr size_t ADLER_RUN = 5536;

}  // namespace

uint32_t adler32Update(uint32_t adler, const uint8_t* bytes, size_t count) {
    uint64_t a = adler & 0xFFFF;
    uint64_t b = adler >> 16;
#if defined(__SSE2__)
    // For 16 bytes x0..x15 after sum a: a grows by the bytes' sum, and b by
    // 16 a plus the bytes weighted 16, 15, ..., 1.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (count >= 16) {
        const size_t blocks = (count < ADLER_RUN ? count : ADLER_RUN) / 16;
        __m128i sums = zero;        // the bytes' sum so far (two 64-bit lanes)
        __m128i sumsBefore = zero;  // the sums before each block, added up
        __m128i weighted = zero;    // the weighted bytes (four 32-bit lanes)
        for (size_t i = 0; i < blocks; ++i, bytes += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            sumsBefore = _mm_add_epi64(sumsBefore, sums);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(x, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHigh));
        }
        alignas(16) uint64_t s[2];
        alignas(16) uint64_t before[2];
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(before), sumsBefore);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
        b = (b + a * blocks * 16 + 16 * (before[0] + before[1]) + w[0] + w[1] + w[2] + w[3]) % ADLER_BASE;
        a = (a + s[0] + s[1]) % ADLER_BASE;
        count -= blocks * 16;
    }
#endif
    while (count > 0) {
        size_t run = count < ADLER_RUN ? count : ADLER_RUN;
        count -= run;
        for (; run > 0; --run) {
            a += *bytes++;
            b += a;
        }
        a %= ADLER_BASE;
        b %= ADLER_BASE;
    }
    return static_cast<uint32_t>(b << 16 | a);
}
