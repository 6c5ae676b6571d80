// Encodes pages as the parts of an animated GIF, each part into memory
// through its own giflib stream.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "media/Gif.h"
#include "media/GifLzw.h"

namespace {

constexpr int GIF_COLOUR_RESOLUTION = 8;  // bits per primary colour, screen descriptor
constexpr int GIF_BACKGROUND_INDEX = 0;   // page 1 covers the whole screen, so never seen
constexpr int GIF_TABLE_BITS = 8;         // every colour table holds 256 entries
constexpr char NETSCAPE_APPLICATION[] = "NETSCAPE2.0";
constexpr size_t NETSCAPE_APPLICATION_SIZE = sizeof NETSCAPE_APPLICATION - 1;
// The looping sub-block's id; a 16-bit count of repeats follows, 0 for forever.
constexpr GifByteType NETSCAPE_LOOP_BLOCK = 1;

// Where giflib's writes go: appended to `out` while `keep` is set, dropped
// otherwise (a frame's stream opens with a screen descriptor that belongs
// to the file's head, not to the frame).
struct MemorySink {
    std::vector<uint8_t>* out = nullptr;
    bool keep = false;
    bool failed = false;
};

int writeToMemory(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* sink = static_cast<MemorySink*>(gif->UserData);
    if (sink->failed || length < 0) return 0;
    if (!sink->keep) return length;
    try {
        sink->out->insert(sink->out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        sink->failed = true;
        return 0;
    }
    return length;
}

// An 8-bit colour table over an image's palette, for giflib (which copies it).
struct ColourTable {
    std::array<GifColorType, PALETTE_ENTRIES> colours{};
    ColorMapObject map{};

    explicit ColourTable(const IndexedImage& image) {
        for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
            colours[i] = {image.rgb[i * 3 + 0], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2]};
        map = {.ColorCount = PALETTE_ENTRIES,
               .BitsPerPixel = GIF_TABLE_BITS,
               .SortFlag = false,
               .Colors = colours.data()};
    }
};

// A giflib stream into `sink` whose screen descriptor (written, but kept only
// when `sink.keep` is set) has `global` as the global colour table.
GifFileType* openStream(MemorySink& sink, int32_t width, int32_t height, const IndexedImage& global,
                        std::string& error) {
    int code = E_GIF_SUCCEEDED;
    GifFileType* gif = EGifOpen(&sink, writeToMemory, &code);
    if (gif == nullptr) {
        error = std::string("cannot start a GIF stream: ") + GifErrorString(code);
        return nullptr;
    }
    EGifSetGifVersion(gif, true);  // graphic control and application extensions are GIF89a
    ColourTable table(global);
    if (EGifPutScreenDesc(gif, width, height, GIF_COLOUR_RESOLUTION, GIF_BACKGROUND_INDEX,
                          &table.map) == GIF_ERROR) {
        error = std::string("cannot write the GIF screen: ") + GifErrorString(gif->Error);
        EGifCloseFile(gif, nullptr);
        return nullptr;
    }
    return gif;
}

// Closes the stream without its trailer; false (with `error`) when any
// write failed on the way.
bool closeStream(GifFileType* gif, MemorySink& sink, bool ok, std::string& error) {
    if (!ok && error.empty())
        error = std::string("cannot encode the GIF: ") + GifErrorString(gif->Error);
    sink.keep = false;
    EGifCloseFile(gif, nullptr);
    if (ok && sink.failed) {
        error = "out of memory";
        return false;
    }
    return ok;
}

bool validSize(int32_t width, int32_t height, std::string& error) {
    if (width >= 1 && height >= 1 && width <= GIF_MAX_SIDE && height <= GIF_MAX_SIDE) return true;
    error = "a GIF is 1 to " + std::to_string(GIF_MAX_SIDE) + " pixels wide and high, not " +
            std::to_string(width) + "x" + std::to_string(height);
    return false;
}

// Each palette entry as one 24-bit value, to compare the colours two pages show.
std::array<uint32_t, PALETTE_ENTRIES> colourValues(const IndexedImage& image) {
    std::array<uint32_t, PALETTE_ENTRIES> values{};
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        values[i] = uint32_t{image.rgb[i * 3]} << 16 | uint32_t{image.rgb[i * 3 + 1]} << 8 |
                    image.rgb[i * 3 + 2];
    return values;
}

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Whether a pixel shows another colour on the page than on the page before.
// With one palette for both (the usual case) only a changed index can
// change the colour, so rows are compared many pixels at a time first.
struct ChangeTest {
    std::array<uint32_t, PALETTE_ENTRIES> now;
    std::array<uint32_t, PALETTE_ENTRIES> before;
    bool samePalette = false;
    // One palette, no colour in it twice: a changed index is a change.
    bool distinctColours = false;

    ChangeTest(const IndexedImage& page, const IndexedImage& previous)
        : now(colourValues(page)), before(colourValues(previous)), samePalette(now == before) {
        if (!samePalette) return;
        std::array<uint32_t, PALETTE_ENTRIES> sorted = now;
        std::sort(sorted.begin(), sorted.end());
        distinctColours = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    bool changed(uint8_t a, uint8_t b) const {
        return samePalette ? a != b && now[a] != now[b] : now[a] != before[b];
    }
    // The changed pixels of a row: the first and the last (first == width
    // when none is), each index they show marked in `used`. Rows are taken
    // CHUNK pixels at a time; with one palette a chunk whose indices agree
    // is passed over at once, and in the others each pixel is tested
    // without a branch (a mask of the changes, and a store into `used` at
    // the pixel's index or, unchanged, at the spare entry past the end).
    struct RowChanges {
        int32_t first;
        int32_t last;
    };
    static constexpr int32_t CHUNK = 32;
    static constexpr size_t UNUSED_SLOT = PALETTE_ENTRIES;
    using UsedIndices = std::array<bool, PALETTE_ENTRIES + 1>;
    RowChanges rowChanges(const uint8_t* a, const uint8_t* b, int32_t width,
                          UsedIndices& used) const {
        RowChanges found{width, -1};
        for (int32_t x = 0; x < width; x += CHUNK) {
            const int32_t n = std::min(CHUNK, width - x);
            if (samePalette && sameChunk(a + x, b + x, n)) continue;
            uint32_t mask = 0;
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t p = a[x + i];
                const bool c = distinctColours ? p != b[x + i] : changed(p, b[x + i]);
                mask |= uint32_t{c} << i;
                used[c ? p : UNUSED_SLOT] = true;
            }
            if (mask == 0) continue;
            if (found.first == width) found.first = x + std::countr_zero(mask);
            found.last = x + static_cast<int32_t>(std::bit_width(mask)) - 1;
        }
        return found;
    }
    static bool sameChunk(const uint8_t* a, const uint8_t* b, int32_t n) {
        if (n == CHUNK) return std::memcmp(a, b, CHUNK) == 0;
        return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
    }
};

// What a frame may store: a rectangle of the page, its pixels row by row,
// and the same with the pixels that show their colour already made
// transparent (not when every index is in use). Each form's rows are made
// when they are wanted.
struct FrameImage {
    const IndexedImage& page;
    const IndexedImage* previous;  // null for a frame of the whole page
    ChangeTest test;
    Rect rect;
    int transparent = NO_TRANSPARENT_COLOR;

    const uint8_t* pageRow(const IndexedImage& image, int32_t row) const {
        return image.pixels.data() + static_cast<size_t>(rect.top + row) * image.width + rect.left;
    }
    // Rows [first, end) of the rectangle, in the transparent form when
    // `hidden`, appended to `out`.
    void appendRows(bool hidden, int32_t first, int32_t end, std::vector<uint8_t>& out) const {
        // Bytes written here could alias anything: the bounds are copied
        // first, so that the plain loop is vectorised.
        const int32_t width = rect.width;
        const auto hide = static_cast<uint8_t>(transparent);
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(end - first) * static_cast<size_t>(width));
        for (int32_t y = first; y < end; ++y, at += static_cast<size_t>(width)) {
            const uint8_t* a = pageRow(page, y);
            uint8_t* row = out.data() + at;
            if (!hidden) {
                std::memcpy(row, a, static_cast<size_t>(width));
                continue;
            }
            const uint8_t* b = pageRow(*previous, y);
            if (test.distinctColours)
                for (int32_t x = 0; x < width; ++x) row[x] = a[x] != b[x] ? a[x] : hide;
            else
                for (int32_t x = 0; x < width; ++x) row[x] = test.changed(a[x], b[x]) ? a[x] : hide;
        }
    }
};

// The page as a frame over `previous` (the page shown before it, or null).
// Only the smallest rectangle outside which both show the same colours is
// stored (one pixel when nothing changed, as a frame is never empty). The
// transparent index is one no changed pixel uses, so both forms show the
// same picture; often the second, in longer runs, compresses better.
FrameImage frameImage(const IndexedImage& page, const IndexedImage* previous) {
    const int32_t w = page.width;
    const int32_t h = page.height;
    if (previous == nullptr || previous->width != w || previous->height != h)
        return {page, nullptr, ChangeTest(page, page), {0, 0, w, h}};
    FrameImage frame{page, previous, ChangeTest(page, *previous), {}};
    const ChangeTest& test = frame.test;
    auto rowOf = [w](const IndexedImage& image, int32_t y) {
        return image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    };
    // One walk over every changed pixel: the rows' first and last changes
    // bound the rectangle, and the indices they show cannot be transparent.
    int32_t top = h, bottom = -1, left = w, right = -1;
    ChangeTest::UsedIndices usedByChange{};
    for (int32_t y = 0; y < h; ++y) {
        const ChangeTest::RowChanges row =
            test.rowChanges(rowOf(page, y), rowOf(*previous, y), w, usedByChange);
        if (row.first == w) continue;
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, row.first);
        right = std::max(right, row.last);
    }
    frame.rect =
        top > bottom ? Rect{0, 0, 1, 1} : Rect{left, top, right - left + 1, bottom - top + 1};
    auto free = std::find(usedByChange.begin(), usedByChange.begin() + PALETTE_ENTRIES, false);
    if (free != usedByChange.begin() + PALETTE_ENTRIES)
        frame.transparent = static_cast<int>(free - usedByChange.begin());
    return frame;
}

// The GIF's block layout: a graphic control extension (introducer, label,
// size, then packed flags, delay, transparent index and terminator), an
// image descriptor (separator, rectangle, packed flags), 256-entry tables.
constexpr uint8_t GIF_EXTENSION_INTRODUCER = 0x21;
constexpr uint8_t GIF_GRAPHIC_CONTROL_LABEL = 0xF9;
constexpr uint8_t GIF_GRAPHIC_CONTROL_SIZE = 4;
constexpr uint8_t GIF_HAS_TRANSPARENCY = 0x01;
constexpr int GIF_DISPOSAL_SHIFT = 2;
constexpr uint8_t GIF_IMAGE_SEPARATOR = 0x2C;
constexpr uint8_t GIF_LOCAL_TABLE = 0x80;
constexpr uint8_t GIF_TABLE_SIZE_FIELD = GIF_TABLE_BITS - 1;  // a table of 2^(n + 1) entries

void put16(std::vector<uint8_t>& out, int32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// One frame: the graphic control extension, the image descriptor (with the
// page's own palette when it is not the global one) and the compressed
// pixels of the rectangle, appended to `out`.
void encodeImage(const IndexedImage& page, const IndexedImage& global, int32_t delay, const Rect& r,
                 const uint8_t* pixels, size_t count, int transparent, std::vector<uint8_t>& out) {
    const bool hidden = transparent != NO_TRANSPARENT_COLOR;
    out.push_back(GIF_EXTENSION_INTRODUCER);
    out.push_back(GIF_GRAPHIC_CONTROL_LABEL);
    out.push_back(GIF_GRAPHIC_CONTROL_SIZE);
    out.push_back(static_cast<uint8_t>(DISPOSE_DO_NOT << GIF_DISPOSAL_SHIFT |
                                       (hidden ? GIF_HAS_TRANSPARENCY : 0)));
    put16(out, std::clamp(delay, 0, GIF_MAX_DELAY));
    out.push_back(hidden ? static_cast<uint8_t>(transparent) : 0xFF);  // the index, unused without
    out.push_back(0);                                                  // the block terminator
    out.push_back(GIF_IMAGE_SEPARATOR);
    put16(out, r.left);
    put16(out, r.top);
    put16(out, r.width);
    put16(out, r.height);
    const bool ownPalette = page.rgb != global.rgb;
    out.push_back(ownPalette ? GIF_LOCAL_TABLE | GIF_TABLE_SIZE_FIELD : 0);
    if (ownPalette) out.insert(out.end(), page.rgb.begin(), page.rgb.end());
    appendGifImageData(pixels, count, out);
}

}  // namespace

int32_t gifDelayFromMs(int32_t ms) {
    if (ms <= 0) return 0;
    int64_t units = (int64_t{ms} + GIF_MS_PER_DELAY_UNIT / 2) / GIF_MS_PER_DELAY_UNIT;
    if (units < 1) units = 1;
    return static_cast<int32_t>(units > GIF_MAX_DELAY ? GIF_MAX_DELAY : units);
}

bool isGifSignature(const uint8_t* bytes, size_t size) {
    return size >= 6 &&
           (std::memcmp(bytes, GIF87_STAMP, 6) == 0 || std::memcmp(bytes, GIF89_STAMP, 6) == 0);
}

bool encodeGifHead(int32_t width, int32_t height, const IndexedImage& palette,
                   std::vector<uint8_t>& out, std::string& error, int32_t plays) {
    if (!validSize(width, height, error)) return false;
    if (plays < 0 || plays > GIF_MAX_PLAYS) {
        error = "a GIF plays 1 to " + std::to_string(GIF_MAX_PLAYS) + " times, or forever";
        return false;
    }
    MemorySink sink{&out, true};
    GifFileType* gif = openStream(sink, width, height, palette, error);
    if (gif == nullptr) return false;
    const int32_t repeats = plays == GIF_PLAYS_FOREVER ? 0 : plays - 1;
    const std::array<GifByteType, 3> loop = {NETSCAPE_LOOP_BLOCK,
                                             static_cast<GifByteType>(repeats & 0xFF),
                                             static_cast<GifByteType>(repeats >> 8)};
    bool ok = plays == 1 || (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                             EGifPutExtensionBlock(gif, NETSCAPE_APPLICATION_SIZE,
                                                   NETSCAPE_APPLICATION) == GIF_OK &&
                             EGifPutExtensionBlock(gif, loop.size(), loop.data()) == GIF_OK &&
                             EGifPutExtensionTrailer(gif) == GIF_OK);
    return closeStream(gif, sink, ok, error);
}

bool encodeGifFrame(const IndexedImage& page, const IndexedImage* previous,
                    const IndexedImage& global, int32_t delay, std::vector<uint8_t>& out,
                    std::string& error) {
    if (!validSize(page.width, page.height, error)) return false;
    if (page.pixels.size() != static_cast<size_t>(page.width) * page.height) {
        error = "the page's pixels do not fill it";
        return false;
    }
    try {
        const FrameImage frame = frameImage(page, previous);
        const Rect& r = frame.rect;
        // The form with unchanged pixels made transparent where a sample
        // of rows shows it smaller, the plain one where that shows it
        // smaller; both, and the smaller kept, when the sample cannot tell.
        GifSmaller form = GifSmaller::First;
        std::vector<uint8_t> plain, hidden;
        if (frame.transparent != NO_TRANSPARENT_COLOR) {
            for (int32_t y = 0; y < r.height; ++y)
                if (inGifSample(y)) {
                    frame.appendRows(false, y, y + 1, plain);
                    frame.appendRows(true, y, y + 1, hidden);
                }
            form = smallerGifSample(plain, hidden, static_cast<size_t>(r.width) * r.height);
        }
        plain.clear();
        hidden.clear();
        // The plain form of rows as wide as the page is the page's own pixels.
        const size_t count = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
        const uint8_t* plainPixels = frame.pageRow(page, 0);
        if (form != GifSmaller::Second && r.width != page.width) {
            frame.appendRows(false, 0, r.height, plain);
            plainPixels = plain.data();
        }
        if (form != GifSmaller::First) frame.appendRows(true, 0, r.height, hidden);
        if (form == GifSmaller::Second) {
            encodeImage(page, global, delay, r, hidden.data(), count, frame.transparent, out);
        } else if (form == GifSmaller::First) {
            encodeImage(page, global, delay, r, plainPixels, count, NO_TRANSPARENT_COLOR, out);
        } else {
            std::vector<uint8_t> plainFrame, hiddenFrame;
            encodeImage(page, global, delay, r, plainPixels, count, NO_TRANSPARENT_COLOR,
                        plainFrame);
            encodeImage(page, global, delay, r, hidden.data(), count, frame.transparent,
                        hiddenFrame);
            const auto& smaller = hiddenFrame.size() < plainFrame.size() ? hiddenFrame : plainFrame;
            out.insert(out.end(), smaller.begin(), smaller.end());
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    return true;
}
