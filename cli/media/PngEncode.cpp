#include "media/PngEncode.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "media/Adler32.h"
#include "media/Png.h"

namespace {

// Compression settings, chosen by measurement on FLIC pages (palette
// indices of cartoons, scans and rendered scenes): no row filter (filters
// predict neighbouring values, which indices are not, and made real
// animations 3 to 40 % larger), zlib level 6 with the default strategy
// (levels 1 to 4 cost 10 to 80 % more bytes, level 9 up to nine times the
// time for 2 to 10 % fewer), the default 32 KiB window and memory level.
constexpr uint8_t PNG_FILTER_BYTE_NONE = 0;
constexpr int ZLIB_LEVEL = 6;
constexpr int ZLIB_WINDOW_BITS = 15;
constexpr int ZLIB_MEMORY_LEVEL = 8;
constexpr size_t ZLIB_WINDOW = size_t{1} << ZLIB_WINDOW_BITS;
// The zlib stream header for that window and level: deflate, 32 KiB window,
// "default" level, check bits making it a multiple of 31.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x9C};

// Compressed data is cut into IDAT chunks of at most this many bytes.
constexpr size_t PNG_IDAT_MAX = 64 * 1024;

size_t rowBytes(int32_t width) { return static_cast<size_t>(width) + 1; }

int32_t bandRows(int32_t width) {
    return static_cast<int32_t>(std::max<size_t>(1, PNG_BAND_BYTES / rowBytes(width)));
}

// The rows of band `band`: the first of those that prime it, its first, and
// one past its last.
struct BandRows {
    int32_t primerFirst;
    int32_t first;
    int32_t end;
};
BandRows bandRange(const IndexedImage& image, size_t band) {
    const int64_t rows = bandRows(image.width);
    const int64_t first = static_cast<int64_t>(band) * rows;
    const size_t stride = rowBytes(image.width);
    const size_t primer = std::min(static_cast<size_t>(first) * stride, ZLIB_WINDOW);
    const int64_t primerRows = static_cast<int64_t>((primer + stride - 1) / stride);
    return {static_cast<int32_t>(first - primerRows), static_cast<int32_t>(first),
            static_cast<int32_t>(std::min<int64_t>(image.height, first + rows))};
}

// A plain loop rather than std::max_element, which must find the first
// position of the highest and so cannot work on many bytes at a time.
uint8_t highestIn(const uint8_t* bytes, size_t count) {
    uint8_t highest = 0;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, bytes[i]);
    return highest;
}

// Rows go to zlib as scanlines staged in chunks of about this many bytes,
// small enough to stay in the thread's cache.
constexpr size_t STAGE_BYTES = 32 * 1024;

// What one thread keeps from band to band: its zlib stream, the scanlines
// that prime it and those staged for it, and room for the compressed data.
struct BandWork {
    z_stream stream{};
    bool ready = false;
    std::vector<uint8_t> primer;
    std::vector<uint8_t> stage;
    // Left uninitialised: only what zlib writes is ever touched.
    std::unique_ptr<uint8_t[]> output;
    size_t outputSize = 0;
    ~BandWork() {
        if (ready) deflateEnd(&stream);
    }
    bool start() {
        if (ready) return deflateReset(&stream) == Z_OK;
        ready = deflateInit2(&stream, ZLIB_LEVEL, Z_DEFLATED, -ZLIB_WINDOW_BITS, ZLIB_MEMORY_LEVEL,
                             Z_DEFAULT_STRATEGY) == Z_OK;
        return ready;
    }
};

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

thread_local BandWork bandWork;

}  // namespace

void pngStore32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void PngChunkWriter::put(const void* data, size_t size) {
    if (ok && size > 0 && std::fwrite(data, 1, size, file) != size) ok = false;
}

void PngChunkWriter::chunk(const char type[4], const std::vector<PngSpan>& parts) {
    size_t size = 0;
    for (const PngSpan& s : parts) size += s.size;
    uint8_t head[8];
    pngStore32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32_z(0, head + 4, 4);
    for (const PngSpan& s : parts) crc = crc32_z(crc, s.data, s.size);
    uint8_t tail[4];
    pngStore32(tail, static_cast<uint32_t>(crc));
    put(head, sizeof head);
    for (const PngSpan& s : parts) put(s.data, s.size);
    put(tail, sizeof tail);
}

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
    const size_t stride = rowBytes(image.width);
    const bool last = rows.end == image.height;
    BandWork& work = bandWork;
    if (!work.start()) return false;
    // The 32 KiB of the stream before the band prime it.
    if (rows.primerFirst < rows.first) {
        stageRows(image, rows.primerFirst, rows.first, work.primer);
        const size_t primer = std::min(work.primer.size(), ZLIB_WINDOW);
        if (deflateSetDictionary(&work.stream, work.primer.data() + work.primer.size() - primer,
                                 static_cast<uInt>(primer)) != Z_OK)
            return false;
    }
    // Room for the whole band, and for what a flush adds.
    const size_t room =
        deflateBound(&work.stream, static_cast<uLong>(rows.end - rows.first) * stride) + 16;
    if (work.outputSize < room) {
        work.output.reset(new (std::nothrow) uint8_t[room]);
        work.outputSize = work.output ? room : 0;
        if (!work.output) return false;
    }
    work.stream.next_out = work.output.get();
    work.stream.avail_out = static_cast<uInt>(work.outputSize);

    const int32_t stageRowCount = static_cast<int32_t>(std::max<size_t>(1, STAGE_BYTES / stride));
    out.highestIndex = 0;
    out.adler = 1;
    for (int32_t y = rows.first; y < rows.end; y += stageRowCount) {
        const int32_t end = std::min(rows.end, y + stageRowCount);
        out.highestIndex = std::max(out.highestIndex, stageRows(image, y, end, work.stage));
        out.adler = adler32Update(out.adler, work.stage.data(), work.stage.size());
        work.stream.next_in = work.stage.data();
        work.stream.avail_in = static_cast<uInt>(work.stage.size());
        // A band before the last ends with a sync flush, on a byte
        // boundary, so that the next band's data can follow it directly.
        const bool bandEnds = end == rows.end;
        const int flush = !bandEnds ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int r = deflate(&work.stream, flush);
        if (r != (bandEnds && last ? Z_STREAM_END : Z_OK) || work.stream.avail_in != 0 ||
            work.stream.avail_out == 0)
            return false;
    }
    out.deflated.assign(work.output.get(),
                        work.output.get() + (work.outputSize - work.stream.avail_out));
    return true;
}

bool samePngBandInput(const IndexedImage& a, const IndexedImage& b, int32_t band) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return false;
    const BandRows rows = bandRange(a, static_cast<size_t>(band));
    const size_t width = static_cast<size_t>(a.width);
    const size_t start = static_cast<size_t>(rows.primerFirst) * width;
    return std::memcmp(a.pixels.data() + start, b.pixels.data() + start,
                       static_cast<size_t>(rows.end - rows.primerFirst) * width) == 0;
}

std::vector<uint8_t> pngZlibStream(const IndexedImage& image,
                                   const std::vector<const PngBand*>& bands, uint8_t& highest) {
    highest = 0;
    uint32_t adler = 1;
    size_t size = sizeof ZLIB_HEADER + 4;
    for (size_t b = 0; b < bands.size(); ++b) {
        highest = std::max(highest, bands[b]->highestIndex);
        const BandRows rows = bandRange(image, b);
        const auto bandSize = static_cast<z_off_t>(static_cast<size_t>(rows.end - rows.first) *
                                                   rowBytes(image.width));
        adler = static_cast<uint32_t>(adler32_combine(adler, bands[b]->adler, bandSize));
        size += bands[b]->deflated.size();
    }
    std::vector<uint8_t> stream(size);
    uint8_t* out = stream.data();
    std::memcpy(out, ZLIB_HEADER, sizeof ZLIB_HEADER);
    out += sizeof ZLIB_HEADER;
    for (const PngBand* b : bands) {
        if (!b->deflated.empty()) std::memcpy(out, b->deflated.data(), b->deflated.size());
        out += b->deflated.size();
    }
    pngStore32(out, adler);  // the trailer
    return stream;
}

bool writePngBands(std::FILE* file, const IndexedImage& image,
                   const std::vector<const PngBand*>& bands, std::string& error) {
    uint8_t highest = 0;
    const std::vector<uint8_t> stream = pngZlibStream(image, bands, highest);

    PngChunkWriter w{file};
    w.put(PNG_SIGNATURE, sizeof PNG_SIGNATURE);
    uint8_t ihdr[PNG_IHDR_SIZE] = {};
    pngStore32(ihdr, static_cast<uint32_t>(image.width));
    pngStore32(ihdr + 4, static_cast<uint32_t>(image.height));
    ihdr[8] = PNG_BIT_DEPTH;
    ihdr[9] = PNG_COLOUR_PALETTE;  // compression, filter method and interlace stay 0
    w.chunk("IHDR", {{ihdr, sizeof ihdr}});
    // Only the entries up to the highest index used: the indices stay as
    // they are, and the colours of every pixel with them.
    w.chunk("PLTE", {{image.rgb.data(), (static_cast<size_t>(highest) + 1) * 3}});
    for (size_t at = 0; at < stream.size(); at += PNG_IDAT_MAX)
        w.chunk("IDAT", {{stream.data() + at, std::min(PNG_IDAT_MAX, stream.size() - at)}});
    w.chunk("IEND", {});
    if (!w.ok || std::fflush(file) != 0 || std::ferror(file)) {
        error = errno != 0 ? std::strerror(errno) : "write error";
        return false;
    }
    return true;
}

bool compressPngImage(const IndexedImage& image, std::vector<PngBand>& bands) {
    bands.resize(static_cast<size_t>(pngBandCount(image.width, image.height)));
    for (size_t b = 0; b < bands.size(); ++b)
        if (!compressPngBand(image, static_cast<int32_t>(b), bands[b])) return false;
    return true;
}

bool writeIndexedPng(std::FILE* file, const IndexedImage& image, std::string& error) {
    if (!checkPngImage(image, error)) return false;
    std::vector<PngBand> bands;
    if (!compressPngImage(image, bands)) {
        error = PNG_COMPRESS_FAILED;
        return false;
    }
    std::vector<const PngBand*> order;
    for (const PngBand& band : bands) order.push_back(&band);
    return writePngBands(file, image, order, error);
}
