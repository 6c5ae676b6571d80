#include "media/Apng.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_set>

#include "media/PngEncode.h"

namespace {

// ---- The chunks -----------------------------------------------------------------

constexpr size_t CHUNK_HEAD = 8;  // length, type
constexpr size_t CHUNK_CRC = 4;
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;  // a PNG chunk length has 31 bits
constexpr size_t IHDR_COLOUR_TYPE = 9;             // offsets in the header chunk's data
constexpr uint8_t COLOUR_TYPE_PALETTE = 3;

uint32_t load32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Chunk {
    char type[5] = {};
    size_t data = 0;  // offset of its data in the file
    size_t size = 0;
    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// Every chunk from the signature to IEND, each checked to lie whole in the
// file and to match its CRC; false with a reason at the first that does not.
bool walkChunks(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string& error) {
    if (bytes.size() < sizeof PNG_SIGNATURE ||
        std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) {
        error = "not a PNG file";
        return false;
    }
    size_t at = sizeof PNG_SIGNATURE;
    for (;;) {
        if (bytes.size() - at < CHUNK_HEAD + CHUNK_CRC) {
            error = "the PNG is truncated after " + std::to_string(chunks.size()) + " chunks";
            return false;
        }
        Chunk chunk;
        const uint32_t length = load32(&bytes[at]);
        std::memcpy(chunk.type, &bytes[at + 4], 4);
        if (length > MAX_CHUNK_LENGTH || length > bytes.size() - at - CHUNK_HEAD - CHUNK_CRC) {
            error = std::string("the PNG is truncated or damaged in its ") + chunk.type + " chunk";
            return false;
        }
        chunk.data = at + CHUNK_HEAD;
        chunk.size = length;
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, &bytes[at + 4], length + 4));
        if (crc != load32(&bytes[chunk.data + length])) {
            error = std::string("the PNG's ") + chunk.type + " chunk is damaged (its CRC differs)";
            return false;
        }
        chunks.push_back(chunk);
        at = chunk.data + length + CHUNK_CRC;
        if (chunk.is("IEND")) return true;
    }
}

ApngChunkRef refOf(const Chunk& c) {
    ApngChunkRef ref{{}, c.data, c.size};
    std::memcpy(ref.type, c.type, 4);
    return ref;
}

// Finds the frames: each fcTL and the data chunks after it (the IDAT chunks
// for a first fcTL before them, else fdAT), and the chunks every frame's
// plain PNG repeats. `controls` receives each frame's fcTL.
bool layOut(const std::vector<uint8_t>& bytes, const std::vector<Chunk>& chunks, int32_t maxFrames,
            ApngFile& file, std::vector<size_t>& controls, std::string& error) {
    bool seenData = false;
    bool animated = false;
    uint32_t sequence = 0;
    for (size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        const bool control = c.is("fcTL");
        const bool frameData = c.is("fdAT");
        if (c.is("acTL")) {
            animated = animated || !seenData;
        } else if (control || frameData) {
            const size_t least = control ? APNG_FCTL_SIZE : 4;
            if ((control && c.size != least) || c.size < least ||
                load32(&bytes[c.data]) != sequence) {
                error = "the APNG's " + std::string(c.type) + " chunk " + std::to_string(sequence) +
                        " is damaged or out of order";
                return false;
            }
            ++sequence;
            if (control && controls.size() >= static_cast<size_t>(maxFrames)) {
                error = "the APNG has more than " + std::to_string(maxFrames) + " frames";
                return false;
            }
            if (control) {
                controls.push_back(i);
                file.frameData.emplace_back();
            } else if (controls.empty() ||
                       (controls.size() == 1 && seenData && !file.frameData[0].empty() &&
                        std::memcmp(file.frameData[0][0].type, "IDAT", 4) == 0)) {
                error = "the APNG's fdAT chunk " + std::to_string(sequence - 1) +
                        " belongs to no frame";
                return false;
            } else {
                file.frameData.back().push_back(refOf(c));
            }
        } else if (c.is("IDAT")) {
            seenData = true;
            // Image data before any fcTL is a default image outside the
            // animation, which players do not show.
            if (controls.size() == 1) file.frameData[0].push_back(refOf(c));
        } else if (!seenData && !c.is("IEND")) {
            file.shared.push_back(refOf(c));
        }
    }
    if (!animated) {
        error = "the PNG is not animated";
        return false;
    }
    if (controls.empty()) {
        error = "the APNG has no frames";
        return false;
    }
    for (size_t f = 0; f < file.frameData.size(); ++f)
        if (file.frameData[f].empty()) {
            error = "the APNG's frame " + std::to_string(f + 1) + " has no image data";
            return false;
        }
    return true;
}

}  // namespace

bool isAnimatedPng(const std::vector<uint8_t>& bytes) {
    // Only the chunks before the image data are needed to tell.
    size_t at = sizeof PNG_SIGNATURE;
    if (bytes.size() < at || std::memcmp(bytes.data(), PNG_SIGNATURE, at) != 0) return false;
    while (bytes.size() - at >= CHUNK_HEAD) {
        const uint32_t length = load32(&bytes[at]);
        const char* type = reinterpret_cast<const char*>(&bytes[at + 4]);
        if (std::memcmp(type, "acTL", 4) == 0) return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || length > bytes.size() - at - CHUNK_HEAD)
            return false;
        at += CHUNK_HEAD + length + CHUNK_CRC;
        if (at > bytes.size()) return false;
    }
    return false;
}

bool openApng(std::vector<uint8_t> bytes, int32_t maxFrames, ApngFile& file, std::string& error) {
    file = ApngFile{};
    file.bytes = std::move(bytes);
    std::vector<Chunk> chunks;
    if (!walkChunks(file.bytes, chunks, error)) return false;
    if (!chunks[0].is("IHDR") || chunks[0].size != PNG_IHDR_SIZE) {
        error = "the PNG does not begin with its header";
        return false;
    }
    std::vector<size_t> controls;
    if (!layOut(file.bytes, chunks, maxFrames, file, controls, error)) return false;
    const uint8_t* ihdr = &file.bytes[chunks[0].data];
    ApngSummary& summary = file.summary;
    const uint32_t width = load32(ihdr);
    const uint32_t height = load32(ihdr + 4);
    if (width == 0 || height == 0 || width > APNG_MAX_SIDE || height > APNG_MAX_SIDE) {
        error = "the APNG's canvas of " + std::to_string(width) + "x" + std::to_string(height) +
                " is not 1 to " + std::to_string(APNG_MAX_SIDE) + " pixels wide and high";
        return false;
    }
    summary.width = static_cast<int32_t>(width);
    summary.height = static_cast<int32_t>(height);
    summary.indexed = ihdr[IHDR_COLOUR_TYPE] == COLOUR_TYPE_PALETTE;
    for (size_t f = 0; f < controls.size(); ++f) {
        const uint8_t* c = &file.bytes[chunks[controls[f]].data];
        const uint32_t w = load32(c + 4), h = load32(c + 8), x = load32(c + 12), y = load32(c + 16);
        if (w == 0 || h == 0 || x > width || y > height || w > width - x || h > height - y) {
            error = "the APNG's frame " + std::to_string(f + 1) + " (" + std::to_string(w) + "x" +
                    std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y) +
                    ") does not lie inside its " + std::to_string(width) + "x" +
                    std::to_string(height) + " canvas";
            return false;
        }
        const uint32_t num = load16(c + 20);
        const uint32_t den = load16(c + 22) == 0 ? APNG_DEFAULT_DELAY_DEN : load16(c + 22);
        ApngFrameInfo frame;
        frame.rect = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                      static_cast<int32_t>(h)};
        frame.delayMs = static_cast<int32_t>((num * 1000 + den / 2) / den);
        frame.dispose = c[24] <= APNG_DISPOSE_PREVIOUS ? c[24] : APNG_DISPOSE_NONE;
        frame.blend = c[25] <= APNG_BLEND_OVER ? c[25] : APNG_BLEND_SOURCE;
        summary.frames.push_back(frame);
    }
    return true;
}

bool decodeApngFrame(const ApngFile& file, int32_t frame, PngImage& out, std::string& error) {
    if (frame < 0 || static_cast<size_t>(frame) >= file.frameData.size()) {
        error = "the APNG has no frame " + std::to_string(frame + 1);
        return false;
    }
    const std::vector<uint8_t>& bytes = file.bytes;
    const CanvasRect& rect = file.summary.frames[static_cast<size_t>(frame)].rect;
    // The frame as a plain PNG: the header with the frame's size, the
    // chunks it shares with the others, its data as one IDAT, the end.
    std::vector<uint8_t> png(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    auto put = [&](const char* type, const uint8_t* data, size_t size) {
        putPngChunk(png, type, data, size);
    };
    uint8_t ihdr[PNG_IHDR_SIZE];
    std::memcpy(ihdr, &bytes[sizeof PNG_SIGNATURE + CHUNK_HEAD], PNG_IHDR_SIZE);
    pngStore32(ihdr, static_cast<uint32_t>(rect.width));
    pngStore32(ihdr + 4, static_cast<uint32_t>(rect.height));
    put("IHDR", ihdr, sizeof ihdr);
    for (const ApngChunkRef& c : file.shared) put(c.type, &bytes[c.data], c.size);
    std::vector<uint8_t> data;
    for (const ApngChunkRef& c : file.frameData[static_cast<size_t>(frame)]) {
        const size_t skip = std::memcmp(c.type, "fdAT", 4) == 0 ? 4 : 0;  // its sequence number
        data.insert(data.end(), bytes.begin() + static_cast<long>(c.data + skip),
                    bytes.begin() + static_cast<long>(c.data + c.size));
    }
    put("IDAT", data.data(), data.size());
    put("IEND", nullptr, 0);
    if (!readPngBytes(png, out, error) && error.empty()) error = "cannot read the frame";
    if (!error.empty()) error = "frame " + std::to_string(frame + 1) + ": " + error;
    return error.empty();
}

// ---- Drawing ----------------------------------------------------------------------

namespace {

Disposal disposalOf(const ApngFrameInfo& frame, int32_t index) {
    if (frame.dispose == APNG_DISPOSE_BACKGROUND) return Disposal::Fill;
    // The first frame has nothing before it to put back: it clears.
    if (frame.dispose == APNG_DISPOSE_PREVIOUS)
        return index == 0 ? Disposal::Fill : Disposal::Restore;
    return Disposal::Keep;
}

Colour entryColour(const IndexedImage& page, int32_t entry) {
    const size_t at = static_cast<size_t>(entry) * 3;
    return {page.rgb[at], page.rgb[at + 1], page.rgb[at + 2]};
}

Colour laidOver(const Colour& colour, uint8_t alpha, const Colour& background) {
    return {overBackground(colour[0], alpha, background[0]),
            overBackground(colour[1], alpha, background[1]),
            overBackground(colour[2], alpha, background[2])};
}

}  // namespace

CanvasFrame apngCanvasFrame(const ApngSummary& apng, int32_t frame, const PngImage& decoded,
                            Colour background, PaintTable& table) {
    const ApngFrameInfo& info = apng.frames[static_cast<size_t>(frame)];
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) {
        const Colour colour = entryColour(decoded.page, e);
        const uint8_t alpha = decoded.entryAlpha[e];
        if (info.blend == APNG_BLEND_SOURCE || alpha == 255)
            table[e] = {PaintKind::Replace, laidOver(colour, alpha, background), 255};
        else if (alpha == 0)
            table[e] = {PaintKind::Skip, colour, 0};
        else
            table[e] = {PaintKind::Blend, colour, alpha};
    }
    return {.rect = info.rect,
            .pixels = decoded.page.pixels.data(),
            .table = &table,
            .disposal = disposalOf(info, frame),
            .fill = background};
}

bool planApngPalette(const PngImage& first, Colour background,
                     std::array<uint8_t, PALETTE_ENTRIES * 3>& palette) {
    bool hasBackground = false;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) {
        const Colour c = laidOver(entryColour(first.page, e), first.entryAlpha[e], background);
        std::copy(c.begin(), c.end(), palette.begin() + e * 3);
        hasBackground = hasBackground || (e < first.page.colors && c == background);
    }
    if (hasBackground) return true;
    if (first.page.colors >= PALETTE_ENTRIES) return false;
    std::copy(background.begin(), background.end(), palette.begin() + first.page.colors * 3);
    return true;
}

void drawApngFrame(RgbCanvas& canvas, const ApngSummary& apng, int32_t frame,
                   const PngImage& decoded) {
    const ApngFrameInfo& info = apng.frames[static_cast<size_t>(frame)];
    const size_t count =
        static_cast<size_t>(info.rect.width) * static_cast<size_t>(info.rect.height);
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        if (decoded.indexed) {
            const uint8_t e = decoded.page.pixels[i];
            std::memcpy(&rgba[i * 4], &decoded.page.rgb[static_cast<size_t>(e) * 3], 3);
            rgba[i * 4 + 3] = decoded.entryAlpha[e];
        } else {
            std::memcpy(&rgba[i * 4], &decoded.rgb.rgb[i * 3], 3);
            rgba[i * 4 + 3] = decoded.alpha.empty() ? 255 : decoded.alpha[i];
        }
    }
    drawRgbaFrame(canvas, info.rect, rgba.data(), info.blend == APNG_BLEND_OVER,
                  disposalOf(info, frame));
}

// ---- Writing ----------------------------------------------------------------------

void addApngColours(ApngColours& colours, const IndexedImage& page) {
    if (colours.pages++ == 0) colours.first = page.rgb;
    colours.samePalette = colours.samePalette && page.rgb == colours.first;
    if (colours.shown.size() > static_cast<size_t>(PALETTE_ENTRIES)) return;  // true colour anyway
    std::array<bool, PALETTE_ENTRIES> used{};
    for (uint8_t p : page.pixels) used[p] = true;
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e)
        if (used[e]) {
            const uint32_t key = colourKey(&page.rgb[static_cast<size_t>(e) * 3]);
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
    if (w.keepIndices) return page.pixels;
    std::vector<uint8_t> out;
    if (w.trueColour) {
        out = toRgb(page).rgb;
        return out;
    }
    std::array<uint8_t, PALETTE_ENTRIES> entry{};
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) {
        const uint32_t key = colourKey(&page.rgb[static_cast<size_t>(e) * 3]);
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
    if (top == w.height) return {0, 0, 1, 1};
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
    uint8_t ihdr[PNG_IHDR_SIZE] = {};
    pngStore32(ihdr, static_cast<uint32_t>(width));
    pngStore32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = PNG_BIT_DEPTH;
    ihdr[9] = w.trueColour ? PNG_COLOUR_RGB : PNG_COLOUR_PALETTE;
    putPngChunk(chunks, "IHDR", ihdr, sizeof ihdr);
    if (w.pages > 1) {
        uint8_t actl[APNG_ACTL_SIZE] = {};
        pngStore32(actl, static_cast<uint32_t>(w.pages));  // and 0 plays: forever
        putPngChunk(chunks, "acTL", actl, sizeof actl);
    }
    std::vector<uint8_t> plte;
    if (w.keepIndices) plte.assign(colours.first.begin(), colours.first.end());
    for (uint32_t key : w.palette)
        plte.insert(plte.end(), {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                                 static_cast<uint8_t>(key)});
    if (!w.trueColour) putPngChunk(chunks, "PLTE", plte.data(), plte.size());
    flushChunks(w, chunks);
}

void apngPutPage(ApngWriter& w, const IndexedImage& page) {
    if (!writerOk(w)) return;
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
        pngStore32(fctl, w.sequence++);
        pngStore32(fctl + 4, static_cast<uint32_t>(r.width));
        pngStore32(fctl + 8, static_cast<uint32_t>(r.height));
        pngStore32(fctl + 12, static_cast<uint32_t>(r.left));
        pngStore32(fctl + 16, static_cast<uint32_t>(r.top));
        putDelay(fctl + 20, w.delayMs);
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
    w.previous = std::move(now);
    ++w.written;
}

void apngFinish(ApngWriter& w) {
    if (!writerOk(w)) return;
    if (w.written != w.pages) {
        failWrite(w, "the animation ended after " + std::to_string(w.written) + " of " +
                         std::to_string(w.pages) + " pages");
        return;
    }
    std::vector<uint8_t> chunks;
    putPngChunk(chunks, "IEND", nullptr, 0);
    flushChunks(w, chunks);
    if (writerOk(w) && (std::fflush(w.file) != 0 || std::ferror(w.file)))
        failWrite(w, std::strerror(errno));
}
