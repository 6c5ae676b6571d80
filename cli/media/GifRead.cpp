// Reads an animated GIF through giflib's record-by-record interface: one
// walk over the records checks the whole file, a second decodes the frames
// and composites them as a viewer does. Nothing is decoded or allocated
// from a size the file declares before that size is checked.
#include <gif_lib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "media/Gif.h"

namespace {

// The interlaced row order: four passes, each a first row and a step.
constexpr std::array<std::array<int32_t, 2>, 4> INTERLACE_PASSES = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
constexpr size_t GIF_CONTROL_SIZE = 4;   // bytes of a graphic control extension's block

// The open file, read by giflib; its length tells a file that ends after a
// whole frame from one cut inside a record.
struct FileSource {
    std::FILE* file = nullptr;
    long size = 0;
    bool atEnd() const { return std::ftell(file) == size; }
};

int readFromFile(GifFileType* gif, GifByteType* bytes, int length) {
    auto* source = static_cast<FileSource*>(gif->UserData);
    if (length <= 0) return 0;
    return static_cast<int>(std::fread(bytes, 1, static_cast<size_t>(length), source->file));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::string frameName(size_t frame) { return "frame " + std::to_string(frame + 1); }

std::string sizeText(int64_t width, int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A giflib failure in words, naming where it happened.
std::string damaged(const GifFileType* gif, const std::string& where) {
    std::string detail = gif != nullptr && gif->Error != 0 ? GifErrorString(gif->Error) : "read error";
    return "the GIF is truncated or damaged at " + where + " (" + detail + ")";
}

// Opens the file from its start: signature and logical screen read.
GifHandle openStream(FileSource& source, std::string& error) {
    if (std::fseek(source.file, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    int code = D_GIF_SUCCEEDED;
    GifHandle gif(DGifOpen(&source, readFromFile, &code));
    if (!gif)
        error = code == D_GIF_ERR_NOT_GIF_FILE ? "not a GIF file"
                : code == D_GIF_ERR_NOT_ENOUGH_MEM ? "out of memory"
                                                   : "the GIF is truncated or damaged at its screen descriptor";
    return gif;
}

GraphicsControlBlock noControl() {
    return {.DisposalMode = DISPOSAL_UNSPECIFIED,
            .UserInputFlag = false,
            .DelayTime = 0,
            .TransparentColor = NO_TRANSPARENT_COLOR};
}

// Reads an extension to its end; a graphic control extension sets `control`
// (a malformed one is ignored, as viewers do).
bool readExtension(GifFileType* gif, GraphicsControlBlock& control) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == GIF_CONTROL_SIZE)
        DGifExtensionToGCB(GIF_CONTROL_SIZE, block + 1, &control);
    while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

// Passes over a frame's compressed data without decoding it.
bool skipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block != nullptr)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

bool checkScreen(const GifFileType* gif, const GifLimits& limits, std::string& error) {
    const int64_t w = gif->SWidth;
    const int64_t h = gif->SHeight;
    if (w <= 0 || h <= 0) {
        error = "the GIF's screen is empty (" + sizeText(w, h) + ")";
        return false;
    }
    if (static_cast<uint64_t>(w * h) > limits.maxPixels) {
        error = "the GIF's " + sizeText(w, h) + " screen is larger than the bitmap limit of " +
                std::to_string(limits.maxPixels) + " pixels";
        return false;
    }
    return true;
}

bool checkFrame(const GifFileType* gif, size_t frame, const GifLimits& limits, std::string& error) {
    if (frame >= static_cast<size_t>(limits.maxFrames)) {
        error = "the GIF has more than " + std::to_string(limits.maxFrames) + " frames";
        return false;
    }
    const GifImageDesc& d = gif->Image;
    if (d.Left < 0 || d.Top < 0 || d.Width < 0 || d.Height < 0 || d.Left + d.Width > gif->SWidth ||
        d.Top + d.Height > gif->SHeight) {
        error = frameName(frame) + " (" + sizeText(d.Width, d.Height) + " at " + std::to_string(d.Left) + "," +
                std::to_string(d.Top) + ") lies outside the " + sizeText(gif->SWidth, gif->SHeight) + " screen";
        return false;
    }
    return true;
}

// What the walk does with a frame's image data once its descriptor is read
// and checked: decode it (the descriptor is in gif->Image).
using FrameReader = std::function<bool(GifFileType* gif, const GraphicsControlBlock& control, size_t frame,
                                       std::string& error)>;

// Walks every record from the screen descriptor to the trailer, checking
// each frame against the screen and the limits and filling `summary`.
// Without a `reader` the image data is skipped.
bool walk(GifFileType* gif, const FileSource& source, const GifLimits& limits, const FrameReader* reader,
          GifSummary& summary, std::string& error) {
    if (!checkScreen(gif, limits, error)) return false;
    GraphicsControlBlock control = noControl();
    for (;;) {
        const size_t frame = summary.delays.size();
        if (frame > 0 && source.atEnd()) {
            summary.missingTrailer = true;
            return true;
        }
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            error = damaged(gif, "the record after " + (frame == 0 ? std::string("the screen") : frameName(frame - 1)));
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            if (frame > 0) return true;
            error = "the GIF has no frames";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!readExtension(gif, control)) {
                error = damaged(gif, "an extension before " + frameName(frame));
                return false;
            }
            continue;
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            error = damaged(gif, frameName(frame));
            return false;
        }
        if (!checkFrame(gif, frame, limits, error)) return false;
        summary.delays.push_back(control.DelayTime);
        if (reader != nullptr) {
            if (!(*reader)(gif, control, frame, error)) return false;
        } else if (!skipImageData(gif)) {
            error = damaged(gif, frameName(frame));
            return false;
        }
        control = noControl();
    }
}

// The screen as the frames so far leave it, and what the last frame's
// disposal will do to it before the next frame is drawn.
struct Compositor {
    RgbImage screen;
    std::array<uint8_t, 3> background{};
    std::vector<GifPixelType> indices;   // the frame being drawn
    std::vector<uint8_t> covered;        // what a restoring frame covered
    GifImageDesc last{};                 // the last frame's rectangle
    int lastDisposal = DISPOSAL_UNSPECIFIED;

    explicit Compositor(const GifFileType* gif) {
        const ColorMapObject* global = gif->SColorMap;
        if (global != nullptr && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < global->ColorCount) {
            const GifColorType& c = global->Colors[gif->SBackGroundColor];
            background = {c.Red, c.Green, c.Blue};
        }
        screen.width = gif->SWidth;
        screen.height = gif->SHeight;
        screen.rgb.resize(static_cast<size_t>(screen.width) * screen.height * 3);
        fillRect({.Left = 0, .Top = 0, .Width = screen.width, .Height = screen.height, .Interlace = false,
                  .ColorMap = nullptr});
    }

    uint8_t* at(int32_t x, int32_t y) { return &screen.rgb[(static_cast<size_t>(y) * screen.width + x) * 3]; }

    void fillRect(const GifImageDesc& r) {
        for (int32_t y = r.Top; y < r.Top + r.Height; ++y)
            for (int32_t x = r.Left; x < r.Left + r.Width; ++x) std::memcpy(at(x, y), background.data(), 3);
    }

    // Copies the rectangle out of the screen (`save`) or back into it.
    void moveRect(const GifImageDesc& r, bool save) {
        const size_t rowBytes = static_cast<size_t>(r.Width) * 3;
        if (save) covered.resize(rowBytes * r.Height);
        for (int32_t y = 0; y < r.Height; ++y) {
            uint8_t* screenRow = at(r.Left, r.Top + y);
            uint8_t* savedRow = covered.data() + y * rowBytes;
            if (save)
                std::memcpy(savedRow, screenRow, rowBytes);
            else
                std::memcpy(screenRow, savedRow, rowBytes);
        }
    }

    // What the last frame asked to be done with its rectangle.
    void dispose() {
        if (lastDisposal == DISPOSE_BACKGROUND) fillRect(last);
        if (lastDisposal == DISPOSE_PREVIOUS) moveRect(last, false);
        lastDisposal = DISPOSAL_UNSPECIFIED;
    }

    // Reads the frame's rows (descriptor in gif->Image, checked against the
    // screen) and draws them; transparent pixels leave the screen as it is.
    bool draw(GifFileType* gif, const GraphicsControlBlock& control) {
        dispose();
        const GifImageDesc& r = gif->Image;
        const size_t width = static_cast<size_t>(r.Width);
        if (width == 0 || r.Height == 0) return skipImageData(gif);
        indices.resize(width * r.Height);
        if (r.Interlace) {
            for (const auto& [first, step] : INTERLACE_PASSES)
                for (int32_t y = first; y < r.Height; y += step)
                    if (DGifGetLine(gif, indices.data() + y * width, r.Width) == GIF_ERROR) return false;
        } else {
            for (int32_t y = 0; y < r.Height; ++y)
                if (DGifGetLine(gif, indices.data() + y * width, r.Width) == GIF_ERROR) return false;
        }
        std::array<std::array<uint8_t, 3>, PALETTE_ENTRIES> colours = coloursOf(gif);
        if (control.DisposalMode == DISPOSE_PREVIOUS) moveRect(r, true);
        for (int32_t y = 0; y < r.Height; ++y) {
            const GifPixelType* row = indices.data() + y * width;
            uint8_t* out = at(r.Left, r.Top + y);
            for (size_t x = 0; x < width; ++x, out += 3)
                if (row[x] != control.TransparentColor) std::memcpy(out, colours[row[x]].data(), 3);
        }
        last = r;
        lastDisposal = control.DisposalMode;
        return true;
    }

    // The frame's colour table (its own, else the global one) over every
    // index a pixel can hold: indices past the table's end show black. A
    // frame with no table at all shows its indices as greys.
    static std::array<std::array<uint8_t, 3>, PALETTE_ENTRIES> coloursOf(const GifFileType* gif) {
        std::array<std::array<uint8_t, 3>, PALETTE_ENTRIES> colours{};
        const ColorMapObject* table = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
        for (int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
            if (table == nullptr) {
                auto grey = static_cast<uint8_t>(i);
                colours[i] = {grey, grey, grey};
            } else if (i < table->ColorCount) {
                colours[i] = {table->Colors[i].Red, table->Colors[i].Green, table->Colors[i].Blue};
            }
        }
        return colours;
    }
};

}  // namespace

bool readGif(const std::string& path, const GifLimits& limits, const GifSummaryCheck& check,
             const GifFrameSink& sink, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    FileSource source{file.get(), static_cast<long>(st.st_size)};

    GifSummary summary;
    {
        GifHandle gif = openStream(source, error);
        if (!gif || !walk(gif.get(), source, limits, nullptr, summary, error)) return false;
    }
    if (!check(summary)) {
        error.clear();
        return false;
    }

    GifHandle gif = openStream(source, error);
    if (!gif) return false;
    Compositor compositor(gif.get());
    bool stopped = false;
    FrameReader reader = [&](GifFileType* g, const GraphicsControlBlock& control, size_t frame, std::string& e) {
        if (!compositor.draw(g, control)) {
            e = damaged(g, frameName(frame));
            return false;
        }
        stopped = !sink(static_cast<int32_t>(frame), compositor.screen);
        return !stopped;
    };
    GifSummary decoded;
    if (walk(gif.get(), source, limits, &reader, decoded, error)) return true;
    if (stopped) error.clear();
    return false;
}
