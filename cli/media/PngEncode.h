// 8-bit indexed PNG pages, compressed in bands so that several threads can
// share one page. The page's rows, each behind its filter byte, are cut into
// bands of about PNG_BAND_BYTES; each band is deflated on its own, as a
// whole buffer, and the pieces join into the one zlib stream of the file.
// Where the bands fall depends only on the page's width, and a band's bytes
// only on its own rows and on whether it is the page's last, so the file's
// bytes never depend on how many threads made them.
#pragma once

#include <cstdint>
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
// rows it covers are the same.
bool samePngBandInput(const IndexedImage& a, const IndexedImage& b, int32_t band);

// False when there is no memory to compress in, which writers report as
// this. Safe to call from several threads at once.
inline constexpr char PNG_COMPRESS_FAILED[] = "out of memory while compressing the PNG";
bool compressPngBand(const IndexedImage& image, int32_t band, PngBand& out);

// Compresses every band of the image on this thread; false as compressPngBand.
bool compressPngImage(const IndexedImage& image, std::vector<PngBand>& bands);
// The image data of an image's bands, in order: the zlib stream (header,
// the bands' data, the Adler-32 of all scanlines) that IDAT or fdAT chunks
// carry. Throws std::bad_alloc when there is no room for it.
std::vector<uint8_t> pngZlibStream(const IndexedImage& image,
                                   const std::vector<const PngBand*>& bands);
// Appends a chunk (length, type, data, CRC) to `file`; and a big-endian
// 32-bit field, as chunks hold them.
void putPngChunk(std::vector<uint8_t>& file, const char type[4], const uint8_t* data, size_t size);
void pngStore32(uint8_t* at, uint32_t value);

// The whole file from every band of the image, in order, into `file`. Its
// palette holds the entries up to the highest index any band uses. Throws
// std::bad_alloc when there is no room for the file.
void assemblePng(const IndexedImage& image, const std::vector<const PngBand*>& bands,
                 std::vector<uint8_t>& file);
