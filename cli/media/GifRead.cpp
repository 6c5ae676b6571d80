// Reads an animated GIF through giflib's record-by-record interface: one
// walk over the records checks the whole file and gathers its colour
// tables, a second decodes the frames row by row. Nothing is decoded or
// allocated from a size the file declares before that size is checked.
#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "media/Gif.h"

namespace {

// The interlaced row order: four passes, each a first row and a step.
constexpr std::array<std::array<int32_t, 2>, 4> INTERLACE_PASSES = {
    {{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
constexpr size_t GIF_CONTROL_SIZE = 4;  // bytes of a graphic control extension's block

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
    std::string detail =
        gif != nullptr && gif->Error != 0 ? GifErrorString(gif->Error) : "read error";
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
                : code == D_GIF_ERR_NOT_ENOUGH_MEM
                    ? "out of memory"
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
    // Counted before anything of the screen's size is allocated.
    const uint64_t bytes = static_cast<uint64_t>(w * h) * limits.bytesPerPixel;
    if (bytes > limits.maxBytes) {
        error = "the GIF's " + sizeText(w, h) + " screen needs " + std::to_string(bytes) +
                " bytes to convert, more than the bitmap limit of " +
                std::to_string(limits.maxBytes) + " bytes (MORVIX_MAX_BITMAP_BYTES)";
        return false;
    }
    return true;
}

// The table as 256 colours, black past its end.
void addTable(const ColorMapObject* map, GifSummary& summary) {
    std::array<Colour, PALETTE_ENTRIES> colours{};
    const int32_t count = std::clamp(map->ColorCount, 0, PALETTE_ENTRIES);
    for (int32_t i = 0; i < count; ++i)
        colours[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    summary.tables.push_back(colours);
    summary.tableSizes.push_back(count);
}

void startSummary(const GifFileType* gif, GifSummary& summary) {
    summary.width = gif->SWidth;
    summary.height = gif->SHeight;
    summary.background = gif->SBackGroundColor;
    summary.hasGlobalTable = gif->SColorMap != nullptr;
    if (summary.hasGlobalTable) addTable(gif->SColorMap, summary);
}

bool addFrame(const GifFileType* gif, const GraphicsControlBlock& control, const GifLimits& limits,
              GifSummary& summary, std::string& error) {
    if (summary.frames.size() >= static_cast<size_t>(limits.maxFrames)) {
        error = "the GIF has more than " + std::to_string(limits.maxFrames) + " frames";
        return false;
    }
    const GifImageDesc& d = gif->Image;
    GifFrameInfo frame{.left = d.Left,
                       .top = d.Top,
                       .width = d.Width,
                       .height = d.Height,
                       .delay = control.DelayTime,
                       .disposal = control.DisposalMode,
                       .transparent = control.TransparentColor,
                       .table = summary.hasGlobalTable ? 0 : -1};
    if (d.ColorMap != nullptr) {
        addTable(d.ColorMap, summary);
        frame.table = static_cast<int32_t>(summary.tables.size()) - 1;
    }
    summary.frames.push_back(frame);
    return true;
}

// The part of a frame on the screen.
CanvasRect onScreen(const GifFileType* gif) {
    const GifImageDesc& d = gif->Image;
    const int32_t left = std::clamp(d.Left, 0, gif->SWidth);
    const int32_t top = std::clamp(d.Top, 0, gif->SHeight);
    const int32_t right = std::clamp(d.Left + d.Width, left, gif->SWidth);
    const int32_t bottom = std::clamp(d.Top + d.Height, top, gif->SHeight);
    return {left, top, right - left, bottom - top};
}

// What the walk does with a frame's image data once its descriptor is read:
// decode it (the descriptor is in gif->Image).
using FrameReader = std::function<bool(GifFileType* gif, size_t frame, std::string& error)>;

// Walks every record from the screen descriptor to the trailer, checking
// the screen and the limits and filling `summary`. Without a `reader` the
// image data is skipped.
bool walk(GifFileType* gif, const FileSource& source, const GifLimits& limits,
          const FrameReader* reader, GifSummary& summary, std::string& error) {
    if (!checkScreen(gif, limits, error)) return false;
    startSummary(gif, summary);
    GraphicsControlBlock control = noControl();
    for (;;) {
        const size_t frame = summary.frames.size();
        if (frame > 0 && source.atEnd()) {
            summary.missingTrailer = true;
            return true;
        }
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            error = damaged(gif, "the record after " + (frame == 0 ? std::string("the screen")
                                                                   : frameName(frame - 1)));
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
        if (!addFrame(gif, control, limits, summary, error)) return false;
        if (reader != nullptr) {
            if (!(*reader)(gif, frame, error)) return false;
        } else if (!skipImageData(gif)) {
            error = damaged(gif, frameName(frame));
            return false;
        }
        control = noControl();
    }
}

// Decodes the frame's rows (descriptor in gif->Image) one at a time, in
// the order they are stored, keeping the part on the screen.
bool decodeFrame(GifFileType* gif, const CanvasRect& rect, std::vector<GifPixelType>& row,
                 std::vector<uint8_t>& pixels) {
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return skipImageData(gif);
    row.resize(static_cast<size_t>(d.Width));
    pixels.resize(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height));
    const int32_t skipLeft = rect.left - d.Left;
    auto readRow = [&](int32_t y) {
        if (DGifGetLine(gif, row.data(), d.Width) == GIF_ERROR) return false;
        const int32_t onScreen = d.Top + y - rect.top;
        if (onScreen >= 0 && onScreen < rect.height && rect.width > 0)
            std::memcpy(pixels.data() + static_cast<size_t>(onScreen) * rect.width,
                        row.data() + skipLeft, static_cast<size_t>(rect.width));
        return true;
    };
    if (d.Interlace) {
        for (const auto& [first, step] : INTERLACE_PASSES)
            for (int32_t y = first; y < d.Height; y += step)
                if (!readRow(y)) return false;
    } else {
        for (int32_t y = 0; y < d.Height; ++y)
            if (!readRow(y)) return false;
    }
    return true;
}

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
    std::vector<GifPixelType> row;
    std::vector<uint8_t> pixels;
    bool stopped = false;
    FrameReader reader = [&](GifFileType* g, size_t frame, std::string& e) {
        const CanvasRect rect = onScreen(g);
        if (!decodeFrame(g, rect, row, pixels)) {
            e = damaged(g, frameName(frame));
            return false;
        }
        if (g->Image.Width <= 0 || g->Image.Height <= 0) pixels.clear();
        stopped =
            !sink({static_cast<int32_t>(frame), pixels.empty() ? CanvasRect{} : rect, &pixels});
        return !stopped;
    };
    GifSummary decoded;
    if (walk(gif.get(), source, limits, &reader, decoded, error)) return true;
    if (stopped) error.clear();
    return false;
}
