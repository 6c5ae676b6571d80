// The screen in true colour (media/Canvas.h), for frames whose colours
// together need more than 256 entries or that blend partly transparent
// pixels: frames drawn, disposed of, and laid over the background.
#include "media/Canvas.h"

#include <cstring>

namespace {

// Sets every pixel of a rectangle of a screen of `bytes` per pixel to `value`.
void fillRect(std::vector<uint8_t>& screen, int32_t width, size_t bytes, const CanvasRect& r,
              const uint8_t* value) {
    for (int32_t y = r.top; y < r.top + r.height; ++y)
        for (int32_t x = r.left; x < r.left + r.width; ++x)
            std::memcpy(&screen[canvasPixelAt(width, x, y) * bytes], value, bytes);
}

// Shows a rectangle of the screen that keeps transparency over the background.
void showRect(RgbCanvas& canvas, const CanvasRect& r) {
    for (int32_t y = r.top; y < r.top + r.height; ++y)
        for (int32_t x = r.left; x < r.left + r.width; ++x) {
            const size_t at = canvasPixelAt(canvas.page.width, x, y);
            const uint8_t* in = &canvas.rgba[at * 4];
            for (size_t c = 0; c < 3; ++c)
                canvas.page.rgb[at * 3 + c] = overBackground(in[c], in[3], canvas.background[c]);
        }
}

// Disposes of the last frame, keeps what the new one covers if it asks to
// be undone, and notes its own disposal.
void prepareRgb(RgbCanvas& canvas, const CanvasRect& rect, Disposal disposal, Colour fill) {
    const bool alpha = !canvas.rgba.empty();
    std::vector<uint8_t>& screen = alpha ? canvas.rgba : canvas.page.rgb;
    const size_t bytes = alpha ? 4 : 3;
    const int32_t width = canvas.page.width;
    const PendingDisposal& last = canvas.pending;
    const uint8_t transparent[4] = {};
    if (last.disposal == Disposal::Fill)
        fillRect(screen, width, bytes, last.rect, alpha ? transparent : last.fill.data());
    if (last.disposal == Disposal::Restore)
        moveCanvasRect(screen, width, bytes, last.rect, canvas.saved, false);
    if (alpha && last.disposal != Disposal::Keep) showRect(canvas, last.rect);
    if (disposal == Disposal::Restore)
        moveCanvasRect(screen, width, bytes, rect, canvas.saved, true);
    canvas.pending = {disposal, rect, fill};
}

void blendInto(uint8_t* out, const Colour& colour, uint8_t alpha) {
    for (int c = 0; c < 3; ++c) out[c] = overBackground(colour[c], alpha, out[c]);
}

}  // namespace

void startRgbCanvas(RgbCanvas& canvas, int32_t width, int32_t height, Colour initial) {
    canvas = RgbCanvas{};
    canvas.page.width = width;
    canvas.page.height = height;
    canvas.page.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    fillRect(canvas.page.rgb, width, 3, {0, 0, width, height}, initial.data());
}

void drawRgbFrame(RgbCanvas& canvas, const CanvasFrame& frame) {
    prepareRgb(canvas, frame.rect, frame.disposal, frame.fill);
    const CanvasRect& r = frame.rect;
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* row = frame.pixels + static_cast<size_t>(y) * static_cast<size_t>(r.width);
        uint8_t* out = &canvas.page.rgb[canvasPixelAt(canvas.page.width, r.left, r.top + y) * 3];
        for (int32_t x = 0; x < r.width; ++x, out += 3) {
            const Paint& p = (*frame.table)[row[x]];
            if (p.kind == PaintKind::Replace) std::memcpy(out, p.colour.data(), 3);
            if (p.kind == PaintKind::Blend) blendInto(out, p.colour, p.alpha);
        }
    }
}

void startRgbaCanvas(RgbCanvas& canvas, int32_t width, int32_t height, Colour background) {
    startRgbCanvas(canvas, width, height, background);
    canvas.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    canvas.background = background;
}

void drawRgbaFrame(RgbCanvas& canvas, const CanvasRect& r, const uint8_t* rgba, bool over,
                   Disposal disposal) {
    prepareRgb(canvas, r, disposal, {});
    const size_t rowBytes = static_cast<size_t>(r.width) * 4;
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* in = rgba + static_cast<size_t>(y) * rowBytes;
        uint8_t* out = &canvas.rgba[canvasPixelAt(canvas.page.width, r.left, r.top + y) * 4];
        if (!over) {
            std::memcpy(out, in, rowBytes);
            continue;
        }
        for (int32_t x = 0; x < r.width; ++x, out += 4, in += 4) layOver(out, in);
    }
    showRect(canvas, r);
}

void layOver(uint8_t* under, const uint8_t* over) {
    const uint32_t a = over[3];
    const uint32_t b = under[3];
    if (a == 0) return;
    if (a == 255 || b == 0) {
        std::memcpy(under, over, 4);
        return;
    }
    if (b == 255) {  // an opaque background stays opaque
        for (int c = 0; c < 3; ++c)
            under[c] = static_cast<uint8_t>((over[c] * a + under[c] * (255 - a) + 127) / 255);
        return;
    }
    // The background's share of the result, times 255, and the result's alpha.
    const uint32_t share = b * (255 - a);
    const uint32_t alpha = a + (share + 127) / 255;
    for (int c = 0; c < 3; ++c)
        under[c] = static_cast<uint8_t>(
            std::min<uint32_t>((over[c] * a * 255 + under[c] * share) / (alpha * 255), 255));
    under[3] = static_cast<uint8_t>(alpha);
}
