/*
 * Turns the GIF's declared tables, transparency and disposal into paint instructions for a canvas,
 * and tries to fit the colours the frames use into one palette. The drawing and the planning take
 * their colours from the same helpers, tableOf, disposalColour and gifInitialColour, so a change
 * to one of these rules reaches both. Nothing is kept between calls except the grey table, which
 * is built once.
 */
#include "media/GifDrawing.h"

#include <gif_lib.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

using Table = std::array<Colour, PALETTE_ENTRIES>;

// A frame with no colour table at all shows its indices as greys.
const Table& greys() {
    static const Table table = [] {
        Table t{};
        for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
            const auto v = static_cast<uint8_t>(i);
            t[i] = {v, v, v};
        }
        return t;
    }();
    return table;
}

const Table& tableOf(const GifSummary& gif, const GifFrameInfo& frame) {
    return frame.table >= 0 ? gif.tables[static_cast<size_t>(frame.table)] : greys();
}

bool hasTransparency(const GifFrameInfo& frame) { return frame.transparent >= 0; }

// What a frame that disposes to the background leaves.
Colour disposalColour(const GifSummary& gif, const GifFrameInfo& frame, Colour background) {
    if (hasTransparency(frame) || !gif.hasGlobalTable) return background;
    // The modulo keeps the index inside the 256 entries. Tables are padded with black, so
    // background 200 with a 16-colour table gives black.
    return gif.tables[0][static_cast<size_t>(gif.background) % PALETTE_ENTRIES];
}

bool coversScreen(const GifSummary& gif, const GifFrameInfo& frame) {
    return frame.left <= 0 && frame.top <= 0 && frame.left + frame.width >= gif.width &&
           frame.top + frame.height >= gif.height;
}

}  // namespace

Colour gifInitialColour(const GifSummary& gif, Colour background) {
    // Only the first frame's transparency counts here, while disposalColour looks at the frame
    // being disposed of.
    if (gif.frames.empty() || hasTransparency(gif.frames[0]) || !gif.hasGlobalTable)
        return background;
    return gif.tables[0][static_cast<size_t>(gif.background) % PALETTE_ENTRIES];
}

CanvasFrame gifCanvasFrame(const GifSummary& gif, const GifFrame& frame, Colour background,
                           PaintTable& table) {
    const GifFrameInfo& info = gif.frames[static_cast<size_t>(frame.index)];
    const Table& colours = tableOf(gif, info);
    // A transparent index of -1 equals no i, so every entry then replaces what is below.
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        table[i] = {i == info.transparent ? PaintKind::Skip : PaintKind::Replace, colours[i], 255};
    // The result points into the frame's pixels and the caller's table, so both must outlive it,
    // and refilling the table for another frame changes what this one paints.
    CanvasFrame out{.rect = frame.rect, .pixels = frame.pixels->data(), .table = &table};
    if (info.disposal == DISPOSE_BACKGROUND) {
        out.disposal = Disposal::Fill;
        out.fill = disposalColour(gif, info, background);
    } else if (info.disposal == DISPOSE_PREVIOUS) {
        out.disposal = Disposal::Restore;
    }
    return out;
}

std::array<uint8_t, PALETTE_ENTRIES * 3> gifFirstTable(const GifSummary& gif) {
    std::array<uint8_t, PALETTE_ENTRIES * 3> palette{};
    const Table& first = gif.frames.empty() ? greys() : tableOf(gif, gif.frames[0]);
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        std::copy(first[i].begin(), first[i].end(), palette.begin() + i * 3);
    return palette;
}

bool planGifPalette(const GifSummary& gif, Colour background,
                    std::array<uint8_t, PALETTE_ENTRIES * 3>& palette) {
    if (gif.frames.empty()) return false;
    // Every colour a pixel can show: each table's entries but its frame's
    // transparent one, and what shows where no frame has drawn.
    std::vector<uint32_t> needed;
    // The set answers whether a colour is known; the vector keeps the order of first need, which
    // decides the entry each added colour gets.
    std::unordered_set<uint32_t> seen;
    auto need = [&](const Colour& c) {
        if (seen.insert(colourKey(c.data())).second) needed.push_back(colourKey(c.data()));
    };
    if (!coversScreen(gif, gif.frames[0]) || hasTransparency(gif.frames[0]))
        need(gifInitialColour(gif, background));
    for (const GifFrameInfo& frame : gif.frames) {
        const Table& colours = tableOf(gif, frame);
        const int32_t size =
            frame.table >= 0 ? gif.tableSizes[static_cast<size_t>(frame.table)] : PALETTE_ENTRIES;
        for (int32_t i = 0; i < size; ++i)
            if (i != frame.transparent) need(colours[i]);
        if (frame.disposal == DISPOSE_BACKGROUND) need(disposalColour(gif, frame, background));
    }
    // Returning here leaves the caller's palette untouched, since it is written only below.
    if (needed.size() > static_cast<size_t>(PALETTE_ENTRIES)) return false;

    // The base table's entries stay where they are; an entry past its end,
    // one holding a colour no pixel shows or a second copy of a colour takes
    // one that it lacks.
    const GifFrameInfo& first = gif.frames[0];
    // Without a global table this can still be -1, when the first frame has no table either; the
    // greys are then the base.
    const int32_t base = gif.hasGlobalTable ? 0 : first.table;
    const Table& table = base >= 0 ? gif.tables[static_cast<size_t>(base)] : greys();
    const int32_t size = base >= 0 ? gif.tableSizes[static_cast<size_t>(base)] : PALETTE_ENTRIES;
    std::unordered_map<uint32_t, int32_t> placed;
    std::vector<int32_t> spare;
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        const uint32_t key = colourKey(table[i].data());
        std::copy(table[i].begin(), table[i].end(), palette.begin() + i * 3);
        // The order of the tests matters: emplace runs only for a needed colour within the table,
        // and fails for a second copy. With a table of red, blue, red and red and green needed,
        // red stays at 0, entries 1 and 2 become spare, and green goes to 3, the first entry past
        // the end.
        if (i < size && seen.count(key) != 0 && placed.emplace(key, i).second) continue;
        spare.push_back(i);
    }
    // Entries past the table's end first, then the others in order.
    std::stable_partition(spare.begin(), spare.end(), [&](int32_t i) { return i >= size; });
    size_t next = 0;
    for (uint32_t key : needed) {
        if (placed.count(key) != 0) continue;
        // Placed colours are all needed ones and each holds one entry, so with at most 256 needed
        // the spare entries suffice.
        if (next == spare.size()) return false;
        const int32_t at = spare[next++];
        // The key holds the first component in bits 16 to 23: 0x0A141E unpacks to 10, 20, 30.
        palette[at * 3] = static_cast<uint8_t>(key >> 16);
        palette[at * 3 + 1] = static_cast<uint8_t>(key >> 8);
        palette[at * 3 + 2] = static_cast<uint8_t>(key);
        placed.emplace(key, at);
    }
    return true;
}
