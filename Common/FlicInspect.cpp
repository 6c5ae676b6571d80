// The inspection of a FLIC file's structure: the header rules, the chain of
// frames as the frame locator walks it, the chunks of each frame as the
// frame walker finds them, and the ring frame decoded by the frame walker.
// Every read goes through the filter's own readers; nothing is written.
#include "FlicInspect.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FlicTool.h"
#include "FlicTool/read/Walk.h"

namespace {

// Passed with __LINE__ to krnMemAlloc and krnMemFree, the way the entry points pass
// FLIC_ENTRY_FILE.
constexpr const char* INSPECT_FILE = "Common/FlicInspect";

// One context handed to every step of an inspection.
struct Inspection {
    int64_t file;
    FlicHeader header;
    const FlicInspectSink* sink;
    FlicInspectSummary* summary;
    uint32_t firstFrame;  // as a reader uses it (0 stands for 128)
    bool pagesWhole;      // every page's frame lies whole in the file, of sound chunks
    uint32_t frameOne;    // where frame 1 starts, when the chain reaches it
    bool frameOneSeen;
    uint32_t ringOffset;
    // The header's size counts one byte more than the file holds: a missing
    // pad byte when the file's last frame lacks only that (padMissing), which
    // that frame's warning names; a header-size error otherwise.
    bool sizeOneOver;
    bool padMissing;
};

// The place a finding points at. Frames count from 0 with -1 for none, pages count from 1 with 0
// for none (the ring frame has no page), and the offset is a byte position in the file or -1.
struct Where {
    int32_t frame;
    int32_t page;
    int64_t offset;
};

constexpr Where NOWHERE{-1, 0, -1};

// Counts a problem and hands it to the sink, its text made from `format`.
void report(Inspection* in, FlicInspectProblem* problem, const char* format, va_list args) {
    std::vsnprintf(problem->text, sizeof problem->text, format, args);
    if (problem->severity == FLIC_INSPECT_ERROR)
        in->summary->errors++;
    else
        in->summary->warnings++;
    if (in->sink->problem != nullptr) in->sink->problem(in->sink->value, problem);
}

FlicInspectProblem problemAt(int32_t rule, int32_t severity, Where where, int32_t result) {
    return FlicInspectProblem{.rule = rule,
                              .severity = severity,
                              .frame = where.frame,
                              .page = where.page,
                              .offset = where.offset,
                              .result = result,
                              .text = {}};
}

// A broken rule of the format, with the result a reader meets there (0: none).
void reportError(Inspection* in, int32_t rule, Where where, int32_t result, const char* format,
                 ...) {
    FlicInspectProblem problem = problemAt(rule, FLIC_INSPECT_ERROR, where, result);
    va_list args;
    va_start(args, format);
    report(in, &problem, format, args);
    va_end(args);
}

// Something readers cope with: no reader fails there.
void reportWarning(Inspection* in, int32_t rule, Where where, const char* format, ...) {
    FlicInspectProblem problem = problemAt(rule, FLIC_INSPECT_WARNING, where, 0);
    va_list args;
    va_start(args, format);
    report(in, &problem, format, args);
    va_end(args);
}

bool isKnownChunk(uint16_t type) { return std::strcmp(flicChunkTypeName(type), "unknown") != 0; }

void reportHeaderSize(Inspection* in) {
    reportError(in, FLIC_FLAW_HEADER_SIZE, {-1, 0, FLIC_OFS_SIZE}, 0,
                "the header's size is %u bytes, the file has %u", in->header.size,
                in->summary->length);
}

// Bytes Pillow reads for a chunk's header and first fields: it refuses a
// page's frame in which a chunk starts fewer bytes than this before the
// frame's end (by the frame's size).
constexpr uint32_t PILLOW_CHUNK_MINIMUM = 10;
// ffmpeg reads an FLI_COPY chunk only when it holds the page's rows each
// padded to a multiple of this many bytes, and skips it otherwise.
constexpr uint32_t FFMPEG_COPY_ROW_MULTIPLE = 4;

// The header rules the filter reads a file by, each broken one named, and
// whether the header's size is the file's length (readers go by the frames,
// so only an inspection looks at it). False when the file is no FLIC file at
// all, so that its frames cannot be walked.
bool inspectHeader(Inspection* in) {
    const FlicHeader& h = in->header;
    FlicInspectSummary* s = in->summary;
    FlicHeaderIssue issue{};
    flicCheckHeader(&h, &issue);
    if ((issue.broken & FLIC_HEADER_RULE_TYPE) != 0) {
        reportError(in, FLIC_FLAW_HEADER_TYPE, {-1, 0, FLIC_OFS_TYPE}, FLT_ERR_FORMAT,
                    "not a FLIC file: the header's type 0x%04X is neither FLI (0xAF11) nor FLC "
                    "(0xAF12)",
                    h.type);
        return false;
    }
    if ((issue.broken & FLIC_HEADER_RULE_FRAMES) != 0)
        reportError(in, FLIC_FLAW_HEADER_FRAMES, {-1, 0, FLIC_OFS_FRAMES}, FLT_ERR_FORMAT,
                    "the header counts %u pages, more than the %u a file may hold", h.frames,
                    FLT_MAX_PAGES);
    if ((issue.broken & FLIC_HEADER_RULE_DEPTH) != 0)
        reportError(in, FLIC_FLAW_HEADER_DEPTH, {-1, 0, FLIC_OFS_DEPTH}, FLT_ERR_FORMAT,
                    "the header's depth is %u; an FLC file has depth 8", h.depth);
    if ((issue.broken & FLIC_HEADER_RULE_FLI_SIZE) != 0)
        reportError(in, FLIC_FLAW_HEADER_FLI_SIZE, {-1, 0, FLIC_OFS_WIDTH}, FLT_ERR_FORMAT,
                    "an FLI file of %ux%u; FLI pages are at most %ux%u", h.width, h.height,
                    FLI_MAX_WIDTH, FLI_MAX_HEIGHT);
    in->sizeOneOver = h.size == static_cast<uint64_t>(s->length) + 1;
    if (h.size != s->length && !in->sizeOneOver) reportHeaderSize(in);
    return true;
}

// What lies between the header and the first frame: nothing, or one prefix
// frame. False when the first frame lies outside the file.
bool inspectPrefix(Inspection* in) {
    uint32_t first = in->firstFrame;
    uint32_t length = in->summary->length;
    if (first < FLIC_HEADER_SIZE || first > length) {
        reportError(in, FLIC_FLAW_FIRST_FRAME, {-1, 0, FLIC_OFS_FIRST_FRAME}, 0,
                    "the first-frame offset %u lies outside the frames (%u to %u)", first,
                    FLIC_HEADER_SIZE, length);
        return false;
    }
    if (first == FLIC_HEADER_SIZE) return true;
    FlicFrameHeader prefix{};
    bool isPrefix = first - FLIC_HEADER_SIZE >= FLIC_FRAME_HEADER_SIZE &&
                    flicSeekTo(in->file, FLIC_HEADER_SIZE) == FLT_OK &&
                    flicReadFrameHeader(in->file, &prefix) == FLT_OK &&
                    prefix.type == FLIC_PREFIX_TYPE && prefix.size == first - FLIC_HEADER_SIZE;
    if (!isPrefix) {
        reportWarning(in, FLIC_FLAW_PREFIX, {-1, 0, FLIC_HEADER_SIZE},
                      "the %u bytes before the first frame (at %u) are not one prefix frame",
                      first - FLIC_HEADER_SIZE, first);
        return true;
    }
    FlicInspectFrame frame{.index = -1,
                           .page = 0,
                           .ring = 0,
                           .offset = FLIC_HEADER_SIZE,
                           .size = prefix.size,
                           .type = prefix.type,
                           .chunks = prefix.chunks};
    if (in->sink->frame != nullptr) in->sink->frame(in->sink->value, &frame);
    return true;
}

// The inspection sees every chunk header the walk reads before its size is
// checked, and lets a chunk reach past its frame, as decoding does.
constexpr FlicChunkRules INSPECT_CHUNK_RULES = {FLT_ERR_SEEK, FLT_ERR_READ, FLT_ERR_FORMAT, true,
                                                false};

// The chunks of the 0xF1FA frame the walk last read, as the frame walker
// finds them. False when one of them is broken where a reader fails.
bool inspectChunks(Inspection* in, const FlicInspectFrame& frame, const FlicFrameWalk* frames) {
    const FlicHeader& h = in->header;
    Where where{frame.index, frame.page, frame.offset};
    bool cut = frames->end > in->summary->length;  // reported with the frame
    FlicChunkWalk chunks;
    flicChunkWalkOfFrame(&chunks, frames, &INSPECT_CHUNK_RULES);
    bool sound = true;
    for (uint32_t k = 1;; ++k) {
        int32_t result = flicChunkWalkNext(&chunks);
        where.offset = static_cast<int64_t>(chunks.start);
        if (result != FLT_OK) {
            const FlicWalkIssue& issue = chunks.issue;
            if (issue.rule == FLIC_RULE_TOO_SMALL)
                reportError(in, FLIC_FLAW_CHUNK_SIZE, where, result,
                            "chunk %u (%s, type %u) has size %u, less than its 6-byte header",
                            k - 1, flicChunkTypeName(chunks.chunk.type), chunks.chunk.type,
                            issue.size);
            else if (!cut)
                reportError(in, FLIC_FLAW_READ, where, result,
                            "the chunk header at %llu cannot be read",
                            static_cast<unsigned long long>(issue.offset));
            return false;
        }
        if (!chunks.more) break;
        const FlicChunkHeader& chunk = chunks.chunk;
        FlicInspectChunk seen{frame.index, static_cast<uint32_t>(chunks.start), chunk.size,
                              chunk.type};
        if (in->sink->chunk != nullptr) in->sink->chunk(in->sink->value, &seen);
        if (chunk.size < FLIC_CHUNK_HEADER_SIZE) continue;  // the walk's next step says so
        if (!isKnownChunk(chunk.type)) {
            reportError(in, FLIC_FLAW_CHUNK_TYPE, where, FLT_ERR_FORMAT,
                        "chunk %u has type %u, which no reader knows", k, chunk.type);
            sound = false;
        }
        uint64_t end = chunks.start + chunk.size;
        if (end > chunks.end)
            reportWarning(in, FLIC_FLAW_CHUNK_OVERRUN, where,
                          "chunk %u (%s, %u bytes) runs past the end of its frame by %llu byte%s; "
                          "readers keep to the frame",
                          k, flicChunkTypeName(chunk.type), chunk.size,
                          static_cast<unsigned long long>(end - chunks.end),
                          end - chunks.end == 1 ? "" : "s");
        if (chunk.type == FLIC_CHUNK_FLI_COPY) {
            uint64_t pixels = static_cast<uint64_t>(h.width) * h.height;
            uint64_t padded =
                static_cast<uint64_t>((h.width + FFMPEG_COPY_ROW_MULTIPLE - 1) /
                                      FFMPEG_COPY_ROW_MULTIPLE * FFMPEG_COPY_ROW_MULTIPLE) *
                h.height;
            uint32_t held = chunk.size - FLIC_CHUNK_HEADER_SIZE;
            if (held < pixels)
                reportWarning(in, FLIC_FLAW_COPY_SIZE, where,
                              "the FLI_COPY chunk holds %u bytes for a page of %llu pixels; "
                              "players that keep to the chunk show something else",
                              held, static_cast<unsigned long long>(pixels));
            else if (held != padded)
                reportWarning(in, FLIC_FLAW_FFMPEG_COPY, where,
                              "ffmpeg skips this FLI_COPY chunk (%u bytes): it reads one only "
                              "with rows padded to a multiple of %u bytes (%llu bytes here), so "
                              "it shows the frame before in its place",
                              held, FFMPEG_COPY_ROW_MULTIPLE,
                              static_cast<unsigned long long>(padded));
        }
        if (frame.page > 0 && chunks.start + PILLOW_CHUNK_MINIMUM > frames->end)
            reportWarning(in, FLIC_FLAW_PILLOW_CHUNK, where,
                          "Pillow refuses this page: chunk %u (%s, %u bytes) starts %llu bytes "
                          "before its frame's end, fewer than the %u Pillow reads of a chunk",
                          k, flicChunkTypeName(chunk.type), chunk.size,
                          static_cast<unsigned long long>(frames->end - chunks.start),
                          PILLOW_CHUNK_MINIMUM);
    }
    // Readers take the chunks whose headers lie inside the frame, but Pillow
    // refuses a page's frame that counts more.
    if (chunks.left > 0 && !cut)
        reportWarning(in, FLIC_FLAW_CHUNK_COUNT, {frame.index, frame.page, frame.offset},
                      "the frame counts %u chunks but holds %u%s", frame.chunks,
                      frame.chunks - chunks.left,
                      frame.page > 0 ? "; Pillow refuses this page" : "");
    return sound;
}

// Frame `index`, the one the walk last read. False when the chain cannot
// go on past it.
bool inspectFrame(Inspection* in, int32_t index, const FlicFrameWalk* frames) {
    FlicInspectSummary* s = in->summary;
    uint16_t pages = in->header.frames;
    int32_t page = index < pages ? index + 1 : 0;
    uint32_t at = frames->start;
    FlicFrameHeader header = frames->frame;
    Where where{index, page, at};
    if (index == pages && header.type != FLIC_FRAME_TYPE) {
        // After the last page only a ring frame may stand.
        reportWarning(in, FLIC_FLAW_TRAILING, {-1, 0, at},
                      "%u bytes after the last page are no ring frame", s->length - at);
        return false;
    }
    bool whole = frames->end <= s->length;
    if (!whole) {
        bool lacksPad = false;
        if (flicLacksOnlyPad(in->file, at, &header, s->length, &lacksPad) == FLT_OK && lacksPad) {
            // As GIMP writes files: the header's size counts the byte too.
            in->padMissing = true;
            reportWarning(in, FLIC_FLAW_FRAME_PAD, where,
                          "the frame lacks the pad byte after its last chunk, where the file "
                          "ends%s; the filter and Pillow read it, ffmpeg leaves the frame out",
                          in->sizeOneOver ? " (the header's size counts it)" : "");
            whole = true;
        } else {
            reportError(in, FLIC_FLAW_FRAME_TRUNCATED, where, FLT_ERR_TRUNCATED,
                        "the frame (%u bytes) runs %u bytes past the end of the file", header.size,
                        frames->end - s->length);
        }
    }
    FlicInspectFrame frame{.index = index,
                           .page = page,
                           .ring = index == pages ? 1 : 0,
                           .offset = at,
                           .size = header.size,
                           .type = header.type,
                           .chunks = header.chunks};
    if (in->sink->frame != nullptr) in->sink->frame(in->sink->value, &frame);
    if (index == 1) {
        in->frameOne = at;
        in->frameOneSeen = true;
    }
    bool sound = whole;
    if (header.type == FLIC_FRAME_TYPE) {
        sound = inspectChunks(in, frame, frames) && sound;
    } else if (page == 1) {
        reportWarning(in, FLIC_FLAW_FRAME_TYPE, where,
                      "the frame's type 0x%04X is passed over: page 1 is blank; ffmpeg leaves "
                      "the frame out, Pillow refuses it",
                      header.type);
    } else if (page > 1) {
        reportWarning(in, FLIC_FLAW_FRAME_TYPE, where,
                      "the frame's type 0x%04X is passed over: page %d shows page %d again; "
                      "ffmpeg leaves the frame out, Pillow refuses it",
                      header.type, page, page - 1);
    }
    if (index == pages) {
        s->ringFrame = 1;
        in->ringOffset = at;
    }
    if (index < pages && !sound) in->pagesWhole = false;
    return whole;
}

// The frames from the first-frame offset, as the frame walker steps through
// them: every page's, then the ring frame.
void inspectChain(Inspection* in) {
    FlicInspectSummary* s = in->summary;
    uint16_t pages = in->header.frames;
    FlicFrameWalk frames;
    flicFrameWalkStart(&frames, in->file, in->firstFrame);
    for (int32_t index = 0;; ++index) {
        uint64_t at = frames.next;
        if (index > pages || (index == pages && at == s->length)) {
            if (at < s->length)
                reportWarning(in, FLIC_FLAW_TRAILING, {-1, 0, static_cast<int64_t>(at)},
                              "%llu bytes after the ring frame belong to no frame",
                              static_cast<unsigned long long>(s->length - at));
            return;
        }
        if (at + FLIC_FRAME_HEADER_SIZE > s->length) {
            if (index < pages) {
                reportError(in, FLIC_FLAW_FRAME_MISSING,
                            {index, index + 1, static_cast<int64_t>(at)}, FLT_ERR_TRUNCATED,
                            "the file ends before page %d's frame (%d of %u pages found)",
                            index + 1, index, pages);
                in->pagesWhole = false;
            } else if (at < s->length) {
                reportWarning(in, FLIC_FLAW_TRAILING, {-1, 0, static_cast<int64_t>(at)},
                              "%llu bytes after the last page belong to no frame",
                              static_cast<unsigned long long>(s->length - at));
            }
            return;
        }
        int32_t result = flicFrameWalkNext(&frames);
        if (result != FLT_OK) {
            const FlicWalkIssue& issue = frames.issue;
            Where where{index, index < pages ? index + 1 : 0, static_cast<int64_t>(issue.offset)};
            if (issue.rule == FLIC_RULE_TOO_SMALL || issue.rule == FLIC_RULE_WRAPS)
                reportError(in, FLIC_FLAW_FRAME_SIZE, where, result,
                            issue.rule == FLIC_RULE_TOO_SMALL
                                ? "the frame's size %u is less than its 16-byte header; no frame "
                                  "after it can be found"
                                : "the frame's size %u takes it past the 4 GB a FLIC file may hold",
                            issue.size);
            else
                reportError(in, FLIC_FLAW_READ, where, result, "the frame header cannot be read");
            if (index < pages) in->pagesWhole = false;
            return;
        }
        if (index == 0 && pages == 0 && frames.start == FLIC_HEADER_SIZE &&
            frames.frame.type == FLIC_PREFIX_TYPE && frames.end <= s->length) {
            // A file of no pages may hold just a prefix frame.
            FlicInspectFrame prefix{.index = -1,
                                    .page = 0,
                                    .ring = 0,
                                    .offset = frames.start,
                                    .size = frames.frame.size,
                                    .type = frames.frame.type,
                                    .chunks = frames.frame.chunks};
            if (in->sink->frame != nullptr) in->sink->frame(in->sink->value, &prefix);
            --index;
            continue;
        }
        if (!inspectFrame(in, index, &frames)) {
            if (index < pages) in->pagesWhole = false;
            return;
        }
    }
}

// The second-frame offset, which players use to loop, against the chain.
void inspectSecondFrame(Inspection* in) {
    const FlicHeader& h = in->header;
    if (h.type != FLIC_TYPE_FLC || !in->frameOneSeen) return;
    Where where{-1, 0, FLIC_OFS_SECOND_FRAME};
    if (h.secondFrameOffset == 0)
        reportWarning(in, FLIC_FLAW_SECOND_FRAME, where,
                      "the second-frame offset is not set; frame 1 starts at %u", in->frameOne);
    else if (h.secondFrameOffset != in->frameOne)
        reportError(in, FLIC_FLAW_SECOND_FRAME, where, 0,
                    "the second-frame offset is %u, but frame 1 starts at %u", h.secondFrameOffset,
                    in->frameOne);
}

// The working bitmap's rows, top to bottom, and its palette, into `page`.
int32_t copyPage(const FlicDecoderState* state, uint8_t* page) {
    HostBitmap* bitmap = state->workingBitmap;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = page + static_cast<size_t>(y) * bitmap->width;
        int32_t stored = flicStorageRow(bitmap->viewPerspective, bitmap->height, y);
        if (krnBitmapGetRow(bitmap, row, stored, bitmap->width) != bitmap->width)
            return FLT_ERR_READ;
    }
    std::memcpy(page + static_cast<size_t>(bitmap->width) * bitmap->height, state->palette,
                FLIC_RGB_TABLE_SIZE);
    return FLT_OK;
}

// Decodes every page and then the ring frame, and compares the result with
// page 1. A page that cannot be decoded, or a kernel failure, ends the check
// with its result: the ring frame was not checked.
int32_t inspectRing(Inspection* in) {
    const FlicHeader& h = in->header;
    if (!in->summary->ringFrame || !in->pagesWhole || h.frames == 0 ||
        flicCheckHeader(&h) != FLT_OK)
        return FLT_OK;
    FlicDecoderState state{};
    state.readLimit = FLIC_NO_READ_LIMIT;
    int32_t result = flicCreateWorkingBitmap(&state, &h);
    if (result != FLT_OK) return result;
    size_t pageBytes = static_cast<size_t>(h.width) * h.height + FLIC_RGB_TABLE_SIZE;
    auto* first = static_cast<uint8_t*>(krnMemAlloc(pageBytes, 1, __LINE__, INSPECT_FILE));
    auto* looped = static_cast<uint8_t*>(krnMemAlloc(pageBytes, 1, __LINE__, INSPECT_FILE));
    if (first == nullptr || looped == nullptr) result = FLT_ERR_NOMEM;
    if (result == FLT_OK) result = flicDecodeFrames(&state, in->file, &h, 1, 0);
    if (result == FLT_OK) result = copyPage(&state, first);
    if (result == FLT_OK && h.frames > 1)
        result = flicDecodeFrames(&state, in->file, &h, h.frames - 1, 1);
    bool pagesDecoded = result == FLT_OK;
    Where where{h.frames, 0, in->ringOffset};
    if (pagesDecoded) {
        int32_t ring = flicDecodeFrames(&state, in->file, &h, 1, h.frames);
        if (ring == FLT_OK) ring = copyPage(&state, looped);
        if (ring != FLT_OK) {
            reportError(in, FLIC_FLAW_RING_DECODE, where, ring, "the ring frame cannot be decoded");
        } else {
            size_t pixels = static_cast<size_t>(h.width) * h.height;
            size_t differ = 0;
            while (differ < pageBytes && first[differ] == looped[differ]) ++differ;
            if (differ < pixels)
                reportError(
                    in, FLIC_FLAW_RING, where, 0,
                    "the ring frame turns page %u into something other than page 1 (row %zu "
                    "differs)",
                    h.frames, differ / h.width);
            else if (differ < pageBytes)
                reportWarning(in, FLIC_FLAW_RING_COLORS, where,
                              "the ring frame brings back page 1's pixels but not its colours "
                              "(entry %zu differs): a player that loops through it shows page 1 "
                              "in other colours until a page sets them",
                              (differ - pixels) / 3);
        }
    }
    if (first != nullptr) krnMemFree(first, __LINE__, INSPECT_FILE);
    if (looped != nullptr) krnMemFree(looped, __LINE__, INSPECT_FILE);
    flicDisposeWorkingBitmap(&state);
    return result;
}

}  // namespace

int32_t flicInspect(const char* path, int32_t what, const FlicInspectSink* sink,
                    FlicInspectSummary* summary) {
    *summary = FlicInspectSummary{};
    Inspection in{};
    in.sink = sink;
    in.summary = summary;
    in.pagesWhole = true;
    in.file = krnFileOpen(path, KRN_O_RDONLY, KRN_S_IREAD);
    if (in.file == KRN_NO_FILE) {
        reportError(&in, FLIC_FLAW_OPEN, NOWHERE, FLT_ERR_OPEN_READ, "the file cannot be opened");
        return FLT_OK;
    }
    int32_t result = FLT_OK;
    int32_t measured = flicFileLength(in.file, &summary->length);
    if (measured != FLT_OK) {
        reportError(&in, FLIC_FLAW_OPEN, NOWHERE, measured, "the file's length cannot be found");
    } else if (flicReadHeader(in.file, &in.header) != FLT_OK) {
        reportError(&in, FLIC_FLAW_HEADER_SHORT, {-1, 0, 0}, FLT_ERR_READ,
                    "not a FLIC file: it has %u bytes, fewer than the 128 of a FLIC header",
                    summary->length);
    } else {
        summary->headerRead = 1;
        summary->frames = in.header.frames;
        in.firstFrame = flicFirstFrameOffset(&in.header);
        if ((what & FLIC_INSPECT_STRUCTURE) != 0 && inspectHeader(&in) && inspectPrefix(&in)) {
            inspectChain(&in);
            if (in.sizeOneOver && !in.padMissing) reportHeaderSize(&in);
            inspectSecondFrame(&in);
            if ((what & FLIC_INSPECT_RING) != 0) result = inspectRing(&in);
        }
    }
    krnFileClose(in.file);
    return result;
}
