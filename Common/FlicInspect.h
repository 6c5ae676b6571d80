// A read-only inspection of a FLIC file: its header, the chain of frames and
// the chunks inside each, and whether the ring frame turns the last page back
// into page 1. It is built from the filter's own header, frame and chunk
// readers and frame walker (libflicinspect), so a tool that shows or checks
// a file's structure reads it exactly as the filter does. It never writes.
//
// Plain records and callbacks: flicInspect hands every frame, chunk and
// problem to the caller's sink as it meets them; nothing it allocates
// outlives the call.
#pragma once

#include <cstdint>

// How much a problem matters.
inline constexpr int32_t FLIC_INSPECT_ERROR = 1;    // the file breaks a rule of the format
inline constexpr int32_t FLIC_INSPECT_WARNING = 2;  // readers cope, but the file is not as written

// The rules an inspection names (the flaws a file can have), each with a short
// name (flicInspectRuleName).
enum FlicFlaw : int32_t {
    FLIC_FLAW_OPEN = 1,         // the file cannot be opened or measured
    FLIC_FLAW_HEADER_SHORT,     // shorter than its 128-byte header
    FLIC_FLAW_HEADER_TYPE,      // type neither FLI nor FLC
    FLIC_FLAW_HEADER_FRAMES,    // more pages than a FLIC file may hold
    FLIC_FLAW_HEADER_DEPTH,     // an FLC file of a depth other than 8
    FLIC_FLAW_HEADER_FLI_SIZE,  // an FLI file larger than 320 x 200
    FLIC_FLAW_HEADER_SIZE,      // the header's size is not the file's length
    FLIC_FLAW_FIRST_FRAME,      // the first-frame offset lies outside the file
    FLIC_FLAW_PREFIX,           // bytes before the first frame that are not a prefix frame
    FLIC_FLAW_FRAME_MISSING,    // the file ends before a page's frame
    FLIC_FLAW_FRAME_SIZE,       // a frame smaller than its own header
    FLIC_FLAW_FRAME_TRUNCATED,  // a frame runs past the end of the file
    FLIC_FLAW_FRAME_PAD,        // a frame lacks only the pad byte after its last chunk
    FLIC_FLAW_FRAME_TYPE,       // a page's frame of a type readers pass over
    FLIC_FLAW_CHUNK_COUNT,      // a frame counts more chunks than it holds
    FLIC_FLAW_CHUNK_SIZE,       // a chunk smaller than its own header
    FLIC_FLAW_CHUNK_TYPE,       // a chunk type no reader knows
    FLIC_FLAW_CHUNK_OVERRUN,    // a chunk runs past the end of its frame
    FLIC_FLAW_COPY_SIZE,        // a FLI_COPY chunk shorter than its page
    FLIC_FLAW_TRAILING,         // bytes after the last frame
    FLIC_FLAW_SECOND_FRAME,     // the second-frame offset is not where frame 1 starts
    FLIC_FLAW_RING_DECODE,      // the ring frame cannot be decoded
    FLIC_FLAW_RING,             // the ring frame does not turn the last page into page 1
    FLIC_FLAW_READ,             // a frame or chunk header inside the file cannot be read
    FLIC_FLAW_RING_COLORS,      // the ring frame brings back page 1's pixels, not its colours
    FLIC_FLAW_FFMPEG_COPY,      // a FLI_COPY chunk ffmpeg skips (rows not padded to 4 bytes)
    FLIC_FLAW_PILLOW_CHUNK,     // a page's chunk too close to its frame's end for Pillow
};

// What the inspection found out about the file as a whole.
struct FlicInspectSummary {
    uint32_t length;     // bytes in the file
    int32_t headerRead;  // 1 when the 128-byte header was read
    uint16_t frames;     // pages, as the header counts them
    int32_t ringFrame;   // 1 when the file has a ring frame
    int32_t errors;      // problems reported, by severity
    int32_t warnings;
};

struct FlicInspectFrame {
    int32_t index;  // frame number from 0; -1 for a prefix frame before the first frame
    int32_t page;   // the page it makes (from 1); 0 for the ring frame and a prefix
    int32_t ring;   // 1 for the ring frame
    uint32_t offset;
    uint32_t size;
    uint16_t type;
    uint16_t chunks;  // as the frame header counts them
};

struct FlicInspectChunk {
    int32_t frame;  // the frame it belongs to (FlicInspectFrame::index)
    uint32_t offset;
    uint32_t size;
    uint16_t type;
};

struct FlicInspectProblem {
    int32_t rule;      // FlicFlaw
    int32_t severity;  // FLIC_INSPECT_ERROR or FLIC_INSPECT_WARNING
    int32_t frame;     // frame number from 0, or -1
    int32_t page;      // page from 1, or 0
    int64_t offset;    // where in the file, or -1
    int32_t result;    // the failure behind it (FLT_ERR_* or a kernel result), or 0
    char text[200];    // what is wrong, in words
};

// The caller's sink; any callback may be null. `value` is handed back to each.
struct FlicInspectSink {
    int64_t value;
    void (*frame)(int64_t value, const FlicInspectFrame* frame);
    void (*chunk)(int64_t value, const FlicInspectChunk* chunk);
    void (*problem)(int64_t value, const FlicInspectProblem* problem);
};

// What flicInspect looks at.
inline constexpr int32_t FLIC_INSPECT_STRUCTURE = 1;  // header, frames, chunks, offsets
inline constexpr int32_t FLIC_INSPECT_RING = 2;       // decode the ring frame after the last page

// Inspects the file at `path` through the host kernel, read-only. FLT_OK when
// the inspection ran (whatever it found: see the summary's counts); a kernel
// or memory failure otherwise. Every block and handle is released on return.
int32_t flicInspect(const char* path, int32_t what, const FlicInspectSink* sink,
                    FlicInspectSummary* summary);

// "COLOR_256", "DELTA_FLC", ... or "unknown".
const char* flicChunkTypeName(uint16_t type);
// "frame" (0xF1FA), "prefix" (0xF100) or "other".
const char* flicFrameTypeName(uint16_t type);
// A short name of a rule, such as "header-size".
const char* flicInspectRuleName(int32_t rule);
