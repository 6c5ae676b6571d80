#include "media/Png.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "MorvixHost.h"
#include "base/Messages.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Largest picture the tool reads: a FLIC page is at most 65535 x 65535, and
// a bound here keeps a hostile header from asking for gigabytes.
constexpr png_uint_32 MAX_PNG_SIDE = 65535;
constexpr uint64_t MAX_PNG_PIXELS = uint64_t{1} << 28;

// ---- The libpng calls -----------------------------------------------------------
// libpng reports an error by a longjmp from its error handler back to the
// setjmp of the call that met it. A jump skips every destructor on its way,
// so the calls that may end in one stay in frames of their own that hold
// nothing with a destructor: plain records in, plain records out, the error
// message in a buffer of bytes. What the tool builds from them (strings,
// pixel buffers) is built by their callers, outside those frames.

// libpng's error message, kept for the caller.
struct PngErrorSink {
    char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s",
                  message != nullptr ? message : "libpng error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// What a PNG's header says.
struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int colorType;
};

// Reads the header after the signature. False with the message in the sink.
bool pngReadHeader(png_structp png, png_infop info, std::FILE* file, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, sizeof PNG_SIGNATURE);
    png_set_user_limits(png, MAX_PNG_SIDE, MAX_PNG_SIDE);
    // Every chunk's CRC is checked, the image data's too, so the compressed
    // bytes arrive intact; zlib's Adler-32 of what they inflate to would
    // check the same bytes again, at a tenth of a true-colour `create`.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->colorType = png_get_color_type(png, info);
    if (uint64_t{header->width} * header->height > MAX_PNG_PIXELS)
        png_error(png, "image too large");
    return true;
}

// How the rows arrive: palette indices one byte each (with the palette),
// or 8-bit red, green, blue.
struct PngRowLayout {
    bool indexed;
    bool hadAlpha;
    int colors;                         // palette entries kept, when indexed
    png_byte rgb[PALETTE_ENTRIES * 3];  // red, green, blue per entry, when indexed
    png_byte alpha[PALETTE_ENTRIES];    // each entry's opacity, when indexed
    int channels;                       // bytes per pixel: 1 indexed, 3 RGB, 4 RGBA
};

// Sets libpng's transforms for the layout the tool holds. False with the
// message in the sink.
bool pngSetRowLayout(png_structp png, png_infop info, const PngHeader* header,
                     PngRowLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    layout->hadAlpha =
        (header->colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    layout->indexed = header->colorType == PNG_COLOR_TYPE_PALETTE;
    if (layout->indexed) {
        png_colorp palette = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &palette, &count)) png_error(png, "palette missing");
        layout->colors = count < PALETTE_ENTRIES ? count : PALETTE_ENTRIES;
        for (int i = 0; i < layout->colors; ++i) {
            layout->rgb[i * 3 + 0] = palette[i].red;
            layout->rgb[i * 3 + 1] = palette[i].green;
            layout->rgb[i * 3 + 2] = palette[i].blue;
        }
        for (int i = 0; i < PALETTE_ENTRIES; ++i) layout->alpha[i] = 255;
        png_bytep trans = nullptr;
        int transCount = 0;
        if (png_get_tRNS(png, info, &trans, &transCount, nullptr) && trans != nullptr)
            for (int i = 0; i < transCount && i < PALETTE_ENTRIES; ++i) layout->alpha[i] = trans[i];
        png_set_packing(png);  // 1, 2 and 4-bit indices to one byte each
    } else {
        png_set_expand(png);  // low-bit grey to 8 bits, transparency to alpha
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->channels = layout->indexed ? 1 : layout->hadAlpha ? 4 : 3;
    const size_t channels = static_cast<size_t>(layout->channels);
    if (png_get_rowbytes(png, info) != header->width * channels)
        png_error(png, "unexpected row layout");
    return true;
}

// Reads every row into `rows` and the end of the file. False with the
// message in the sink.
bool pngReadRows(png_structp png, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Writes an 8-bit true-colour image of `rows` into `file`. False with the
// message in the sink.
bool pngWriteRgb(png_structp png, png_infop info, std::FILE* file, png_uint_32 width,
                 png_uint_32 height, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// ---- The tool's side ------------------------------------------------------------

// libpng's read or write structures, their errors kept in `sink`,
// destroyed on every way out.
struct PngStructs {
    enum Kind { Read, Write };
    PngStructs(Kind use, PngErrorSink& sink) : kind(use) {
        png = kind == Read
                  ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning)
                  : png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
        info = png != nullptr ? png_create_info_struct(png) : nullptr;
    }
    ~PngStructs() {
        if (kind == Read)
            png_destroy_read_struct(&png, &info, nullptr);
        else
            png_destroy_write_struct(&png, &info);
    }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;

    Kind kind;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Reads a PNG from `file`, from its signature on.
bool readPngFrom(std::FILE* file, PngImage& out, std::string& error, PngUse use);

}  // namespace

std::string pictureTooLarge(uint32_t width, uint32_t height, bool indexed, PngUse use) {
    bool rgb = !indexed || use == PngUse::StampSource;
    if (morvixBitmapFits(static_cast<int32_t>(width), static_cast<int32_t>(height), rgb ? 24 : 8))
        return "";
    std::string reason = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                         ", too large for the host kernel's bitmap limit of " +
                         std::to_string(morvixBitmapLimit() >> 20) +
                         " MiB (MORVIX_MAX_BITMAP_BYTES)";
    if (indexed && use == PngUse::StampSource)
        reason +=
            " as the source of a postage stamp; give --stamp with a smaller picture, or --no-stamp";
    return reason;
}

bool pngHeaderSaysIndexed(const std::string& path) {
    // The signature, then the IHDR chunk: length, type, width, height, bit
    // depth and colour type.
    constexpr size_t SIGNATURE = sizeof PNG_SIGNATURE, COLOR_TYPE = SIGNATURE + 8 + 9;
    png_byte head[COLOR_TYPE + 1] = {};
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
           png_sig_cmp(head, 0, SIGNATURE) == 0 &&
           std::memcmp(head + SIGNATURE + 4, "IHDR", 4) == 0 &&
           head[COLOR_TYPE] == PNG_COLOR_TYPE_PALETTE;
}

bool readPng(const std::string& path, PngImage& out, std::string& error, PngUse use) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0) {
        error = errno == ENOENT ? "no such file" : systemMessage(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a folder, not a PNG file";
        return false;
    }
    return readPngFrom(file.get(), out, error, use);
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0) {
        error = errno == ENOENT ? "no such file" : systemMessage(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return false;
    }
    bytes.resize(static_cast<size_t>(status.st_size));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        error = std::ferror(file.get()) ? systemMessage(errno) : "the file changed while read";
        return false;
    }
    return true;
}

bool readPngBytes(const std::vector<uint8_t>& bytes, PngImage& out, std::string& error,
                  PngUse use) {
    std::unique_ptr<std::FILE, FileCloser> file(
        fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb"));
    if (!file) {
        error = systemMessage(errno);
        return false;
    }
    return readPngFrom(file.get(), out, error, use);
}

namespace {

bool readPngFrom(std::FILE* file, PngImage& out, std::string& error, PngUse use) {
    png_byte signature[sizeof PNG_SIGNATURE] = {};
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        error = "not a PNG file";
        return false;
    }

    PngErrorSink sink{};
    PngStructs reader(PngStructs::Read, sink);
    if (reader.info == nullptr) {
        error = "out of memory";
        return false;
    }
    PngHeader header{};
    if (!pngReadHeader(reader.png, reader.info, file, &header)) {
        error = "unreadable PNG: " + std::string(sink.message);
        return false;
    }
    // Refused from its header, before any pixel is held.
    std::string tooLarge = pictureTooLarge(header.width, header.height,
                                           header.colorType == PNG_COLOR_TYPE_PALETTE, use);
    if (!tooLarge.empty()) {
        error = tooLarge;
        return false;
    }
    PngRowLayout layout{};
    if (!pngSetRowLayout(reader.png, reader.info, &header, &layout)) {
        error = "unreadable PNG: " + std::string(sink.message);
        return false;
    }

    PngImage image;
    image.hadAlpha = layout.hadAlpha;
    image.indexed = layout.indexed;
    if (image.indexed) {
        image.page.colors = layout.colors;
        std::copy(std::begin(layout.rgb), std::end(layout.rgb), image.page.rgb.begin());
        std::copy(std::begin(layout.alpha), std::end(layout.alpha), image.entryAlpha.begin());
    }
    const size_t channels = static_cast<size_t>(layout.channels);
    // Rows with alpha are read whole, then split into colours and opacity.
    std::vector<uint8_t> rgba;
    std::vector<uint8_t>& pixels = image.indexed   ? image.page.pixels
                                   : channels == 4 ? rgba
                                                   : image.rgb.rgb;
    pixels.resize(size_t{header.width} * header.height * channels);
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = pixels.data() + size_t{y} * header.width * channels;
    if (!pngReadRows(reader.png, rows.data())) {
        error = "unreadable PNG: " + std::string(sink.message);
        return false;
    }

    if (channels == 4) {
        const size_t count = size_t{header.width} * header.height;
        image.rgb.rgb.resize(count * 3);
        image.alpha.resize(count);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(&image.rgb.rgb[i * 3], &rgba[i * 4], 3);
            image.alpha[i] = rgba[i * 4 + 3];
        }
    }
    if (image.indexed) {
        // An index beyond the palette would read past it later.
        for (uint8_t p : pixels)
            if (p >= image.page.colors) {
                error = "a pixel uses a colour beyond the palette";
                return false;
            }
    }
    image.page.width = image.rgb.width = static_cast<int32_t>(header.width);
    image.page.height = image.rgb.height = static_cast<int32_t>(header.height);
    out = std::move(image);
    return true;
}

}  // namespace

void layOverBackground(PngImage& png, Colour background) {
    if (png.indexed) {
        for (int32_t e = 0; e < PALETTE_ENTRIES; ++e)
            for (int32_t c = 0; c < 3; ++c) {
                uint8_t& v = png.page.rgb[static_cast<size_t>(e) * 3 + c];
                v = overBackground(v, png.entryAlpha[e], background[c]);
            }
        png.entryAlpha = PngImage::filledAlpha();
        return;
    }
    for (size_t i = 0; i < png.alpha.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
            png.rgb.rgb[i * 3 + c] =
                overBackground(png.rgb.rgb[i * 3 + c], png.alpha[i], background[c]);
    png.alpha.clear();
}

bool writeRgbPng(std::FILE* file, const RgbImage& image, std::string& error) {
    PngErrorSink sink{};
    PngStructs writer(PngStructs::Write, sink);
    if (writer.info == nullptr) {
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] =
            const_cast<png_bytep>(image.rgb.data() + y * static_cast<size_t>(image.width) * 3);
    if (!pngWriteRgb(writer.png, writer.info, file, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), rows.data())) {
        error = "cannot write PNG: " + std::string(sink.message);
        return false;
    }
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = systemMessage(errno);
        return false;
    }
    return true;
}
