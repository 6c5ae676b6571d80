// Writing an animated PNG (APNG): page after page, each frame the rectangle
// that changed since the page before, its pixels deflated as a PNG stream.
#include "media/Apng.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "media/PngEncode.h"

// Writes an animation in two passes over its pages. The first gathers the page count, whether the
// palettes all match, and a sorted list of the colours shown; apngStart takes from these the pixel
// form and the header, so each page must pass through here before it. The second pass is
// apngPutPage once per page in the same order, then apngFinish. Each page is put in the file's
// pixel form, compared with the one before, and its changed rectangle compressed and written. The
// writer keeps the first error, after which later pages and the finish do nothing.
void addApngColours(ApngColours& colours, const IndexedImage& page) {
    if (colours.pages++ == 0) colours.first = page.rgb;
    colours.samePalette = colours.samePalette && page.rgb == colours.first;
    // The list can stop growing anywhere past the palette's size, since only the fact that it is
    // larger matters. The page count and palette check above must still run for such pages.
    if (colours.shown.size() > static_cast<size_t>(PALETTE_ENTRIES)) return;  // true colour anyway
    std::array<bool, PALETTE_ENTRIES> used{};
    for (uint8_t p : page.pixels) used[p] = true;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e)
        if (used[e]) {
            const uint32_t key = colourKey(&page.rgb[static_cast<size_t>(e) * 3]);
            // The insertion point keeps the list sorted and free of duplicates, which the binary
            // search in asWritten relies on.
            auto at = std::lower_bound(colours.shown.begin(), colours.shown.end(), key);
            if (at == colours.shown.end() || *at != key) colours.shown.insert(at, key);
        }
}

namespace {

bool writerOk(const ApngWriter& w) { return w.error.empty(); }

void failWrite(ApngWriter& w, const std::string& reason) {
    if (w.error.empty()) w.error = reason;
}

// Writes the chunks made for the file so far.
void flushChunks(ApngWriter& w, const std::vector<uint8_t>& chunks) {
    if (std::fwrite(chunks.data(), 1, chunks.size(), w.file) != chunks.size())
        failWrite(w, errno != 0 ? std::strerror(errno) : "write error");
}

size_t pixelBytes(const ApngWriter& w) { return w.trueColour ? 3 : 1; }

// The page as the file holds it: indices into its palette, or red, green, blue.
std::vector<uint8_t> asWritten(const ApngWriter& w, const IndexedImage& page) {
    // With one palette shared by all pages an index means the same colour throughout, so no
    // remapping is needed, however many colours show.
    if (w.keepIndices) return page.pixels;
    std::vector<uint8_t> out;
    if (w.trueColour) {
        out = toRgb(page).rgb;
        return out;
    }
    std::array<uint8_t, PALETTE_ENTRIES> entry{};
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) {
        const uint32_t key = colourKey(&page.rgb[static_cast<size_t>(e) * 3]);
        // With a palette of 000000, 0000FF and FF0000, an entry holding FF0000 maps to 2. A colour
        // missing from the list gets a wrong entry here, which does no harm as long as no pixel
        // uses it; that holds for pages addApngColours has seen.
        auto at = std::lower_bound(w.palette.begin(), w.palette.end(), key);
        entry[e] = static_cast<uint8_t>(at == w.palette.end() ? 0 : at - w.palette.begin());
    }
    out.resize(page.pixels.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = entry[page.pixels[i]];
    return out;
}

// The smallest rectangle outside which the pages are the same (one pixel
// when they are the same everywhere: a frame is never empty).
CanvasRect changedRect(const ApngWriter& w, const std::vector<uint8_t>& now) {
    const size_t bytes = pixelBytes(w);
    const size_t row = static_cast<size_t>(w.width) * bytes;
    auto rowSame = [&](int32_t y) {
        return std::memcmp(&now[y * row], &w.previous[y * row], row) == 0;
    };
    auto columnSame = [&](int32_t x, int32_t top, int32_t bottom) {
        for (int32_t y = top; y <= bottom; ++y)
            if (std::memcmp(&now[y * row + x * bytes], &w.previous[y * row + x * bytes], bytes) !=
                0)
                return false;
        return true;
    };
    int32_t top = 0;
    while (top < w.height && rowSame(top)) ++top;
    // The frame is still written for an unchanged page, because the header has already announced
    // the number of frames.
    if (top == w.height) return {0, 0, 1, 1};
    // No bound is needed on this loop or the two column loops: row `top` is known to differ, so
    // each stops at a difference. Changes at x = 3 and x = 6 give left 3, right 6 and a width of
    // 4.
    int32_t bottom = w.height - 1;
    while (rowSame(bottom)) --bottom;
    int32_t left = 0;
    while (columnSame(left, top, bottom)) ++left;
    int32_t right = w.width - 1;
    while (columnSame(right, top, bottom)) --right;
    return {left, top, right - left + 1, bottom - top + 1};
}

// The rectangle's rows compressed as PNG image data.
bool encodeRect(const ApngWriter& w, const std::vector<uint8_t>& now, const CanvasRect& r,
                std::vector<uint8_t>& stream) {
    const size_t bytes = pixelBytes(w);
    IndexedImage rows;  // each row of the rectangle as the bytes a scanline carries
    // The width is in bytes, not pixels, so that the compressor can treat true colour like
    // indices: 5 pixels of true colour become a row of 15.
    rows.width = static_cast<int32_t>(static_cast<size_t>(r.width) * bytes);
    rows.height = r.height;
    rows.pixels.resize(static_cast<size_t>(rows.width) * static_cast<size_t>(r.height));
    for (int32_t y = 0; y < r.height; ++y)
        std::memcpy(&rows.pixels[static_cast<size_t>(y) * rows.width],
                    &now[(static_cast<size_t>(r.top + y) * w.width + r.left) * bytes],
                    static_cast<size_t>(rows.width));
    std::vector<PngBand> bands;
    if (!compressPngImage(rows, bands)) return false;
    std::vector<const PngBand*> order;
    for (const PngBand& b : bands) order.push_back(&b);
    stream = pngZlibStream(rows, order);
    return true;
}

// The frame's delay as a fraction of a second that fits the 16-bit fields.
void putDelay(uint8_t* at, int32_t delayMs) {
    uint32_t num = static_cast<uint32_t>(std::max(delayMs, 0));
    uint32_t den = 1000;
    // Up to 65535 ms the delay is exact in thousandths. Beyond that it is rounded to hundredths,
    // so 70000 ms becomes 7000/100, and it is capped at 65535/100, about 655 seconds.
    if (num > 0xFFFF) {
        num = std::min<uint32_t>((num + 5) / 10, 0xFFFF);
        den = 100;
    }
    at[0] = static_cast<uint8_t>(num >> 8);
    at[1] = static_cast<uint8_t>(num);
    at[2] = static_cast<uint8_t>(den >> 8);
    at[3] = static_cast<uint8_t>(den);
}

}  // namespace

void apngStart(ApngWriter& w, std::FILE* file, const ApngColours& colours, int32_t width,
               int32_t height, int32_t delayMs) {
    // Clears whatever an earlier file left in the writer, its error and counters included.
    w = ApngWriter{};
    w.file = file;
    w.pages = colours.pages;
    w.delayMs = delayMs;
    w.width = width;
    w.height = height;
    w.keepIndices = colours.samePalette;
    w.trueColour = !w.keepIndices && colours.shown.size() > static_cast<size_t>(PALETTE_ENTRIES);
    if (!w.keepIndices && !w.trueColour) w.palette = colours.shown;
    std::vector<uint8_t> chunks(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    // The bytes not set below stay zero: PNG's standard compression and filter methods, and no
    // interlacing.
    uint8_t ihdr[PNG_IHDR_SIZE] = {};
    pngStore32(ihdr, static_cast<uint32_t>(width));
    pngStore32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = PNG_BIT_DEPTH;
    ihdr[9] = w.trueColour ? PNG_COLOUR_RGB : PNG_COLOUR_PALETTE;
    putPngChunk(chunks, "IHDR", ihdr, sizeof ihdr);
    // A single page gets no animation chunks and is a plain PNG.
    if (w.pages > 1) {
        uint8_t actl[APNG_ACTL_SIZE] = {};
        pngStore32(actl, static_cast<uint32_t>(w.pages));  // and 0 plays: forever
        putPngChunk(chunks, "acTL", actl, sizeof actl);
    }
    std::vector<uint8_t> plte;
    // At most one of these two sources fills the chunk, as w.palette stays empty when the indices
    // are kept.
    if (w.keepIndices) plte.assign(colours.first.begin(), colours.first.end());
    for (uint32_t key : w.palette)
        plte.insert(plte.end(), {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                                 static_cast<uint8_t>(key)});
    if (!w.trueColour) putPngChunk(chunks, "PLTE", plte.data(), plte.size());
    flushChunks(w, chunks);
}

void apngPutPage(ApngWriter& w, const IndexedImage& page) {
    if (!writerOk(w)) return;
    // The comparison and the row copies index by the writer's size, so a page of another size
    // would be read out of bounds.
    if (page.width != w.width || page.height != w.height ||
        page.pixels.size() != static_cast<size_t>(w.width) * static_cast<size_t>(w.height)) {
        failWrite(w, "the pages are not all of one size");
        return;
    }
    std::vector<uint8_t> now;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> chunks;
    CanvasRect r;
    try {
        now = asWritten(w, page);
        // The first frame has nothing to be compared with, and as the PNG's own image it must
        // cover the whole picture.
        r = w.written == 0 ? CanvasRect{0, 0, w.width, w.height} : changedRect(w, now);
        if (!encodeRect(w, now, r, stream)) {
            failWrite(w, PNG_COMPRESS_FAILED);
            return;
        }
        chunks.reserve(stream.size() + 2 * (APNG_FCTL_SIZE + 16));
    } catch (const std::bad_alloc&) {
        failWrite(w, "out of memory");
        return;
    }
    if (w.pages > 1) {
        uint8_t fctl[APNG_FCTL_SIZE] = {};
        // Both fcTL and fdAT chunks draw on this one counter, in file order: the first page takes
        // one number, each later page two.
        pngStore32(fctl, w.sequence++);
        pngStore32(fctl + 4, static_cast<uint32_t>(r.width));
        pngStore32(fctl + 8, static_cast<uint32_t>(r.height));
        pngStore32(fctl + 12, static_cast<uint32_t>(r.left));
        pngStore32(fctl + 16, static_cast<uint32_t>(r.top));
        putDelay(fctl + 20, w.delayMs);
        // Leaving the frame in place and overwriting without blending makes the viewer's screen
        // equal this page, which is what the next page's rectangle is measured against.
        fctl[24] = APNG_DISPOSE_NONE;
        fctl[25] = APNG_BLEND_SOURCE;
        putPngChunk(chunks, "fcTL", fctl, sizeof fctl);
    }
    if (w.written == 0) {
        putPngChunk(chunks, "IDAT", stream.data(), stream.size());
    } else {
        // fdAT: the sequence number, then the frame's data.
        stream.insert(stream.begin(), 4, 0);
        pngStore32(stream.data(), w.sequence++);
        putPngChunk(chunks, "fdAT", stream.data(), stream.size());
    }
    flushChunks(w, chunks);
    // The whole page is kept, not just its rectangle, and in the file's pixel form, so that
    // changedRect compares like with like.
    w.previous = std::move(now);
    ++w.written;
}

void apngFinish(ApngWriter& w) {
    if (!writerOk(w)) return;
    // The frame count went into the header before any page was written, so a shortfall makes the
    // file wrong.
    if (w.written != w.pages) {
        failWrite(w, "the animation ended after " + std::to_string(w.written) + " of " +
                         std::to_string(w.pages) + " pages");
        return;
    }
    std::vector<uint8_t> chunks;
    putPngChunk(chunks, "IEND", nullptr, 0);
    flushChunks(w, chunks);
    // Buffered bytes may fail only when they reach the disk, so success is known only after the
    // flush. The file is left open for the caller.
    if (writerOk(w) && (std::fflush(w.file) != 0 || std::ferror(w.file)))
        failWrite(w, std::strerror(errno));
}
