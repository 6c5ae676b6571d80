// Pictures cut and resized: a rectangle cut out, a new size by the Lanczos
// filter (true colour) or the nearest pixel (colour indices).
#pragma once

#include <cstdint>

#include "base/Image.h"
#include "base/Geometry.h"

// The part of the picture `box` covers; `box` must lie inside the picture.
IndexedImage cropIndexed(const IndexedImage& image, const Box& box);
RgbImage cropRgb(const RgbImage& image, const Box& box);

// The picture at `size` by 3-lobed Lanczos resampling (sinc windowed by
// sinc, three lobes), each axis on its own, on the colours as they are
// stored (sRGB, not linear light). On shrinking, the filter widens by the
// shrinking factor so that every source pixel counts. The axis that shrinks
// the most goes first, as ImageMagick's -resize does it.
RgbImage resizeLanczos(const RgbImage& image, Size size);

// Bytes resizeLanczos holds at most besides its source and result, to
// check against a memory limit first.
uint64_t lanczosWorkBytes(Size from, Size to);

// The picture at `size`, each pixel the source pixel its centre falls in
// (of two, the first): indices and palette stay as they are.
IndexedImage resizeNearest(const IndexedImage& image, Size size);
