#include "media/AnimatedImages.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "FilterRecords.h"
#include "MorvixHost.h"
#include "base/Messages.h"
#include "files/FileOps.h"
#include "media/Apng.h"
#include "media/Canvas.h"
#include "media/FrameTiming.h"
#include "media/PageImages.h"

namespace {

// One animated PNG and the screen its frames are drawn on.
struct Animation {
    ApngFile file;
    Colour background{};
    std::mutex mutex;
    std::condition_variable drawn;  // a frame was drawn: `next` moved on
    int32_t next = 0;               // the frame drawn next
    bool trueColour = false;        // its frames need the true-colour screen
    IndexCanvas palette;
    RgbCanvas rgb;
    PaintTable table;
    std::string error;  // the first failure, which every later frame reports
};

struct FrameName {
    std::shared_ptr<Animation> animation;
    int32_t frame;
};

std::map<std::string, FrameName>& frames() {
    static std::map<std::string, FrameName> names;
    return names;
}

// Starts the screen again from nothing, before the first frame.
bool restart(Animation& a, PngImage& first, std::string& error) {
    a.next = 0;
    if (!decodeApngFrame(a.file, 0, first, error)) return false;
    const ApngSummary& s = a.file.summary;
    std::array<uint8_t, PALETTE_ENTRIES * 3> planned{};
    a.trueColour = a.trueColour || !first.indexed;
    if (a.trueColour) {
        startRgbaCanvas(a.rgb, s.width, s.height, a.background);
    } else {
        const bool fixed = planApngPalette(first, a.background, planned);
        startIndexCanvas(a.palette, s.width, s.height, planned,
                         fixed ? PaletteRule::Planned : PaletteRule::Kept, a.background);
    }
    return true;
}

// Draws frame `frame`, the first or the one after the frame drawn last
// (and the frames before it again when the screen must start over in true
// colour), with the mutex held.
bool drawUpTo(Animation& a, int32_t frame, std::string& error) {
    PngImage decoded;
    if (frame == 0) {
        if (!restart(a, decoded, error)) return false;
    } else if (!decodeApngFrame(a.file, a.next, decoded, error)) {
        return false;
    }
    for (;;) {
        const ApngSummary& s = a.file.summary;
        if (a.trueColour) {
            drawApngFrame(a.rgb, s, a.next, decoded);
        } else if (!drawIndexFrame(a.palette,
                                   apngCanvasFrame(s, a.next, decoded, a.background, a.table))) {
            // Its pages need more than one palette shows: all in true colour.
            a.trueColour = true;
            if (!restart(a, decoded, error)) return false;
            continue;
        }
        if (a.next++ == frame) return true;
        if (!decodeApngFrame(a.file, a.next, decoded, error)) return false;
    }
}

bool openAnimation(const std::string& name, std::vector<uint8_t> bytes, Colour background,
                   std::shared_ptr<Animation>& out) {
    auto a = std::make_shared<Animation>();
    std::string error;
    if (!openApng(std::move(bytes), FLT_MAX_PAGES, a->file, error)) {
        reportError(name, error);
        return false;
    }
    const ApngSummary& s = a->file.summary;
    const uint64_t bytesNeeded = static_cast<uint64_t>(s.width) * s.height *
                                 (RGBA_CANVAS_BYTES_PER_PIXEL + APNG_FRAME_BYTES_PER_PIXEL);
    if (bytesNeeded > morvixBitmapLimit()) {
        reportError(name, "the APNG's " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                              " canvas needs " + std::to_string(bytesNeeded) +
                              " bytes to read, more than the bitmap limit of " +
                              std::to_string(morvixBitmapLimit()) +
                              " bytes (MORVIX_MAX_BITMAP_BYTES)");
        return false;
    }
    a->background = background;
    out = std::move(a);
    return true;
}

}  // namespace

bool expandAnimatedImages(std::vector<std::string>& images, Colour background) {
    std::vector<std::string> expanded;
    for (const std::string& image : images) {
        std::vector<uint8_t> bytes;
        std::string error;
        struct stat status {};
        const std::vector<uint8_t>* fromStdin = stdinImageBytes(image);
        const bool regular =
            fromStdin == nullptr && stat(image.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        if (fromStdin != nullptr) bytes = *fromStdin;
        if ((!regular && fromStdin == nullptr) ||
            (regular && !readFileBytes(image, bytes, error)) || !isAnimatedPng(bytes)) {
            expanded.push_back(image);
            continue;
        }
        if (regular) noteInput(status);  // no output goes over it
        std::shared_ptr<Animation> animation;
        if (!openAnimation(image, std::move(bytes), background, animation)) return false;
        const int32_t count = static_cast<int32_t>(animation->file.summary.frames.size());
        for (int32_t f = 0; f < count; ++f) {
            std::string name = image + ", frame " + std::to_string(f + 1);
            frames()[name] = {animation, f};
            expanded.push_back(std::move(name));
        }
    }
    images = std::move(expanded);
    return true;
}

bool isAnimatedFrame(const std::string& name) { return frames().count(name) != 0; }

bool loadAnimatedFrame(const std::string& name, PngImage& out, std::string& error) {
    const FrameName& f = frames().at(name);
    Animation& a = *f.animation;
    std::unique_lock<std::mutex> lock(a.mutex);
    // Each reading of the frames asks for them in order from the first,
    // which starts the screen again; the pool starts its tasks in the order
    // they were handed over, so the frame before this one is drawn or being
    // drawn.
    a.drawn.wait(lock, [&] { return !a.error.empty() || f.frame == 0 || f.frame == a.next; });
    if (a.error.empty() && !drawUpTo(a, f.frame, a.error) && a.error.empty())
        a.error = "cannot read the frame";
    a.drawn.notify_all();
    if (!a.error.empty()) {
        error = a.error;
        return false;
    }
    out = PngImage{};
    out.indexed = !a.trueColour;
    if (out.indexed)
        out.page = a.palette.page;
    else
        out.rgb = a.rgb.page;
    return true;
}

std::optional<int32_t> animatedDelayMs(const std::vector<std::string>& images) {
    if (images.empty() || !isAnimatedFrame(images[0])) return std::nullopt;
    std::vector<int32_t> delays;
    for (const ApngFrameInfo& f : frames().at(images[0]).animation->file.summary.frames)
        delays.push_back(f.delayMs);
    return mostCommonDelay(delays);
}
