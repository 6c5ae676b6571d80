// PNG in and out: reading and true-colour writing through libpng, indexed
// pages through the banded writer of PngEncode.cpp.
#pragma once

#include <cstdio>
#include <string>

#include "Image.h"

// A PNG as read: palette images keep their palette and indices; every other
// colour type and bit depth arrives as 8-bit red, green, blue.
struct PngImage {
    bool indexed = false;
    IndexedImage page;   // when indexed
    RgbImage rgb;        // when not indexed
    bool hadAlpha = false;  // an alpha channel or transparency chunk was dropped
};
inline constexpr char TRANSPARENCY_DROPPED_NOTE[] = "transparency dropped (FLIC pages are opaque)";

// False with a reason in `error` when the file cannot be read as a PNG.
bool readPng(const std::string& path, PngImage& out, std::string& error);

// Writes an 8-bit indexed PNG of the image's indices; its palette holds the
// image's entries up to the highest index used.
bool writeIndexedPng(std::FILE* file, const IndexedImage& image, std::string& error);
// Writes an 8-bit true-colour PNG.
bool writeRgbPng(std::FILE* file, const RgbImage& image, std::string& error);
