// Frames: locating frame N by walking the frame sizes, and decoding a run of
// frames into a state's working bitmap.
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/read/Walk.h"

namespace {

// Hands one chunk, file positioned at its body, to its decoder.
int32_t decodeChunk(FlicDecoderState* state, int64_t file, const FlicHeader* header,
                    uint16_t type) {
    switch (type) {
        case FLIC_CHUNK_COLOR_256:
        case FLIC_CHUNK_COLOR_64:
            return flicDecodeColorChunk(state, file, type);
        case FLIC_CHUNK_DELTA_FLC:
            return flicDecodeDeltaFlc(state, file, header);
        case FLIC_CHUNK_DELTA_FLI:
            return flicDecodeDeltaFli(state, file, header);
        case FLIC_CHUNK_BLACK:
            return flicDecodeBlack(state, header);
        case FLIC_CHUNK_BYTE_RUN:
            return flicDecodeByteRun(state, file, header->width, header->height);
        case FLIC_CHUNK_FLI_COPY:
            return flicDecodeCopy(state, file, header->width, header->height);
        default:
            return FLT_ERR_FORMAT;
    }
}

// Chunks that paint every pixel of the page, whatever it held before.
bool paintsWholePage(uint16_t type) {
    return type == FLIC_CHUNK_BLACK || type == FLIC_CHUNK_BYTE_RUN || type == FLIC_CHUNK_FLI_COPY;
}

bool isWalkedChunk(uint16_t type) {
    return type == FLIC_CHUNK_PSTAMP || type == FLIC_CHUNK_COLOR_256 ||
           type == FLIC_CHUNK_COLOR_64 || type == FLIC_CHUNK_DELTA_FLC ||
           type == FLIC_CHUNK_DELTA_FLI || paintsWholePage(type);
}

// A whole-page chunk that a later one paints over is read as it would be
// decoded, so that it fails where decoding would, but paints nothing.
int32_t checkPaintedOver(const FlicDecoderState* state, int64_t file, const FlicHeader* header,
                         uint16_t type) {
    switch (type) {
        case FLIC_CHUNK_BYTE_RUN:
            return flicCheckByteRun(state, file, header->width, header->height);
        case FLIC_CHUNK_FLI_COPY:
            return flicCheckCopy(state, file, header->width, header->height);
        default:  // BLACK reads nothing
            return FLT_OK;
    }
}

// One walk over a run of frames. Every frame starts where the one before it
// ends by its size, as the frame locator counts (bytes a frame's size counts
// after its last chunk, such as a pad byte, are passed over), and its chunks
// are those whose headers lie inside it. The walk is made twice: a scan that
// reads only frame and chunk headers and finds the last chunk that paints the
// whole page, then the decoding, which only reads the whole-page chunks
// before that one (their pixels are painted over) and decodes every other
// chunk: a few bytes of BLACK chunks thus cost one page, not one page each,
// while a chunk that cannot be decoded fails the run wherever it stands.
// Where the scan fails, the decoding stops before the same frame or chunk
// header with the same result, the frames before it decoded.
struct DecodeWalk {
    FlicDecoderState* state;   // what the decoding paints
    int64_t file;
    const FlicHeader* header;
    bool decode;           // false: the scan
    uint32_t chunk;        // chunks met so far in the run
    uint32_t lastPaint;    // the scan's result: number of the last whole-page chunk
    bool painted;          // the scan met a whole-page chunk
    uint64_t lastHeader;   // offset of the frame or chunk header last met
    uint64_t failAt;       // where the scan failed (UINT64_MAX: it did not)
    int32_t failResult;
};

// Passes over (scan) or decodes the chunks of the 0xF1FA frame the frame walk last read.
int32_t walkFrameChunks(DecodeWalk* walk, const FlicFrameWalk* frames) {
    FlicChunkWalk chunks;
    flicChunkWalkOfFrame(&chunks, frames, &FLIC_DECODE_CHUNK_RULES);
    for (;; ++walk->chunk) {
        int32_t result = flicChunkWalkNext(&chunks);
        walk->lastHeader = chunks.start;
        if (result != FLT_OK) return result;
        if (!chunks.more) return FLT_OK;
        uint16_t type = chunks.chunk.type;
        if (!isWalkedChunk(type)) return FLT_ERR_FORMAT;
        if (!walk->decode) {
            if (paintsWholePage(type)) {
                walk->lastPaint = walk->chunk;
                walk->painted = true;
            }
        } else if (type != FLIC_CHUNK_PSTAMP) {
            // A page is decoded from its own frame's bytes only: it would
            // change with the next frame (an edit rewrites it), and read
            // differently in readers that keep to the frame. The next chunk
            // is always found by this chunk's size, however much was read.
            walk->state->readLimit = flicChunkWalkRoom(&chunks);
            bool paintedOver = paintsWholePage(type) && walk->painted &&
                               walk->chunk < walk->lastPaint;
            result = paintedOver ? checkPaintedOver(walk->state, walk->file, walk->header, type)
                                 : decodeChunk(walk->state, walk->file, walk->header, type);
            if (result != FLT_OK) return result;
        }
    }
}

// Walks frames first .. first + count - 1 from the frame at `at`; `*end`:
// where the frame after the run starts.
int32_t walkFrames(DecodeWalk* walk, uint16_t count, uint32_t at, uint32_t* end) {
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, walk->file, at);
    if (walk->decode) {
        frames.stopAt = walk->failAt;
        frames.stopResult = walk->failResult;
    }
    for (uint32_t i = 0; i < count; ++i) {
        int32_t result = flicFrameWalkNext(&frames);
        walk->lastHeader = frames.start;
        if (result != FLT_OK) return result;
        // Frames of other types, the prefix frame among them, are passed over.
        if (frames.frame.type == FLIC_FRAME_TYPE) {
            result = walkFrameChunks(walk, &frames);
            if (result != FLT_OK) return result;
        }
    }
    *end = static_cast<uint32_t>(frames.next);
    return FLT_OK;
}

}  // namespace

int32_t flicLacksOnlyPad(int64_t file, uint32_t start, const FlicFrameHeader* frame,
                         uint32_t length, bool* lacks) {
    *lacks = false;
    uint64_t end = static_cast<uint64_t>(start) + frame->size;
    // A pad makes the frame's size even; only a frame of chunks has one.
    if (end != static_cast<uint64_t>(length) + 1 || frame->size % 2 != 0 ||
        frame->type != FLIC_FRAME_TYPE)
        return FLT_OK;
    // The chunks that lie in the file; a broken size ends the count there.
    constexpr FlicChunkRules rules = {FLT_ERR_SEEK, FLT_ERR_READ, FLT_OK, false, false};
    FlicChunkWalk chunks;
    flicChunkWalkStart(&chunks, file, uint64_t{start} + FLIC_FRAME_HEADER_SIZE, length,
                       frame->chunks, &rules);
    do {
        int32_t result = flicChunkWalkNext(&chunks);
        if (result != FLT_OK) return result;
    } while (chunks.more);
    *lacks = chunks.issue.rule == FLIC_RULE_NONE && chunks.next == length;
    return FLT_OK;
}

int32_t flicFindFrame(const FlicHeader* header, int64_t file, int32_t frame, uint32_t* offset) {
    uint32_t at = flicFirstFrameOffset(header);
    *offset = at;
    int64_t noted = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (noted < 0) return FLT_ERR_SEEK;
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, file, at);
    for (int32_t i = 0; i < frame; ++i) {
        int32_t result = flicFrameWalkNext(&frames);
        if (result != FLT_OK) return result;
        at = frames.end;
        *offset = at;
    }
    // Frame N starts inside the file, or where it ends (the end of the pages
    // of a file without a ring frame), or one byte past its end when the frame
    // before lacks only the pad byte after its last chunk. The editors write
    // and move the file's tail at this offset (writing that pad first), so an
    // offset further out, which only a frame size larger than the file can
    // give, is refused.
    int64_t length = krnFileSeek(file, 0, KRN_SEEK_END);
    if (length < 0) return FLT_ERR_SEEK;
    if (at > length) {
        bool lacksPad = false;
        if (frame > 0) {
            int32_t result = flicLacksOnlyPad(file, frames.start, &frames.frame,
                                              static_cast<uint32_t>(length), &lacksPad);
            if (result != FLT_OK) return result;
        }
        if (!lacksPad) return FLT_ERR_TRUNCATED;
    }
    return flicSeekTo(file, noted);
}

int32_t flicDecodeFrames(FlicDecoderState* state, int64_t file, const FlicHeader* header,
                         uint16_t count, int32_t first) {
    uint32_t at;
    int32_t result = FLT_OK;
    // A run that goes on where the last one ended, in the same file, starts
    // where that one found the next frame; otherwise the locator walks from
    // frame 0. A frame that cannot be located cannot be decoded.
    if (first != 0 && first == state->resumeFrame &&
        std::memcmp(header->bytes, state->resumeHeader, FLIC_HEADER_SIZE) == 0)
        at = state->resumeOffset;
    else
        result = flicFindFrame(header, file, first, &at);
    if (result != FLT_OK) return result;
    DecodeWalk walk{.state = state, .file = file, .header = header, .decode = false, .chunk = 0,
                    .lastPaint = 0, .painted = false, .lastHeader = 0, .failAt = UINT64_MAX,
                    .failResult = FLT_OK};
    uint32_t end = at;
    walk.failResult = walkFrames(&walk, count, at, &end);
    if (walk.failResult != FLT_OK) walk.failAt = walk.lastHeader;
    walk.decode = true;
    walk.chunk = 0;
    result = walkFrames(&walk, count, at, &end);
    if (result != FLT_OK) return result;
    state->framesDecoded = static_cast<int16_t>(static_cast<uint16_t>(first + count));
    state->resumeFrame = first + count;
    state->resumeOffset = end;
    std::memcpy(state->resumeHeader, header->bytes, FLIC_HEADER_SIZE);
    return FLT_OK;
}
