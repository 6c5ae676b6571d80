// The names the inspection gives chunk types, frame types and its rules,
// as `flic check` and `flic info --frames` print them.
#include "FlicInspect.h"
#include "FlicTool.h"

// Turns numeric codes into fixed strings with static lifetime, so callers neither free nor copy
// them; a value without a name gets a fallback string, never null.
const char* flicChunkTypeName(uint16_t type) {
    switch (type) {
        case FLIC_CHUNK_COLOR_256: return "COLOR_256";
        case FLIC_CHUNK_DELTA_FLC: return "DELTA_FLC";
        case FLIC_CHUNK_COLOR_64: return "COLOR_64";
        case FLIC_CHUNK_DELTA_FLI: return "DELTA_FLI";
        case FLIC_CHUNK_BLACK: return "BLACK";
        case FLIC_CHUNK_BYTE_RUN: return "BYTE_RUN";
        case FLIC_CHUNK_FLI_COPY: return "FLI_COPY";
        case FLIC_CHUNK_PSTAMP: return "PSTAMP";
        default: return "unknown";
    }
}

const char* flicFrameTypeName(uint16_t type) {
    if (type == FLIC_FRAME_TYPE) return "frame";
    if (type == FLIC_PREFIX_TYPE) return "prefix";
    return "other";
}

const char* flicInspectRuleName(int32_t rule) {
    // Indexed by the FlicFlaw value itself, so the order must match the enum: FLIC_FLAW_READ is 24
    // and names[24] is "read". The empty entry fills slot 0, as the rules start at 1. A new rule
    // needs its name at the same position.
    static const char* const names[] = {
        "",
        "open",
        "header-short",
        "header-type",
        "header-frames",
        "header-depth",
        "header-fli-size",
        "header-size",
        "first-frame",
        "prefix",
        "frame-missing",
        "frame-size",
        "frame-truncated",
        "frame-pad",
        "frame-type",
        "chunk-count",
        "chunk-size",
        "chunk-type",
        "chunk-overrun",
        "copy-size",
        "trailing",
        "second-frame",
        "ring-decode",
        "ring",
        "read",
        "ring-colours",
        "ffmpeg-copy",
        "pillow-chunk",
    };
    // The bound follows the table's length: with 28 entries, 1 to 27 pass, and 0, negatives and 28
    // upwards give "unknown".
    if (rule < 1 || rule >= static_cast<int32_t>(sizeof names / sizeof names[0])) return "unknown";
    return names[rule];
}
