#include "media/Canvas.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

using Palette = std::array<uint8_t, PALETTE_ENTRIES * 3>;
using Flags = std::array<bool, PALETTE_ENTRIES>;
using Counts = std::array<uint64_t, PALETTE_ENTRIES>;
constexpr int32_t NO_ENTRY = -1;

uint32_t entryKey(const Palette& palette, int32_t entry) {
    return colourKey(&palette[static_cast<size_t>(entry) * 3]);
}
void setEntry(Palette& palette, int32_t entry, uint32_t key) {
    palette[static_cast<size_t>(entry) * 3 + 0] = static_cast<uint8_t>(key >> 16);
    palette[static_cast<size_t>(entry) * 3 + 1] = static_cast<uint8_t>(key >> 8);
    palette[static_cast<size_t>(entry) * 3 + 2] = static_cast<uint8_t>(key);
}

// Source indices painted onto a rectangle of the screen; a `stride` of 0
// paints the one row again on every line.
struct Source {
    CanvasRect rect;
    const uint8_t* pixels;
    size_t stride;
    const PaintTable* table;
    // A frame's own indices may become the palette's order; a fill or a
    // restore only adds its colours, in entries the next frame does not use.
    bool frame;
    const std::array<bool, PALETTE_ENTRIES>* avoid = nullptr;
};

template <typename Visit>
void eachPainted(const IndexCanvas& canvas, const Source& s, Visit visit) {
    const size_t width = static_cast<size_t>(canvas.page.width);
    for (int32_t y = 0; y < s.rect.height; ++y) {
        const uint8_t* row = s.pixels + s.stride * static_cast<size_t>(y);
        const size_t at = static_cast<size_t>(s.rect.top + y) * width + s.rect.left;
        for (int32_t x = 0; x < s.rect.width; ++x)
            if ((*s.table)[row[x]].kind != PaintKind::Skip) visit(at + x, row[x]);
    }
}

// The palette after a paint, the entry each source index shows, the
// entries moved (remap[j] != j) and what it costs in changed pixels and
// entries.
struct PaintPlan {
    bool possible = false;
    Palette palette{};
    std::array<uint8_t, PALETTE_ENTRIES> lut{};
    std::array<uint8_t, PALETTE_ENTRIES> remap{};
    uint64_t cost = 0;
};

uint64_t entriesChanged(const Palette& a, const Palette& b) {
    uint64_t n = 0;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) n += entryKey(a, e) != entryKey(b, e) ? 1 : 0;
    return n;
}

// The cost of a changed entry in changed pixels: a colour chunk's three
// bytes against a delta's byte or so a pixel.
constexpr uint64_t ENTRY_COST = 3;

// Keeps the palette's entries where they are and gives each colour it lacks
// an entry no pixel left on the screen shows: the source's own index when
// that is free, else one that the next frame (`avoid`) does not want.
PaintPlan addColours(const IndexCanvas& canvas, const Source& s, const Flags& used,
                     const Counts& left) {
    PaintPlan plan;
    plan.palette = canvas.page.rgb;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) plan.remap[e] = static_cast<uint8_t>(e);
    std::unordered_map<uint32_t, int32_t> entryOf;  // each colour's first entry
    for (int32_t e = PALETTE_ENTRIES - 1; e >= 0; --e) entryOf[entryKey(plan.palette, e)] = e;
    Flags taken{};
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) taken[e] = left[e] > 0;
    std::array<int32_t, PALETTE_ENTRIES> lut;
    lut.fill(NO_ENTRY);
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        if (!used[i]) continue;
        const uint32_t want = colourKey((*s.table)[i].colour.data());
        if (entryKey(plan.palette, i) == want) {
            lut[i] = i;
        } else if (auto found = entryOf.find(want); found != entryOf.end()) {
            lut[i] = found->second;
        }
        if (lut[i] != NO_ENTRY) taken[lut[i]] = true;
    }
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        if (!used[i] || lut[i] != NO_ENTRY) continue;
        const uint32_t want = colourKey((*s.table)[i].colour.data());
        // An earlier index of the same colour may have been given an entry.
        for (int32_t e = 0; lut[i] == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (taken[e] && entryKey(plan.palette, e) == want) lut[i] = e;
        if (lut[i] != NO_ENTRY) continue;
        int32_t free = s.frame && !taken[i] ? i : NO_ENTRY;
        for (int32_t e = 0; free == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (!taken[e] && (s.avoid == nullptr || !(*s.avoid)[e])) free = e;
        for (int32_t e = 0; free == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (!taken[e]) free = e;
        if (free == NO_ENTRY) return plan;
        setEntry(plan.palette, free, want);
        taken[free] = true;
        lut[i] = free;
    }
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        plan.lut[i] = static_cast<uint8_t>(lut[i] == NO_ENTRY ? 0 : lut[i]);
    plan.cost = entriesChanged(canvas.page.rgb, plan.palette) * ENTRY_COST;
    eachPainted(canvas, s, [&](size_t at, uint8_t i) {
        plan.cost += canvas.page.pixels[at] != plan.lut[i] ? 1 : 0;
    });
    plan.possible = true;
    return plan;
}

// Gives the frame's indices their own colours, as the frame's table orders
// them, and moves each colour left on the screen whose entry they take.
PaintPlan adoptOrder(const IndexCanvas& canvas, const Source& s, const Flags& used,
                     const Counts& left) {
    PaintPlan plan;
    const Palette& before = canvas.page.rgb;
    plan.palette = before;
    Flags claimed{};
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        plan.lut[i] = static_cast<uint8_t>(i);
        plan.remap[i] = static_cast<uint8_t>(i);
        if (!used[i]) continue;
        claimed[i] = true;
        setEntry(plan.palette, i, colourKey((*s.table)[i].colour.data()));
    }
    uint64_t moved = 0;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) {
        if (left[e] == 0 || entryKey(plan.palette, e) == entryKey(before, e)) continue;
        // The colour of entry e still shows: find it an entry.
        const uint32_t colour = entryKey(before, e);
        int32_t to = NO_ENTRY;
        for (int32_t x = 0; to == NO_ENTRY && x < PALETTE_ENTRIES; ++x)
            if ((claimed[x] || left[x] > 0) && entryKey(plan.palette, x) == colour) to = x;
        for (int32_t x = 0; to == NO_ENTRY && x < PALETTE_ENTRIES; ++x)
            if (!claimed[x] && left[x] == 0) to = x;
        if (to == NO_ENTRY) return plan;
        setEntry(plan.palette, to, colour);
        claimed[to] = true;
        plan.remap[e] = static_cast<uint8_t>(to);
        moved += left[e];
    }
    plan.cost = entriesChanged(before, plan.palette) * ENTRY_COST + moved;
    eachPainted(canvas, s,
                [&](size_t at, uint8_t i) { plan.cost += canvas.page.pixels[at] != i ? 1 : 0; });
    plan.possible = true;
    return plan;
}

// Paints `s` onto the screen, changing the palette where its colours need
// it. False when they cannot all be shown at once, or a pixel blends.
// The source indices that paint a pixel; `blends` set when one blends.
Flags usedEntries(const Source& s, bool& blends) {
    Flags used{};
    blends = false;
    for (int32_t y = 0; y < s.rect.height; ++y) {
        const uint8_t* row = s.pixels + s.stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < s.rect.width; ++x) {
            const PaintKind kind = (*s.table)[row[x]].kind;
            used[row[x]] = used[row[x]] || kind != PaintKind::Skip;
            blends = blends || kind == PaintKind::Blend;
        }
        if (s.stride == 0) break;
    }
    return used;
}

bool paint(IndexCanvas& canvas, const Source& s) {
    if (s.rect.width <= 0 || s.rect.height <= 0) return true;
    bool blends = false;
    const Flags used = usedEntries(s, blends);
    if (blends) return false;
    std::array<uint8_t, PALETTE_ENTRIES> lut{};
    bool same = true;
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        lut[i] = static_cast<uint8_t>(i);
        if (used[i] && entryKey(canvas.page.rgb, i) != colourKey((*s.table)[i].colour.data()))
            same = false;
    }
    if (!same) {
        // What each entry shows of the screen outside the pixels painted over.
        Counts left{};
        for (uint8_t p : canvas.page.pixels) ++left[p];
        eachPainted(canvas, s, [&](size_t at, uint8_t) { --left[canvas.page.pixels[at]]; });
        PaintPlan plan = addColours(canvas, s, used, left);
        if (s.frame && !canvas.fixedPalette) {
            PaintPlan adopted = adoptOrder(canvas, s, used, left);
            if (adopted.possible && (!plan.possible || adopted.cost < plan.cost)) plan = adopted;
        }
        if (!plan.possible) return false;
        bool moves = false;
        for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) moves = moves || plan.remap[e] != e;
        if (moves)
            for (uint8_t& p : canvas.page.pixels) p = plan.remap[p];
        canvas.page.rgb = plan.palette;
        lut = plan.lut;
    }
    eachPainted(canvas, s, [&](size_t at, uint8_t i) { canvas.page.pixels[at] = lut[i]; });
    return true;
}

bool fillIndices(IndexCanvas& canvas, const CanvasRect& rect, Colour colour, const Flags& avoid) {
    PaintTable table{};
    table[0] = {PaintKind::Replace, colour, 255};
    canvas.zeros.assign(static_cast<size_t>(canvas.page.width), 0);
    return paint(canvas, {rect, canvas.zeros.data(), 0, &table, false, &avoid});
}

size_t pixelAt(int32_t width, int32_t x, int32_t y) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// Copies a rectangle of a screen of `bytes` per pixel out (`save`) or back.
void moveRect(std::vector<uint8_t>& screen, int32_t width, size_t bytes, const CanvasRect& r,
              std::vector<uint8_t>& saved, bool save) {
    const size_t rowBytes = static_cast<size_t>(r.width) * bytes;
    if (save) saved.resize(rowBytes * static_cast<size_t>(r.height));
    for (int32_t y = 0; y < r.height; ++y) {
        uint8_t* onScreen = screen.data() + pixelAt(width, r.left, r.top + y) * bytes;
        uint8_t* kept = saved.data() + static_cast<size_t>(y) * rowBytes;
        if (save)
            std::memcpy(kept, onScreen, rowBytes);
        else
            std::memcpy(onScreen, kept, rowBytes);
    }
}

}  // namespace

void startIndexCanvas(IndexCanvas& canvas, int32_t width, int32_t height,
                      const std::array<uint8_t, PALETTE_ENTRIES * 3>& palette, bool fixedPalette,
                      Colour initial) {
    canvas = IndexCanvas{};
    canvas.page.width = width;
    canvas.page.height = height;
    canvas.page.colors = PALETTE_ENTRIES;
    canvas.page.rgb = palette;
    canvas.page.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    canvas.fixedPalette = fixedPalette;
    canvas.initial = initial;
}

bool drawIndexFrame(IndexCanvas& canvas, const CanvasFrame& frame) {
    const Source drawn{frame.rect, frame.pixels, static_cast<size_t>(frame.rect.width), frame.table,
                       true};
    bool blends = false;
    const Flags next = usedEntries(drawn, blends);
    if (blends) return false;
    if (!canvas.drawn) {
        // The screen before the first frame.
        canvas.drawn = true;
        if (!fillIndices(canvas, {0, 0, canvas.page.width, canvas.page.height}, canvas.initial,
                         next))
            return false;
    }
    const PendingDisposal& last = canvas.pending;
    if (last.disposal == Disposal::Fill && !fillIndices(canvas, last.rect, last.fill, next))
        return false;
    if (last.disposal == Disposal::Restore) {
        PaintTable table{};
        for (int32_t e = 0; e < PALETTE_ENTRIES; ++e)
            table[e] = {PaintKind::Replace,
                        {canvas.savedPalette[e * 3], canvas.savedPalette[e * 3 + 1],
                         canvas.savedPalette[e * 3 + 2]},
                        255};
        if (!paint(canvas, {last.rect, canvas.saved.data(), static_cast<size_t>(last.rect.width),
                            &table, false, &next}))
            return false;
    }
    if (frame.disposal == Disposal::Restore) {
        moveRect(canvas.page.pixels, canvas.page.width, 1, frame.rect, canvas.saved, true);
        canvas.savedPalette = canvas.page.rgb;
    }
    canvas.pending = {frame.disposal, frame.rect, frame.fill};
    return paint(canvas, drawn);
}

namespace {

void fillRgb(RgbCanvas& canvas, const CanvasRect& r, Colour colour) {
    for (int32_t y = r.top; y < r.top + r.height; ++y)
        for (int32_t x = r.left; x < r.left + r.width; ++x)
            std::memcpy(&canvas.page.rgb[pixelAt(canvas.page.width, x, y) * 3], colour.data(), 3);
}

// Disposes of the last frame, keeps what the new one covers if it asks to
// be undone, and notes its own disposal.
void prepareRgb(RgbCanvas& canvas, const CanvasRect& rect, Disposal disposal, Colour fill) {
    const PendingDisposal& last = canvas.pending;
    if (last.disposal == Disposal::Fill) fillRgb(canvas, last.rect, last.fill);
    if (last.disposal == Disposal::Restore)
        moveRect(canvas.page.rgb, canvas.page.width, 3, last.rect, canvas.saved, false);
    if (disposal == Disposal::Restore)
        moveRect(canvas.page.rgb, canvas.page.width, 3, rect, canvas.saved, true);
    canvas.pending = {disposal, rect, fill};
}

void blendInto(uint8_t* out, const Colour& colour, uint8_t alpha) {
    for (int c = 0; c < 3; ++c) out[c] = overBackground(colour[c], alpha, out[c]);
}

}  // namespace

void startRgbCanvas(RgbCanvas& canvas, int32_t width, int32_t height, Colour initial) {
    canvas = RgbCanvas{};
    canvas.page.width = width;
    canvas.page.height = height;
    canvas.page.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    fillRgb(canvas, {0, 0, width, height}, initial);
}

void drawRgbFrame(RgbCanvas& canvas, const CanvasFrame& frame) {
    prepareRgb(canvas, frame.rect, frame.disposal, frame.fill);
    const CanvasRect& r = frame.rect;
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* row = frame.pixels + static_cast<size_t>(y) * static_cast<size_t>(r.width);
        uint8_t* out = &canvas.page.rgb[pixelAt(canvas.page.width, r.left, r.top + y) * 3];
        for (int32_t x = 0; x < r.width; ++x, out += 3) {
            const Paint& p = (*frame.table)[row[x]];
            if (p.kind == PaintKind::Replace) std::memcpy(out, p.colour.data(), 3);
            if (p.kind == PaintKind::Blend) blendInto(out, p.colour, p.alpha);
        }
    }
}

void drawRgbaFrame(RgbCanvas& canvas, const CanvasRect& r, const uint8_t* rgba, bool over,
                   Colour background, Disposal disposal, Colour fill) {
    prepareRgb(canvas, r, disposal, fill);
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* in = rgba + static_cast<size_t>(y) * static_cast<size_t>(r.width) * 4;
        uint8_t* out = &canvas.page.rgb[pixelAt(canvas.page.width, r.left, r.top + y) * 3];
        for (int32_t x = 0; x < r.width; ++x, out += 3, in += 4) {
            const Colour colour{in[0], in[1], in[2]};
            if (!over) std::memcpy(out, background.data(), 3);
            blendInto(out, colour, in[3]);
        }
    }
}
