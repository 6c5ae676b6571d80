// Turns a true-colour picture into colour indices on a palette of at most
// 256 colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Image.h"

struct liq_attr;
struct liq_histogram;

// Exact when the picture holds at most 256 colours (palette in order of first
// appearance); otherwise reduced to 256 colours and `quantized` set: mapped
// onto `shared` (a palette made by SharedPaletteMaker) when given, else
// quantized on its own with libimagequant. False with a reason in `error`
// when quantization fails.
bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error,
               const IndexedImage* shared = nullptr);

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
// it has at most 256 colours, which it keeps exactly, unless `evenFew`.
// Safe on any thread.
std::vector<ColourCount> countColours(const RgbImage& image, bool evenFew = false);

// Each pixel the nearest colour of `palette` (least squared distance in RGB;
// of equally near ones the lowest index), without dithering: a part of the
// picture that stays the same from page to page keeps the same indices.
void mapOntoPalette(const RgbImage& image, const IndexedImage& palette, IndexedImage& out);

// libimagequant's histogram over the colours of many pictures, handed in
// one picture after another (the palette depends on nothing but the
// pictures and their order), and the palette of 256 colours made from it.
class SharedPaletteMaker {
  public:
    SharedPaletteMaker() = default;
    ~SharedPaletteMaker();
    SharedPaletteMaker(const SharedPaletteMaker&) = delete;
    SharedPaletteMaker& operator=(const SharedPaletteMaker&) = delete;

    bool add(const std::vector<ColourCount>& colours, std::string& error);
    // The palette (rgb and colors of `palette`) once every picture is in.
    bool make(IndexedImage& palette, std::string& error);

  private:
    liq_attr* attr_ = nullptr;
    liq_histogram* histogram_ = nullptr;
};
