/*
 * Turns a page of red, green, blue triples into a palette of 256 colours and one index per pixel.
 * choosePalette first collects the distinct colours and keeps them as they are when they fit;
 * otherwise it counts the pixels in a coarse histogram, lets cutBoxes split the occupied part into
 * boxes and takes one mean colour from each. mapToPalette then has the kernel reduce a bitmap of
 * the same page onto that palette. The palette is all that passes between the two, so it must be
 * filled before the mapping.
 */
#include "Palette.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Internal.h"
#include "MorvixHost.h"
#include "Pictures.h"

namespace flicapi {

namespace {

constexpr int32_t COLORS = 256;
// Five of a channel's eight bits pick the level, so one level spans 8 values: 200 >> 3 is level
// 25, which holds 200 to 207.
constexpr int32_t LEVEL_BITS = 5;  // the histogram's levels per channel: 32
constexpr int32_t LEVELS = 1 << LEVEL_BITS;
constexpr int32_t CELLS = LEVELS * LEVELS * LEVELS;

// Packs a pixel as 0xRRGGBB, so that equal colours give equal map keys.
uint32_t colorAt(const uint8_t* rgb, size_t i) {
    return uint32_t{rgb[i * 3]} << 16 | uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
}

// One cell of the histogram: how many pixels, and the sum of their colours.
struct Cell {
    uint64_t count = 0;
    // Sums of the full 8-bit values, not of the levels, so a mean is not limited to 32 steps per
    // channel.
    uint64_t sum[3] = {};
};

// A box of cells, from lo to hi on each channel (levels, inclusive).
struct Box {
    int32_t lo[3];
    int32_t hi[3];
    // Pixels inside the bounds; right only after fit has run on them.
    uint64_t count;
};

// Red varies slowest and blue fastest: levels 1, 2, 3 give (1 * 32 + 2) * 32 + 3 = 1091. Levels
// must be 0 to 31.
int32_t cellOf(int32_t r, int32_t g, int32_t b) { return (r * LEVELS + g) * LEVELS + b; }

// Shrinks the box to the cells that hold pixels, and counts them.
void fit(Box& box, const std::vector<Cell>& cells) {
    // The bounds start inverted, so the first occupied cell sets both ends on each channel.
    int32_t lo[3] = {LEVELS, LEVELS, LEVELS}, hi[3] = {-1, -1, -1};
    box.count = 0;
    for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b) {
                uint64_t n = cells[cellOf(r, g, b)].count;
                if (n == 0) continue;
                box.count += n;
                const int32_t at[3] = {r, g, b};
                for (int c = 0; c < 3; ++c)
                    lo[c] = std::min(lo[c], at[c]), hi[c] = std::max(hi[c], at[c]);
            }
    // Without pixels the inverted bounds must not reach the box, so it keeps its old ones.
    if (box.count == 0) return;
    std::copy(lo, lo + 3, box.lo);
    std::copy(hi, hi + 3, box.hi);
}

int32_t longestSide(const Box& box) {
    int32_t side = 0;
    // The comparison is strict, so on equal sides red wins over green and green over blue.
    for (int c = 1; c < 3; ++c)
        if (box.hi[c] - box.lo[c] > box.hi[side] - box.lo[side]) side = c;
    return side;
}

// Pixels of the box in the slice at `level` of channel `side`.
uint64_t sliceCount(const Box& box, int32_t side, int32_t level, const std::vector<Cell>& cells) {
    Box slice = box;
    slice.lo[side] = slice.hi[side] = level;
    uint64_t n = 0;
    for (int32_t r = slice.lo[0]; r <= slice.hi[0]; ++r)
        for (int32_t g = slice.lo[1]; g <= slice.hi[1]; ++g)
            for (int32_t b = slice.lo[2]; b <= slice.hi[2]; ++b) n += cells[cellOf(r, g, b)].count;
    return n;
}

// Median cut: the box whose longest side, weighted by its pixels, is
// greatest is cut at its median on that side, until there are 256 boxes or
// none can be cut.
std::vector<Box> cutBoxes(const std::vector<Cell>& cells) {
    std::vector<Box> boxes{Box{{0, 0, 0}, {LEVELS - 1, LEVELS - 1, LEVELS - 1}, 0}};
    fit(boxes[0], cells);
    // Each pass replaces one box by two, so the list grows by one and cannot pass 256.
    while (static_cast<int32_t>(boxes.size()) < COLORS) {
        size_t best = boxes.size();
        uint64_t bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            int32_t side = longestSide(b);
            // A box of a single cell has side 0 and scores 0, which never beats bestScore, so it
            // is never chosen for a cut.
            uint64_t score = b.count * static_cast<uint64_t>(b.hi[side] - b.lo[side]);
            if (score > bestScore) bestScore = score, best = i;
        }
        if (best == boxes.size()) break;  // every box is one cell
        Box& box = boxes[best];
        int32_t side = longestSide(box);
        uint64_t half = box.count / 2, seen = 0;
        int32_t cut = box.lo[side];
        // Stops at the slice that brings the count to half: slices of 30, 30, 20 and 20 pixels
        // have half 50, and 30 + 30 reaches it at the second, which stays in the lower box. The
        // bound hi - 1 leaves at least the last level to the upper box; as a fitted box has pixels
        // at both ends, neither part is empty.
        for (; cut < box.hi[side] - 1; ++cut) {
            seen += sliceCount(box, side, cut, cells);
            if (seen >= half) break;
        }
        // Copied before the lower part is narrowed. The push_back below may move the boxes, after
        // which the reference box must not be used.
        Box upper = box;
        box.hi[side] = cut;
        upper.lo[side] = cut + 1;
        fit(box, cells);
        fit(upper, cells);
        boxes.push_back(upper);
    }
    return boxes;
}

// The mean colour of the pixels in the box.
void meanColor(const Box& box, const std::vector<Cell>& cells, uint8_t* out) {
    uint64_t sum[3] = {}, count = 0;
    for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b) {
                const Cell& cell = cells[cellOf(r, g, b)];
                count += cell.count;
                for (int c = 0; c < 3; ++c) sum[c] += cell.sum[c];
            }
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(count != 0 ? (sum[c] + count / 2) / count : 0);
}

}  // namespace

bool choosePalette(const uint8_t* rgb, size_t pixels, uint8_t* palette) {
    std::memset(palette, 0, COLORS * 3);
    std::unordered_map<uint32_t, int32_t> seen;
    // Ends early at the 257th distinct colour, since the exact palette is then ruled out.
    for (size_t i = 0; i < pixels && seen.size() <= COLORS; ++i) {
        uint32_t color = colorAt(rgb, i);
        // After an insertion the new colour's entry is size - 1. The second test keeps a 257th
        // colour from being written past the 768 bytes.
        if (seen.emplace(color, static_cast<int32_t>(seen.size())).second && seen.size() <= COLORS)
            std::memcpy(palette + (seen.size() - 1) * 3, rgb + i * 3, 3);
    }
    if (seen.size() <= COLORS) return true;
    std::vector<Cell> cells(CELLS);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + i * 3;
        Cell& cell = cells[cellOf(p[0] >> (8 - LEVEL_BITS), p[1] >> (8 - LEVEL_BITS),
                                  p[2] >> (8 - LEVEL_BITS))];
        cell.count++;
        for (int c = 0; c < 3; ++c) cell.sum[c] += p[c];
    }
    // Removes the colours gathered above, because there may be fewer boxes than entries: 257
    // colours that share one cell give one box, and the other 255 entries must be black.
    std::memset(palette, 0, COLORS * 3);
    std::vector<Box> boxes = cutBoxes(cells);
    for (size_t i = 0; i < boxes.size(); ++i) meanColor(boxes[i], cells, palette + i * 3);
    return false;
}

int mapToPalette(const uint8_t* rgb, int32_t width, int32_t height, const uint8_t* palette,
                 uint8_t* indices) {
    // A 24-bit host bitmap of the page (blue, green, red), reduced by the
    // kernel onto the palette's host colour table.
    if (!morvixBitmapFits(width, height, 24)) return FLIC_ERR_LIMIT;
    uint8_t table[HOST_COLOR_TABLE_SIZE];
    hostColorsFromRgb(palette, COLORS, table);
    HostBitmap source{}, reduced{};
    int32_t result = krnBitmapCreate(&source, HOST_BITMAP_SIZE, 1, width, height, 24, 1, nullptr,
                                     VIEW_TOP_DOWN, 0, 0);
    // One row without padding, reused for every line of the page.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int32_t y = 0; y < height && result == FLT_OK; ++y) {
        const uint8_t* in = rgb + static_cast<size_t>(y) * width * 3;
        for (int32_t x = 0; x < width; ++x) {
            row[x * 3] = in[x * 3 + 2];
            row[x * 3 + 1] = in[x * 3 + 1];
            row[x * 3 + 2] = in[x * 3];
        }
        // The call returns the bytes it took; a different count is a failure and ends the loop.
        if (krnBitmapPutRow(&source, row.data(), y, width * 3) != width * 3)
            result = MORVIX_ERR_BITMAP;
    }
    if (result == FLT_OK)
        result =
            krnBitmapColorReduce(&source, &reduced, HOST_BITMAP_SIZE, 8,
                                 KRN_REDUCE_USE_TABLE | KRN_REDUCE_NEAREST, table, 0, COLORS, 0, 0);
    for (int32_t y = 0; y < height && result == FLT_OK; ++y)
        if (krnBitmapGetRow(&reduced, indices + static_cast<size_t>(y) * width, y, width) != width)
            result = MORVIX_ERR_BITMAP;
    // Reached whatever result holds; both bitmaps start zeroed, so one that was not made is handed
    // over in that state.
    kit::disposeBitmap(&source);
    kit::disposeBitmap(&reduced);
    return fromFilter(result);
}

}  // namespace flicapi
