// Frame and chunk headers, and the walkers that step over them: one bounded
// step at a time, each broken rule noted where it was met. They call nothing
// of the filter's but FileIo.cpp, so a reader that only inspects a file can
// take these two files alone.
#include "FlicTool/read/Walk.h"

#include "FlicTool/Bytes.h"

namespace {

int32_t stopFrames(FlicFrameWalk* walk, int32_t rule, uint32_t size, int32_t result) {
    walk->issue = FlicWalkIssue{rule, walk->start, size, 0};
    return result;
}

int32_t stopChunks(FlicChunkWalk* walk, int32_t rule, uint32_t size, int32_t result) {
    walk->issue = FlicWalkIssue{rule, walk->start, size, walk->end - walk->start};
    walk->more = false;
    return result;
}

// Checks the size of the chunk last read and moves on past it.
int32_t stepPastChunk(FlicChunkWalk* walk) {
    uint32_t size = walk->chunk.size;
    if (size < FLIC_CHUNK_HEADER_SIZE)
        return stopChunks(walk, FLIC_RULE_TOO_SMALL, size, walk->rules->brokenSize);
    if (walk->rules->wholeChunks && size > walk->end - walk->start)
        return stopChunks(walk, FLIC_RULE_PAST_FRAME, size, walk->rules->brokenSize);
    walk->next = walk->start + size;
    return FLT_OK;
}

}  // namespace

int32_t flicReadFrameHeader(int64_t file, FlicFrameHeader* frame) {
    uint8_t bytes[FLIC_FRAME_HEADER_SIZE];
    if (flicReadExactly(file, bytes, FLIC_FRAME_HEADER_SIZE) != FLT_OK) return FLT_ERR_READ;
    frame->size = flicLoad32(bytes + FLIC_FRAME_OFS_SIZE);
    frame->type = flicLoad16(bytes + FLIC_FRAME_OFS_TYPE);
    frame->chunks = flicLoad16(bytes + FLIC_FRAME_OFS_CHUNKS);
    return FLT_OK;
}

int32_t flicReadChunkHeader(int64_t file, FlicChunkHeader* chunk) {
    uint8_t bytes[FLIC_CHUNK_HEADER_SIZE];
    if (flicReadExactly(file, bytes, FLIC_CHUNK_HEADER_SIZE) != FLT_OK) return FLT_ERR_READ;
    chunk->size = flicLoad32(bytes + FLIC_CHUNK_OFS_SIZE);
    chunk->type = flicLoad16(bytes + FLIC_CHUNK_OFS_TYPE);
    return FLT_OK;
}

void flicFrameWalkStart(FlicFrameWalk* walk, int64_t file, uint32_t first) {
    *walk = FlicFrameWalk{.file = file, .next = first, .stopAt = UINT64_MAX, .stopResult = FLT_OK,
                          .start = first, .end = first, .frame = {}, .issue = {}};
}

int32_t flicFrameWalkNext(FlicFrameWalk* walk) {
    // The size checks below keep every frame's end, and so `next`, within 32 bits.
    walk->start = static_cast<uint32_t>(walk->next);
    if (walk->next == walk->stopAt) return stopFrames(walk, FLIC_RULE_STOPPED, 0, walk->stopResult);
    if (flicSeekTo(walk->file, walk->start) != FLT_OK)
        return stopFrames(walk, FLIC_RULE_SEEK, 0, FLT_ERR_SEEK);
    if (flicReadFrameHeader(walk->file, &walk->frame) != FLT_OK)
        return stopFrames(walk, FLIC_RULE_HEADER_CUT, 0, FLT_ERR_READ);
    // A frame smaller than its own header, or a size that wraps the 32-bit
    // offset, cannot lead forward to the next frame.
    uint32_t size = walk->frame.size;
    if (size < FLIC_FRAME_HEADER_SIZE)
        return stopFrames(walk, FLIC_RULE_TOO_SMALL, size, FLT_ERR_FORMAT);
    uint64_t end = static_cast<uint64_t>(walk->start) + size;
    if (end > UINT32_MAX) return stopFrames(walk, FLIC_RULE_WRAPS, size, FLT_ERR_FORMAT);
    walk->end = static_cast<uint32_t>(end);
    walk->next = end;
    return FLT_OK;
}

void flicChunkWalkStart(FlicChunkWalk* walk, int64_t file, uint64_t first, uint64_t end,
                        uint16_t count, const FlicChunkRules* rules) {
    *walk = FlicChunkWalk{.file = file, .rules = rules, .next = first, .end = end, .left = count,
                          .stopAt = UINT64_MAX, .stopResult = FLT_OK, .pending = false,
                          .more = true, .start = first, .chunk = {}, .issue = {}};
}

void flicChunkWalkOfFrame(FlicChunkWalk* walk, const FlicFrameWalk* frames,
                          const FlicChunkRules* rules) {
    flicChunkWalkStart(walk, frames->file, uint64_t{frames->start} + FLIC_FRAME_HEADER_SIZE,
                       frames->end, frames->frame.chunks, rules);
    walk->stopAt = frames->stopAt;
    walk->stopResult = frames->stopResult;
}

int32_t flicChunkWalkNext(FlicChunkWalk* walk) {
    if (!walk->more) return FLT_OK;
    if (walk->pending) {
        walk->pending = false;
        int32_t result = stepPastChunk(walk);
        if (!walk->more) return result;
    }
    // A chunk starts inside its frame; the bytes after the frame's last whole
    // chunk header belong to no chunk (a frame may count fewer).
    if (walk->left == 0 || walk->next + FLIC_CHUNK_HEADER_SIZE > walk->end) {
        walk->more = false;
        return FLT_OK;
    }
    walk->start = walk->next;
    if (walk->start == walk->stopAt)
        return stopChunks(walk, FLIC_RULE_STOPPED, 0, walk->stopResult);
    --walk->left;
    if (flicSeekTo(walk->file, static_cast<int64_t>(walk->start)) != FLT_OK)
        return stopChunks(walk, FLIC_RULE_SEEK, 0, walk->rules->seekFailed);
    if (flicReadChunkHeader(walk->file, &walk->chunk) != FLT_OK)
        return stopChunks(walk, FLIC_RULE_HEADER_CUT, 0, walk->rules->headerCut);
    if (walk->rules->sizeOnStep) {
        walk->pending = true;
        return FLT_OK;
    }
    return stepPastChunk(walk);
}
