// What the saves of a sequence keep of their file between calls, and the
// check that the file is still as the last of them left it.
#include <cstring>

#include "FlicTool/edit/Edit.h"

namespace {

void releaseSequence(FlicSaveSequence* sequence) {
    if (sequence == nullptr) return;
    flicDisposeWorkingBitmap(&sequence->firstPage);
    flicDisposeWorkingBitmap(&sequence->lastPage);
    flicReleaseVersion(&sequence->version);
    FLIC_FREE(sequence);
}

// The file as it is now, into `into`: its header, its length and its
// version, which the next save compares with the file it finds.
int32_t noteFile(int64_t file, uint32_t lastStart, uint32_t pagesEnd, FlicSaveSequence* into) {
    if (flicSeekTo(file, 0) != FLT_OK) return FLT_ERR_SEEK;
    int32_t result = flicReadExactly(file, into->header, FLIC_HEADER_SIZE);
    if (result == FLT_OK) result = flicFileLength(file, &into->length);
    if (result != FLT_OK) return result;
    if (lastStart > pagesEnd || pagesEnd > into->length) return FLT_ERR_READ;
    into->lastStart = lastStart;
    into->pagesEnd = pagesEnd;
    // Taken after the save's last write: the next save finds this version
    // only when nothing has changed the file since.
    if (flicFileVersion(file, &into->version) != MORVIX_OK || into->version.vouches == 0)
        return FLT_ERR_READ;
    return FLT_OK;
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
    // The header and the length alone would not show a frame changed in
    // place or two frames of one size swapped; the kernel's version does.
    KrnFileVersion now;
    if (flicFileVersion(file, &now) == MORVIX_OK && flicSameVersion(&sequence->version, &now))
        *known = sequence;
    flicReleaseVersion(&now);
    return FLT_OK;
}

bool flicSequenceKeepsFirst(const FlicHeader* header) {
    return uint64_t{header->width} * header->height <= FLIC_SEQUENCE_FIRST_PAGE_MAX;
}

bool flicSequenceHolds(const FlicDecoderState* kept, const HostBitmap* bitmap) {
    const FlicSaveSequence* sequence = kept != nullptr ? kept->sequence : nullptr;
    return sequence != nullptr && bitmap != nullptr &&
           (sequence->firstPage.workingBitmap == bitmap ||
            sequence->lastPage.workingBitmap == bitmap);
}

int32_t flicSequenceNote(FlicDecoderState* kept, int64_t file, uint32_t lastStart,
                         uint32_t pagesEnd, const FlicSequencePages& pages) {
    if (kept == nullptr) return FLT_OK;
    FlicSaveSequence* old = kept->sequence;
    kept->sequence = nullptr;
    auto* sequence = static_cast<FlicSaveSequence*>(FLIC_ALLOC(sizeof(FlicSaveSequence)));
    int32_t result = sequence != nullptr ? FLT_OK : FLT_ERR_NOMEM;
    if (result == FLT_OK) {
        *sequence = FlicSaveSequence{};
        result = noteFile(file, lastStart, pagesEnd, sequence);
    }
    // Copies first, which can fail; the pages taken and moved, which cannot, last.
    bool firstHeld = old != nullptr && pages.firstPage == &old->firstPage;
    if (result == FLT_OK && pages.firstPage != nullptr && !firstHeld && !pages.takeFirst)
        result = flicCopyPage(pages.firstPage, &sequence->firstPage);
    if (result == FLT_OK && pages.lastPage != nullptr && !pages.takeLast)
        result = flicCopyPage(pages.lastPage, &sequence->lastPage);
    if (result != FLT_OK) {
        releaseSequence(old);
        releaseSequence(sequence);
        return FLT_OK;
    }
    if (firstHeld) {
        sequence->firstPage = old->firstPage;
        old->firstPage = FlicDecoderState{};
    } else if (pages.firstPage != nullptr && pages.takeFirst) {
        sequence->firstPage = *pages.firstPage;
    }
    if (pages.lastPage != nullptr && pages.takeLast) sequence->lastPage = *pages.lastPage;
    releaseSequence(old);
    kept->sequence = sequence;
    return FLT_OK;
}
