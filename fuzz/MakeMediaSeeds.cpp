// Writes the seed corpora of the gif and png targets: small pictures of
// every kind the tool's readers take, made here with giflib and libpng.
//   make_media_seeds <seeds folder>
// PNG: every colour type at its bit depths, transparency chunks, Adam7
// interlacing, one pixel and a wide strip. GIF: one and several frames,
// global and local colour tables of several sizes, transparency with each
// disposal, an interlaced frame, a frame that leaves part of the screen,
// a comment and the loop extension, GIF87a.
#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- PNG -------------------------------------------------------------------

struct PngSeed {
    // PNGS fills these fields by position, so a new field belongs at the end, with a default.
    const char* name;
    int width;
    int height;
    int bitDepth;
    int colorType;
    bool interlaced = false;
    int paletteSize = 0;       // palette types
    int transparentCount = 0;  // tRNS entries (palette), or 1 for a grey/RGB key
};

// Samples per pixel as stored in the file. A palette pixel counts as one, because its row holds an
// index and not a colour.
int channelsOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;  // RGBA
    }
}

// Rows of samples that follow x and y, packed at the bit depth, big-endian.
std::vector<Bytes> pngRows(const PngSeed& s) {
    const int channels = channelsOf(s.colorType);
    // Highest sample value the seed may use. Palette seeds stop at their last entry, not at what
    // the bit depth could hold: 12 entries at 4 bits give indices 0 to 11, so no pixel points
    // outside PLTE.
    const int maxValue =
        s.colorType == PNG_COLOR_TYPE_PALETTE ? s.paletteSize - 1 : (1 << s.bitDepth) - 1;
    std::vector<Bytes> rows(s.height);
    for (int y = 0; y < s.height; ++y) {
        Bytes& row = rows[y];
        // Rounds the row up to whole bytes: 11 pixels of 1 bit need (11 + 7) / 8 = 2 bytes. The
        // zero fill matters, since samples below 8 bits are ORed in and the unused bits at the end
        // stay 0.
        row.assign((static_cast<size_t>(s.width) * channels * s.bitDepth + 7) / 8, 0);
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                int value = (x * 7 + y * 13 + c * 5) % (maxValue + 1);
                size_t sample = static_cast<size_t>(x) * channels + c;
                if (s.bitDepth == 16) {
                    row[sample * 2] = static_cast<uint8_t>(value >> 8);
                    row[sample * 2 + 1] = static_cast<uint8_t>(value);
                } else if (s.bitDepth == 8) {
                    row[sample] = static_cast<uint8_t>(value);
                } else {
                    size_t bit = sample * s.bitDepth;
                    // The first sample goes into the highest bits of a byte. At 4 bits, sample 2
                    // starts at bit 8 and is shifted by 8 - 4 - 0 = 4 into the upper half of byte
                    // 1; sample 3 starts at bit 12 and is shifted by 0 into the lower half.
                    row[bit / 8] |= static_cast<uint8_t>(value << (8 - s.bitDepth - bit % 8));
                }
            }
    }
    return rows;
}

// Writes one seed and returns false when the file can't be opened or libpng reports an error. The
// libpng structures and the file are released on both outcomes once the file is open.
bool writePng(const fs::path& path, const PngSeed& s) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Rows and pointers are built ahead of setjmp, so they exist before any libpng error can jump
    // back there.
    std::vector<Bytes> rows = pngRows(s);
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) pointers.push_back(row.data());
    // libpng reports errors by jumping back to this setjmp, which then returns non-zero and makes
    // `ok` false, so the block below is skipped. The null test comes first because png_jmpbuf
    // needs a live `png`, and `info` is non-null only when `png` is.
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                     s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Components wrap at 256: entry 10 gets red 370 - 256 = 114, green 255 - 110 = 145 and
        // blue 30.
        std::vector<png_color> palette(s.paletteSize);
        for (int i = 0; i < s.paletteSize; ++i)
            palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11),
                          static_cast<png_byte>(i * 3)};
        if (s.paletteSize > 0) png_set_PLTE(png, info, palette.data(), s.paletteSize);
        if (s.transparentCount > 0) {
            std::vector<png_byte> alpha(s.transparentCount);
            // Five entries give 0, 60, 120, 180 and 240, from fully transparent to nearly opaque.
            // Palette entries beyond the count are opaque.
            for (int i = 0; i < s.transparentCount; ++i) alpha[i] = static_cast<png_byte>(i * 60);
            // Fields are index, red, green, blue and grey. Grey seeds use the last one: in
            // grey-4bit-key.png the pixel at x 1, y 2 has the value (7 + 26) % 16 = 1 and so
            // matches the key.
            png_color_16 key{0, 1, 2, 3, 1};
            png_set_tRNS(png, info, s.colorType == PNG_COLOR_TYPE_PALETTE ? alpha.data() : nullptr,
                         s.transparentCount, &key);
        }
        // Header, palette and transparency must be set by now, because this call writes the chunks
        // that come before the image data.
        png_write_info(png, info);
        // Takes full-size rows for interlaced seeds too; libpng picks the pixels of each Adam7
        // pass itself.
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// A palette size must fit the bit depth, at most 2 to its power. Odd widths at low depths leave a
// last byte partly used, as 9 pixels of 1 bit do.
const PngSeed PNGS[] = {
    {"grey-1bit.png", 9, 5, 1, PNG_COLOR_TYPE_GRAY},
    {"grey-4bit-key.png", 7, 3, 4, PNG_COLOR_TYPE_GRAY, false, 0, 1},
    {"grey-8bit.png", 6, 4, 8, PNG_COLOR_TYPE_GRAY},
    {"grey-16bit.png", 5, 4, 16, PNG_COLOR_TYPE_GRAY},
    {"grey-alpha.png", 4, 4, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"rgb-8bit.png", 8, 6, 8, PNG_COLOR_TYPE_RGB},
    {"rgb-16bit-key.png", 3, 3, 16, PNG_COLOR_TYPE_RGB, false, 0, 1},
    {"rgba-8bit.png", 5, 5, 8, PNG_COLOR_TYPE_RGB_ALPHA},
    {"rgba-16bit.png", 2, 3, 16, PNG_COLOR_TYPE_RGB_ALPHA},
    {"palette-1bit.png", 11, 3, 1, PNG_COLOR_TYPE_PALETTE, false, 2},
    {"palette-2bit.png", 10, 4, 2, PNG_COLOR_TYPE_PALETTE, false, 4},
    {"palette-4bit-trns.png", 9, 5, 4, PNG_COLOR_TYPE_PALETTE, false, 16, 5},
    {"palette-8bit.png", 16, 16, 8, PNG_COLOR_TYPE_PALETTE, false, 256},
    {"palette-8bit-short.png", 6, 6, 8, PNG_COLOR_TYPE_PALETTE, false, 20},
    {"rgb-adam7.png", 13, 11, 8, PNG_COLOR_TYPE_RGB, true},
    {"palette-adam7.png", 9, 9, 4, PNG_COLOR_TYPE_PALETTE, true, 12},
    {"one-pixel.png", 1, 1, 8, PNG_COLOR_TYPE_PALETTE, false, 1},
    {"wide-strip.png", 300, 2, 8, PNG_COLOR_TYPE_GRAY},
};

// ---- GIF -------------------------------------------------------------------

struct GifFrame {
    // GIFS fills these by position too: {1, 1, 6, 5, 0, 5, DISPOSE_DO_NOT, 3} is a 6 x 5 frame at
    // (1, 1) with no local table, delay 5 and transparent index 3.
    int left, top, width, height;
    int colors = 0;  // a local colour table of this many entries; 0: none
    // In hundredths of a second, the unit of the graphics control block.
    int delay = 10;
    int disposal = DISPOSE_DO_NOT;
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlaced = false;
};

struct GifSeed {
    const char* name;
    int width, height;
    int globalColors;  // 0: no global colour table
    std::vector<GifFrame> frames;
    bool gif89 = true;
    bool loop = false;
    bool comment = false;
};

// `colors` must be a power of two, or giflib returns null, and so does this. The caller frees the
// map. `seed` shifts red and blue so that tables differ: entry 1 with seed 40 is 69, 7, 202.
ColorMapObject* colourMap(int colors, int seed) {
    ColorMapObject* map = GifMakeMapObject(colors, nullptr);
    for (int i = 0; map != nullptr && i < colors; ++i)
        map->Colors[i] = {static_cast<GifByteType>(i * 29 + seed), static_cast<GifByteType>(i * 7),
                          static_cast<GifByteType>(255 - i * 13 - seed)};
    return map;
}

bool putFrame(GifFileType* gif, const GifFrame& f, int index, int globalColors) {
    // A frame with no delay, disposal or transparency gets no control block. The GIF87a seed
    // relies on this, with its delay of 0, since that version has no extensions.
    if (f.transparent != NO_TRANSPARENT_COLOR || f.delay != 0 || f.disposal != DISPOSE_DO_NOT) {
        GraphicsControlBlock control{f.disposal, false, f.delay, f.transparent};
        GifByteType extension[4];
        size_t size = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), extension) !=
            GIF_OK)
            return false;
    }
    ColorMapObject* local = f.colors > 0 ? colourMap(f.colors, index * 40) : nullptr;
    bool ok =
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
    // giflib keeps its own copy of the table, so this one can go at once. Null, for a frame
    // without a local table, is accepted.
    GifFreeMapObject(local);
    // Pixel values are taken modulo this count, which keeps them inside the table in use. It must
    // not be 0, so a seed without a global table needs a local one in each frame, as
    // local-tables.gif has.
    int colors = f.colors > 0 ? f.colors : globalColors;
    // giflib writes the rows in the order it is handed them: interlaced
    // frames get them in the passes' order, which is what matters here only
    // as bytes a reader must take.
    std::vector<GifPixelType> row(f.width);
    for (int y = 0; ok && y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x)
            row[x] = static_cast<GifPixelType>((x + y * 3 + index) % colors);
        ok = EGifPutLine(gif, row.data(), f.width) == GIF_OK;
    }
    return ok;
}

bool writeGif(const fs::path& path, const GifSeed& s) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) return false;
    // Has to come before the screen descriptor, because the version is part of the header written
    // with it.
    EGifSetGifVersion(gif, s.gif89);
    ColorMapObject* global = s.globalColors > 0 ? colourMap(s.globalColors, 0) : nullptr;
    bool ok = EGifPutScreenDesc(gif, s.width, s.height, 8, 0, global) == GIF_OK;
    GifFreeMapObject(global);
    if (ok && s.loop) {
        // Only the 11 characters are written, not the closing zero. The second block holds the
        // sub-block id 1 and a 16-bit loop count, low byte first, where 0 means endless.
        static const GifByteType netscape[] = "NETSCAPE2.0";
        static const GifByteType forever[] = {1, 0, 0};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, forever) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    if (ok && s.comment) ok = EGifPutComment(gif, "seed") == GIF_OK;
    for (size_t i = 0; ok && i < s.frames.size(); ++i)
        ok = putFrame(gif, s.frames[i], static_cast<int>(i), s.globalColors);
    // The close stands first in the condition so that it also runs after an earlier failure; it
    // finishes the file and frees `gif`.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// The 13 rows of interlaced.gif reach all four passes: rows 0 and 8, then 4 and 12, then 2, 6 and
// 10, then the odd ones.
const GifSeed GIFS[] = {
    {"one-frame.gif", 8, 6, 4, {{0, 0, 8, 6}}},
    {"gif87a.gif", 5, 5, 2, {{0, 0, 5, 5, 0, 0}}, false},
    {"local-tables.gif",
     10,
     8,
     0,
     {{0, 0, 10, 8, 8}, {2, 2, 5, 4, 32}, {0, 0, 10, 8, 256}},
     true,
     true},
    {"disposals.gif",
     12,
     9,
     16,
     {{0, 0, 12, 9},
      {1, 1, 6, 5, 0, 5, DISPOSE_DO_NOT, 3},
      {4, 2, 6, 6, 0, 5, DISPOSE_BACKGROUND, 0},
      {0, 3, 5, 4, 0, 5, DISPOSE_PREVIOUS, 1},
      {3, 0, 9, 9, 4, 0, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR}},
     true,
     true,
     true},
    {"interlaced.gif", 7, 13, 8, {{0, 0, 7, 13, 0, 3, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, true}}},
    {"part-of-screen.gif", 20, 10, 2, {{5, 3, 4, 2}, {0, 0, 3, 3, 2, 20}}},
    {"no-delay.gif", 4, 4, 4, {{0, 0, 4, 4, 0, 0}, {0, 0, 4, 4, 0, 0}}},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_media_seeds <seeds folder>\n");
        return 2;
    }
    fs::path seeds = argv[1];
    fs::create_directories(seeds / "png");
    fs::create_directories(seeds / "gif");
    // A failed seed is counted and named on stderr while the others are still written; the exit
    // code is then 1, and 2 is kept for wrong usage.
    int failed = 0;
    for (const PngSeed& s : PNGS)
        if (!writePng(seeds / "png" / s.name, s)) failed++, std::fprintf(stderr, "%s\n", s.name);
    for (const GifSeed& s : GIFS)
        if (!writeGif(seeds / "gif" / s.name, s)) failed++, std::fprintf(stderr, "%s\n", s.name);
    return failed == 0 ? 0 : 1;
}
