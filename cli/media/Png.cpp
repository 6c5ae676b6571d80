#include "media/Png.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "MorvixHost.h"
#include "base/Messages.h"

namespace {

// libpng reports errors through this; the message is kept for the caller.
struct PngErrorSink {
    std::string message;
};

void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    sink->message = message != nullptr ? message : "libpng error";
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Largest picture the tool reads: a FLIC page is at most 65535 x 65535, and
// a bound here keeps a hostile header from asking for gigabytes.
constexpr png_uint_32 MAX_PNG_SIDE = 65535;
constexpr uint64_t MAX_PNG_PIXELS = uint64_t{1} << 28;

// Reads a PNG from `file`, from its signature on.
bool readPngFrom(std::FILE* file, PngImage& out, std::string& error, PngUse use);

}  // namespace

std::string pictureTooLarge(uint32_t width, uint32_t height, bool indexed, PngUse use) {
    bool rgb = !indexed || use == PngUse::StampSource;
    if (morvixBitmapFits(static_cast<int32_t>(width), static_cast<int32_t>(height), rgb ? 24 : 8)) return "";
    std::string reason = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                         ", too large for the host kernel's bitmap limit of " +
                         std::to_string(morvixBitmapLimit() >> 20) + " MiB (MORVIX_MAX_BITMAP_BYTES)";
    if (indexed && use == PngUse::StampSource)
        reason += " as the source of a postage stamp; give --stamp with a smaller picture, or --no-stamp";
    return reason;
}

bool pngHeaderSaysIndexed(const std::string& path) {
    // The signature, then the IHDR chunk: length, type, width, height, bit
    // depth and colour type.
    constexpr size_t SIGNATURE = 8, COLOR_TYPE = SIGNATURE + 8 + 9;
    png_byte head[COLOR_TYPE + 1] = {};
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
           png_sig_cmp(head, 0, SIGNATURE) == 0 && std::memcmp(head + SIGNATURE + 4, "IHDR", 4) == 0 &&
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

bool readPngBytes(const std::vector<uint8_t>& bytes, PngImage& out, std::string& error, PngUse use) {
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
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        error = "not a PNG file";
        return false;
    }

    PngErrorSink sink;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows;
    PngImage image;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "unreadable PNG: " + sink.message;
        return false;
    }
    png_init_io(png, file);
    png_set_sig_bytes(png, sizeof signature);
    png_set_user_limits(png, MAX_PNG_SIDE, MAX_PNG_SIDE);
    png_read_info(png, info);

    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    if (uint64_t{width} * height > MAX_PNG_PIXELS) png_error(png, "image too large");
    // Refused from its header, before any pixel is held.
    std::string tooLarge = pictureTooLarge(width, height, colorType == PNG_COLOR_TYPE_PALETTE, use);
    if (!tooLarge.empty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = tooLarge;
        return false;
    }

    image.hadAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    image.indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    if (image.indexed) {
        png_colorp palette = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &palette, &count)) png_error(png, "palette missing");
        image.page.colors = count < PALETTE_ENTRIES ? count : PALETTE_ENTRIES;
        for (int i = 0; i < image.page.colors; ++i) {
            image.page.rgb[i * 3 + 0] = palette[i].red;
            image.page.rgb[i * 3 + 1] = palette[i].green;
            image.page.rgb[i * 3 + 2] = palette[i].blue;
        }
        png_set_packing(png);  // 1, 2 and 4-bit indices to one byte each
    } else {
        png_set_expand(png);   // low-bit grey to 8 bits, transparency to alpha
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const size_t channels = image.indexed ? 1 : 3;
    if (png_get_rowbytes(png, info) != width * channels) png_error(png, "unexpected row layout");
    std::vector<uint8_t>& pixels = image.indexed ? image.page.pixels : image.rgb.rgb;
    pixels.resize(size_t{width} * height * channels);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + size_t{y} * width * channels;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    if (image.indexed) {
        // An index beyond the palette would read past it later.
        for (uint8_t p : pixels)
            if (p >= image.page.colors) {
                error = "a pixel uses a colour beyond the palette";
                return false;
            }
    }
    image.page.width = image.rgb.width = static_cast<int32_t>(width);
    image.page.height = image.rgb.height = static_cast<int32_t>(height);
    out = std::move(image);
    return true;
}

}  // namespace

bool writeRgbPng(std::FILE* file, const RgbImage& image, std::string& error) {
    PngErrorSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(image.rgb.data() + y * static_cast<size_t>(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write PNG: " + sink.message;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = systemMessage(errno);
        return false;
    }
    return true;
}
