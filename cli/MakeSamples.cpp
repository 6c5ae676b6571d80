// Writes the source frames of the sample animation: a ball bouncing over a
// meadow under a sky gradient. Odd frames are indexed PNGs, even frames
// true-colour PNGs of the same few colours, so both input paths are shown.
//   flic_make_samples FOLDER
#include <cmath>
#include <cstdio>
#include <string>

#include "media/Png.h"

namespace {

constexpr int32_t WIDTH = 96;
constexpr int32_t HEIGHT = 64;
constexpr int32_t FRAMES = 12;
constexpr int32_t GROUND = 50;       // first row of the meadow
constexpr int32_t BALL_RADIUS = 7;

// Palette: 0-49 sky rows, 50-63 meadow rows, 64-79 ball shades, 80 shadow, 81 sun.
constexpr int32_t SKY = 0;
constexpr int32_t MEADOW = 50;
constexpr int32_t BALL = 64;
constexpr int32_t BALL_SHADES = 16;
constexpr int32_t SHADOW = 80;
constexpr int32_t SUN = 81;

void setColor(IndexedImage& image, int32_t index, int r, int g, int b) {
    image.rgb[index * 3 + 0] = static_cast<uint8_t>(r);
    image.rgb[index * 3 + 1] = static_cast<uint8_t>(g);
    image.rgb[index * 3 + 2] = static_cast<uint8_t>(b);
}

IndexedImage makeFrame(int32_t frame) {
    IndexedImage image;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.colors = SUN + 1;
    image.pixels.resize(WIDTH * HEIGHT);
    for (int32_t y = 0; y < GROUND; ++y) setColor(image, SKY + y, 40 + y * 2, 90 + y * 2, 200 + y);
    for (int32_t y = GROUND; y < HEIGHT; ++y)
        setColor(image, MEADOW + (y - GROUND), 30, 150 - (y - GROUND) * 5, 40);
    for (int32_t s = 0; s < BALL_SHADES; ++s) setColor(image, BALL + s, 255 - s * 10, 60 + s * 4, 40);
    setColor(image, SHADOW, 20, 80, 25);
    // The sun reddens as the animation runs, so the pages' palettes differ.
    setColor(image, SUN, 255, 230 - frame * 8, 80);

    double t = static_cast<double>(frame) / FRAMES;
    int32_t cx = 10 + static_cast<int32_t>(t * (WIDTH - 20));
    double bounce = std::fabs(std::sin(t * 2 * M_PI));
    int32_t cy = GROUND - BALL_RADIUS - static_cast<int32_t>(bounce * 30);
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x) {
            int32_t index = y < GROUND ? SKY + y : MEADOW + (y - GROUND);
            int32_t sx = x - 80, sy = y - 10;
            if (sx * sx + sy * sy <= 36) index = SUN;
            int32_t hx = x - cx, hy = (y - GROUND - 1) * 4;
            if (y > GROUND && hx * hx + hy * hy <= BALL_RADIUS * BALL_RADIUS) index = SHADOW;
            int32_t dx = x - cx, dy = y - cy;
            int32_t d2 = dx * dx + dy * dy;
            if (d2 <= BALL_RADIUS * BALL_RADIUS) {
                int32_t lx = dx + 3, ly = dy + 3;  // lit from the upper left
                int32_t shade = (lx * lx + ly * ly) * BALL_SHADES / (4 * BALL_RADIUS * BALL_RADIUS);
                index = BALL + (shade < BALL_SHADES ? shade : BALL_SHADES - 1);
            }
            image.pixels[y * WIDTH + x] = static_cast<uint8_t>(index);
        }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: flic_make_samples FOLDER\n");
        return 2;
    }
    for (int32_t f = 0; f < FRAMES; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/ball-%02d.png", f + 1);
        std::string path = std::string(argv[1]) + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::string error;
        IndexedImage frame = makeFrame(f);
        bool indexed = f % 2 == 0;
        if (file == nullptr || !(indexed ? writeIndexedPng(file, frame, error)
                                         : writeRgbPng(file, toRgb(frame), error))) {
            std::fprintf(stderr, "flic_make_samples: %s: cannot write %s\n", path.c_str(), error.c_str());
            if (file != nullptr) std::fclose(file);
            return 1;
        }
        std::fclose(file);
    }
    return 0;
}
