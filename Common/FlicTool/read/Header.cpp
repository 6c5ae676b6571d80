// The FLIC file header: decoding and encoding its fields, the rules a file
// must meet, the host's file information, and the per-file decoder state.
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace {

// Kind of block handed to krnMemAllocEx for the decoder state.
constexpr int32_t STATE_BLOCK_KIND = 1;

// Text the host shows as the file's compression, and its field's capacity.
constexpr char16_t COMPRESSION_TEXT[] = u"Raw, RLE, Delta.";
constexpr int32_t COMPRESSION_CAPACITY =
    static_cast<int32_t>(sizeof(FileInfoRecord::compression) / sizeof(char16_t));

// Constants the file information always carries.
constexpr int32_t INFO_ONE = 1;
constexpr int32_t INFO_RESOLUTION = 10000;
constexpr int32_t INFO_RESERVED = 0;

constexpr uint32_t WORKING_BITS = 8;
constexpr uint32_t ROW_ALIGN_BITS = 32;
constexpr uint32_t ROW_ALIGN_BYTES = 4;

}  // namespace

int32_t flicParseHeader(const uint8_t* bytes, FlicHeader* header) {
    header->size = flicLoad32(bytes + FLIC_OFS_SIZE);
    header->type = flicLoad16(bytes + FLIC_OFS_TYPE);
    header->frames = flicLoad16(bytes + FLIC_OFS_FRAMES);
    header->width = flicLoad16(bytes + FLIC_OFS_WIDTH);
    header->height = flicLoad16(bytes + FLIC_OFS_HEIGHT);
    header->depth = flicLoad16(bytes + FLIC_OFS_DEPTH);
    header->flags = flicLoad16(bytes + FLIC_OFS_FLAGS);
    header->speed = flicLoad32(bytes + FLIC_OFS_SPEED);
    header->firstFrameOffset = flicLoad32(bytes + FLIC_OFS_FIRST_FRAME);
    header->secondFrameOffset = flicLoad32(bytes + FLIC_OFS_SECOND_FRAME);
    std::memcpy(header->bytes, bytes, FLIC_HEADER_SIZE);
    return FLT_OK;
}

int32_t flicFormatHeader(FlicHeader* header) {
    uint8_t* b = header->bytes;
    flicStore32(b + FLIC_OFS_SIZE, header->size);
    flicStore16(b + FLIC_OFS_TYPE, header->type);
    flicStore16(b + FLIC_OFS_FRAMES, header->frames);
    flicStore16(b + FLIC_OFS_WIDTH, header->width);
    flicStore16(b + FLIC_OFS_HEIGHT, header->height);
    flicStore16(b + FLIC_OFS_DEPTH, header->depth);
    flicStore16(b + FLIC_OFS_FLAGS, header->flags);
    flicStore32(b + FLIC_OFS_SPEED, header->speed);
    flicStore32(b + FLIC_OFS_FIRST_FRAME, header->firstFrameOffset);
    flicStore32(b + FLIC_OFS_SECOND_FRAME, header->secondFrameOffset);
    return FLT_OK;
}

int32_t flicNewHeader(uint16_t width, uint16_t height, uint16_t frames, FlicHeader* header) {
    *header = FlicHeader{};
    header->size = FLIC_HEADER_SIZE;
    header->type = FLIC_TYPE_FLC;
    header->frames = frames;
    header->width = width;
    header->height = height;
    header->depth = FLC_DEPTH;
    header->flags = FLIC_WRITTEN_FLAGS;
    header->firstFrameOffset = FLIC_HEADER_SIZE;
    return flicFormatHeader(header);
}

int32_t flicReadHeader(int64_t file, FlicHeader* header) {
    uint8_t bytes[FLIC_HEADER_SIZE];
    // A failed seek would read 128 bytes from wherever the file stands.
    if (flicSeekTo(file, 0) != FLT_OK) return FLT_ERR_SEEK;
    if (flicReadExactly(file, bytes, FLIC_HEADER_SIZE) != FLT_OK) return FLT_ERR_READ;
    return flicParseHeader(bytes, header);
}

uint32_t flicFirstFrameOffset(const FlicHeader* header) {
    return header->firstFrameOffset != 0 ? header->firstFrameOffset : FLIC_HEADER_SIZE;
}

int32_t flicCheckHeader(const FlicHeader* header, FlicHeaderIssue* issue) {
    uint32_t broken = 0;
    bool fli = header->type == FLIC_TYPE_FLI;
    bool flc = header->type == FLIC_TYPE_FLC;
    if (!fli && !flc) {
        broken = FLIC_HEADER_RULE_TYPE;
    } else {
        if (header->frames > FLT_MAX_PAGES) broken |= FLIC_HEADER_RULE_FRAMES;
        if (flc && header->depth != FLC_DEPTH) broken |= FLIC_HEADER_RULE_DEPTH;
        if (fli && (header->width > FLI_MAX_WIDTH || header->height > FLI_MAX_HEIGHT))
            broken |= FLIC_HEADER_RULE_FLI_SIZE;
    }
    if (issue != nullptr) issue->broken = broken;
    return broken == 0 ? FLT_OK : FLT_ERR_FORMAT;
}

bool flicFitsHeader(const HostBitmap* bitmap) {
    constexpr int32_t maxDimension = 0xFFFF;  // width and height are 16-bit header fields
    return bitmap->width >= 1 && bitmap->height >= 1 && bitmap->width <= maxDimension &&
           bitmap->height <= maxDimension;
}

int32_t flicFillFileInfo(const FlicHeader* header, InfoRequest* request) {
    FileInfoRecord* info = request->info;
    if (info == nullptr) return FLT_OK;
    info->format = header->type == FLIC_TYPE_FLC ? FORMAT_FLC : FORMAT_FLI;
    info->width = header->width;
    info->height = header->height;
    info->bitsPerPixel = header->depth;
    info->planes = INFO_ONE;
    info->pageUnits = INFO_ONE;
    info->pageCount = header->frames;
    uint32_t stride = (static_cast<uint32_t>(header->width) * header->depth + ROW_ALIGN_BITS - 1) /
                      ROW_ALIGN_BITS * ROW_ALIGN_BYTES;
    info->imageSize = static_cast<uint64_t>(header->height) * stride;

    // A missing PageOptions counts as page 0, the last page, with nothing written back.
    int32_t page = request->page != nullptr ? request->page->page : 0;
    if (page > 0 && page <= header->frames) {
        info->page = page;
    } else {
        if (request->page != nullptr) request->page->page = header->frames;
        info->page = header->frames;
    }

    info->imageWidth = header->width;
    info->imageHeight = header->height;
    info->hostReserved = INFO_RESERVED;
    info->flags |= FILE_INFO_MULTIPAGE;
    info->resolutionX = INFO_RESOLUTION;
    info->resolutionY = INFO_RESOLUTION;
    flicCopyWide(info->compression, COMPRESSION_TEXT, COMPRESSION_CAPACITY);
    return FLT_OK;
}

int32_t flicCreateWorkingBitmap(FlicDecoderState* state, const FlicHeader* header) {
    krnMemSet(state->palette, 0, sizeof state->palette);
    state->framesDecoded = 0;
    auto* bitmap = static_cast<HostBitmap*>(FLIC_ALLOC(HOST_BITMAP_SIZE));
    if (bitmap == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(bitmap, 0, HOST_BITMAP_SIZE);
    int32_t result =
        krnBitmapInit(bitmap, HOST_BITMAP_SIZE, header->width, header->height, WORKING_BITS);
    if (result == MORVIX_OK) result = krnBitmapAllocate(bitmap, 1);
    if (result != MORVIX_OK) {
        // The bitmap holds no pixels yet, so only its descriptor is freed.
        FLIC_FREE(bitmap);
        return result;
    }
    // Black colours from the start, as after a fresh decode from frame 0: a
    // page that no colour chunk reaches shows the same whichever way it is
    // loaded or rewritten.
    result = krnBitmapClear(bitmap);
    if (result == MORVIX_OK) result = flicPutPalette(bitmap, state->palette, FLIC_PALETTE_ENTRIES);
    if (result != FLT_OK) {
        krnBitmapRelease(bitmap);
        krnBitmapFree(bitmap);
        FLIC_FREE(bitmap);
        return result;
    }
    state->workingBitmap = bitmap;
    return FLT_OK;
}

// A new state in the block's empty slot, with a working bitmap of the
// header's size when `header` is given.
int32_t flicCreateState(const FlicHeader* header, FilterDataBlock* data) {
    if (data == nullptr || data->state != nullptr) return FLT_OK;
    auto* state = static_cast<FlicDecoderState*>(
        krnMemAllocEx(STATE_BLOCK_KIND, sizeof(FlicDecoderState), __LINE__, FLIC_TOOL_FILE));
    if (state == nullptr) return FLT_ERR_NOMEM;
    krnMemSet(state, 0, sizeof(FlicDecoderState));
    state->readLimit = FLIC_NO_READ_LIMIT;
    int32_t result = header != nullptr ? flicCreateWorkingBitmap(state, header) : FLT_OK;
    if (result != FLT_OK) {
        krnMemFreeEx(state, __LINE__, FLIC_TOOL_FILE);
        return result;
    }
    data->state = state;
    return FLT_OK;
}

int32_t flicCreateBareState(FilterDataBlock* data) { return flicCreateState(nullptr, data); }

int32_t flicDisposeWorkingBitmap(FlicDecoderState* state) {
    if (state->workingBitmap == nullptr) return FLT_OK;
    krnBitmapRelease(state->workingBitmap);
    krnBitmapFree(state->workingBitmap);
    FLIC_FREE(state->workingBitmap);
    state->workingBitmap = nullptr;
    return FLT_OK;
}

int32_t flicCopyWide(char16_t* destination, const char16_t* source, int32_t capacity) {
    if (capacity <= 0) return FLT_OK;
    int32_t i = 0;
    for (; i < capacity - 1 && source[i] != u'\0'; ++i) destination[i] = source[i];
    destination[i] = u'\0';
    return FLT_OK;
}
