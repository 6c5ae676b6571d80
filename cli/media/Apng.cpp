// Reading an animated PNG (APNG): its chunks walked and checked, each frame
// decoded as a PNG of its own, and its frames drawn on a canvas. The
// writer is ApngWrite.cpp.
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
// The header's data holds width in bytes 0 to 3, height in 4 to 7 and bit depth in 8, which puts
// the colour type at 9.
constexpr size_t IHDR_COLOUR_TYPE = 9;             // offsets in the header chunk's data
constexpr uint8_t COLOUR_TYPE_PALETTE = 3;

// PNG stores numbers with the high byte first, so 00 00 01 02 gives 258. The bytes are widened to
// unsigned before the shift, since a first byte of 0x80 or more moved up 24 bits would not fit an
// int.
uint32_t load32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Holds offsets, not pointers, so it does not depend on where the file's buffer lies. The fifth
// byte of the type stays zero, which lets the error messages append the type as a C string.
struct Chunk {
    char type[5] = {};
    size_t data = 0;  // offset of its data in the file
    size_t size = 0;
    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// Every chunk from the signature to IEND, each checked to lie whole in the
// file and to match its CRC; false with a reason at the first that does not.
bool walkChunks(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string& error) {
    if (!isPngSignature(bytes.data(), bytes.size())) {
        error = "not a PNG file";
        return false;
    }
    size_t at = sizeof PNG_SIGNATURE;
    for (;;) {
        // Even an empty chunk takes 12 bytes, so fewer left means that the file stopped before its
        // IEND. The subtraction cannot wrap, because each accepted chunk ends inside the file.
        if (bytes.size() - at < CHUNK_HEAD + CHUNK_CRC) {
            error = "the PNG is truncated after " + std::to_string(chunks.size()) + " chunks";
            return false;
        }
        Chunk chunk;
        const uint32_t length = load32(&bytes[at]);
        std::memcpy(chunk.type, &bytes[at + 4], 4);
        // The length is compared with the room left instead of being added to the offset. The test
        // above left at least 12 bytes, so this cannot wrap: with 20 bytes left, a length of 8
        // passes and 9 fails.
        if (length > MAX_CHUNK_LENGTH || length > bytes.size() - at - CHUNK_HEAD - CHUNK_CRC) {
            error = std::string("the PNG is truncated or damaged in its ") + chunk.type + " chunk";
            return false;
        }
        chunk.data = at + CHUNK_HEAD;
        chunk.size = length;
        // A chunk's CRC covers its type and data but not its length field, hence the start 4 bytes
        // in and the 4 bytes more.
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, &bytes[at + 4], length + 4));
        if (crc != load32(&bytes[chunk.data + length])) {
            error = std::string("the PNG's ") + chunk.type + " chunk is damaged (its CRC differs)";
            return false;
        }
        chunks.push_back(chunk);
        at = chunk.data + length + CHUNK_CRC;
        // The walk succeeds only here, so a successful list holds at least one chunk and ends with
        // IEND. Bytes after it are ignored.
        if (chunk.is("IEND")) return true;
    }
}

// The type is copied without a terminator, so it must be compared by its 4 bytes and not as a
// string.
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
    // One counter runs through fcTL and fdAT chunks together: fcTL 0, IDAT, fcTL 1, fdAT 2, fdAT
    // 3, fcTL 4.
    uint32_t sequence = 0;
    // Chunk 0 is the header, which openApng has checked and decodeApngFrame writes anew for each
    // frame, so it must not land among the shared chunks.
    for (size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        const bool control = c.is("fcTL");
        const bool frameData = c.is("fdAT");
        if (c.is("acTL")) {
            // An acTL after the first IDAT does not count, in agreement with isAnimatedPng.
            animated = animated || !seenData;
        } else if (control || frameData) {
            // An fcTL has one fixed size, while an fdAT needs at least its 4-byte sequence number.
            // Size is tested before the number is read, which keeps that read inside the chunk,
            // and openApng later relies on the full 26 bytes of each fcTL.
            const size_t least = control ? APNG_FCTL_SIZE : 4;
            if ((control && c.size != least) || c.size < least ||
                load32(&bytes[c.data]) != sequence) {
                error = "the APNG's " + std::string(c.type) + " chunk " + std::to_string(sequence) +
                        " is damaged or out of order";
                return false;
            }
            ++sequence;
            // Tested before the frame is added, so a file with too many frames is given up without
            // growing the lists past the limit.
            if (control && controls.size() >= static_cast<size_t>(maxFrames)) {
                error = "the APNG has more than " + std::to_string(maxFrames) + " frames";
                return false;
            }
            if (control) {
                // `controls` and `frameData` grow together, so one index means the same frame in
                // both.
                controls.push_back(i);
                file.frameData.emplace_back();
            } else if (controls.empty() ||
                       (controls.size() == 1 && seenData && !file.frameData[0].empty() &&
                        std::memcmp(file.frameData[0][0].type, "IDAT", 4) == 0)) {
                // Reached by an fdAT before any fcTL, or by one following a first frame already
                // made of IDAT chunks. The counter has moved on by now, so the chunk's own number
                // is one less.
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
            // Kept in file order, so a PLTE still precedes its tRNS when a frame's PNG is put
            // together. Chunks after the image data are dropped.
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
    // An fcTL followed directly by another leaves an empty list. Refusing it here means that
    // decodeApngFrame has at least one data chunk for each frame.
    for (size_t f = 0; f < file.frameData.size(); ++f)
        if (file.frameData[f].empty()) {
            error = "the APNG's frame " + std::to_string(f + 1) + " has no image data";
            return false;
        }
    return true;
}

}  // namespace

// Checks no CRC and looks no further than it must. A damaged file that does announce an animation
// still gives true, and openApng then reports what is wrong with it.
bool isAnimatedPng(const std::vector<uint8_t>& bytes) {
    // Only the chunks before the image data are needed to tell.
    size_t at = sizeof PNG_SIGNATURE;
    if (!isPngSignature(bytes.data(), bytes.size())) return false;
    while (bytes.size() - at >= CHUNK_HEAD) {
        const uint32_t length = load32(&bytes[at]);
        const char* type = reinterpret_cast<const char*>(&bytes[at + 4]);
        if (std::memcmp(type, "acTL", 4) == 0) return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || length > bytes.size() - at - CHUNK_HEAD)
            return false;
        at += CHUNK_HEAD + length + CHUNK_CRC;
        // The length test above leaves out the CRC, so the step can pass the end by up to 4 bytes:
        // with 20 left, a length of 12 moves 24. Without this test the unsigned subtraction in the
        // loop would wrap.
        if (at > bytes.size()) return false;
    }
    return false;
}

// Takes over the bytes, to which the chunk references hold offsets, so `file.bytes` must not
// change afterwards. On failure `file` may be partly filled and is not to be used.
bool openApng(std::vector<uint8_t> bytes, int32_t maxFrames, ApngFile& file, std::string& error) {
    file = ApngFile{};
    file.bytes = std::move(bytes);
    std::vector<Chunk> chunks;
    if (!walkChunks(file.bytes, chunks, error)) return false;
    // The size test keeps the header reads below in range, and also lets decodeApngFrame copy the
    // header from its fixed place after the signature.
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
    // The upper limit also makes the casts to signed 32-bit numbers below lossless.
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
        // Bytes 0 to 3 are the sequence number, checked in layOut. The delay follows at 20 and 22,
        // the dispose operation at 24 and the blend operation at 25.
        const uint32_t w = load32(c + 4), h = load32(c + 8), x = load32(c + 12), y = load32(c + 16);
        // The offsets are tested first so that `width - x` cannot wrap, and no sum is formed that
        // could overflow. On a canvas 100 wide, x 60 with w 40 fits and w 41 does not.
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
        // Half the denominator is added to round to the nearest millisecond: 2/3 s gives (2000 +
        // 1) / 3 = 667. The largest numerator, 65535, gives 65535000 before the division, which
        // still fits.
        frame.delayMs = static_cast<int32_t>((num * 1000 + den / 2) / den);
        // Unknown operations are not refused but become the plain ones, keep and replace, so the
        // drawing code meets known values only.
        frame.dispose = c[24] <= APNG_DISPOSE_PREVIOUS ? c[24] : APNG_DISPOSE_NONE;
        frame.blend = c[25] <= APNG_BLEND_OVER ? c[25] : APNG_BLEND_SOURCE;
        summary.frames.push_back(frame);
    }
    return true;
}

// Needs no earlier frame and leaves `file` unchanged. The picture has the size of the frame's
// rectangle, not of the canvas. `error` must be empty on entry, because the result is judged by
// it.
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
    // Bit depth, colour type and the remaining fields stay as the file has them; only width and
    // height are replaced.
    std::memcpy(ihdr, &bytes[sizeof PNG_SIGNATURE + CHUNK_HEAD], PNG_IHDR_SIZE);
    pngStore32(ihdr, static_cast<uint32_t>(rect.width));
    pngStore32(ihdr + 4, static_cast<uint32_t>(rect.height));
    put("IHDR", ihdr, sizeof ihdr);
    for (const ApngChunkRef& c : file.shared) put(c.type, &bytes[c.data], c.size);
    // A frame's compressed stream may be cut at any byte between chunks, so the pieces are joined
    // in file order.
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
    // Entries beyond the palette's own colours are filled too, so nothing from the frame before
    // stays in the reused table.
    for (int32_t e = 0; e < PALETTE_ENTRIES; ++e) {
        const Colour colour = entryColour(decoded.page, e);
        const uint8_t alpha = decoded.entryAlpha[e];
        // A replacing frame paints its transparent pixels too, which then show the background.
        // When a frame is laid over, a partly opaque entry depends on the pixel beneath, so its
        // colour and opacity are passed on unmixed.
        if (info.blend == APNG_BLEND_SOURCE || alpha == 255)
            table[e] = {PaintKind::Replace, laidOver(colour, alpha, background), 255};
        else if (alpha == 0)
            table[e] = {PaintKind::Skip, colour, 0};
        else
            table[e] = {PaintKind::Blend, colour, alpha};
    }
    // The result points into `decoded` and `table`, so both must stay alive and unchanged until
    // the frame is drawn.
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
        // Entries past the palette's own count are not taken as a match, though they are copied.
        hasBackground = hasBackground || (e < first.page.colors && c == background);
    }
    if (hasBackground) return true;
    if (first.page.colors >= PALETTE_ENTRIES) return false;
    // The first free entry takes the background: a palette of 16 colours gets it in entry 16, at
    // bytes 48 to 50. A full palette without that colour has returned false above, and restart
    // then picks the other palette rule.
    std::copy(background.begin(), background.end(), palette.begin() + first.page.colors * 3);
    return true;
}

void drawApngFrame(RgbCanvas& canvas, const ApngSummary& apng, int32_t frame,
                   const PngImage& decoded) {
    const ApngFrameInfo& info = apng.frames[static_cast<size_t>(frame)];
    // Widened before multiplying, since 65535 x 65535 does not fit a signed 32-bit number.
    // `decoded` must be the picture of this same frame, as this count of pixels is read from it.
    const size_t count =
        static_cast<size_t>(info.rect.width) * static_cast<size_t>(info.rect.height);
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        // Palette frames come here when one palette could not show the animation and drawUpTo
        // began again in true colour. Their opacities are kept as they are, not laid over the
        // background as in apngCanvasFrame, because this screen keeps transparency.
        if (decoded.indexed) {
            const uint8_t e = decoded.page.pixels[i];
            std::memcpy(&rgba[i * 4], &decoded.page.rgb[static_cast<size_t>(e) * 3], 3);
            rgba[i * 4 + 3] = decoded.entryAlpha[e];
        } else {
            std::memcpy(&rgba[i * 4], &decoded.rgb.rgb[i * 3], 3);
            // A picture without opacities is fully opaque.
            rgba[i * 4 + 3] = decoded.alpha.empty() ? 255 : decoded.alpha[i];
        }
    }
    drawRgbaFrame(canvas, info.rect, rgba.data(), info.blend == APNG_BLEND_OVER,
                  disposalOf(info, frame));
}
