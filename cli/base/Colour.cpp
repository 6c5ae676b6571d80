#include "base/Colour.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

constexpr std::pair<const char*, Colour> NAMED[] = {
    {"black", {0, 0, 0}},      {"white", {255, 255, 255}}, {"red", {255, 0, 0}},
    {"green", {0, 255, 0}},    {"blue", {0, 0, 255}},      {"yellow", {255, 255, 0}},
    {"cyan", {0, 255, 255}},   {"magenta", {255, 0, 255}}, {"grey", {128, 128, 128}},
    {"gray", {128, 128, 128}},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<Colour> parseColour(const std::string& text) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [name, colour] : NAMED)
        if (t == name) return colour;
    if (!t.empty() && t[0] == '#') t.erase(0, 1);
    if (t.size() != 3 && t.size() != 6) return std::nullopt;
    for (char c : t)
        if (hexDigit(c) < 0) return std::nullopt;
    Colour out{};
    for (size_t i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(
            t.size() == 3 ? hexDigit(t[i]) * 17 : hexDigit(t[2 * i]) * 16 + hexDigit(t[2 * i + 1]));
    return out;
}
