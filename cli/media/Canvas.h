// The screen of an animation built frame by frame, as GIF and APNG viewers
// build it: each frame drawn over what the frames before it left, then
// disposed of as it asks before the next is drawn. Transparency is settled
// at once: a pixel nothing opaque covers shows the background colour, so the
// screen is always an opaque picture, the page a FLIC file stores.
//
// Two screens: one in palette indices, whose palette is kept from page to
// page (a colour keeps its entry while it shows, so unchanged areas keep
// their indices and pages stay small as deltas; where pixels change colour
// together, their entry may change colour instead, so that a palette
// animation stays one), and one in true colour for frames whose colours
// together need more than 256 entries or that blend partly transparent
// pixels, which keeps an APNG's transparency until it shows a page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Colour.h"
#include "base/Image.h"

// A rectangle of the screen, inside it.
struct CanvasRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Where pixel (x, y) is on a screen `width` pixels wide.
inline size_t canvasPixelAt(int32_t width, int32_t x, int32_t y) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}
// Copies a rectangle of a screen of `bytes` per pixel out to `saved`
// (`save`) or back from it: what a frame that restores the screen keeps.
void moveCanvasRect(std::vector<uint8_t>& screen, int32_t width, size_t bytes, const CanvasRect& r,
                    std::vector<uint8_t>& saved, bool save);

// What a frame's pixel of one source index does to the screen under it.
enum class PaintKind : uint8_t {
    Skip,     // leaves the screen as it is (a transparent pixel drawn over)
    Replace,  // shows `colour`
    Blend,    // lays `colour` at `alpha` over the screen (true-colour screen only)
};
struct Paint {
    PaintKind kind = PaintKind::Replace;
    Colour colour{};
    uint8_t alpha = 255;
};
using PaintTable = std::array<Paint, PALETTE_ENTRIES>;

// What becomes of a frame's rectangle once the frame has been shown.
enum class Disposal {
    Keep,     // left as drawn
    Fill,     // filled with the frame's `fill` colour
    Restore,  // put back as it was before the frame was drawn
};

// A frame of source indices: `pixels` holds rect.width x rect.height of
// them, row after row, each standing for its entry of `table`.
struct CanvasFrame {
    CanvasRect rect;
    const uint8_t* pixels = nullptr;
    const PaintTable* table = nullptr;
    Disposal disposal = Disposal::Keep;
    Colour fill{};
};

// Bytes each screen holds per pixel: the page, and the copy a Restore
// puts back.
inline constexpr uint64_t INDEX_CANVAS_BYTES_PER_PIXEL = 2;
inline constexpr uint64_t RGB_CANVAS_BYTES_PER_PIXEL = 6;
// Keeping transparency: the page, the screen with its alpha, the copy.
inline constexpr uint64_t RGBA_CANVAS_BYTES_PER_PIXEL = 11;

// What the last frame asked to be done before the next one is drawn.
struct PendingDisposal {
    Disposal disposal = Disposal::Keep;
    CanvasRect rect;
    Colour fill{};
};

// ---- The screen in palette indices -------------------------------------------

// How the screen's palette may change from page to page.
enum class PaletteRule {
    // A palette planned for the whole animation: entries are only ever
    // given to colours it lacks, never moved, so that every page has it.
    Planned,
    // A colour keeps its entry while it shows; entries may move to follow
    // the order of a frame's own colours.
    Kept,
    // Besides, where the pixels showing an entry change colour together,
    // the entry may change colour instead, as in a palette animation.
    Changing,
};

struct IndexCanvas {
    IndexedImage page;  // the screen as a page: indices and a palette of 256 entries
    PaletteRule rule = PaletteRule::Kept;
    std::array<uint64_t, PALETTE_ENTRIES> counts{};  // pixels showing each entry
    // What the pages after the first changed: pixels, and three for each
    // palette entry, about the bytes they take to store.
    uint64_t changes = 0;
    Colour initial{};  // what the screen shows before the first frame
    bool drawn = false;
    PendingDisposal pending;
    std::vector<uint8_t> saved;  // the rectangle a Restore puts back, and its palette
    std::array<uint8_t, PALETTE_ENTRIES * 3> savedPalette{};
    std::vector<uint8_t> zeros;  // one row of index 0, the source of a fill
};

// A `width` x `height` screen showing `initial`, its palette `palette` to
// begin with (the planned one, or the first frame's colours).
void startIndexCanvas(IndexCanvas& canvas, int32_t width, int32_t height,
                      const std::array<uint8_t, PALETTE_ENTRIES * 3>& palette, PaletteRule rule,
                      Colour initial);
// Disposes of the last frame and draws `frame`; canvas.page is then the
// page it shows. False when the page cannot be shown in 256 colours (more
// colours at once, or a blend): the screen is then of no further use.
bool drawIndexFrame(IndexCanvas& canvas, const CanvasFrame& frame);

// ---- The screen in true colour ------------------------------------------------

struct RgbCanvas {
    RgbImage page;  // the screen as it shows: opaque
    // A screen that keeps transparency (an APNG's) holds red, green, blue
    // and alpha for each pixel as its frames leave them, and shows them
    // laid over `background` in `page`; empty for an opaque screen.
    std::vector<uint8_t> rgba;
    Colour background{};
    PendingDisposal pending;
    std::vector<uint8_t> saved;  // the rectangle a Restore puts back
};

// An opaque screen showing `initial`.
void startRgbCanvas(RgbCanvas& canvas, int32_t width, int32_t height, Colour initial);
// Disposes of the last frame and draws `frame` on an opaque screen.
void drawRgbFrame(RgbCanvas& canvas, const CanvasFrame& frame);

// A screen that keeps transparency, transparent black to begin with,
// shown over `background`.
void startRgbaCanvas(RgbCanvas& canvas, int32_t width, int32_t height, Colour background);
// Disposes of the last frame (a Fill clears its rectangle to transparent
// black) and draws a frame of 8-bit red, green, blue and alpha: `over`
// lays it over the screen, else it replaces its rectangle.
void drawRgbaFrame(RgbCanvas& canvas, const CanvasRect& rect, const uint8_t* rgba, bool over,
                   Disposal disposal);
// One pixel laid over another, both red, green, blue and alpha, not
// premultiplied: PNG's OVER onto a background that may be partly
// transparent, in 8-bit integers rounded as ffmpeg rounds them, so that
// pages match its frames exactly (a colour it would carry past 255 stops
// at 255).
void layOver(uint8_t* under, const uint8_t* over);
