#include "media/GifLzw.h"

#include <algorithm>
#include <array>

namespace {

// Every colour table the tool writes has 256 entries: 8-bit pixels, codes
// of 9 to 12 bits after the two special codes.
constexpr unsigned MIN_CODE_SIZE = 8;
constexpr uint32_t CLEAR_CODE = 1u << MIN_CODE_SIZE;
constexpr uint32_t END_CODE = CLEAR_CODE + 1;
constexpr uint32_t FIRST_FREE_CODE = END_CODE + 1;
constexpr unsigned MAX_CODE_SIZE = 12;
// The dictionary is cleared, and starts again, once it holds this code.
constexpr uint32_t LAST_CODE = (1u << MAX_CODE_SIZE) - 1;
constexpr size_t SUB_BLOCK_MAX = 255;

// Strings as (the code of all but their last pixel, that pixel) to their
// code, by open addressing: each slot holds the string's key above its
// code's 12 bits. Twice as many slots as codes keeps probes short.
constexpr unsigned DICTIONARY_BITS = 13;
constexpr uint32_t EMPTY_SLOT = UINT32_MAX;
struct Dictionary {
    std::array<uint32_t, size_t{1} << DICTIONARY_BITS> slots;
    // In front of the table, what each code's string was found to extend to
    // last: by one pixel (+1, so that 0 is none) above the longer string's
    // code, and by two pixels (their pair + 1) above 12 bits of code.
    // Pictures repeat themselves, so most steps end here in one load, and
    // runs (the transparent parts of a frame) go two pixels a load.
    std::array<uint32_t, LAST_CODE + 1> last;
    std::array<uint32_t, LAST_CODE + 1> pair;
    // Strings of one pixel repeated (the runs of a picture, and the
    // transparent parts of a frame): each code's length as such a string
    // (0 when it is not one) and its pixel, and for each pixel the codes of
    // its strings of 1, 2, ... pixels (the dictionary holds every length up
    // to its longest, each made from the one before).
    std::array<uint16_t, LAST_CODE + 1> runLength;
    std::array<uint8_t, LAST_CODE + 1> runPixel;
    std::array<std::vector<uint16_t>, 256> runCodes;
    void clear() {
        slots.fill(EMPTY_SLOT);
        last.fill(0);
        pair.fill(0);
        runLength.fill(0);
        for (uint32_t p = 0; p < 256; ++p) {
            runLength[p] = 1;
            runPixel[p] = static_cast<uint8_t>(p);
            runCodes[p].assign({0, static_cast<uint16_t>(p)});
        }
    }
    void remember(uint32_t code, uint32_t pixel, uint32_t longer) {
        last[code] = (pixel + 1) << 16 | longer;
    }
    void rememberPair(uint32_t code, uint32_t first, uint32_t second, uint32_t longer) {
        pair[code] = ((first << 8 | second) + 1) << MAX_CODE_SIZE | longer;
    }
    // The code two pixels on, or UINT32_MAX when not found this way.
    uint32_t afterPair(uint32_t code, uint32_t first, uint32_t second) const {
        const uint32_t seen = pair[code];
        return seen >> MAX_CODE_SIZE == (first << 8 | second) + 1 ? seen & LAST_CODE : UINT32_MAX;
    }
    static size_t slotOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - DICTIONARY_BITS); }
};

// Codes packed from the lowest bit up into `out`, which has room for them
// all, at the code size in force; the size grows when the next code to be
// made no longer fits (as giflib grows it, one code after the decoder's
// table has grown: every decoder expects that).
struct CodeWriter {
    uint8_t* out;
    uint64_t bits = 0;
    unsigned pending = 0;
    unsigned size = MIN_CODE_SIZE + 1;

    void put(uint32_t code, uint32_t nextCode) {
        bits |= uint64_t{code} << pending;
        pending += size;
        if (pending >= 32) {
            for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
            bits >>= 32;
            pending -= 32;
        }
        if (nextCode >= (1u << size) && size < MAX_CODE_SIZE) ++size;
    }
    void flush() {
        for (; pending > 0; pending = pending > 8 ? pending - 8 : 0, bits >>= 8)
            *out++ = static_cast<uint8_t>(bits);
    }
};

}  // namespace

void appendGifImageData(const uint8_t* pixels, size_t count, std::vector<uint8_t>& out) {
    thread_local Dictionary dictionary;
    thread_local std::vector<uint8_t> packed;
    // At most one code a pixel, a clear code every 3837 codes, of at most
    // 12 bits each, and the 4 bytes a put may store at once.
    packed.resize((count + count / 3837 + 3) * MAX_CODE_SIZE / 8 + 8);
    CodeWriter codes{packed.data()};
    uint32_t next = FIRST_FREE_CODE;
    dictionary.clear();
    codes.put(CLEAR_CODE, next);
    if (count > 0) {
        uint32_t current = pixels[0];
        // The code before the last step, when that step made the string longer.
        uint32_t before = UINT32_MAX;
        uint32_t beforePixel = 0;
        size_t i = 1;
        while (i < count) {
            // In a run of the pixel the current string repeats, straight to
            // the longest such string the run reaches: the steps through the
            // shorter ones are known.
            if (const uint32_t length = dictionary.runLength[current];
                length != 0 && pixels[i] == dictionary.runPixel[current]) {
                const std::vector<uint16_t>& run = dictionary.runCodes[pixels[i]];
                if (const size_t longer = run.size() - 1 - length; longer > 0) {
                    const size_t most = std::min(count - i, longer);
                    size_t ahead = 1;
                    while (ahead < most && pixels[i + ahead] == pixels[i]) ++ahead;
                    current = run[length + ahead];
                    i += ahead;
                    before = UINT32_MAX;
                    continue;
                }
            }
            if (i + 1 < count) {
                if (const uint32_t two = dictionary.afterPair(current, pixels[i], pixels[i + 1]);
                    two != UINT32_MAX) {
                    before = UINT32_MAX;
                    current = two;
                    i += 2;
                    continue;
                }
            }
            const uint32_t pixel = pixels[i++];
            uint32_t longer;
            if (const uint32_t seen = dictionary.last[current]; seen >> 16 == pixel + 1) {
                longer = seen & 0xFFFF;
            } else {
                const uint32_t key = current << 8 | pixel;
                size_t slot = Dictionary::slotOf(key);
                uint32_t entry;
                while ((entry = dictionary.slots[slot]) != EMPTY_SLOT &&
                       entry >> MAX_CODE_SIZE != key)
                    slot = (slot + 1) & (dictionary.slots.size() - 1);
                if (entry == EMPTY_SLOT) {
                    codes.put(current, next);
                    if (next >= LAST_CODE) {
                        codes.put(CLEAR_CODE, next);
                        next = FIRST_FREE_CODE;
                        codes.size = MIN_CODE_SIZE + 1;
                        dictionary.clear();
                    } else {
                        dictionary.slots[slot] = key << MAX_CODE_SIZE | next;
                        dictionary.remember(current, pixel, next);
                        const uint32_t length = dictionary.runLength[current];
                        if (length != 0 && dictionary.runPixel[current] == pixel) {
                            dictionary.runLength[next] = static_cast<uint16_t>(length + 1);
                            dictionary.runPixel[next] = static_cast<uint8_t>(pixel);
                            dictionary.runCodes[pixel].push_back(static_cast<uint16_t>(next));
                        } else {
                            dictionary.runLength[next] = 0;
                        }
                        ++next;
                    }
                    current = pixel;
                    before = UINT32_MAX;
                    continue;
                }
                longer = entry & LAST_CODE;
                dictionary.remember(current, pixel, longer);
            }
            if (before != UINT32_MAX) dictionary.rememberPair(before, beforePixel, pixel, longer);
            before = current;
            beforePixel = pixel;
            current = longer;
        }
        codes.put(current, next);
    }
    codes.put(END_CODE, next);
    codes.flush();
    // The codes in data sub-blocks of SUB_BLOCK_MAX bytes, each behind its
    // length, then the block terminator.
    const size_t size = static_cast<size_t>(codes.out - packed.data());
    out.reserve(out.size() + 1 + size + size / SUB_BLOCK_MAX + 2);
    out.push_back(MIN_CODE_SIZE);
    for (size_t at = 0; at < size; at += SUB_BLOCK_MAX) {
        const size_t block = std::min(SUB_BLOCK_MAX, size - at);
        out.push_back(static_cast<uint8_t>(block));
        out.insert(out.end(), packed.data() + at, packed.data() + at + block);
    }
    out.push_back(0);
}

namespace {

// The sample: rows in groups of SAMPLE_GROUP, one group in every
// SAMPLE_EVERY; a form wins when its sample's data is smaller by more than
// SAMPLE_MARGIN. Below SAMPLE_MIN_PIXELS both forms are encoded. Chosen on
// the benchmark animations and the corpus, where this picks the smaller
// form of every frame.
constexpr int32_t SAMPLE_GROUP = 4;
constexpr int32_t SAMPLE_EVERY = 16;
constexpr double SAMPLE_MARGIN = 0.15;
constexpr size_t SAMPLE_MIN_PIXELS = 4096;

}  // namespace

bool inGifSample(int32_t row) { return row / SAMPLE_GROUP % SAMPLE_EVERY == 0; }

GifSmaller smallerGifSample(const std::vector<uint8_t>& firstSample,
                            const std::vector<uint8_t>& secondSample, size_t pixels) {
    if (pixels < SAMPLE_MIN_PIXELS) return GifSmaller::Both;
    thread_local std::vector<uint8_t> data;
    data.clear();
    appendGifImageData(firstSample.data(), firstSample.size(), data);
    const auto a = static_cast<double>(data.size());
    data.clear();
    appendGifImageData(secondSample.data(), secondSample.size(), data);
    const auto b = static_cast<double>(data.size());
    if (a < b * (1 - SAMPLE_MARGIN)) return GifSmaller::First;
    if (b < a * (1 - SAMPLE_MARGIN)) return GifSmaller::Second;
    return GifSmaller::Both;
}
