// Animated GIF in and out through giflib: pages become frames exactly, and a
// GIF's frames come back decoded, for the screen a viewer builds of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Colour.h"
#include "base/Image.h"
#include "media/Canvas.h"

// ---- Shared by the reader and the writer -------------------------------------

inline constexpr int32_t GIF_MS_PER_DELAY_UNIT = 10;  // GIF delays count 1/100 s
inline constexpr int32_t GIF_MAX_DELAY = 65535;       // a 16-bit field
inline constexpr int32_t GIF_MAX_SIDE = 65535;        // screen and frame sides are 16-bit
inline constexpr uint8_t GIF_TRAILER = 0x3B;          // the byte that ends a GIF file
// Browsers and ffmpeg show a frame of at most GIF_SHORTEST_SHOWN_MS for
// GIF_SHORT_DELAY_SHOWN_MS instead.
inline constexpr int32_t GIF_SHORTEST_SHOWN_MS = 10;
inline constexpr int32_t GIF_SHORT_DELAY_SHOWN_MS = 100;

// A delay in milliseconds as GIF delay units, rounded to the nearest; a
// delay above zero stays above zero so that it never turns into "no delay".
int32_t gifDelayFromMs(int32_t ms);

// True when the bytes begin with a GIF signature ("GIF87a" or "GIF89a").
bool isGifSignature(const uint8_t* bytes, size_t size);

// ---- Writing ---------------------------------------------------------------
// A GIF file is encodeGifHead's bytes, then each frame's encodeGifFrame
// bytes in order, then GIF_TRAILER. Each part is encoded on its own, so
// frames can be encoded in any order or at the same time.

// How often a GIF plays, as ImageMagick's -loop counts: 0 for forever.
inline constexpr int32_t GIF_PLAYS_FOREVER = 0;
// The most plays a GIF can ask for: its loop count is a 16-bit number of repeats.
inline constexpr int32_t GIF_MAX_PLAYS = 65536;

// The file's start: signature, logical screen of `width` x `height` with
// `palette`'s 256 colours as the global colour table, and the NETSCAPE2.0
// extension that repeats the animation forever or `plays` - 1 times (none
// when it plays once).
bool encodeGifHead(int32_t width, int32_t height, const IndexedImage& palette,
                   std::vector<uint8_t>& out, std::string& error,
                   int32_t plays = GIF_PLAYS_FOREVER);

// One frame showing `page` exactly: a graphic control extension with the
// delay (GIF units) that leaves the frame in place, then the image. Only the
// rectangle where `page` shows other colours than `previous` (the page shown
// before it, or null for the first) is stored, its unchanged pixels made
// transparent when that encodes smaller; a page whose palette differs from
// `global`'s carries its own as a local colour table.
bool encodeGifFrame(const IndexedImage& page, const IndexedImage* previous,
                    const IndexedImage& global, int32_t delay, std::vector<uint8_t>& out,
                    std::string& error);

// ---- Reading ---------------------------------------------------------------

struct GifLimits {
    uint64_t maxBytes = 0;       // most memory the conversion may hold for the screen
    uint64_t bytesPerPixel = 1;  // what it holds for each pixel of the screen
    int32_t maxFrames = 0;       // most frames read
};

// A frame as the file declares it, before its pixels are decoded.
struct GifFrameInfo {
    int32_t left = 0;  // its rectangle, which may reach past the screen
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t delay = 0;     // GIF units
    int32_t disposal = 0;  // giflib's DISPOSAL_UNSPECIFIED, DISPOSE_DO_NOT, _BACKGROUND, _PREVIOUS
    int32_t transparent = -1;  // the transparent index, or -1 for none
    int32_t table = -1;        // its colour table in GifSummary::tables, -1 for none
};

// What a GIF holds, known before any frame is decoded.
struct GifSummary {
    int32_t width = 0;  // the logical screen
    int32_t height = 0;
    int32_t background = 0;  // the screen's background index into the global table
    bool hasGlobalTable = false;
    // Colour tables, each padded to 256 entries with black (an index past a
    // table's end shows black): the global one first when there is one, then
    // each frame's own.
    std::vector<std::array<Colour, PALETTE_ENTRIES>> tables;
    std::vector<int32_t> tableSizes;  // each table's entries before the padding
    std::vector<GifFrameInfo> frames;
    bool missingTrailer = false;  // the file ends after a whole frame without its trailer
};

// A decoded frame: the part of its rectangle that lies on the screen (empty
// when none does) and its colour indices there, row after row.
struct GifFrame {
    int32_t index = 0;  // 0-based, into GifSummary::frames
    CanvasRect rect;
    const std::vector<uint8_t>* pixels = nullptr;
};

// Called once the whole file has been walked and found sound, before any
// frame is decoded; false stops the reading.
using GifSummaryCheck = std::function<bool(const GifSummary& summary)>;
// Receives each frame in order. False stops the reading.
using GifFrameSink = std::function<bool(const GifFrame& frame)>;

// Reads the GIF at `path`: the whole file is walked first (structure,
// colour tables, limits), then the frames are decoded in order, each
// clipped to the screen as viewers clip it. False with a reason in `error`
// when the file cannot be read, breaks a limit or is damaged; false with
// `error` empty when a callback stopped it.
bool readGif(const std::string& path, const GifLimits& limits, const GifSummaryCheck& check,
             const GifFrameSink& sink, std::string& error);
