// Benchmark animations: a scene of sprites moving over a textured
// background, and a writer that stores it as an FLC file on its own
// (byte-run first page, then DELTA_FLC or byte-run pages, then the ring
// frame), independent of the filter's encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// How the pages after the first are stored.
enum class PageCoding { Delta, ByteRun };

struct Scene {
    int32_t width = 0;
    int32_t height = 0;
    Bytes rgb;  // 768 bytes: red, green, blue per entry
};

Scene makeScene(int32_t width, int32_t height);
// Page `index` (0-based) of the scene: width x height colour indices, top row first.
void renderPage(const Scene& scene, int32_t index, Bytes& pixels);

// One BYTE_RUN row and one DELTA_FLC chunk body (previous page to current page).
void encodeByteRunRow(const uint8_t* row, int32_t width, Bytes& out);
void encodeDeltaFlc(const uint8_t* previous, const uint8_t* current, int32_t width, int32_t height,
                    Bytes& out);

// Writes `pages` pages of the scene as an FLC file with a postage stamp in
// its first frame and a ring frame at the end. Returns false on a write error.
bool writeAnimation(const std::string& path, const Scene& scene, int32_t pages, PageCoding coding);

}  // namespace bench
