// Turns a true-colour picture into colour indices on a palette of at most
// 256 colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Image.h"

struct liq_attr;
struct liq_histogram;

// How a picture of more colours than a page may hold is reduced: to at
// most `colours` colours (2 to 256), and with or without dithering, which
// spreads each pixel's error over its neighbours (Floyd-Steinberg).
// Dither::Auto dithers a picture reduced on its own palette and not one
// mapped onto a shared palette, where still areas would shimmer from page
// to page.
enum class Dither { Auto, None, FloydSteinberg };
struct Reduction {
    int32_t colours = PALETTE_ENTRIES;
    Dither dither = Dither::Auto;
};

// Exact when the picture holds at most `reduction.colours` colours (palette
// in order of first appearance); otherwise reduced to that many and
// `quantized` set: mapped onto `shared` (a palette made by
// SharedPaletteMaker) when given, else quantized on its own with
// libimagequant. False with a reason in `error` when quantization fails.
bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error,
               const IndexedImage* shared = nullptr, const Reduction& reduction = {});

// Each pixel the nearest colour of `palette`, without dithering: a part of
// the picture that stays the same from page to page keeps the same indices.
void mapOntoPalette(const RgbImage& image, const IndexedImage& palette, IndexedImage& out);

// The picture's exact colours on the palette of `previous` (the page before
// it, of the same size): a pixel of the colour it had there keeps its index,
// a colour the palette holds keeps its entry, and a new colour takes an entry
// no pixel of the picture shows. False when the picture has more than 256
// colours, or its new colours find no free entries.
bool keepPalette(const IndexedImage& previous, const RgbImage& image, IndexedImage& out);

// ---- One palette for many pictures ------------------------------------------

// A colour (0xRRGGBB) and how many pixels show it.
struct ColourCount {
    uint32_t rgb;
    uint32_t count;
};
// The picture's colours in colour order with their pixel counts; empty when
// it has at most `most` colours, which it keeps exactly. Safe on any thread.
std::vector<ColourCount> countColours(const RgbImage& image, int32_t most = PALETTE_ENTRIES);

// libimagequant's histogram over the colours of many pictures, handed in
// one picture after another (the palette depends on nothing but the
// pictures and their order), and the palette of 256 colours made from it.
class SharedPaletteMaker {
  public:
    // A palette of at most `colours` colours.
    explicit SharedPaletteMaker(int32_t colours = PALETTE_ENTRIES) : colours_(colours) {}
    ~SharedPaletteMaker();
    SharedPaletteMaker(const SharedPaletteMaker&) = delete;
    SharedPaletteMaker& operator=(const SharedPaletteMaker&) = delete;

    bool add(const std::vector<ColourCount>& colours, std::string& error);
    // The palette (rgb and colors of `palette`) once every picture is in.
    bool make(IndexedImage& palette, std::string& error);

  private:
    int32_t colours_;
    liq_attr* attr_ = nullptr;
    liq_histogram* histogram_ = nullptr;
};
