// The screen in palette indices (media/Canvas.h), and what both screens
// share; the screen in true colour is RgbCanvas.cpp.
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
// entries. With `keepMatching`, a painted pixel whose entry shows its new
// colour in the new palette keeps that entry; the others take lut's.
struct PaintPlan {
    bool possible = false;
    Palette palette{};
    std::array<uint8_t, PALETTE_ENTRIES> lut{};
    std::array<uint8_t, PALETTE_ENTRIES> remap{};
    bool keepMatching = false;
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

// Keeps the screen's indices and changes the colours of its entries
// instead: an entry that shows nowhere outside the painted pixels takes
// the colour most of the pixels painted over it take (its own on a tie),
// and those keep their index; every other painted pixel goes to an entry
// of its colour, or to one no pixel shows, given that colour. A page whose
// pixels change colour together is then colour changes alone.
PaintPlan recolour(const IndexCanvas& canvas, const Source& s, const Flags& used,
                   const Counts& left) {
    PaintPlan plan;
    plan.keepMatching = true;
    plan.palette = canvas.page.rgb;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) plan.remap[e] = static_cast<uint8_t>(e);
    // Source indices of one colour count as one: the first of them.
    std::array<uint32_t, PALETTE_ENTRIES> key{};
    std::array<uint8_t, PALETTE_ENTRIES> first{};
    std::vector<int32_t> colours;  // the first index of each colour
    std::unordered_map<uint32_t, uint8_t> firstOf;
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        if (!used[i]) continue;
        key[i] = colourKey((*s.table)[i].colour.data());
        first[i] = firstOf.emplace(key[i], static_cast<uint8_t>(i)).first->second;
        if (first[i] == i) colours.push_back(i);
    }
    // The pixels painted over each entry, by the colour they take: a row
    // for each entry painted over, a column for each colour.
    std::array<size_t, PALETTE_ENTRIES> column{};
    for (size_t c = 0; c < colours.size(); ++c) column[colours[c]] = c;
    std::array<int32_t, PALETTE_ENTRIES> row;
    row.fill(NO_ENTRY);
    std::vector<int32_t> under;  // the entries painted over, in the order found
    std::vector<uint64_t> over;
    eachPainted(canvas, s, [&](size_t at, uint8_t i) {
        const uint8_t e = canvas.page.pixels[at];
        if (row[e] == NO_ENTRY) {
            row[e] = static_cast<int32_t>(under.size());
            under.push_back(e);
            over.resize(over.size() + colours.size());
        }
        ++over[static_cast<size_t>(row[e]) * colours.size() + column[first[i]]];
    });
    std::sort(under.begin(), under.end());
    auto pixelsOver = [&](int32_t e, int32_t j) {
        return over[static_cast<size_t>(row[e]) * colours.size() + column[j]];
    };
    Flags shows{};  // entries some pixel shows after the paint
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) shows[e] = left[e] > 0;
    for (int32_t e : under) {
        if (left[e] > 0) continue;  // its colour stays where it is not painted over
        int32_t best = colours.front();
        for (int32_t j : colours) {
            const uint64_t n = pixelsOver(e, j), most = pixelsOver(e, best);
            if (n > most || (n == most && key[j] == entryKey(canvas.page.rgb, e))) best = j;
        }
        setEntry(plan.palette, e, key[best]);
        shows[e] = true;
    }
    std::array<int32_t, PALETTE_ENTRIES> entryOf;  // by the first index of each colour
    entryOf.fill(NO_ENTRY);
    for (int32_t j : colours) {
        bool moves = false;
        for (int32_t e : under)
            moves = moves || (pixelsOver(e, j) > 0 && entryKey(plan.palette, e) != key[j]);
        if (!moves) continue;
        // An entry showing the colour, one no pixel shows that has it, or
        // one no pixel shows: the source's own index first, then one the
        // next frame does not want.
        int32_t to = NO_ENTRY;
        for (int32_t e = 0; to == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (shows[e] && entryKey(plan.palette, e) == key[j]) to = e;
        for (int32_t e = 0; to == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (!shows[e] && entryKey(plan.palette, e) == key[j]) to = e;
        if (to == NO_ENTRY && s.frame && !shows[j]) to = j;
        for (int32_t e = 0; to == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (!shows[e] && (s.avoid == nullptr || !(*s.avoid)[e])) to = e;
        for (int32_t e = 0; to == NO_ENTRY && e < PALETTE_ENTRIES; ++e)
            if (!shows[e]) to = e;
        if (to == NO_ENTRY) return plan;
        setEntry(plan.palette, to, key[j]);
        shows[to] = true;
        entryOf[j] = to;
        for (int32_t e : under)
            if (entryKey(plan.palette, e) != key[j]) plan.cost += pixelsOver(e, j);
    }
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        plan.lut[i] = static_cast<uint8_t>(entryOf[first[i]] == NO_ENTRY ? 0 : entryOf[first[i]]);
    plan.cost += entriesChanged(canvas.page.rgb, plan.palette) * ENTRY_COST;
    plan.possible = true;
    return plan;
}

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

// Paints `s` onto the screen, changing the palette where its colours need
// it, in the way that changes least. False when they cannot all be shown
// at once, or a pixel blends.
bool paint(IndexCanvas& canvas, const Source& s) {
    if (s.rect.width <= 0 || s.rect.height <= 0) return true;
    bool blends = false;
    const Flags used = usedEntries(s, blends);
    if (blends) return false;
    PaintPlan plan;
    plan.possible = true;
    plan.palette = canvas.page.rgb;
    bool same = true;  // every source index shows its own colour: its entry as it is
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        plan.lut[i] = static_cast<uint8_t>(i);
        plan.remap[i] = static_cast<uint8_t>(i);
        if (used[i] && entryKey(canvas.page.rgb, i) != colourKey((*s.table)[i].colour.data()))
            same = false;
    }
    const bool planned = canvas.rule == PaletteRule::Planned;
    const bool changing = canvas.rule == PaletteRule::Changing;
    if (!same || changing) {
        // What each entry shows of the screen outside the pixels painted over.
        Counts left = canvas.counts;
        eachPainted(canvas, s, [&](size_t at, uint8_t i) {
            --left[canvas.page.pixels[at]];
            plan.cost += canvas.page.pixels[at] != i ? 1 : 0;
        });
        if (!same) plan = addColours(canvas, s, used, left);
        if (!same && s.frame && !planned) {
            PaintPlan adopted = adoptOrder(canvas, s, used, left);
            if (adopted.possible && (!plan.possible || adopted.cost < plan.cost)) plan = adopted;
        }
        if (changing) {
            PaintPlan kept = recolour(canvas, s, used, left);
            if (kept.possible && (!plan.possible || kept.cost < plan.cost)) plan = kept;
        }
        if (!plan.possible) return false;
    }
    bool moves = false;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) moves = moves || plan.remap[e] != e;
    if (moves) {
        Counts counts{};
        for (uint8_t& p : canvas.page.pixels) {
            canvas.changes += plan.remap[p] != p ? 1 : 0;
            ++counts[p = plan.remap[p]];
        }
        canvas.counts = counts;
    }
    canvas.changes += entriesChanged(canvas.page.rgb, plan.palette) * ENTRY_COST;
    canvas.page.rgb = plan.palette;
    std::array<uint32_t, PALETTE_ENTRIES> key{};
    if (plan.keepMatching)
        for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
            if (used[i]) key[i] = colourKey((*s.table)[i].colour.data());
    eachPainted(canvas, s, [&](size_t at, uint8_t i) {
        uint8_t& p = canvas.page.pixels[at];
        const uint8_t to =
            plan.keepMatching && entryKey(canvas.page.rgb, p) == key[i] ? p : plan.lut[i];
        if (to == p) return;
        --canvas.counts[p];
        ++canvas.counts[to];
        ++canvas.changes;
        p = to;
    });
    return true;
}

bool fillIndices(IndexCanvas& canvas, const CanvasRect& rect, Colour colour, const Flags& avoid) {
    PaintTable table{};
    table[0] = {PaintKind::Replace, colour, 255};
    canvas.zeros.assign(static_cast<size_t>(canvas.page.width), 0);
    return paint(canvas, {rect, canvas.zeros.data(), 0, &table, false, &avoid});
}

}  // namespace

void startIndexCanvas(IndexCanvas& canvas, int32_t width, int32_t height,
                      const std::array<uint8_t, PALETTE_ENTRIES * 3>& palette, PaletteRule rule,
                      Colour initial) {
    canvas = IndexCanvas{};
    canvas.page.width = width;
    canvas.page.height = height;
    canvas.page.colors = PALETTE_ENTRIES;
    canvas.page.rgb = palette;
    canvas.page.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    canvas.counts[0] = canvas.page.pixels.size();
    canvas.rule = rule;
    canvas.initial = initial;
}

bool drawIndexFrame(IndexCanvas& canvas, const CanvasFrame& frame) {
    const Source drawn{frame.rect, frame.pixels, static_cast<size_t>(frame.rect.width), frame.table,
                       true};
    bool blends = false;
    const Flags next = usedEntries(drawn, blends);
    if (blends) return false;
    const bool first = !canvas.drawn;
    if (first) {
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
        moveCanvasRect(canvas.page.pixels, canvas.page.width, 1, frame.rect, canvas.saved, true);
        canvas.savedPalette = canvas.page.rgb;
    }
    canvas.pending = {frame.disposal, frame.rect, frame.fill};
    if (!paint(canvas, drawn)) return false;
    if (first) canvas.changes = 0;  // the first page is stored whole
    return true;
}

void moveCanvasRect(std::vector<uint8_t>& screen, int32_t width, size_t bytes, const CanvasRect& r,
                    std::vector<uint8_t>& saved, bool save) {
    const size_t rowBytes = static_cast<size_t>(r.width) * bytes;
    if (save) saved.resize(rowBytes * static_cast<size_t>(r.height));
    for (int32_t y = 0; y < r.height; ++y) {
        uint8_t* onScreen = screen.data() + canvasPixelAt(width, r.left, r.top + y) * bytes;
        uint8_t* kept = saved.data() + static_cast<size_t>(y) * rowBytes;
        if (save)
            std::memcpy(kept, onScreen, rowBytes);
        else
            std::memcpy(onScreen, kept, rowBytes);
    }
}
