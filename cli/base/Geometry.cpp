#include "base/Geometry.h"

#include <algorithm>
#include <cctype>

namespace {

// Decimal digits from `at` up to a character not a digit, at most `most`;
// the index after them in `at`.
std::optional<int32_t> readNumber(const std::string& text, size_t& at, int32_t most) {
    int64_t value = 0;
    size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
        if (value > most) return std::nullopt;
    }
    if (at == start) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<Size> readSize(const std::string& text, size_t& at) {
    auto width = readNumber(text, at, MAX_PICTURE_SIDE);
    if (!width || at >= text.size() || (text[at] != 'x' && text[at] != 'X')) return std::nullopt;
    ++at;
    auto height = readNumber(text, at, MAX_PICTURE_SIDE);
    if (!height || *width < 1 || *height < 1) return std::nullopt;
    return Size{*width, *height};
}

}  // namespace

std::optional<Size> parseSize(const std::string& text) {
    size_t at = 0;
    auto size = readSize(text, at);
    if (!size || at != text.size()) return std::nullopt;
    return size;
}

std::optional<Box> parseBox(const std::string& text) {
    size_t at = 0;
    auto size = readSize(text, at);
    if (!size) return std::nullopt;
    Box box{size->width, size->height, 0, 0};
    if (at == text.size()) return box;
    std::optional<int32_t> left, top;
    if (text[at] == '+') left = readNumber(text, ++at, MAX_PICTURE_SIDE);
    if (left && at < text.size() && text[at] == '+') top = readNumber(text, ++at, MAX_PICTURE_SIDE);
    if (!top || at != text.size()) return std::nullopt;
    box.left = *left;
    box.top = *top;
    return box;
}

std::string sizeText(Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string boxText(const Box& box) {
    return sizeText({box.width, box.height}) + "+" + std::to_string(box.left) + "+" +
           std::to_string(box.top);
}

Box fitInside(Size picture, Size frame) {
    // Compare the ratios frame.width / picture.width and frame.height /
    // picture.height exactly, in integers.
    int64_t across = int64_t{frame.width} * picture.height;
    int64_t down = int64_t{frame.height} * picture.width;
    auto scaled = [](int64_t side, int64_t numerator, int64_t denominator) {
        int64_t rounded = (2 * side * numerator + denominator) / (2 * denominator);
        return static_cast<int32_t>(std::max<int64_t>(rounded, 1));
    };
    Box box;
    if (across <= down) {
        box.width = frame.width;
        box.height = std::min(frame.height, scaled(picture.height, frame.width, picture.width));
    } else {
        box.height = frame.height;
        box.width = std::min(frame.width, scaled(picture.width, frame.height, picture.height));
    }
    box.left = (frame.width - box.width) / 2;
    box.top = (frame.height - box.height) / 2;
    return box;
}
