// Checks for edited FLC files: the pages a file should hold, compared with
// what fltLoad and ffmpeg decode, and the file's structure (header size,
// page count, ring frame). Also builds files whose later pages are stored as
// deltas, as other writers store them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FlicBuilder.h"
#include "TestHost.h"

namespace ec {

using fb::Bytes;

// A page as a file should show it.
struct Page {
    Bytes pixels;  // top row first
    Bytes rgb;     // 768 bytes
};
Page pageOf(const th::SourcePage& source);
// Pages 1 to `count` of th::makePage(width, height, seed), seeds 1 to count.
std::vector<Page> pagesOf(int width, int height, int count);
// The source pages of one size, by seed: th::makePage(width, height, seed).
struct SourcePages {
    int width;
    int height;
    th::SourcePage operator()(uint8_t seed) const { return th::makePage(width, height, seed); }
};

// What the file's header and frame walk say.
struct Layout {
    uint32_t headerSize = 0;
    uint32_t length = 0;
    uint16_t frames = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t secondFrame = 0;
    std::vector<uint32_t> frameOffsets;  // every frame header found, ring frame included
    bool ring = false;                   // a frame follows the last page
};
// Little-endian fields of a file's bytes.
uint16_t le16(const Bytes& b, size_t at);
uint32_t le32(const Bytes& b, size_t at);

Layout layoutOf(const Bytes& file);

// PSTAMP chunks in the file's frames.
int stampChunks(const Bytes& file);
// The file holds one stamp, of `width` by `height` as fltGetStamp reads it
// (when `present`), or none.
void expectStamp(const std::string& path, bool present, int32_t width, int32_t height);

// The page the filter's own frame walker shows after the file's ring frame
// (every page, then one frame more), as a player that loops shows it; empty
// pixels when the frames cannot be decoded.
Page pageAfterRing(const std::string& path);

// What every file the filter writes holds to: each frame ends where its last
// chunk ends; every chunk whose size the writer chooses (all but FLI_COPY,
// whose size the pixels fix) is of even size; every byte-run row's count
// byte equals its packets.
void expectWrittenLayout(const Bytes& file);

// Every page through fltLoad and ffmpeg (widths a multiple of 4), the header's size against the file's
// length, the page count, the second-frame offset, and the ring frame (when
// `ring`) leading from the last page back to the first, pixels and colours.
void expectFile(const std::string& path, const std::vector<Page>& pages, bool ring = true);

// How the frames of a file made by other writers end. Except in Exact, the
// last chunk of every frame holds one unused byte more, so that its size is odd.
enum class Framing {
    Exact,           // a frame ends where its last chunk ends
    PaddedToEven,    // a zero byte after the odd last chunk, counted in the frame's size
    ChunkPastFrame,  // the last chunk's size rounded up to even, the frame's not: the
                     // chunk claims the first byte of the next frame
    LastPadMissing,  // PaddedToEven, but the file ends without its last pad byte
};
const char* framingName(Framing framing);

// A file whose first page is byte-run coded and whose later pages are
// DELTA_FLC changes of the lines that differ (width even, at most 254), with
// a ring frame whose frame is padded by `ringPadding` bytes.
Bytes deltaFile(const std::vector<Page>& pages, int width, int height, uint32_t ringPadding = 0,
                const Bytes& stampChunk = {}, Framing framing = Framing::Exact);
// Writes deltaFile() of pagesOf(width, height, count) at `path` and returns
// those pages.
std::vector<Page> writeDeltaFile(const std::string& path, int width, int height, int count,
                                 uint32_t ringPadding = 0);
// DELTA_FLC body turning `before` into `after`, changed lines only.
Bytes deltaBody(int width, int height, const Bytes& before, const Bytes& after);

// Deterministic mutations of a file: one to four bytes set to arbitrary
// values, half of the time inside the header (`headerShare` 2), or anywhere
// (`headerShare` 0).
std::vector<Bytes> mutations(const Bytes& valid, int count, int headerShare = 2,
                             uint32_t seed = 0x9E3779B9u);

// Fault-injection sweep over one edit: runs it once to count the filter's
// kernel calls, then once for each call with that call failing, the file
// written afresh from `before` each time. Every run leaves no block and no
// handle behind; a run that fails before its first write leaves the file as
// it was; a run that reports success leaves `expected` in the file.
// A success while one of the first `fallbackCalls` calls fails may leave
// `fallback` instead (told apart by its page count). Returns how many runs failed.
int faultSweep(const std::string& path, const Bytes& before, const std::function<int32_t()>& edit,
               const std::vector<Page>& expected, bool ring = true,
               const std::vector<Page>& fallback = {}, uint64_t fallbackCalls = 0);

// Page options and save flags of a page edit.
th::SaveArgs appendArgs();
th::SaveArgs insertArgs(int32_t page, const th::StampSource* stamp = nullptr);
th::SaveArgs replaceArgs(int32_t page, const th::StampSource* stamp = nullptr);

// Saves pagesOf(width, height, count) into a new file at `path`, the first
// page with `stamp`, the others appended; returns those pages.
std::vector<Page> saveStampedFile(const std::string& path, int width, int height, int count,
                                  const th::StampSource* stamp);

// Saves `added` into the file at `path` with `saveArgs`: the save succeeds,
// asks for the source's information once and ends it once, and leaves
// `after` in the file (see expectFile).
void expectSave(const std::string& path, const th::SourcePage& added, const th::SaveArgs& saveArgs,
                const std::vector<Page>& after);

}  // namespace ec
