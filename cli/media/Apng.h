// Animated PNG (APNG) in and out. libpng reads plain PNG only, so the
// animation's chunks are the tool's own: a bounded walk over the file's
// chunks finds the frames (acTL, fcTL, fdAT), and each frame is decoded by
// libpng as the plain PNG it amounts to. The writer stores indexed pages
// through the tool's own PNG encoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/Image.h"
#include "media/Canvas.h"
#include "media/Png.h"

// ---- Shared by the reader and the writer -------------------------------------

inline constexpr uint8_t APNG_DISPOSE_NONE = 0;
inline constexpr uint8_t APNG_DISPOSE_BACKGROUND = 1;  // cleared to transparent black
inline constexpr uint8_t APNG_DISPOSE_PREVIOUS = 2;
inline constexpr uint8_t APNG_BLEND_SOURCE = 0;          // the frame replaces its rectangle
inline constexpr uint8_t APNG_BLEND_OVER = 1;            // the frame is laid over it
inline constexpr size_t APNG_ACTL_SIZE = 8;              // frames, plays
inline constexpr size_t APNG_FCTL_SIZE = 26;             // sequence, size, offset, delay, ops
inline constexpr uint16_t APNG_DEFAULT_DELAY_DEN = 100;  // a denominator of 0 means 1/100 s
inline constexpr uint32_t APNG_MAX_SIDE = 65535;         // the largest page a FLIC file holds
// Bytes a frame takes for each of its pixels while it is decoded and drawn:
// red, green, blue and alpha as libpng gives them, split, and again to draw.
inline constexpr uint64_t APNG_FRAME_BYTES_PER_PIXEL = 12;

// ---- Reading ------------------------------------------------------------------

// A frame as its fcTL chunk declares it.
struct ApngFrameInfo {
    CanvasRect rect;  // inside the canvas (checked)
    int32_t delayMs = 0;
    uint8_t dispose = APNG_DISPOSE_NONE;
    uint8_t blend = APNG_BLEND_SOURCE;
};

struct ApngSummary {
    int32_t width = 0;  // the canvas
    int32_t height = 0;
    bool indexed = false;  // a palette image: every frame's indices into the one palette
    std::vector<ApngFrameInfo> frames;
};

// Whether `bytes` hold a PNG with an animation control chunk before its
// image data (an APNG; one that does not is a plain PNG, whatever chunks it
// holds after).
bool isAnimatedPng(const std::vector<uint8_t>& bytes);

// A chunk's data in the file.
struct ApngChunkRef {
    char type[4];
    size_t data;
    size_t size;
};
// An APNG walked and checked, its frames not yet decoded.
struct ApngFile {
    std::vector<uint8_t> bytes;
    ApngSummary summary;
    std::vector<ApngChunkRef> shared;  // what each frame's plain PNG repeats (PLTE, tRNS, ...)
    std::vector<std::vector<ApngChunkRef>> frameData;  // each frame's IDAT or fdAT chunks
};
// Walks the whole file without decoding a frame: every chunk whole with its
// CRC, the frames' sequence numbers in order, each frame inside the canvas,
// at most `maxFrames` of them. False with a reason.
bool openApng(std::vector<uint8_t> bytes, int32_t maxFrames, ApngFile& file, std::string& error);
// Decodes frame `frame` (0-based) with libpng: a palette image's indices
// with the palette and its opacities, else red, green, blue and alpha.
bool decodeApngFrame(const ApngFile& file, int32_t frame, PngImage& out, std::string& error);

// ---- Drawing ------------------------------------------------------------------
// The canvas starts transparent; a frame replaces its rectangle (SOURCE)
// or is laid over it (OVER); once shown, its rectangle is kept, cleared to
// transparent, or put back as it was (the first frame's PREVIOUS clears).
// What is transparent shows `background`.

// A palette frame ready to draw on the palette screen: `table` receives
// what its indices paint.
CanvasFrame apngCanvasFrame(const ApngSummary& apng, int32_t frame, const PngImage& decoded,
                            Colour background, PaintTable& table);
// The palette every page of a palette APNG shows: its own, each entry laid
// over the background, and the background itself in an entry the palette
// leaves free (false when it has none).
bool planApngPalette(const PngImage& first, Colour background,
                     std::array<uint8_t, PALETTE_ENTRIES * 3>& palette);
// Draws a decoded frame (of either kind) on a true-colour screen that
// keeps transparency (startRgbaCanvas).
void drawApngFrame(RgbCanvas& canvas, const ApngSummary& apng, int32_t frame,
                   const PngImage& decoded);

// ---- Writing ------------------------------------------------------------------
// An APNG that loops forever: page 1 the default image and first frame,
// each later page the rectangle where it differs from the page before,
// every frame shown for the file's delay. One page makes a plain PNG.

// The colours of the pages, gathered before any is written: one palette
// when every page has page 1's, or when the colours they show together fit
// in 256 entries; true colour otherwise.
struct ApngColours {
    bool samePalette = true;
    std::array<uint8_t, PALETTE_ENTRIES * 3> first{};
    std::vector<uint32_t> shown;  // every colour a page shows, 0xRRGGBB, sorted
    int32_t pages = 0;
};
void addApngColours(ApngColours& colours, const IndexedImage& page);

// Writes the frames as they come; keeps its first failure, after which
// every step does nothing.
struct ApngWriter {
    std::FILE* file = nullptr;
    int32_t pages = 0;  // frames the file will hold
    int32_t delayMs = 0;
    bool trueColour = false;
    bool keepIndices = false;       // every page has the palette: its indices go as they are
    std::vector<uint32_t> palette;  // otherwise the palette's colours, 0xRRGGBB, sorted
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> previous;  // the last page as written: indices or red, green, blue
    int32_t written = 0;
    uint32_t sequence = 0;  // of the next fcTL or fdAT chunk
    std::string error;      // the first failure; "" while none
};
void apngStart(ApngWriter& writer, std::FILE* file, const ApngColours& colours, int32_t width,
               int32_t height, int32_t delayMs);
void apngPutPage(ApngWriter& writer, const IndexedImage& page);
void apngFinish(ApngWriter& writer);
