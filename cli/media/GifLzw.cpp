#include "media/GifLzw.h"

#include <algorithm>
#include <array>
#include <memory>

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
    // In front of the table, each code's longer string found last: the
    // pixel after it (+1, so that 0 is none) above that string's code.
    // Pictures repeat themselves, so most look-ups end here, in one load.
    std::array<uint32_t, LAST_CODE + 1> last;
    void clear() {
        slots.fill(EMPTY_SLOT);
        last.fill(0);
    }
    void remember(uint32_t code, uint32_t pixel, uint32_t longer) {
        last[code] = (pixel + 1) << 16 | longer;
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
    // At most one code a pixel, a clear code every 3837 codes, of at most
    // 12 bits each, and the 4 bytes a put may store at once. Left as it is
    // allocated: only the bytes the codes take are ever touched, so that a
    // large page that compresses well costs no memory for its worst case.
    thread_local std::unique_ptr<uint8_t[]> packedBytes;
    thread_local size_t packedSize = 0;
    const size_t worst = (count + count / 3837 + 3) * MAX_CODE_SIZE / 8 + 8;
    if (packedSize < worst) {
        packedBytes.reset();
        packedBytes.reset(new uint8_t[worst]);
        packedSize = worst;
    }
    uint8_t* const packed = packedBytes.get();
    CodeWriter codes{packed};
    uint32_t next = FIRST_FREE_CODE;
    dictionary.clear();
    codes.put(CLEAR_CODE, next);
    if (count > 0) {
        uint32_t current = pixels[0];
        for (size_t i = 1; i < count; ++i) {
            const uint32_t pixel = pixels[i];
            if (const uint32_t seen = dictionary.last[current]; seen >> 16 == pixel + 1) {
                current = seen & 0xFFFF;
                continue;
            }
            const uint32_t key = current << 8 | pixel;
            size_t slot = Dictionary::slotOf(key);
            uint32_t entry;
            while ((entry = dictionary.slots[slot]) != EMPTY_SLOT && entry >> MAX_CODE_SIZE != key)
                slot = (slot + 1) & (dictionary.slots.size() - 1);
            if (entry != EMPTY_SLOT) {
                dictionary.remember(current, pixel, entry & LAST_CODE);
                current = entry & LAST_CODE;
                continue;
            }
            codes.put(current, next);
            if (next >= LAST_CODE) {
                codes.put(CLEAR_CODE, next);
                next = FIRST_FREE_CODE;
                codes.size = MIN_CODE_SIZE + 1;
                dictionary.clear();
            } else {
                dictionary.slots[slot] = key << MAX_CODE_SIZE | next;
                dictionary.remember(current, pixel, next++);
            }
            current = pixel;
        }
        codes.put(current, next);
    }
    codes.put(END_CODE, next);
    codes.flush();
    // The codes in data sub-blocks of SUB_BLOCK_MAX bytes, each behind its
    // length, then the block terminator.
    const size_t size = static_cast<size_t>(codes.out - packed);
    out.reserve(out.size() + 1 + size + size / SUB_BLOCK_MAX + 2);
    out.push_back(MIN_CODE_SIZE);
    for (size_t at = 0; at < size; at += SUB_BLOCK_MAX) {
        const size_t block = std::min(SUB_BLOCK_MAX, size - at);
        out.push_back(static_cast<uint8_t>(block));
        out.insert(out.end(), packed + at, packed + at + block);
    }
    out.push_back(0);
}
