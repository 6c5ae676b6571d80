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

// The header chunk: its size, and the bit depth and colour types the tool writes.
inline constexpr size_t PNG_IHDR_SIZE = 13;
inline constexpr uint8_t PNG_BIT_DEPTH = 8;
inline constexpr uint8_t PNG_COLOUR_RGB = 2;
inline constexpr uint8_t PNG_COLOUR_PALETTE = 3;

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

// Compresses every band of the image on this thread.
bool compressPngImage(const IndexedImage& image, std::vector<PngBand>& bands);
// The image data of an image's bands, in order: the zlib stream (header,
// the bands' data, the Adler-32 of all scanlines) that IDAT or fdAT chunks
// carry; `highest` receives the highest index any band uses.
std::vector<uint8_t> pngZlibStream(const IndexedImage& image,
                                   const std::vector<const PngBand*>& bands, uint8_t& highest);

// Writes PNG chunks, each with its length and CRC; after the first failed
// write the rest do nothing.
struct PngSpan {
    const uint8_t* data;
    size_t size;
};
struct PngChunkWriter {
    std::FILE* file;
    bool ok = true;
    void put(const void* data, size_t size);
    void chunk(const char type[4], const std::vector<PngSpan>& parts);
};
void pngStore32(uint8_t* at, uint32_t value);

// Writes the file from every band of the image, in order. Its palette holds
// the entries up to the highest index any band uses.
bool writePngBands(std::FILE* file, const IndexedImage& image,
                   const std::vector<const PngBand*>& bands, std::string& error);
