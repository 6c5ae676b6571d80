// PNG in and out: reading and true-colour writing through libpng, indexed
// pages through the banded writer of PngEncode.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Colour.h"
#include "base/Image.h"

// The eight bytes every PNG file starts with.
inline constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// True when the bytes begin with the PNG signature.
inline bool isPngSignature(const uint8_t* bytes, size_t size) {
    return size >= sizeof PNG_SIGNATURE &&
           std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

// A PNG as read: palette images keep their palette and indices; every other
// colour type and bit depth arrives as 8-bit red, green, blue.
struct PngImage {
    bool indexed = false;
    IndexedImage page;      // when indexed
    RgbImage rgb;           // when not indexed: the colours, whatever their opacity
    bool hadAlpha = false;  // an alpha channel or a transparency chunk
    // Opacity (0 transparent to 255 opaque): of each pixel when not indexed
    // (empty when all are opaque), of each palette entry when indexed.
    std::vector<uint8_t> alpha;
    std::array<uint8_t, PALETTE_ENTRIES> entryAlpha = filledAlpha();

    static std::array<uint8_t, PALETTE_ENTRIES> filledAlpha() {
        std::array<uint8_t, PALETTE_ENTRIES> a;
        a.fill(255);
        return a;
    }
};

// Lays a picture's partly or wholly transparent pixels over `background`,
// leaving it opaque; an indexed picture keeps its indices, its palette
// entries laid over the background instead.
void layOverBackground(PngImage& png, Colour background);

// What a picture is read for: a page, held as indices (a palette PNG) or as
// red, green and blue; or the source of a postage stamp, held as red, green
// and blue whatever it is.
enum class PngUse { Page, StampSource };

// Why a picture of this size would not fit the host kernel's bitmap limit
// as the tool holds it for `use`, or "" when it fits.
std::string pictureTooLarge(uint32_t width, uint32_t height, bool indexed, PngUse use);

// False with a reason in `error` when the file cannot be read as a PNG, or
// when its header already says it is too large (pictureTooLarge).
bool readPng(const std::string& path, PngImage& out, std::string& error, PngUse use = PngUse::Page);
// The same for a PNG held in memory.
bool readPngBytes(const std::vector<uint8_t>& bytes, PngImage& out, std::string& error,
                  PngUse use = PngUse::Page);

// The whole file, for a reader that walks its chunks itself (an APNG).
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Whether the file is a PNG whose header says it holds palette indices: read
// from its first bytes, without decoding it. False when it cannot tell.
bool pngHeaderSaysIndexed(const std::string& path);

// Writes an 8-bit indexed PNG of the image's indices; its palette holds the
// image's entries up to the highest index used.
bool writeIndexedPng(std::FILE* file, const IndexedImage& image, std::string& error);
// Writes an 8-bit true-colour PNG.
bool writeRgbPng(std::FILE* file, const RgbImage& image, std::string& error);
