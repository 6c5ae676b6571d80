#include "media/PngEncode.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/Messages.h"
#include "media/DeflateJoin.h"
#include "media/Png.h"

namespace {

// Compression settings, chosen by measurement on FLIC pages (palette
// indices of cartoons, scans and rendered scenes): no row filter (filters
// predict neighbouring values, which indices are not, and made real
// animations 3 to 40 % larger), and libdeflate at level 6, which takes half
// of zlib's time at its level 6 for files within a few per cent of zlib's
// (level 7 takes 0.6 to 0.8 of zlib's time, level 5 saves 10 % more time for
// 1 to 8 % more bytes); see docs/performance.md.
constexpr uint8_t PNG_FILTER_BYTE_NONE = 0;
constexpr int DEFLATE_LEVEL = 6;
// The zlib stream header: deflate with a 32 KiB window (the most libdeflate
// refers back), "default" level, check bits making it a multiple of 31.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x9C};

// The PNG file's chunk layout.
constexpr size_t PNG_CHUNK_FRAME = 12;  // length, type and CRC around a chunk's data
// Compressed data is cut into IDAT chunks of at most this many bytes.
constexpr size_t PNG_IDAT_MAX = 64 * 1024;

void store32(uint8_t* at, uint32_t v) { pngStore32(at, v); }

size_t rowBytes(int32_t width) { return static_cast<size_t>(width) + 1; }

int32_t bandRows(int32_t width) {
    return static_cast<int32_t>(std::max<size_t>(1, PNG_BAND_BYTES / rowBytes(width)));
}

// The rows of band `band`: its first, and one past its last.
struct BandRows {
    int32_t first;
    int32_t end;
};
BandRows bandRange(const IndexedImage& image, size_t band) {
    const int64_t rows = bandRows(image.width);
    const int64_t first = static_cast<int64_t>(band) * rows;
    return {static_cast<int32_t>(first),
            static_cast<int32_t>(std::min<int64_t>(image.height, first + rows))};
}

// A plain loop rather than std::max_element, which must find the first
// position of the highest and so cannot work on many bytes at a time.
uint8_t highestIn(const uint8_t* bytes, size_t count) {
    uint8_t highest = 0;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, bytes[i]);
    return highest;
}

// What one thread keeps from band to band: its compressor, the band's
// scanlines laid out for it and room for the compressed data (left
// uninitialised: only what the compressor writes is ever read).
struct BandWork {
    libdeflate_compressor* compressor = nullptr;
    std::vector<uint8_t> scanlines;
    std::unique_ptr<uint8_t[]> output;
    size_t outputSize = 0;
    ~BandWork() { libdeflate_free_compressor(compressor); }
    bool ready() {
        if (compressor == nullptr) compressor = libdeflate_alloc_compressor(DEFLATE_LEVEL);
        return compressor != nullptr;
    }
    // Room for the compressed data of `size` bytes.
    void makeRoom(size_t size) {
        const size_t room = libdeflate_deflate_compress_bound(compressor, size);
        if (outputSize >= room) return;
        output.reset();
        outputSize = 0;
        output.reset(new uint8_t[room]);
        outputSize = room;
    }
};
thread_local BandWork bandWork;

// Lays rows [first, end) out as scanlines into `out` (resized to fit);
// returns the highest index in them.
uint8_t stageRows(const IndexedImage& image, int32_t first, int32_t end,
                  std::vector<uint8_t>& out) {
    const size_t width = static_cast<size_t>(image.width);
    out.resize(static_cast<size_t>(end - first) * rowBytes(image.width));
    uint8_t* line = out.data();
    uint8_t highest = 0;
    for (int32_t y = first; y < end; ++y, line += width + 1) {
        const uint8_t* pixels = image.pixels.data() + static_cast<size_t>(y) * width;
        line[0] = PNG_FILTER_BYTE_NONE;
        std::memcpy(line + 1, pixels, width);
        highest = std::max(highest, highestIn(pixels, width));
    }
    return highest;
}

// Chunks laid out in the file: a chunk begins with its type and gets its
// length and CRC when it ends.
size_t beginChunk(std::vector<uint8_t>& file, const char type[4]) {
    const size_t start = file.size();
    file.resize(start + 8);
    std::memcpy(file.data() + start + 4, type, 4);
    return start;
}
void endChunk(std::vector<uint8_t>& file, size_t start) {
    store32(file.data() + start, static_cast<uint32_t>(file.size() - start - 8));
    uint8_t crc[4];
    store32(crc, libdeflate_crc32(0, file.data() + start + 4, file.size() - start - 4));
    file.insert(file.end(), crc, crc + 4);
}
void putChunk(std::vector<uint8_t>& file, const char type[4], const uint8_t* data, size_t size) {
    const size_t start = beginChunk(file, type);
    if (size > 0) file.insert(file.end(), data, data + size);
    endChunk(file, start);
}

// What the zlib stream of an image's bands holds besides their data.
struct StreamFacts {
    uint8_t highest = 0;  // the highest index any band uses
    uint32_t adler = 1;   // of all scanlines
    size_t size = 0;      // of the whole stream
};
StreamFacts streamFacts(const IndexedImage& image, const std::vector<const PngBand*>& bands) {
    StreamFacts facts;
    facts.size = sizeof ZLIB_HEADER + 4;
    for (size_t b = 0; b < bands.size(); ++b) {
        facts.highest = std::max(facts.highest, bands[b]->highestIndex);
        const BandRows rows = bandRange(image, b);
        const auto bandSize = static_cast<z_off_t>(static_cast<size_t>(rows.end - rows.first) *
                                                   rowBytes(image.width));
        facts.adler =
            static_cast<uint32_t>(adler32_combine(facts.adler, bands[b]->adler, bandSize));
        facts.size += bands[b]->deflated.size();
    }
    return facts;
}

// The zlib stream written into IDAT chunks of at most PNG_IDAT_MAX bytes.
struct IdatWriter {
    std::vector<uint8_t>& file;
    size_t start = beginChunk(file, "IDAT");
    void put(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (file.size() - start - 8 == PNG_IDAT_MAX) {
                endChunk(file, start);
                start = beginChunk(file, "IDAT");
            }
            const size_t take = std::min(size, PNG_IDAT_MAX - (file.size() - start - 8));
            file.insert(file.end(), data, data + take);
            data += take;
            size -= take;
        }
    }
    void end() { endChunk(file, start); }
};

}  // namespace

bool checkPngImage(const IndexedImage& image, std::string& error) {
    if (image.width <= 0 || image.height <= 0) {
        error = "a PNG needs at least one pixel; the page is " + std::to_string(image.width) + "x" +
                std::to_string(image.height);
        return false;
    }
    if (image.pixels.size() !=
        static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        error = "the page's pixels do not match its size";
        return false;
    }
    return true;
}

int32_t pngBandCount(int32_t width, int32_t height) {
    const int32_t rows = bandRows(width);
    return height / rows + (height % rows != 0 ? 1 : 0);
}

bool compressPngBand(const IndexedImage& image, int32_t band, PngBand& out) {
    const BandRows rows = bandRange(image, static_cast<size_t>(band));
    BandWork& work = bandWork;
    if (!work.ready()) return false;
    try {
        out.highestIndex = stageRows(image, rows.first, rows.end, work.scanlines);
        out.adler = libdeflate_adler32(1, work.scanlines.data(), work.scanlines.size());
        work.makeRoom(work.scanlines.size());
        const size_t size =
            libdeflate_deflate_compress(work.compressor, work.scanlines.data(),
                                        work.scanlines.size(), work.output.get(), work.outputSize);
        if (size == 0) return false;  // no room: the bound makes that impossible
        out.deflated.assign(work.output.get(), work.output.get() + size);
        // A band before the last is followed by the next band's data.
        return rows.end == image.height || continueDeflateStream(out.deflated);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool samePngBandInput(const IndexedImage& a, const IndexedImage& b, int32_t band) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return false;
    const BandRows rows = bandRange(a, static_cast<size_t>(band));
    const size_t width = static_cast<size_t>(a.width);
    const size_t start = static_cast<size_t>(rows.first) * width;
    return std::memcmp(a.pixels.data() + start, b.pixels.data() + start,
                       static_cast<size_t>(rows.end - rows.first) * width) == 0;
}

void pngStore32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void putPngChunk(std::vector<uint8_t>& file, const char type[4], const uint8_t* data, size_t size) {
    putChunk(file, type, data, size);
}

bool compressPngImage(const IndexedImage& image, std::vector<PngBand>& bands) {
    bands.resize(static_cast<size_t>(pngBandCount(image.width, image.height)));
    for (size_t b = 0; b < bands.size(); ++b)
        if (!compressPngBand(image, static_cast<int32_t>(b), bands[b])) return false;
    return true;
}

std::vector<uint8_t> pngZlibStream(const IndexedImage& image,
                                   const std::vector<const PngBand*>& bands) {
    const StreamFacts facts = streamFacts(image, bands);
    std::vector<uint8_t> stream(facts.size);
    uint8_t* out = stream.data();
    std::memcpy(out, ZLIB_HEADER, sizeof ZLIB_HEADER);
    out += sizeof ZLIB_HEADER;
    for (const PngBand* b : bands) {
        if (!b->deflated.empty()) std::memcpy(out, b->deflated.data(), b->deflated.size());
        out += b->deflated.size();
    }
    store32(out, facts.adler);  // the trailer
    return stream;
}

void assemblePng(const IndexedImage& image, const std::vector<const PngBand*>& bands,
                 std::vector<uint8_t>& file) {
    const StreamFacts facts = streamFacts(image, bands);
    const uint8_t highest = facts.highest;
    const uint32_t adler = facts.adler;
    const size_t streamSize = facts.size;
    // Only the entries up to the highest index used: the indices stay as
    // they are, and the colours of every pixel with them.
    const size_t paletteSize = (static_cast<size_t>(highest) + 1) * 3;
    const size_t idatChunks = (streamSize + PNG_IDAT_MAX - 1) / PNG_IDAT_MAX;
    file.clear();
    file.reserve(sizeof PNG_SIGNATURE + 4 * PNG_CHUNK_FRAME + PNG_IHDR_SIZE + paletteSize +
                 streamSize + idatChunks * PNG_CHUNK_FRAME);
    file.insert(file.end(), PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    uint8_t ihdr[PNG_IHDR_SIZE] = {};
    store32(ihdr, static_cast<uint32_t>(image.width));
    store32(ihdr + 4, static_cast<uint32_t>(image.height));
    ihdr[8] = PNG_BIT_DEPTH;
    ihdr[9] = PNG_COLOUR_PALETTE;  // compression, filter method and interlace stay 0
    putChunk(file, "IHDR", ihdr, sizeof ihdr);
    putChunk(file, "PLTE", image.rgb.data(), paletteSize);
    // The zlib stream: header, the bands' data, Adler-32 of all scanlines.
    IdatWriter idat{file};
    idat.put(ZLIB_HEADER, sizeof ZLIB_HEADER);
    for (const PngBand* b : bands) idat.put(b->deflated.data(), b->deflated.size());
    uint8_t trailer[4];
    store32(trailer, adler);
    idat.put(trailer, sizeof trailer);
    idat.end();
    putChunk(file, "IEND", nullptr, 0);
}

bool writeIndexedPng(std::FILE* file, const IndexedImage& image, std::string& error) {
    if (!checkPngImage(image, error)) return false;
    try {
        std::vector<PngBand> bands;
        if (!compressPngImage(image, bands)) {
            error = PNG_COMPRESS_FAILED;
            return false;
        }
        std::vector<const PngBand*> order;
        for (const PngBand& band : bands) order.push_back(&band);
        std::vector<uint8_t> bytes;
        assemblePng(image, order, bytes);
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
            std::fflush(file) == 0)
            return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    error = errno != 0 ? systemMessage(errno) : "write error";
    return false;
}
