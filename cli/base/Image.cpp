#include "base/Image.h"

#include <cstring>

RgbImage toRgb(const IndexedImage& image) {
    RgbImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(image.pixels.size() * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        std::memcpy(&out.rgb[i * 3], &image.rgb[image.pixels[i] * 3], 3);
    return out;
}
