// Walking a file's frames and a frame's chunks by their stored sizes. Every
// reader that steps from one frame or chunk to the next goes through these
// two walkers, so that the bounds are checked in one place: a frame's size
// must cover its own header and keep its end within 32-bit offsets; a chunk
// header is read only where the frame (or the end the caller gives) still
// has room for it, and the next chunk is found by the chunk's size, which
// must cover its own header.
//
// A walker that meets a broken rule stops and says which, where and with
// what sizes in its FlicWalkIssue, and returns the result its caller's rules
// name for it, so that a reader that only inspects a file can walk it too.
#pragma once

#include <cstdint>

#include "FlicTool.h"

// The rules a frame or chunk can break.
enum FlicWalkRule : int32_t {
    FLIC_RULE_NONE = 0,
    FLIC_RULE_SEEK = 1,         // the host could not seek to the header
    FLIC_RULE_HEADER_CUT = 2,   // the file ends inside the header
    FLIC_RULE_TOO_SMALL = 3,    // the size does not cover the header it counts
    FLIC_RULE_WRAPS = 4,        // the frame ends beyond the 32-bit offsets
    FLIC_RULE_PAST_FRAME = 5,   // the chunk ends beyond its frame (where chunks must be whole)
    FLIC_RULE_STOPPED = 6,      // the walk reached the header it was told to stop before (stopAt)
};

// Where a walk stopped on a broken rule.
struct FlicWalkIssue {
    int32_t rule;     // FLIC_RULE_*
    uint64_t offset;  // where the frame or chunk header starts
    uint32_t size;    // its stored size (0 when the header could not be read)
    uint64_t room;    // bytes from `offset` to the end of its frame (frames: 0)
};

// What a chunk walk returns where a chunk breaks a rule. A result of FLT_OK
// ends the walk there as if the frame held no more chunks.
struct FlicChunkRules {
    int32_t seekFailed;  // FLIC_RULE_SEEK
    int32_t headerCut;   // FLIC_RULE_HEADER_CUT
    int32_t brokenSize;  // FLIC_RULE_TOO_SMALL and FLIC_RULE_PAST_FRAME
    // The size rule is checked when the walk steps past the chunk (the
    // caller sees the chunk first), not when its header is read.
    bool sizeOnStep;
    // A chunk must end inside its frame; otherwise it may reach past it.
    bool wholeChunks;
};

// The rules of the page decoder: a failed seek or read is passed on, a
// broken size is a format error.
inline constexpr FlicChunkRules FLIC_DECODE_CHUNK_RULES = {FLT_ERR_SEEK, FLT_ERR_READ,
                                                          FLT_ERR_FORMAT, false, false};

// A walk over frames, from a first frame on. Frames: FLT_ERR_SEEK for a
// failed seek, FLT_ERR_READ for a cut header, FLT_ERR_FORMAT for a broken size.
struct FlicFrameWalk {
    int64_t file;
    uint64_t next;            // where the next frame starts
    uint64_t stopAt;          // the walk stops before a header here (UINT64_MAX: never)
    int32_t stopResult;       // and returns this
    uint32_t start;           // the frame last read (or tried): its offset
    uint32_t end;             // and where it ends by its size
    FlicFrameHeader frame;
    FlicWalkIssue issue;
};

// A walk over the chunks of one frame.
struct FlicChunkWalk {
    int64_t file;
    const FlicChunkRules* rules;
    uint64_t next;            // where the next chunk starts
    uint64_t end;             // chunk headers lie before this
    uint32_t left;            // chunks the frame still counts
    uint64_t stopAt;          // as in FlicFrameWalk
    int32_t stopResult;
    bool pending;             // a chunk read, its size not yet stepped past (sizeOnStep)
    bool more;                // false once the walk has ended
    uint64_t start;           // the chunk last read (or tried): its offset
    FlicChunkHeader chunk;
    FlicWalkIssue issue;
};

// Starts a frame walk at `first`, the offset of the first frame to read.
void flicFrameWalkStart(FlicFrameWalk* walk, int64_t file, uint32_t first);
// Reads the frame header at walk->next: FLT_OK with walk->frame, start and
// end set and next moved on to end; otherwise the broken rule's result, with
// walk->issue saying which.
int32_t flicFrameWalkNext(FlicFrameWalk* walk);

// Starts a walk over `count` chunks from `first`, whose headers lie before
// `end` (the frame's end, or less).
void flicChunkWalkStart(FlicChunkWalk* walk, int64_t file, uint64_t first, uint64_t end,
                        uint16_t count, const FlicChunkRules* rules);
// The chunks of the frame the frame walk last read (whether a frame of its
// type holds chunks is the caller's to say).
void flicChunkWalkOfFrame(FlicChunkWalk* walk, const FlicFrameWalk* frames,
                          const FlicChunkRules* rules);
// Reads the next chunk header: FLT_OK with walk->more true and walk->chunk
// and start set (the file positioned at its body), or walk->more false when
// the walk has ended; otherwise the broken rule's result, in walk->issue.
int32_t flicChunkWalkNext(FlicChunkWalk* walk);
// Bytes of the frame from the body of the chunk last read to the frame's end.
inline uint32_t flicChunkWalkRoom(const FlicChunkWalk* walk) {
    return static_cast<uint32_t>(walk->end - (walk->start + FLIC_CHUNK_HEADER_SIZE));
}
