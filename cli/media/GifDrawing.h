// How a GIF's frames are drawn on the screen, by the rules ffmpeg and the
// GIF89a format follow (Pillow 9.4 strays from them in places):
//   - before the first frame the screen shows the global table's background
//     colour, or is transparent when the first frame has a transparent
//     index or there is no global table;
//   - a frame's transparent index leaves the screen as it is;
//   - a frame that disposes to the background leaves its rectangle
//     transparent when it has a transparent index, else in the global
//     table's background colour (not its own table's, as Pillow 9.4 takes);
//   - a frame that disposes to the previous screen puts back what it
//     covered (the first frame: the screen before it);
//   - a frame reaching past the screen is clipped to it.
// What is transparent shows the chosen background colour.
#pragma once

#include <array>
#include <vector>

#include "base/Colour.h"
#include "media/Canvas.h"
#include "media/Gif.h"

// The screen's colour before the first frame.
Colour gifInitialColour(const GifSummary& gif, Colour background);

// A decoded frame ready to draw: `table` receives what its indices paint.
CanvasFrame gifCanvasFrame(const GifSummary& gif, const GifFrame& frame, Colour background,
                           PaintTable& table);

// One palette for every page, when the colours the frames can show fit in
// 256 entries: the global table's entries where they are (the first
// frame's own table when there is no global one), the other colours in
// entries the table leaves free. False when they do not fit.
bool planGifPalette(const GifSummary& gif, Colour background,
                    std::array<uint8_t, PALETTE_ENTRIES * 3>& palette);

// The palette the screen starts from when no palette is planned: the
// colours of the first frame's table.
std::array<uint8_t, PALETTE_ENTRIES * 3> gifFirstTable(const GifSummary& gif);
