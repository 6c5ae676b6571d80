// 8-bit indexed PNG pages, compressed in bands so that several threads can
// share one page. The page's rows, each behind its filter byte, are cut into
// bands of about PNG_BAND_BYTES; each band is deflated on its own, primed
// with the 32 KiB of rows before it, and the pieces join into the one zlib
// stream of the file. Where the bands fall depends only on the page's
// width, so the file's bytes never depend on how many threads made them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Image.h"

inline constexpr size_t PNG_BAND_BYTES = 256 * 1024;

// False with a reason when the image cannot be written as a PNG.
bool checkPngImage(const IndexedImage& image, std::string& error);
// The bands a page of this size is compressed in.
int32_t pngBandCount(int32_t width, int32_t height);

// One band compressed.
struct PngBand {
    std::vector<uint8_t> deflated;  // raw deflate data, ending on a byte boundary
    uint32_t adler = 1;             // Adler-32 of the band's scanline bytes
    uint8_t highestIndex = 0;       // the highest colour index in the band
};
// True when band `band` of both images compresses to the same bytes: the
// rows it covers, and those before it that prime it, are the same.
bool samePngBandInput(const IndexedImage& a, const IndexedImage& b, int32_t band);

// False when zlib fails (out of memory), which writers report as this.
// Safe to call from several threads at once.
inline constexpr char PNG_COMPRESS_FAILED[] = "out of memory while compressing the PNG";
bool compressPngBand(const IndexedImage& image, int32_t band, PngBand& out);

// Writes the file from every band of the image, in order. Its palette holds
// the entries up to the highest index any band uses.
bool writePngBands(std::FILE* file, const IndexedImage& image, const std::vector<const PngBand*>& bands,
                   std::string& error);
