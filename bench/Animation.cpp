/*
 * Builds a moving test picture and stores it as an FLC file with encoders of its own. A scene
 * supplies the size and palette, and pixels follow from the scene's size and the page number, so
 * an index gives the same page each time. writeAnimation renders the pages in order and hands each
 * with the one before it to pageFrame, which picks the byte-run or delta encoder, then writes the
 * frame at once. The header goes in last, because it needs the total size.
 */
#include "Animation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace bench {

namespace {

constexpr int32_t SPRITE_COUNT = 8;
constexpr int32_t BYTE_RUN_MAX_RUN = 127;      // a positive count repeats its value
constexpr int32_t BYTE_RUN_MAX_LITERAL = 128;  // a negative count copies literals
constexpr int32_t DELTA_MAX_LITERAL = 127;     // words in one literal packet
constexpr int32_t DELTA_MAX_RUN = 128;         // repeats of one word in a run packet
constexpr int32_t DELTA_MAX_SKIP = 254;        // even, so words stay on pixel pairs
constexpr int32_t MIN_RUN = 3;                 // shorter repeats go out as literals
constexpr uint16_t DELTA_LAST_PIXEL = 0x8000;  // opcode: low byte is the last pixel
constexpr uint16_t STAMP_WIDTH = 100;
constexpr uint16_t STAMP_HEIGHT = 63;
constexpr uint16_t STAMP_TRANSLATION = 1;
constexpr uint16_t FLC_FLAGS = 3;
constexpr uint32_t FLC_SPEED_MS = 66;

// Position along a path that bounces between 0 and `span`.
int32_t bounce(int32_t start, int32_t step, int32_t span) {
    // A sprite that fills the page has no room to move, and a period of 0 would make the modulo
    // below divide by zero.
    if (span <= 0) return 0;
    int32_t period = 2 * span;
    int32_t p = (start + step) % period;
    if (p < 0) p += period;
    // The second half of the period runs backwards: with span 40, start 37 and step 10, p is 47
    // and the result is 33.
    return p <= span ? p : period - p;
}

// Results lie in 128 to 159, or in 192 to 223 for the first four columns of every 16, so the sum
// fits a byte.
uint8_t backgroundPixel(int32_t x, int32_t y) {
    // Bands of 16 columns and 8 rows with a finer stripe: long runs, some detail.
    uint8_t band = static_cast<uint8_t>(((x >> 4) + (y >> 3)) % 32);
    return static_cast<uint8_t>(128 + band + ((x & 12) == 0 ? 64 : 0));
}

Bytes byteRunBody(const uint8_t* pixels, int32_t width, int32_t height) {
    Bytes body;
    for (int32_t y = 0; y < height; ++y)
        encodeByteRunRow(pixels + static_cast<size_t>(y) * width, width, body);
    return body;
}

// Stamp of sub-chunk type FLI_COPY: the first page shrunk to 100 x 63,
// each pixel mapped to the 6 x 6 x 6 colour cube.
Bytes stampBody(const Scene& scene, const Bytes& page) {
    Bytes pixels;
    for (int32_t y = 0; y < STAMP_HEIGHT; ++y)
        for (int32_t x = 0; x < STAMP_WIDTH; ++x) {
            // Takes one source pixel without averaging: at width 320, stamp column 99 reads column
            // 316. x stays below STAMP_WIDTH, so sx stays inside the row.
            int32_t sx = x * scene.width / STAMP_WIDTH;
            int32_t sy = y * scene.height / STAMP_HEIGHT;
            const uint8_t* c = &scene.rgb[page[static_cast<size_t>(sy) * scene.width + sx] * 3];
            // Each channel becomes 0 to 5, so the index is at most 215: red 255, green 128, blue 0
            // gives 5 * 36 + 3 * 6 + 0 = 198.
            pixels.push_back(static_cast<uint8_t>((c[0] * 6 / 256) * 36 + (c[1] * 6 / 256) * 6 +
                                                  c[2] * 6 / 256));
        }
    Bytes body;
    fb::put16(body, STAMP_HEIGHT);
    fb::put16(body, STAMP_WIDTH);
    fb::put16(body, STAMP_TRANSLATION);
    fb::append(body, fb::chunk(FLIC_CHUNK_FLI_COPY, pixels));
    return body;
}

// A delta needs a page to compare with; when previous is null the page is stored as byte runs,
// whatever the coding asked for.
Bytes pageFrame(const Scene& scene, const Bytes* previous, const Bytes& current,
                PageCoding coding) {
    Bytes body;
    uint16_t type = FLIC_CHUNK_BYTE_RUN;
    if (coding == PageCoding::Delta && previous != nullptr) {
        encodeDeltaFlc(previous->data(), current.data(), scene.width, scene.height, body);
        type = FLIC_CHUNK_DELTA_FLC;
    } else {
        body = byteRunBody(current.data(), scene.width, scene.height);
    }
    return fb::frame({fb::evenChunk(type, body)});
}

Bytes firstFrame(const Scene& scene, const Bytes& page) {
    return fb::frame(
        {fb::evenChunk(FLIC_CHUNK_PSTAMP, stampBody(scene, page)), fb::color256(scene.rgb),
         fb::evenChunk(FLIC_CHUNK_BYTE_RUN, byteRunBody(page.data(), scene.width, scene.height))});
}

// The frame count is the number of pages and leaves out the ring frame, while fileSize includes
// it.
Bytes fileHeader(const Scene& scene, int32_t pages, uint32_t fileSize, uint32_t secondFrame) {
    return fb::header({.type = FLIC_TYPE_FLC,
                       .frames = static_cast<uint16_t>(pages),
                       .width = static_cast<uint16_t>(scene.width),
                       .height = static_cast<uint16_t>(scene.height),
                       .depth = FLC_DEPTH,
                       .flags = FLC_FLAGS,
                       .speed = FLC_SPEED_MS,
                       .size = fileSize,
                       .firstFrame = FLIC_HEADER_SIZE,
                       .secondFrame = secondFrame});
}

}  // namespace

Scene makeScene(int32_t width, int32_t height) {
    Scene s;
    s.width = width;
    s.height = height;
    s.rgb.resize(FLIC_RGB_TABLE_SIZE);
    // 37 is odd, so i * 37 modulo 256 differs for every i and no two entries share a colour; entry
    // 7 wraps from 259 to a red of 3.
    for (int32_t i = 0; i < 256; ++i) {
        s.rgb[i * 3 + 0] = static_cast<uint8_t>(i * 37);
        s.rgb[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        s.rgb[i * 3 + 2] = static_cast<uint8_t>(i * 11 + 60);
    }
    return s;
}

void renderPage(const Scene& scene, int32_t index, Bytes& pixels) {
    const int32_t w = scene.width;
    const int32_t h = scene.height;
    pixels.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = backgroundPixel(x, y);
    const int32_t sw = std::max(8, w / 10);
    const int32_t sh = std::max(6, h / 8);
    // Later sprites cover earlier ones. The factors on index give neighbouring sprites different
    // speeds: on page 10, sprite 1 has moved 20 steps across and 10 down.
    for (int32_t k = 0; k < SPRITE_COUNT; ++k) {
        int32_t px = bounce(k * 37, index * (1 + k % 3), w - sw);
        int32_t py = bounce(k * 23, index * (1 + (k + 1) % 2), h - sh);
        // The page bounds matter when a sprite's minimum size exceeds a tiny page: bounce then
        // returns 0 and the sprite is clipped.
        for (int32_t y = 0; y < sh && py + y < h; ++y)
            for (int32_t x = 0; x < sw && px + x < w; ++x)
                pixels[static_cast<size_t>(py + y) * w + px + x] =
                    static_cast<uint8_t>(16 * (k + 1) + ((x + y) >> 2) % 16);
    }
}

// Appends one row as a packet count followed by packets. The row 5 5 5 5 7 8 becomes 2, then 4 5
// for the run, then -2 7 8 for the literals.
void encodeByteRunRow(const uint8_t* row, int32_t width, Bytes& out) {
    size_t countAt = out.size();
    out.push_back(0);  // packet count, patched below
    int32_t packets = 0;
    int32_t x = 0;
    while (x < width) {
        int32_t run = 1;
        while (x + run < width && run < BYTE_RUN_MAX_RUN && row[x + run] == row[x]) ++run;
        if (run >= MIN_RUN) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(row[x]);
            x += run;
        } else {
            int32_t start = x;
            int32_t n = 0;
            // Literals up to the next run worth coding.
            while (x < width && n < BYTE_RUN_MAX_LITERAL) {
                // Cannot stop the loop on its first pass, since three equal values there would
                // have been taken as a run above. So n is at least 1 and x always advances.
                if (x + 2 < width && row[x] == row[x + 1] && row[x] == row[x + 2]) break;
                ++x;
                ++n;
            }
            out.push_back(static_cast<uint8_t>(-n));
            out.insert(out.end(), row + start, row + start + n);
        }
        ++packets;
    }
    // The count has one byte; a row of 256 packets or more stores 0, and a decoder has to go by
    // the row's width instead.
    out[countAt] = static_cast<uint8_t>(packets < 256 ? packets : 0);
}

// Appends the line count, then for each changed row an optional row skip, an optional last pixel
// and its packets. Identical pages give just a line count of 0. Pixels are compared in pairs, so
// an odd last column is handled apart from the packets.
void encodeDeltaFlc(const uint8_t* previous, const uint8_t* current, int32_t width, int32_t height,
                    Bytes& out) {
    const int32_t words = width / 2;
    const bool oddWidth = (width & 1) != 0;
    size_t linesAt = out.size();
    fb::put16(out, 0);  // line count, patched below
    uint16_t lines = 0;
    int32_t nextRow = 0;  // the row the decoder stands on
    Bytes packets;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = previous + static_cast<size_t>(y) * width;
        const uint8_t* c = current + static_cast<size_t>(y) * width;
        if (std::memcmp(p, c, width) == 0) continue;
        auto word = [](const uint8_t* r, int32_t i) { return flicLoad16(r + 2 * i); };
        packets.clear();
        uint16_t packetCount = 0;
        int32_t position = 0;  // byte position after the last packet
        int32_t i = 0;
        while (i < words) {
            if (word(p, i) == word(c, i)) {
                ++i;
                continue;
            }
            // Filler packets carry a skip and no data, and count as packets. For a gap of 600
            // bytes two of them cover 508, leaving a skip of 92.
            while (2 * i - position > DELTA_MAX_SKIP) {  // skip too long for one byte
                packets.push_back(DELTA_MAX_SKIP);
                packets.push_back(0);
                position += DELTA_MAX_SKIP;
                ++packetCount;
            }
            uint8_t skip = static_cast<uint8_t>(2 * i - position);
            // The run looks at the current page alone, so it may cross unchanged words; rewriting
            // those with the value they already hold does no harm.
            int32_t run = 1;
            while (i + run < words && run < DELTA_MAX_RUN && word(c, i + run) == word(c, i)) ++run;
            if (run >= MIN_RUN) {
                packets.push_back(skip);
                packets.push_back(static_cast<uint8_t>(-run));
                fb::put16(packets, word(c, i));
                i += run;
            } else {
                int32_t start = i;
                int32_t n = 0;
                // Ends at an unchanged word, which a skip covers, or where three equal words start
                // a run. The first word passes both tests, so the packet is never empty.
                while (i < words && n < DELTA_MAX_LITERAL && word(p, i) != word(c, i)) {
                    if (i + 2 < words && word(c, i) == word(c, i + 1) &&
                        word(c, i) == word(c, i + 2))
                        break;
                    ++i;
                    ++n;
                }
                packets.push_back(skip);
                packets.push_back(static_cast<uint8_t>(n));
                packets.insert(packets.end(), c + 2 * start, c + 2 * (start + n));
            }
            position = 2 * i;
            ++packetCount;
        }
        // Skipped rows are stored as a negative word: from row 2 to row 5 it is -3, or 0xFFFD.
        // They do not add to the line count.
        if (y > nextRow) fb::put16(out, static_cast<uint16_t>(-(y - nextRow)));
        if (oddWidth && p[width - 1] != c[width - 1])
            fb::put16(out, static_cast<uint16_t>(DELTA_LAST_PIXEL | c[width - 1]));
        // Written even when it is 0, as when the odd last pixel is the row's one change, because
        // the packet count is what ends the row's opcodes.
        fb::put16(out, packetCount);
        out.insert(out.end(), packets.begin(), packets.end());
        ++lines;
        nextRow = y + 1;
    }
    // Patched through the index, since out may have moved in memory while it grew.
    flicStore16(&out[linesAt], lines);
}

bool writeAnimation(const std::string& path, const Scene& scene, int32_t pages, PageCoding coding) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    Bytes first;
    Bytes previous;
    Bytes current;
    // Page 0 is kept to the end, because the ring frame leads from the last page back to it.
    renderPage(scene, 0, first);
    uint64_t size = FLIC_HEADER_SIZE;
    Bytes frame0 = firstFrame(scene, first);
    size += frame0.size();
    uint32_t secondFrame = static_cast<uint32_t>(size);
    // Frames are written after the header, whose size field needs them all:
    // leave room for it and come back at the end.
    bool ok = std::fseek(f, FLIC_HEADER_SIZE, SEEK_SET) == 0 &&
              std::fwrite(frame0.data(), 1, frame0.size(), f) == frame0.size();
    previous = first;
    for (int32_t i = 1; ok && i <= pages; ++i) {
        // Page i, and after the last page the ring frame back to the first.
        if (i < pages)
            renderPage(scene, i, current);
        else
            current = first;
        Bytes frame = pageFrame(scene, &previous, current, coding);
        ok = std::fwrite(frame.data(), 1, frame.size(), f) == frame.size();
        size += frame.size();
        // The page just written becomes the base of the next delta, and the older buffer is reused
        // for rendering.
        std::swap(previous, current);
    }
    Bytes header = fileHeader(scene, pages, static_cast<uint32_t>(size), secondFrame);
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 &&
         std::fwrite(header.data(), 1, header.size(), f) == header.size();
    // fclose comes first so that the file is closed even after a failure; its result also reports
    // buffered data that could not be written.
    return std::fclose(f) == 0 && ok;
}

}  // namespace bench
