// Turns a true-colour picture into colour indices on a palette of at most
// 256 colours.
#pragma once

#include <string>

#include "Image.h"

// Exact when the picture holds at most 256 colours (palette in order of first
// appearance); otherwise quantized to 256 colours with libimagequant and
// `quantized` set. False with a reason in `error` when quantization fails.
bool toIndexed(const RgbImage& image, IndexedImage& out, bool& quantized, std::string& error);
