// The filter's internal interface: FLIC records (the format's constants in
// FlicTool/Format.h) and the flic* tools, which live in three rooms: FlicTool/read/ (the readers, walkers
// and decoders), FlicTool/write/ (the writers and encoders) and
// FlicTool/edit/ (the page editors). The frame and chunk walkers
// (read/Walk.h), the first-failure writer (write/Writer.h) and the page
// editors with their edit record (edit/Edit.h) have headers of their own.
// All values in FLIC files are little-endian; records are read and written
// through the helpers of FlicTool/Bytes.h, never by casting over file bytes.
//
// Parameters come in one order: the context first, then the file, then the
// rest, what a call is given before what it hands back. The context is the
// record the call works in: an edit (FlicEdit), a walk, a writer or a chunk
// reader; else the host's request it serves (SaveRequest, DeletePageRequest);
// else the decoder state it decodes with; else the file's header. A state or
// a frame that a writer writes out is something it is given, after the file.
#pragma once

#include <cstdint>

#include "../host/FilterRecords.h"
#include "../host/Morvix.h"
#include "FlicTool/Format.h"

// Source-file names handed to the host's allocator.
#define FLIC_TOOL_FILE "Common/FlicTool"
#define FLIC_ENTRY_FILE "Common/Flic"
#define FLIC_ALLOC(size) krnMemAlloc((size), 1, __LINE__, FLIC_TOOL_FILE)
#define FLIC_FREE(block) krnMemFree((block), __LINE__, FLIC_TOOL_FILE)
// The entry points' own allocations (Flic.cpp, FlicSave.cpp).
#define FLIC_ENTRY_ALLOC(size) krnMemAlloc((size), 1, __LINE__, FLIC_ENTRY_FILE)
#define FLIC_ENTRY_FREE(block) krnMemFree((block), __LINE__, FLIC_ENTRY_FILE)

// The kernel's success is the filter's: a kernel result is handed on as the
// filter's own. A test of a kernel service's result names MORVIX_OK.
static_assert(int32_t{MORVIX_OK} == int32_t{FLT_OK});

// ---- Records ----------------------------------------------------------------
// The writer that keeps its first failure (FlicTool/write/Writer.h): the pieces of
// a frame are put on it, and do nothing once it has failed.
struct FlicWriter;

// The 128-byte file header, decoded. `bytes` keeps the header as stored so
// that fields the filter does not name survive a rewrite.
struct FlicHeader {
    uint32_t size;
    uint16_t type;
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint16_t flags;
    uint32_t speed;
    uint32_t firstFrameOffset;  // 0 means 128
    uint32_t secondFrameOffset;
    uint8_t bytes[FLIC_HEADER_SIZE];
};

struct FlicFrameHeader {
    uint32_t size;
    uint16_t type;
    uint16_t chunks;
};

struct FlicChunkHeader {
    uint32_t size;
    uint16_t type;
};

// Per-file state kept between fltLoad calls (allocated with krnMemAllocEx).
struct FlicDecoderState {
    HostBitmap* workingBitmap;             // file width x height, 8 bits; null after release
    uint8_t palette[FLIC_RGB_TABLE_SIZE];  // red, green, blue: colours after the last decoded frame
    int16_t framesDecoded;                 // frames, from frame 0, the working bitmap holds
    // Bytes the chunk being decoded may read: the frame walker sets it for
    // each chunk to what is left of its frame, so a page is decoded from its
    // own frame's bytes only. FLIC_NO_READ_LIMIT in a new state.
    uint32_t readLimit;
    // Where frame `resumeFrame` starts, as the frame locator counts it, in the
    // file whose header was `resumeHeader`: a run of frames that goes on from
    // there needs no walk from frame 0. resumeFrame 0: nothing noted.
    int32_t resumeFrame;
    uint32_t resumeOffset;
    uint8_t resumeHeader[FLIC_HEADER_SIZE];
    // The file's version (krnFileVersion) when the frames the working bitmap
    // holds were read: a later load goes on from them only while the file is
    // still that version. All zero: none, which vouches for nothing.
    KrnFileVersion version;
    // What saves of a sequence that share this state know of the file
    // (FlicTool/edit/Edit.h); null: nothing.
    struct FlicSaveSequence* sequence;
};

// Values the header update writes over the header.
struct FlicHeaderPatch {
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    uint32_t speed;
    uint32_t firstFrameOffset;
    uint32_t secondFrameOffset;
};

// A growing block of host memory (write/ByteBuffer.cpp); all zero when empty.
struct FlicBuffer {
    uint8_t* bytes;
    uint32_t size;  // bytes in use
    uint32_t capacity;
};

// ---- File helpers (read/FileIo.cpp) -----------------------------------------
// Seeks from the start of the file to exactly `offset`: FLT_OK or FLT_ERR_SEEK.
int32_t flicSeekTo(int64_t file, int64_t offset);
// Reads exactly `count` bytes: FLT_OK or FLT_ERR_READ.
int32_t flicReadExactly(int64_t file, void* bytes, uint32_t count);
// Reads exactly `count` of the `*left` bytes a reader may still read, and
// counts them off: FLT_OK, or FLT_ERR_READ (nothing read) when fewer are left
// or the file ends.
int32_t flicReadWithin(int64_t file, void* bytes, uint32_t count, uint32_t* left);
// Writes exactly `count` bytes: FLT_OK or FLT_ERR_WRITE.
int32_t flicWriteAll(int64_t file, const void* bytes, uint32_t count);
// The file's length (seeks to its end): FLT_OK or FLT_ERR_SEEK.
int32_t flicFileLength(int64_t file, uint32_t* length);
// *sum = a + b as a file offset: FLT_OK, or FLT_ERR_SIZE (nothing stored)
// when the sum lies beyond the 32-bit offsets of a FLIC file.
int32_t flicOffsetSum(uint32_t* sum, uint64_t a, uint64_t b);
// Cuts the file at `offset` (a zero-length write there): FLT_OK, FLT_ERR_SEEK
// or FLT_ERR_WRITE.
int32_t flicCutFile(int64_t file, int64_t offset);

// ---- File versions (read/FileVersion.cpp) -----------------------------------
// The kernel's file versions (krnFileVersion) through one door: a kernel
// that has no such service still runs the filter, which then trusts no
// kept state (a load decodes afresh, a save walks the file).
// The version of the open `file` into `version`: MORVIX_OK, or a failure
// (the version then all zero, vouching for nothing).
int32_t flicFileVersion(int64_t file, KrnFileVersion* version);
// True when the kernel vouches that the file is still as at `earlier`.
bool flicSameVersion(const KrnFileVersion* earlier, const KrnFileVersion* now);
// Lets the version's watch go; the version is all zero afterwards.
void flicReleaseVersion(KrnFileVersion* version);

// ---- Header and file information (read/Header.cpp) --------------------------
int32_t flicParseHeader(const uint8_t* bytes, FlicHeader* header);
// Writes the named fields of the header back into header->bytes.
int32_t flicFormatHeader(FlicHeader* header);
// A fresh FLC header as the filter writes it: `frames` pages of width x
// height, size 128, frames from offset 128, every other field 0.
int32_t flicNewHeader(uint16_t width, uint16_t height, uint16_t frames, FlicHeader* header);
// The one header reader: seeks to 0 and reads the header; FLT_ERR_SEEK when
// the seek fails, FLT_ERR_READ on a short read.
int32_t flicReadHeader(int64_t file, FlicHeader* header);
// The first-frame offset a reader uses: 0 stands for 128.
uint32_t flicFirstFrameOffset(const FlicHeader* header);
// The rules a header must meet for the file to be read or edited, one bit
// each in FlicHeaderIssue::broken.
enum FlicHeaderRule : uint32_t {
    FLIC_HEADER_RULE_TYPE = 1u << 0,      // the type is FLI or FLC
    FLIC_HEADER_RULE_FRAMES = 1u << 1,    // at most FLT_MAX_PAGES frames
    FLIC_HEADER_RULE_DEPTH = 1u << 2,     // an FLC file is 8 bits deep
    FLIC_HEADER_RULE_FLI_SIZE = 1u << 3,  // an FLI file is at most 320 x 200
};
// Which rules a header breaks: every one, so that a reader that only
// inspects a file can name them all. A header of neither type is no FLIC
// header, and no other rule is checked on it.
struct FlicHeaderIssue {
    uint32_t broken;  // FLIC_HEADER_RULE_* bits; 0 when the header is sound
};
// FLT_OK when the header meets every rule, FLT_ERR_FORMAT otherwise, with
// `issue` (when given) saying which rules it breaks.
int32_t flicCheckHeader(const FlicHeader* header, FlicHeaderIssue* issue = nullptr);
// The host's file information (request->info, when given) and the page it asks for.
int32_t flicFillFileInfo(const FlicHeader* header, InfoRequest* request);
// Whether a page of this bitmap's size fits the header's 16-bit width and height.
bool flicFitsHeader(const HostBitmap* bitmap);
int32_t flicCreateState(const FlicHeader* header, FilterDataBlock* data);
// The same without the working bitmap, which a load makes when it needs it:
// for a save sequence, whose state holds no page of its own.
int32_t flicCreateBareState(FilterDataBlock* data);
// Sets up a cleared working bitmap of the header's size in a state that has
// none, with a black palette and no frames decoded.
int32_t flicCreateWorkingBitmap(FlicDecoderState* state, const FlicHeader* header);
// Releases the working bitmap of a state (Release, Free, then its descriptor).
int32_t flicDisposeWorkingBitmap(FlicDecoderState* state);
// Bounded copy of a UTF-16 string: at most `capacity` units, terminator included.
int32_t flicCopyWide(char16_t* destination, const char16_t* source, int32_t capacity);

// ---- Frame and chunk headers (read/Walk.cpp) --------------------------------
// Read at the file position: FLT_OK or FLT_ERR_READ.
int32_t flicReadFrameHeader(int64_t file, FlicFrameHeader* frame);
int32_t flicReadChunkHeader(int64_t file, FlicChunkHeader* chunk);

// ---- Frames (read/Frames.cpp) -----------------------------------------------
// The offset of frame N by the frame sizes. FLT_ERR_TRUNCATED when it lies
// beyond the end of the file, except one byte beyond when the frame before
// lacks only its pad byte (flicLacksOnlyPad).
int32_t flicFindFrame(const FlicHeader* header, int64_t file, int32_t frame, uint32_t* offset);
// *lacks: whether the frame at `start` ends one byte past the end of a file
// of `length` bytes only for want of the pad byte after its last chunk: its
// size is even and its chunks end exactly at the end of the file. Writers
// that pad frames to even sizes count that byte, and some never write the
// last one. FLT_OK or a failed seek or read; leaves the file position anywhere.
int32_t flicLacksOnlyPad(int64_t file, uint32_t start, const FlicFrameHeader* frame,
                         uint32_t length, bool* lacks);
int32_t flicDecodeFrames(FlicDecoderState* state, int64_t file, const FlicHeader* header,
                         uint16_t count, int32_t first);

// ---- Colour chunks (read/Palette.cpp) ---------------------------------------
// The palette-chunk operation: file positioned just after the chunk header.
int32_t flicDecodeColorChunk(FlicDecoderState* state, int64_t file, uint16_t chunkType);
int32_t flicPutPalette(HostBitmap* bitmap, const uint8_t* rgb, int32_t entries);

// ---- Full-frame chunks (read/FullFrame.cpp) ---------------------------------
int32_t flicDecodeByteRun(FlicDecoderState* state, int64_t file, int32_t width, int32_t rows);
int32_t flicDecodeCopy(FlicDecoderState* state, int64_t file, int32_t width, int32_t rows);
// Read a BYTE_RUN or FLI_COPY chunk as decoding would, within the state's
// read limit, failing where decoding would, without painting anything: for
// chunks a later chunk paints over.
int32_t flicCheckByteRun(const FlicDecoderState* state, int64_t file, int32_t width, int32_t rows);
int32_t flicCheckCopy(const FlicDecoderState* state, int64_t file, int32_t width, int32_t rows);
int32_t flicDecodeBlack(FlicDecoderState* state, const FlicHeader* header);

// ---- Delta chunks (read/Delta.cpp) ------------------------------------------
int32_t flicDecodeDeltaFli(FlicDecoderState* state, int64_t file, const FlicHeader* header);
int32_t flicDecodeDeltaFlc(FlicDecoderState* state, int64_t file, const FlicHeader* header);

// ---- Postage stamp reading (read/StampRead.cpp) -----------------------------
int32_t flicMakeColorCube(uint8_t** table, int32_t* count);
// Reads the stamp of a PSTAMP chunk, the file at its body, into the bitmap
// of `reading`, whose read limit bounds what its fields and rows may take.
int32_t flicReadStamp(FlicDecoderState* reading, int64_t file, const FlicHeader* header,
                      uint8_t* translation);

// ---- Write primitives (write/WritePrimitives.cpp) ---------------------------
int32_t flicWriteNewHeader(const SaveRequest* request, int64_t file);
int32_t flicWriteFrameHeader(int64_t file, uint32_t size, uint16_t type, uint16_t chunks);
// The RGB table of the host's colour data.
void flicHostColorsToRgb(const uint8_t* colorData, uint8_t* rgb);
// Builds into `chunk` (FLIC_COLOR_CHUNK_SIZE bytes) the COLOR_256 chunk of all
// 256 colours of an RGB table in one packet.
void flicEncodeRgbColorChunk(const uint8_t* rgb, uint8_t* chunk);
// Largest COLOR_256 chunk of colour changes: 256 entries in one packet, and a pad.
inline constexpr uint32_t FLIC_COLOR_CHANGES_MAX = FLIC_COLOR_CHUNK_SIZE + 1;
// Builds into `chunk` (FLIC_COLOR_CHANGES_MAX bytes) the COLOR_256 chunk that
// turns the RGB table `from` into `to`: a packet for each run of entries that
// differ, the chunk padded to an even size. Returns its size, 0 (nothing
// built) when the tables are equal.
uint32_t flicEncodeColorChanges(const uint8_t* from, const uint8_t* to, uint8_t* chunk);
int32_t flicUpdateHeader(int64_t file, int32_t delta, int32_t mode, const FlicHeaderPatch* patch);
// Returns FLT_OK or the first failed read, write or seek.
int32_t flicMoveTail(int64_t file, uint32_t from, uint32_t to);
// Storage row of image row `row` (0 = top) in a bitmap of this view perspective.
inline int32_t flicStorageRow(int32_t viewPerspective, int32_t height, int32_t row) {
    return viewPerspective == VIEW_BOTTOM_UP ? height - 1 - row : row;
}
// A host row operation must move exactly `count` pixels: FLT_OK, the host's
// failure, or FLT_ERR_READ for fewer.
inline int32_t flicRowResult(int32_t moved, int32_t count) {
    if (moved == count) return FLT_OK;
    return moved < 0 ? moved : FLT_ERR_READ;
}
// Reads the first `count` pixels of image row `row` (0 = top) of the bitmap,
// in its own row order: FLT_OK, the host's failure, or FLT_ERR_READ.
int32_t flicGetImageRow(HostBitmap* bitmap, int32_t row, void* pixels, int32_t count);
// One row of the host's page through SourceRowsCallback: the callback's
// result, FLT_OK or a failure.
int32_t flicFetchSourceRow(SaveRequest* request, HostBitmap* source, uint8_t* buffer,
                           int32_t rowIndex, uint8_t* colorData);

// ---- Byte buffers (write/ByteBuffer.cpp) ------------------------------------
// Room for `more` bytes after those in use: FLT_OK, FLT_ERR_NOMEM, or
// FLT_ERR_SIZE past what a frame can hold.
int32_t flicBufferReserve(FlicBuffer* buffer, uint32_t more);
int32_t flicBufferAppend(FlicBuffer* buffer, const void* bytes, uint32_t count);
void flicBufferRelease(FlicBuffer* buffer);

// ---- Encoders (write/ByteRunEncode.cpp, write/DeltaEncode.cpp) --------------
// A row byte-run coded as saves have always coded it: runs of two or more
// bytes as run packets, and at most 255 packets. `out` holds 2 x length + 2.
int32_t flicEncodeByteRunRow(const uint8_t* row, uint8_t* out, uint32_t length,
                             uint32_t* encodedLength);
// Work space of the smallest-form row coders for rows of up to `length`
// pixels.
struct FlicRowWork {
    uint8_t* bytes;
    uint32_t length;
};
int32_t flicAllocRowWork(FlicRowWork* work, uint32_t length);
void flicReleaseRowWork(FlicRowWork* work);
// A row byte-run coded in its fewest bytes with at most 255 packets (rows
// whose fewest bytes take more get the classic coding). `work` is for rows
// of `length` or more.
int32_t flicEncodeByteRunRowSmallest(const uint8_t* row, uint8_t* out, uint32_t length,
                                     FlicRowWork* work, uint32_t* encodedLength);
// No byte-run coding of the row takes fewer bytes than this.
uint32_t flicByteRunRowFloor(const uint8_t* row, uint32_t length);
// Appends the rows of `page`, each byte-run coded (in its fewest bytes with
// `smallest`, else by the classic coder), padded with a zero byte to an even
// size: the body of a BYTE_RUN chunk.
int32_t flicEncodeByteRunBody(HostBitmap* page, FlicBuffer* body, bool smallest);
// Results of flicEncodeDeltaLine.
inline constexpr int32_t FLIC_LINE_UNCHANGED = 0;
inline constexpr int32_t FLIC_LINE_CHANGED = 1;
inline constexpr int32_t FLIC_LINE_LAST_PIXEL_OPCODE = 2;  // changed, with the last-pixel opcode
inline constexpr int32_t FLIC_LINE_LAST_PIXEL_LEFT = 3;    // changed but for the last pixel
inline constexpr int32_t FLIC_LINE_TOO_MANY_PACKETS = 4;   // changed, beyond what the line holds
// A line of a DELTA_FLC chunk, coded into the caller's `bytes`, which must
// hold 10 x length + 8 bytes for a row of `length` pixels.
struct FlicDeltaLine {
    uint8_t* bytes;
    uint32_t size;     // bytes of the line
    uint16_t packets;  // packets in it
};
// The bytes a line's `bytes` must hold for a row of `length` pixels.
inline constexpr uint64_t flicDeltaLineCapacity(uint32_t length) {
    return uint64_t{length} * 10 + 8;
}
// previous: the earlier page's row; current: the new page's row. The line
// receives all of it after any row-skip words: the last-pixel opcode when a
// row needs it, the packet-count word and the packets; an unchanged row
// leaves it as it was. The last pixel of an odd-width row goes in a word
// packet ending at the row's end where the row allows it (an unchanged pixel
// at an even index to step over); else in the last-pixel opcode, or, with
// `leaveLastPixel` and rows of 3 pixels or more, not at all (the caller sets
// it otherwise). Rows one pixel wide always take the opcode.
int32_t flicEncodeDeltaLine(const uint8_t* previous, const uint8_t* current, uint32_t length,
                            bool leaveLastPixel, FlicDeltaLine* coded);
// The same line in its fewest bytes: packets start at any pixel, even or
// odd; a row whose changes words cannot cover (an odd row whose every even
// pixel changed) is coded but for its last two pixels
// (FLIC_LINE_LAST_PIXEL_LEFT), and a row one pixel wide takes the opcode.
// `work` is for rows of `length` or more.
int32_t flicEncodeDeltaLineSmallest(const uint8_t* previous, const uint8_t* current,
                                    uint32_t length, FlicRowWork* work, FlicDeltaLine* coded);
// A DELTA_FLI line in its fewest bytes: the packet-count byte and the
// packets, into coded->bytes (10 x length + 8 bytes); FLIC_LINE_UNCHANGED,
// FLIC_LINE_CHANGED with the line's size and packets stored, or
// FLIC_LINE_TOO_MANY_PACKETS when its fewest bytes take more than 255 packets. With `wordFloor` (may be null),
// also stores a floor of the same row's DELTA_FLC line in rows of 2 pixels
// or more: its packets, after the count word, take at least that many bytes.
int32_t flicEncodeFliLineSmallest(const uint8_t* previous, const uint8_t* current, uint32_t length,
                                  FlicRowWork* work, FlicDeltaLine* coded, uint32_t* wordFloor);
// Appends the DELTA_FLI chunk, header included, that turns the page in `from`
// into the page in `to` (both of to's size), each line in its fewest bytes;
// *fits false (and nothing appended) when a line would need more than 255
// packets or no row changed. When it fits, *wordFloor (may be null) holds a
// floor of the DELTA_FLC chunks of the same change at widths of 2 or more:
// flicEncodeDeltaChunk's chunk and second chunk together take at least that
// many bytes.
int32_t flicEncodeDeltaFliChunk(HostBitmap* from, HostBitmap* to, FlicBuffer* chunk, bool* fits,
                                uint64_t* wordFloor);
// Appends the DELTA_FLC chunk, header included, that turns the page in `from`
// into the page in `to` (both of to's size). Without `tail` (saves that did
// not ask for compressed pages), lines are coded by flicEncodeDeltaLine, and
// rows that need the last-pixel opcode take it (*lastPixelOpcode then true).
// With it (compressed pages), lines are coded in their fewest bytes, and the
// last two pixels of rows that words cannot cover are set by a second
// DELTA_FLC chunk appended to `tail`, one word each ending at the row's end,
// which a frame holds after the first (nothing is appended when no row needs
// it). Rows one pixel wide take the opcode either way.
int32_t flicEncodeDeltaChunk(HostBitmap* from, HostBitmap* to, FlicBuffer* chunk, FlicBuffer* tail,
                             bool* lastPixelOpcode);

// ---- Compressed pages (write/CompactFrame.cpp) ------------------------------
// Whether the save's page options carry `flag` (none given: no flag).
bool flicHasPageFlag(const SaveRequest* request, uint32_t flag);
// Whether the save asks for compressed pages (PAGE_COMPRESSED).
bool flicWantsCompressed(const SaveRequest* request);
// The chunks of a page's frame in its smallest form, after the frame header
// and any stamp: all zero when empty.
struct FlicCompactFrame {
    uint8_t colors[FLIC_COLOR_CHANGES_MAX];  // a COLOR_256 chunk, when colorSize is not 0
    uint32_t colorSize;
    FlicBuffer pixels;     // a DELTA_FLC, BYTE_RUN or FLI_COPY chunk, or two DELTA_FLC chunks
    uint16_t pixelChunks;  // chunks in `pixels`
};
// Builds the frame of `page` (its working bitmap and palette) after
// `previous`, or standing alone when `previous` is null: the colours that
// change (all 256 alone), and the smallest of a delta against `previous`, a
// byte-run page and raw pixels that ffmpeg reads right (a delta's last
// pixels of rows that would need the last-pixel opcode in a second delta
// chunk, no delta at a width of 1; raw only at widths that are a multiple of 4).
// Releases what the frame held before.
int32_t flicEncodeCompactFrame(const FlicDecoderState* page, const FlicDecoderState* previous,
                               FlicCompactFrame* frame);
// Size of the frame flicWriteCompactFrame writes.
uint64_t flicCompactFrameSize(const FlicCompactFrame* frame, uint32_t stampSize);
// Writes the frame at the current position: frame header, the PSTAMP chunk
// of `stamp` when stampSize is not 0, the frame's chunks.
int32_t flicWriteCompactFrame(int64_t file, const FlicCompactFrame* frame, HostBitmap* stamp,
                              uint32_t stampSize);
void flicReleaseCompactFrame(FlicCompactFrame* frame);

// ---- Raw frames (write/RawFrame.cpp) ----------------------------------------
// Puts the rows of a new page, top row first: those of `bitmap` (the page
// read beforehand), or without it each row fetched from the host into `source`.
void flicPutRawRows(FlicWriter* out, HostBitmap* bitmap, SaveRequest* request, uint8_t* colorData,
                    HostBitmap* source);
int32_t flicWriteRawFrame(int64_t file, FlicDecoderState* state, uint16_t width, uint16_t height);
// Size of the frame flicWriteRawFrame writes.
uint32_t flicRawFrameSize(uint16_t width, uint16_t height);

// ---- Postage stamp creation (write/StampWrite.cpp) --------------------------
// Copies, fits and reduces the request's stamp into `stamp`; *chunkSize = S.
// The caller owns the 272-byte descriptor `stamp` and frees it itself. On
// failure the stamp holds no pixels; on success the caller ends it with
// flicReleaseStamp once, whether or not the chunk was written.
int32_t flicMakeStamp(const SaveRequest* request, HostBitmap* stamp, uint32_t* chunkSize);
// Size of the PSTAMP chunk of a stamp: its pixels and 18 bytes, and a pad
// byte that makes it even.
uint32_t flicStampChunkSize(int32_t width, int32_t height);
// Puts the PSTAMP chunk of a made stamp (at most 100 x 63), nothing when
// chunkSize is 0 (no stamp); releases nothing.
void flicPutStampChunk(FlicWriter* out, HostBitmap* stamp, uint32_t chunkSize);
// Releases the stamp's pixels (krnBitmapFree); the descriptor stays the caller's.
int32_t flicReleaseStamp(HostBitmap* stamp);

// ---- New file and ring frame (write/NewFile.cpp) ----------------------------
// What the first page of a new file is written from, all of it made before
// the file's first write.
struct FlicFirstPage {
    HostBitmap* page;                 // the host's page, read beforehand
    const uint8_t* colorData;         // the host's colour data
    HostBitmap* stamp;                // the stamp, made beforehand
    uint32_t stampSize;               // its PSTAMP chunk's size; 0: none
    uint32_t speed;                   // the header's speed
    const FlicCompactFrame* compact;  // a compressed page's frame; null: none
};
// The first page of a new file, at the current position (128, after a fresh
// header), and the ring frame after it. With a compact frame the frame holds
// its chunks after the stamp; without, the colours and the page byte-run
// coded.
int32_t flicWriteFirstPage(SaveRequest* request, int64_t file, const FlicFirstPage* first);
// The host's page (a bitmap at the file's size) with the colours of the
// host's colour data, as a state the ring frame writer reads from.
void flicHostPageState(HostBitmap* page, const uint8_t* colorData, FlicDecoderState* state);
// The ring frame at frame header->frames, from the last page to the first
// (each a working bitmap and its palette): a COLOR_256 chunk of the colours
// that differ, when any do, and a DELTA_FLC chunk; with compressed pages
// (PAGE_COMPRESSED) page 1's frame in its smallest form after the last page,
// or standing alone when `lastPage` holds no working bitmap. The file is cut
// right after it.
int32_t flicWriteRingFrame(SaveRequest* request, int64_t file, FlicDecoderState* firstPage,
                           FlicDecoderState* lastPage, const FlicHeader* header);
// The same at `ring`, the end of the pages, known to the caller.
int32_t flicWriteRingFrameAt(SaveRequest* request, int64_t file, FlicDecoderState* firstPage,
                             FlicDecoderState* lastPage, uint32_t ring);

// ---- The save (FlicSave.cpp) ------------------------------------------------
// fltSave's work on a request whose depth, format and source it accepted:
// a new file, or a page written anew, appended, inserted or replaced.
int32_t flicSaveFile(SaveRequest* request);

// The page editors and fltDeletePage's work are in FlicTool/edit/Edit.h.
