// What the saves of a sequence keep of their file between calls, and the
// check that the file is still as the last of them left it.
#include <cstring>

#include "FlicTool/edit/Edit.h"

namespace {

constexpr uint32_t HASH_BLOCK = 16 * 1024;  // a multiple of the step
constexpr uint64_t HASH_SEED = 0x9E3779B97F4A7C15ull;
constexpr uint64_t HASH_MULTIPLIER = 0xFF51AFD7ED558CCDull;

// Four lanes of eight bytes a step, so that the multiplications of one step
// do not wait for each other.
constexpr uint32_t HASH_LANES = 4;
constexpr uint32_t HASH_STEP = HASH_LANES * sizeof(uint64_t);

inline uint64_t mixWord(uint64_t h, uint64_t word) {
    h = (h ^ word) * HASH_MULTIPLIER;
    return h ^ (h >> 29);
}

// A hash of the bytes [from, to) of the file, the length mixed in; blocks
// are read whole, the last one padded with zeros to a step.
int32_t hashRange(int64_t file, uint32_t from, uint32_t to, uint64_t* hash) {
    uint8_t block[HASH_BLOCK + HASH_STEP];
    uint64_t lane[HASH_LANES];
    for (uint32_t k = 0; k < HASH_LANES; ++k) lane[k] = HASH_SEED * (k + 1) ^ (to - from);
    if (flicSeekTo(file, from) != FLT_OK) return FLT_ERR_SEEK;
    for (uint32_t at = from; at < to;) {
        uint32_t n = to - at < HASH_BLOCK ? to - at : HASH_BLOCK;
        int32_t result = flicReadExactly(file, block, n);
        if (result != FLT_OK) return result;
        std::memset(block + n, 0, HASH_STEP);
        for (uint32_t i = 0; i < n; i += HASH_STEP)
            for (uint32_t k = 0; k < HASH_LANES; ++k) {
                uint64_t word;
                std::memcpy(&word, block + i + k * sizeof word, sizeof word);
                lane[k] = mixWord(lane[k], word);
            }
        at += n;
    }
    uint64_t h = HASH_SEED;
    for (uint64_t l : lane) h = mixWord(h, l);
    *hash = h;
    return FLT_OK;
}

void releaseSequence(FlicSaveSequence* sequence) {
    if (sequence == nullptr) return;
    flicDisposeWorkingBitmap(&sequence->firstPage);
    flicDisposeWorkingBitmap(&sequence->lastPage);
    FLIC_FREE(sequence);
}

// Where frame 0 of the file whose header is `bytes` ends, by its size.
int32_t firstFrameEnd(int64_t file, const uint8_t* bytes, uint32_t* end) {
    FlicHeader header;
    int32_t result = flicParseHeader(bytes, &header);
    if (result != FLT_OK) return result;
    uint32_t first = flicFirstFrameOffset(&header);
    FlicFrameHeader frame;
    if (flicSeekTo(file, first) != FLT_OK) return FLT_ERR_SEEK;
    result = flicReadFrameHeader(file, &frame);
    if (result != FLT_OK) return result;
    return flicOffsetSum(end, first, frame.size);
}

// The file as it is now, into `into`: its header and length, and the
// hashes of frame 0 (unless `into` has it already) and of the last page's
// frame and the ring frame after it, [lastStart, length).
int32_t noteFile(int64_t file, uint32_t lastStart, uint32_t pagesEnd, bool firstKnown,
                 FlicSaveSequence* into) {
    if (flicSeekTo(file, 0) != FLT_OK) return FLT_ERR_SEEK;
    int32_t result = flicReadExactly(file, into->header, FLIC_HEADER_SIZE);
    if (result == FLT_OK) result = flicFileLength(file, &into->length);
    if (result != FLT_OK) return result;
    if (lastStart > pagesEnd || pagesEnd > into->length) return FLT_ERR_READ;
    into->lastStart = lastStart;
    into->pagesEnd = pagesEnd;
    if (!firstKnown) {
        FlicHeader header;
        result = flicParseHeader(into->header, &header);
        if (result == FLT_OK) result = firstFrameEnd(file, into->header, &into->firstEnd);
        if (result == FLT_OK && into->firstEnd > into->length) result = FLT_ERR_READ;
        if (result == FLT_OK)
            result = hashRange(file, flicFirstFrameOffset(&header), into->firstEnd, &into->firstHash);
        if (result != FLT_OK) return result;
    }
    return hashRange(file, lastStart, into->length, &into->tailHash);
}

}  // namespace

void flicForgetSequence(FlicDecoderState* state) {
    if (state == nullptr) return;
    releaseSequence(state->sequence);
    state->sequence = nullptr;
}

int32_t flicSequenceFind(FlicDecoderState* kept, int64_t file, const FlicHeader* stored,
                         FlicSaveSequence** known) {
    *known = nullptr;
    FlicSaveSequence* sequence = kept != nullptr ? kept->sequence : nullptr;
    if (sequence == nullptr || std::memcmp(sequence->header, stored->bytes, FLIC_HEADER_SIZE) != 0)
        return FLT_OK;
    uint32_t length = 0;
    int32_t result = flicFileLength(file, &length);
    if (result != FLT_OK || length != sequence->length) return result;
    uint64_t first = 0, tail = 0;
    result = hashRange(file, flicFirstFrameOffset(stored), sequence->firstEnd, &first);
    if (result == FLT_OK) result = hashRange(file, sequence->lastStart, length, &tail);
    if (result == FLT_OK && first == sequence->firstHash && tail == sequence->tailHash)
        *known = sequence;
    return result;
}

int32_t flicSequenceNote(FlicDecoderState* kept, int64_t file, uint32_t lastStart,
                         uint32_t pagesEnd, const FlicDecoderState* firstPage,
                         const FlicDecoderState* lastPage) {
    if (kept == nullptr) return FLT_OK;
    FlicSaveSequence* old = kept->sequence;
    kept->sequence = nullptr;
    auto* sequence = static_cast<FlicSaveSequence*>(FLIC_ALLOC(sizeof(FlicSaveSequence)));
    if (sequence == nullptr) {
        releaseSequence(old);
        return FLT_OK;
    }
    *sequence = FlicSaveSequence{};
    int32_t result = FLT_OK;
    // Page 1 the sequence already holds moves to the new note, with what it
    // knows of frame 0, which an append leaves as it was.
    bool firstKnown = old != nullptr && firstPage == &old->firstPage;
    if (firstKnown) {
        sequence->firstPage = old->firstPage;
        old->firstPage = FlicDecoderState{};
        sequence->firstEnd = old->firstEnd;
        sequence->firstHash = old->firstHash;
    } else {
        result = flicCopyPage(firstPage, &sequence->firstPage);
    }
    if (result == FLT_OK) result = flicCopyPage(lastPage, &sequence->lastPage);
    if (result == FLT_OK) result = noteFile(file, lastStart, pagesEnd, firstKnown, sequence);
    releaseSequence(old);
    if (result != FLT_OK) {
        releaseSequence(sequence);
        return FLT_OK;
    }
    kept->sequence = sequence;
    return FLT_OK;
}
